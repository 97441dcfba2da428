/*
 * Lays out and paints the reusable controls of the interface: cards, knobs, captioned controls,
 * meters, status tiles, bulleted labels and drop-down lists. A card's height is computed
 * separately from the placing of its children, so the measuring and placing code share pixel
 * numbers that must change together. Meters and tiles take values through setters, compare them
 * with what was shown last and request a repaint on a difference; painting then reads the stored
 * fields. Components passed in by pointer are not owned and must stay alive as long as they can be
 * laid out.
 */
#include "ui/widgets/Widgets.h"

#include "app/Translation.h"
#include "ui/widgets/Captions.h"
#include "ui/widgets/Palette.h"

#include <cmath>

namespace tvx::ui
{

//==============================================================================
Section::Section (const juce::String& titleText, const juce::String& descriptionText, bool withToggle)
    : title (titleText), description (descriptionText), hasEnableToggle (withToggle)
{
    if (hasEnableToggle)
    {
        enableToggle.setButtonText ("Aktiv");
        addAndMakeVisible (enableToggle);
    }
}

// The pointer is kept in items and dereferenced by resized, so it must not be null and must
// outlive the card's layouts. Adding an item does not lay the card out again; its bounds are set
// by the next resized.
void Section::addItem (juce::Component* control, int width)
{
    items.push_back ({ control, width });
    addAndMakeVisible (control);
}

// Simulates the row wrapping of resized without touching the controls. For example, at width 600
// without a side component 568 px are available: three 180 px items end at 556, the fourth starts
// a second row, and without a description or full-width component the height is 52 + 200 = 252.
int Section::getHeightForWidth (int width) const
{
    const int avail = juce::jmax (100, width - 32 - (sideComponent != nullptr ? sideWidth + 12 : 0));
    int rows = items.empty() ? 0 : 1;
    int run = 0;
    for (const auto& item : items)
    {
        // Testing run > 0 keeps the first item of a row in place even when it is wider than the
        // card, so no empty row is counted.
        if (run > 0 && run + item.width > avail)
        {
            ++rows;
            run = 0;
        }
        run += item.width + 8;
    }
    // These are the sums of what getContentBounds takes away: 40 for the title and 12 at the
    // bottom give 52, and a description adds 38 plus its extra lines.
    const int header = description.isNotEmpty() ? 90 + getExtraDescriptionHeight (width) : 52;
    const int full = fullWidthHeight > 0 ? fullWidthHeight + 8 : 0;
    int rowArea = rows * 100;
    if (sideComponent != nullptr)
        rowArea = juce::jmax (rowArea, 120);
    return header + full + rowArea;
}

// Finds the height by trial: the text is laid out with 2, then 3, up to 11 lines until no
// character is lost. With a font 16 px high, three lines need 48 px, so 14 is returned. If even 11
// lines cannot hold the text, the result is 0 and the header keeps its usual size.
int Section::getExtraDescriptionHeight (int width) const
{
    if (description.isEmpty())
        return 0;
    // Two lines fill the usual 34 px; a long text on a narrow card (German at 600 px) takes a
    // line more rather than losing its end.
    const auto font = makeFont (13.0f, false);
    const auto text = translateUi (description);
    // Whitespace is left out of the comparison because wrapping may drop or move it without any
    // visible text being lost.
    const auto wanted = text.removeCharacters (" \t\r\n");
    const float textWidth = (float) juce::jmax (1, width - 32);
    for (int lines = 2; lines < 12; ++lines)
    {
        const float height = juce::jmax (34.0f, std::ceil ((float) lines * font.getHeight()));
        juce::GlyphArrangement glyphs;
        // Width, justification and the scale of 1.0, which forbids squeezing the glyphs, match the
        // drawFittedText call in paint; otherwise the measured line count would not be the drawn
        // one.
        glyphs.addFittedText (font, text, 0.0f, 0.0f, textWidth, height, juce::Justification::topLeft, lines, 1.0f);
        juce::String drawn;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            drawn += juce::String::charToString (glyphs.getGlyph (i).getCharacter());
        // Text that did not fit is cut short or ends in an ellipsis, so its characters differ from
        // the wanted ones.
        if (drawn.removeCharacters (" \t\r\n") == wanted)
            return (int) height - 34;
    }
    return 0;
}

// Takes title, description and bottom margin off the height one after another, each limited to
// what is left, so a card that is too small yields an empty area rather than a negative one. A
// card 252 px high without a description gives y = 40 and a height of 200, exactly two rows.
juce::Rectangle<int> Section::getContentBounds() const
{
    int rest = juce::jmax (0, getHeight());
    int y = juce::jmin (rest, 40);
    rest -= y;
    if (description.isNotEmpty())
    {
        const int d = juce::jmin (rest, 38 + getExtraDescriptionHeight (getWidth()));
        y += d;
        rest -= d;
    }
    rest -= juce::jmin (rest, 12);
    return { 16, y, juce::jmax (0, getWidth() - 32), rest };
}

void Section::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (Palette::card);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 10.0f);
    g.setColour (Palette::border.withAlpha ((juce::uint8) 178));
    // The half-pixel inset puts the one-pixel outline on whole pixels inside the card, where it is
    // neither blurred nor clipped.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 10.0f, 1.0f);

    g.setColour (Palette::text);
    g.setFont (makeFont (16.0f, true));
    // The title ends 144 px before the right edge, clear of the toggle that resized places 110 px
    // before it.
    g.drawText (translateUi (title), 16, 10, juce::jmax (0, getWidth() - 160), 22, juce::Justification::centredLeft, true);

    if (description.isNotEmpty())
    {
        g.setColour (Palette::textSecondary);
        g.setFont (makeFont (13.0f, false));
        const int height = 34 + getExtraDescriptionHeight (getWidth());
        // Dividing the height by the font height turns the measured height back into a line count:
        // 48 px at 16 px a line allows three lines. Two is the minimum.
        g.drawFittedText (translateUi (description), 16, 36, juce::jmax (0, getWidth() - 32), height, juce::Justification::topLeft,
                          juce::jmax (2, (int) ((float) height / makeFont (13.0f, false).getHeight())), 1.0f);
    }
}

void Section::resized()
{
    const int width = getWidth();
    if (hasEnableToggle)
        enableToggle.setBounds (width - 110, 10, 96, 24);

    const auto content = getContentBounds();
    int y = content.getY();
    int rest = content.getHeight();
    int contentWidth = content.getWidth();
    // This class just positions the full-width and side components; making them children is left
    // to whoever sets the pointers.
    if (fullWidthComponent != nullptr)
    {
        const int h = juce::jmin (rest, fullWidthHeight);
        fullWidthComponent->setBounds (16, y, contentWidth, h);
        const int gap = juce::jmin (rest - h, 8);
        y += h + gap;
        rest -= h + gap;
    }
    if (sideComponent != nullptr)
    {
        // The side component takes its width from the right, and the items wrap in what remains.
        // At card width 600 with a 200 px side, contentWidth falls from 568 to 368 and the side
        // component spans x = 384 to 584, keeping the 16 px margin.
        const int s = juce::jmin (contentWidth, sideWidth);
        contentWidth -= s;
        sideComponent->setBounds (contentWidth + 16, y, s, juce::jmax (rest, 100));
    }

    int x = 16;
    for (const auto& item : items)
    {
        // The same wrapping rule as in getHeightForWidth, with x starting at the margin of 16
        // instead of run at 0. Items keep their full size even when the card is too short for
        // them.
        if (x + item.width > contentWidth + 16 && x > 16)
        {
            x = 16;
            y += 100;
        }
        item.control->setBounds (x, y, item.width, 94);
        x += item.width + 8;
    }
}

//==============================================================================
double Knob::doubleClickValue (double min, double max, double midValue)
{
    double value = min;
    // Both comparisons are strict, so a range that merely touches 0 does not count as crossing it:
    // -24 to 24 returns 0, 20 to 20000 with a mid value of 1000 returns 1000, and -60 to 0 with a
    // mid value of -12 returns -60.
    if (min < 0.0 && max > 0.0)
        value = 0.0;
    else if (midValue > 0.0)
        value = midValue;
    // Matters for a mid value outside the range: 0 to 10 with a mid value of 20 returns 10.
    return juce::jlimit (min, max, value);
}

Knob::Knob (const juce::String& labelText, double min, double max, double interval, const juce::String& suffix,
            double midValue, int decimals, bool frequencyText)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 18);
    slider.setRange (min, max, interval);
    // The slider raises the proportion of the range to the skew, so this exponent maps midValue to
    // one half. For 0 to 100 with mid value 25 it is log 0.5 / log 0.25 = 0.5, and 0.25 to the
    // power 0.5 is 0.5. The strict bounds keep the ratio between 0 and 1, where the logarithm is
    // finite and not zero; any other mid value leaves the knob linear.
    if (min < midValue && midValue < max)
        slider.setSkewFactor (std::log (0.5) / std::log ((midValue - min) / (max - min)), false);
    slider.setNumDecimalPlacesToDisplay (juce::jmax (0, decimals));
    slider.setTextValueSuffix (suffix);
    slider.setDoubleClickReturnValue (true, doubleClickValue (min, max, midValue));
    if (frequencyText)
    {
        slider.textFromValueFunction = [] (double value)
        { return formatFrequency (value); };
        slider.valueFromTextFunction = [] (const juce::String& text)
        { return parseFrequencyText (text); };
    }
    else
    {
        // The language's decimal separator, like every number in the texts around the knob (the
        // slider appends the suffix itself).
        const int places = juce::jmax (0, decimals);
        slider.textFromValueFunction = [places] (double value)
        { return formatUiNumber (value, places); };
        slider.valueFromTextFunction = [] (const juce::String& text)
        { return parseUiNumber (text); }; // reading stops at the unit
    }
    // Assigning the text functions does not tell the slider anything, so without this call the
    // text box would still show the number in the default format.
    slider.updateText();

    label.setText (labelText, juce::dontSendNotification);
    label.setFont (makeFont (13.0f, false));
    label.setColour (juce::Label::textColourId, Palette::textSecondary);
    label.setJustificationType (juce::Justification::centred);

    addAndMakeVisible (slider);
    addAndMakeVisible (label);
}

void Knob::resized()
{
    const int labelHeight = juce::jmin (getHeight(), 18);
    label.setBounds (0, 0, getWidth(), labelHeight);
    slider.setBounds (0, labelHeight, getWidth(), getHeight() - labelHeight);
}

//==============================================================================
LabeledControl::LabeledControl (const juce::String& captionText, juce::Component* controlToShow)
    : control (controlToShow)
{
    caption.setText (captionText, juce::dontSendNotification);
    caption.setFont (makeFont (13.0f, false));
    caption.setColour (juce::Label::textColourId, Palette::textSecondary);
    addAndMakeVisible (caption);
    if (control != nullptr)
        addAndMakeVisible (control);
}

// Caption, gap and control take their share in that order, so a shrinking height costs the control
// first. A height of 60 gives 18 + 8 + 30 with 4 px unused; a height of 40 leaves the control 14
// px.
void LabeledControl::resized()
{
    const int c = juce::jmin (getHeight(), 18);
    const int gap = juce::jmin (getHeight() - c, 8);
    caption.setBounds (0, 0, getWidth(), c);
    if (control != nullptr)
        control->setBounds (0, c + gap, getWidth(), juce::jmin (getHeight() - c - gap, 30));
}

//==============================================================================
LevelMeter::LevelMeter (const juce::String& labelText, int meterKind)
    : label (labelText), kind (meterKind)
{
}

void LevelMeter::setLevels (float newRmsDb, float peakDb)
{
    // Rises at once but falls by 30 % of the remaining distance per call: from -10 towards -60 the
    // next values are -25 and -35.5. The speed of the fall therefore depends on how often the page
    // calls this.
    rmsDb = newRmsDb > rmsDb ? newRmsDb : rmsDb + (newRmsDb - rmsDb) * 0.3f;

    const double now = nowMs ? nowMs() : juce::Time::getMillisecondCounterHiRes();
    // An equal peak also renews the hold time. Once 1500 ms have passed without a peak as high,
    // the line jumps straight to the current peak instead of sliding down.
    if (peakDb >= peakHoldDb || now - peakHoldTimeMs > 1500.0)
    {
        peakHoldDb = peakDb;
        peakHoldTimeMs = now;
    }
    if (peakDb >= -0.1f)
        clipped = true;
    repaintIfMoved();
}

void LevelMeter::setReduction (float newReductionDb)
{
    // More reduction is more negative, so the comparison is the reverse of the one in setLevels: a
    // deeper value shows at once, and a release from -12 to 0 passes through -7.8 after one call.
    reductionDb = newReductionDb < reductionDb ? newReductionDb : reductionDb + (newReductionDb - reductionDb) * 0.35f;
    repaintIfMoved();
}

// Reduces the fields to what can be seen, clamped to the ends of the scale. At a height of 100
// there are 200 steps, so -30 dB is step 100, and everything below -60 dB is step 0 and causes no
// repaint. The fields of the other meter kind stay at their defaults.
LevelMeter::Shown LevelMeter::getShown() const noexcept
{
    // Half-pixel steps over the whole height: finer than the bar, which is a little shorter.
    const float steps = 2.0f * (float) juce::jmax (1, getHeight());
    const auto levelStep = [steps] (float db)
    { return juce::roundToInt (juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f) * steps); };
    Shown s;
    if (kind == levelKind)
    {
        s.level = levelStep (rmsDb);
        s.peak = levelStep (peakHoldDb);
        s.clipped = clipped;
    }
    else
    {
        s.reduction = juce::roundToInt (juce::jlimit (0.0f, 1.0f, reductionDb / -24.0f) * steps);
        s.reductionText = juce::roundToInt (reductionDb * 10.0f);
    }
    return s;
}

void LevelMeter::repaintIfMoved()
{
    const auto now = getShown();
    // A silent meter equals the default Shown, so without shownOnce its first update would be
    // taken for unchanged.
    if (shownOnce && now == lastShown)
        return;
    shownOnce = true;
    lastShown = now;
    ++repaintRequests;
    repaint();
}

// Level bars grow up from the bottom, reduction bars down from the top. In a bar from y = 10 to
// 130, a level of -30 dB lies at 70 and a reduction of -6 dB at 40. Values beyond the scale stop
// at its ends.
float LevelMeter::levelToY (float db, juce::Rectangle<float> bar) const
{
    if (kind == reductionKind)
        return bar.getY() + juce::jlimit (0.0f, 1.0f, db / -24.0f) * bar.getHeight();
    return bar.getBottom() - juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f) * bar.getHeight();
}

void LevelMeter::mouseDown (const juce::MouseEvent&)
{
    clipped = false;
    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    float labelHeight = 0.0f;
    if (label.isNotEmpty())
    {
        labelHeight = juce::jmin (h, 16.0f);
        g.setColour (Palette::textSecondary);
        g.setFont (makeFont (11.0f, false));
        g.drawText (translateUi (label), juce::Rectangle<float> (0.0f, h - labelHeight, w, labelHeight),
                    juce::Justification::centred, true);
    }

    // Wide meters keep an 18 px bar in the middle, which leaves room for the scale at its right: a
    // width of 44 gives margins of 13. At 30 px or less the bar fills the width except for 2 px on
    // each side.
    const float d = w > 30.0f ? (w - 18.0f) / 2.0f : 2.0f;
    const float bw = juce::jmax (0.0f, w - 2.0f * d);
    const float available = juce::jmax (0.0f, h - labelHeight - 4.0f);

    juce::Rectangle<float> bar;
    if (kind == levelKind)
    {
        const float clip = juce::jmin (available, 8.0f);
        // The bar starts 2 px below the space kept for the clip lamp. With a label and a height of
        // 120, available is 100, so the bar runs from 10 to 102 and the label starts at 104.
        bar = { d, clip + 2.0f, bw, available - clip };
    }
    else
    {
        // The value reads above the bar, never across it.
        const float valueRow = juce::jmin (available, 14.0f);
        bar = { d, valueRow + 2.0f, bw, juce::jmax (0.0f, available - valueRow - 2.0f) };
    }

    g.setColour (Palette::background);
    g.fillRoundedRectangle (bar, 3.0f);

    if (kind == levelKind)
    {
        const float top = levelToY (rmsDb, bar);
        if (bar.getHeight() > 0.0f)
        {
            // The gradient spans the whole bar, not the filled part, so a colour belongs to a
            // fixed level: 0.12 of the way down is -7.2 dB and 0.30 is -18 dB. It needs two
            // distinct ends, hence the height check.
            juce::ColourGradient gradient (Palette::danger, 0.0f, bar.getY(), Palette::success, 0.0f, bar.getBottom(), false);
            gradient.addColour (0.12, Palette::warning);
            gradient.addColour (0.30, Palette::success);
            g.setGradientFill (gradient);
            g.fillRoundedRectangle (juce::Rectangle<float> (bar.getX(), top, bw, bar.getBottom() - top), 3.0f);
        }

        g.setColour (Palette::text.withAlpha ((juce::uint8) 204));
        g.fillRect (juce::Rectangle<float> (bar.getX(), levelToY (peakHoldDb, bar) - 1.0f, bw, 2.0f));

        g.setColour (clipped ? Palette::danger : Palette::border);
        g.fillRoundedRectangle (d, 0.0f, bw, 6.0f, 2.0f);

        if (w >= 44.0f)
        {
            g.setColour (Palette::textMuted);
            g.setFont (makeFont (9.0f, false));
            // On a short bar 0 and -6 dB lie closer than a line of text: a mark that would overlap
            // the one above it is left out.
            float lastY = -1.0e9f;
            for (int db : { 0, -6, -12, -24, -36, -48 })
            {
                const float y = levelToY ((float) db, bar);
                // The distance is measured to the last mark drawn, not the last one tried. In a
                // bar 92 px high, -6 lies 9.2 px below 0 and is skipped, while -12 lies 18.4 px
                // below 0 and is drawn.
                if (y - lastY < 10.0f)
                    continue;
                g.drawText (juce::String (db), (int) (d + bw) + 2, (int) y - 6, 24, 12, juce::Justification::centredLeft,
                            false);
                lastY = y;
            }
        }
    }
    else
    {
        const float bottom = levelToY (reductionDb, bar);
        if (bottom > bar.getY())
        {
            g.setColour (Palette::orange);
            g.fillRoundedRectangle (bar.withBottom (bottom), 3.0f);
        }
        g.setColour (Palette::textSecondary);
        g.setFont (makeFont (10.0f, false));
        g.drawText (formatUiNumber (reductionDb, 1), juce::Rectangle<float> (0.0f, 0.0f, w, juce::jmin (available, 14.0f)),
                    juce::Justification::centred, false);
    }
}

//==============================================================================
StatusTile::StatusTile (const juce::String& titleText)
    : title (titleText), colour (Palette::textMuted)
{
}

// The comparison uses the text as passed in, before translation; paint translates it. Callers may
// therefore call this on every tick at little cost.
bool StatusTile::setStatus (const juce::String& text, juce::Colour newColour)
{
    if (text == value && newColour == colour)
        return false;
    value = text;
    colour = newColour;
    repaint();
    return true;
}

void StatusTile::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (Palette::card);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
    g.setColour (Palette::border.withAlpha ((juce::uint8) 178));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 8.0f, 1.0f);

    g.setColour (colour);
    g.fillEllipse (12.0f, 14.0f, 8.0f, 8.0f);

    g.setColour (Palette::textSecondary);
    g.setFont (makeFont (12.0f, false));
    g.drawText (translateUi (title), 28, 8, juce::jmax (0, getWidth() - 36), 18, juce::Justification::centredLeft, true);

    g.setColour (Palette::text);
    g.setFont (makeFont (14.5f, true));
    g.drawFittedText (translateUi (value), 12, 28, juce::jmax (0, getWidth() - 20), juce::jmax (0, getHeight() - 32),
                      juce::Justification::topLeft, 2, 0.8f);
}

// Shared by getHeightForWidth and paint, so the measured height and the drawn text follow the same
// line breaks. Each source line is placed below the bottom of the previous one, starting at the
// top border.
float BulletLabel::layOut (juce::GlyphArrangement& glyphs, int width) const
{
    const auto border = getBorderSize();
    const auto font = getFont();
    const float left = (float) border.getLeft();
    const float textWidth = (float) juce::jmax (1, width - border.getLeftAndRight());
    const auto bullet = juce::String::fromUTF8 ("\xe2\x80\xa2");
    float y = (float) border.getTop();

    for (const auto& line : juce::StringArray::fromLines (translateUi (getText())))
    {
        if (line.trim().isEmpty())
        {
            y += font.getHeight();
            continue;
        }
        float indent = 0.0f;
        auto text = line;
        if (line.startsWith (bullet))
        {
            // The indent is the bullet with the spaces after it, so the text of every line of the
            // item starts where the first one does.
            const auto rest = line.substring (bullet.length()).trimStart();
            indent = font.getStringWidthFloat (line.substring (0, line.length() - rest.length()));
            glyphs.addLineOfText (font, bullet, left, y + font.getAscent());
            text = rest;
        }
        // Taken after the bullet was added, so the bounding box below covers the text of this line
        // alone.
        const int first = glyphs.getNumGlyphs();
        const float width = juce::jmax (1.0f, textWidth - indent);
        // Settings lines break between their items, as in every other label.
        glyphs.addJustifiedText (font, breakBetweenItems (text, font, width), left + indent, y + font.getAscent(), width,
                                 juce::Justification::left);
        // A line consisting of a bullet alone may add no text glyphs; it still takes one line of
        // height.
        if (glyphs.getNumGlyphs() > first)
            y = glyphs.getBoundingBox (first, -1, true).getBottom();
        else
            y += font.getHeight();
    }
    return y;
}

int BulletLabel::getHeightForWidth (int width) const
{
    juce::GlyphArrangement glyphs;
    // layOut already counts the top border in its result, so just the bottom one is added.
    return (int) std::ceil (layOut (glyphs, width)) + getBorderSize().getBottom();
}

void BulletLabel::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::Label::backgroundColourId));
    auto colour = findColour (juce::Label::textColourId);
    if (! isEnabled())
        colour = colour.withMultipliedAlpha (0.5f);
    juce::GlyphArrangement glyphs;
    layOut (glyphs, getWidth());
    g.setColour (colour);
    glyphs.draw (g);
}

void PickList::showPopup()
{
    // As juce::ComboBox::showPopup, with its own answer to the pick.
    auto menu = *getRootMenu();
    if (menu.getNumItems() > 0)
    {
        const int selectedId = getSelectedId();
        // The menu is a copy, so ticking entries here leaves the list's own menu unchanged. The
        // iterator also enters submenus; id 0 marks entries that cannot be picked, such as
        // separators.
        for (juce::PopupMenu::MenuItemIterator iterator (menu, true); iterator.next();)
        {
            auto& item = iterator.getItem();
            if (item.itemID != 0)
                item.isTicked = item.itemID == selectedId;
        }
    }
    else
    {
        menu.addItem (1, getTextWhenNoChoicesAvailable(), false, false);
    }

    // The look and feel places the menu at the list's text label, the list's only label child.
    juce::Label* label = nullptr;
    for (auto* child : getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            label = l;
    auto& lf = getLookAndFeel();
    menu.setLookAndFeel (&lf);
    const auto options = label != nullptr ? lf.getOptionsForComboBoxPopupMenu (*this, *label)
                                          : juce::PopupMenu::Options().withTargetComponent (this).withMinimumWidth (getWidth());
    menu.showMenuAsync (options,
                        [safe = juce::Component::SafePointer<PickList> (this)] (int result)
                        {
                            // The menu is asynchronous, so the list may have been deleted before
                            // the answer arrives.
                            if (safe == nullptr)
                                return;
                            safe->hidePopup();
                            // Comes last because it notifies listeners synchronously, and they may
                            // change or delete the list.
                            safe->pick (result);
                        });
}

void PickList::pick (int itemId)
{
    // An id missing from the list is ignored too, for example when its entry was removed while the
    // popup was open.
    if (itemId == 0 || indexOfItemId (itemId) < 0)
        return;
    // With entry 3 shown, picking 3 first sets the id silently to 0 and then back to 3, so
    // listeners hear exactly one change.
    if (itemId == getSelectedId())
        setSelectedId (0, juce::dontSendNotification); // so that selecting it again is a change
    setSelectedId (itemId, juce::sendNotificationSync);
}

} // namespace tvx::ui
