/*
 * Draws JUCE's widgets in the program's own shapes and colours and puts interface texts through
 * translateUi on their way to the screen. JUCE calls the overrides while it paints or lays out a
 * component; they read colours partly from the identifiers that applyPaletteColours fills and
 * partly from Palette directly, so a new theme needs both a changed Palette and another call to
 * applyPaletteColours. Methods that measure a text translate it just as the matching draw method
 * does, otherwise menus, tooltips and file dialog labels would be sized for a different string.
 * File rows, tooltips, menu items and alert windows start from JUCE's own versions and adjust
 * their input or result. Two free functions write file sizes and dates in the active language for
 * the file rows.
 */
#include "ui/widgets/TessavoxLookAndFeel.h"

#include "app/Translation.h"
#include "ui/widgets/Captions.h"
#include "ui/widgets/Palette.h"

#include <cmath>

namespace tvx::ui
{
namespace
{
bool isDisabled (const juce::Component& component)
{
    // isEnabled() is already false when any parent is disabled.
    return ! component.isEnabled();
}

// A 1 px line is centred on its path, so a path half a pixel in covers whole pixels and stays
// sharp. For 100 x 30 the result runs from 0.5 to 99.5 and from 0.5 to 29.5, and its outline fills
// exactly the outermost pixels. A component of size 0 gives an empty rectangle, not a negative
// one.
juce::Rectangle<float> insetHalfPixel (int width, int height)
{
    return { 0.5f, 0.5f, juce::jmax (0.0f, (float) width - 1.0f), juce::jmax (0.0f, (float) height - 1.0f) };
}
} // namespace

TessavoxLookAndFeel::TessavoxLookAndFeel()
{
    applyPaletteColours();
}

void TessavoxLookAndFeel::applyPaletteColours()
{
    // 0x59 is 89 of 255, about 35 % opacity. The scheme and the popup menu's highlight below share
    // this value, so the two stay alike.
    const auto highlightedFill = Palette::accent.withAlpha ((juce::uint8) 0x59);
    // setColourScheme re-runs LookAndFeel_V4's colour initialisation with the new scheme.
    setColourScheme ({ Palette::background, Palette::control, Palette::card, Palette::border, Palette::text,
                       Palette::accent, Palette::isDark ? juce::Colours::white : Palette::text, highlightedFill,
                       Palette::text });

    // These calls have to follow setColourScheme, which sets the colour identifiers itself and
    // would overwrite anything set earlier.
    setColour (juce::ResizableWindow::backgroundColourId, Palette::background);
    setColour (juce::Label::textColourId, Palette::text);
    setColour (juce::TextButton::buttonColourId, Palette::control);
    setColour (juce::TextButton::buttonOnColourId, Palette::accent);
    setColour (juce::TextButton::textColourOffId, Palette::text);
    // White is the preferred colour here, not necessarily the final one: drawButtonText hands it
    // to contrastingButtonText together with the button's fill.
    setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    setColour (juce::ComboBox::backgroundColourId, Palette::control);
    setColour (juce::ComboBox::outlineColourId, Palette::border);
    setColour (juce::ComboBox::textColourId, Palette::text);
    setColour (juce::ComboBox::arrowColourId, Palette::textSecondary);
    setColour (juce::PopupMenu::backgroundColourId, Palette::card);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, highlightedFill);
    setColour (juce::Slider::textBoxTextColourId, Palette::text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::rotarySliderFillColourId, Palette::accent);
    setColour (juce::Slider::trackColourId, Palette::accent);
    setColour (juce::TextEditor::backgroundColourId, Palette::control);
    setColour (juce::TextEditor::outlineColourId, Palette::border);
    setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    setColour (juce::TextEditor::textColourId, Palette::text);
    setColour (juce::ListBox::backgroundColourId, Palette::card);
    setColour (juce::ListBox::outlineColourId, Palette::border);
    setColour (juce::ScrollBar::thumbColourId, Palette::border);
    setColour (juce::ToggleButton::textColourId, Palette::text);
    setColour (juce::TooltipWindow::backgroundColourId, Palette::control);
    setColour (juce::TooltipWindow::textColourId, Palette::text);
    setColour (juce::ProgressBar::backgroundColourId, Palette::control);
    setColour (juce::ProgressBar::foregroundColourId, Palette::accent);
    setColour (juce::AlertWindow::backgroundColourId, Palette::card);
    setColour (juce::AlertWindow::textColourId, Palette::text);
    setColour (juce::AlertWindow::outlineColourId, Palette::border);
}

//==============================================================================
void TessavoxLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                         bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                         bool isMouseOver, bool)
{
    // The thumb leaves 3 px free on both long sides: a vertical bar 12 px wide gets a thumb 6 px
    // wide, which the corner radius of 3 turns into a pill. Its start and length along the bar
    // come from JUCE unchanged.
    juce::Rectangle<float> thumb;
    if (isScrollbarVertical)
        thumb = { (float) x + 3.0f, (float) thumbStartPosition, juce::jmax (0.0f, (float) width - 6.0f), (float) thumbSize };
    else
        thumb = { (float) thumbStartPosition, (float) y + 3.0f, (float) thumbSize, juce::jmax (0.0f, (float) height - 6.0f) };
    g.setColour (isMouseOver ? Palette::textMuted : Palette::border);
    g.fillRoundedRectangle (thumb, 3.0f);
}

void TessavoxLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                                bool highlighted, bool down)
{
    const bool on = button.getToggleState();
    // A button that is switched on looks up its own colour, so the colour passed in counts just
    // for the off state.
    auto colour = on ? button.findColour (juce::TextButton::buttonOnColourId) : backgroundColour;
    // The order decides which state shows: disabled hides the other two, and down comes before
    // highlighted because a button pressed with the mouse is normally under the pointer as well.
    if (isDisabled (button))
        colour = colour.withMultipliedAlpha (0.5f);
    else if (down)
        colour = colour.darker (0.2f);
    else if (highlighted)
        colour = colour.brighter (0.12f);

    const auto area = insetHalfPixel (button.getWidth(), button.getHeight());
    g.setColour (colour);
    g.fillRoundedRectangle (area, 6.0f);
    // When on, the outline derives from the adjusted fill and so fades, darkens or brightens with
    // it; when off, it keeps the plain border colour.
    g.setColour (on ? colour.brighter (0.3f) : Palette::border);
    g.drawRoundedRectangle (area, 6.0f, 1.0f);
}

juce::Font TessavoxLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // The button's height is ignored, so tall and low buttons share one text size.
    return makeFont (14.0f, true);
}

void TessavoxLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    // This is the base fill for the button's state, without the changes drawButtonBackground makes
    // for hovering or pressing, so the text colour does not flip while the mouse moves over the
    // button.
    const auto background = button.findColour (on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
    auto textColour = button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    // The contrast is settled on full-strength colours first; the fading for disabled buttons
    // comes after it, so it does not influence the choice.
    textColour = contrastingButtonText (background, textColour, Palette::text);
    if (isDisabled (button))
        textColour = textColour.withMultipliedAlpha (0.5f);

    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.setColour (textColour);
    // Margins are 8 px left and right and 2 px above and below: a 100 x 30 button leaves 84 x 26
    // for at most two lines. Buttons smaller than the margins get an area of size 0.
    g.drawFittedText (translateUi (button.getButtonText()), 8, 2, juce::jmax (0, button.getWidth() - 16),
                      juce::jmax (0, button.getHeight() - 4), juce::Justification::centred, 2);
}

void TessavoxLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const bool on = button.getToggleState();
    const bool disabled = isDisabled (button);
    // Centres the 18 px high track: in a button 24 px high it runs from y = 3 to y = 21.
    const float y = (float) button.getHeight() / 2.0f - 9.0f;

    // Hovering brightens the track just in the off state, and the disabled colour below replaces
    // whichever was chosen. A disabled switch therefore shows its state by the position of its dot
    // alone.
    auto track = on ? Palette::accent : (highlighted ? Palette::border.brighter (0.2f) : Palette::border);
    if (disabled)
        track = Palette::border.withAlpha ((juce::uint8) 128);
    g.setColour (track);
    g.fillRoundedRectangle (2.0f, y, 34.0f, 18.0f, 9.0f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (disabled ? 128 : 255)));
    // The track spans x = 2 to 36. The 14 px dot covers 4 to 18 when off and 20 to 34 when on,
    // which leaves the same 2 px gap at either end.
    g.fillEllipse (on ? 20.0f : 4.0f, y + 2.0f, 14.0f, 14.0f);

    g.setColour (disabled ? Palette::textMuted : Palette::text);
    g.setFont (makeFont (14.0f, false));
    // The text begins 8 px after the track's right end at 36. A change to the track's width has to
    // be carried over to both 44s.
    g.drawFittedText (translateUi (button.getButtonText()), 44, 0, juce::jmax (0, button.getWidth() - 44),
                      button.getHeight(), juce::Justification::centredLeft, 2);
}

juce::AlertWindow* TessavoxLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                           const juce::String& button1, const juce::String& button2,
                                                           const juce::String& button3, juce::MessageBoxIconType iconType,
                                                           int numButtons, juce::Component* associatedComponent)
{
    // The texts are translated before the window is built, so JUCE measures and lays out what will
    // be shown. LookAndFeel_V2 is called directly because LookAndFeel_V4's version does its own
    // widening, which would add to the one below. The button texts pass through translateUi a
    // second time in drawButtonText, so this relies on translated texts coming through unchanged.
    auto* window = juce::LookAndFeel_V2::createAlertWindow (translateUi (title), translateUi (message), translateUi (button1),
                                                            translateUi (button2), translateUi (button3), iconType,
                                                            numButtons, associatedComponent);
    if (window == nullptr)
        return nullptr;

    // A wider margin round the contents; the buttons move down with it and 15 px further.
    const auto bounds = window->getBounds();
    // The window grows by 25 px on all four sides and keeps its centre: 300 x 150 at (100, 100)
    // becomes 350 x 200 at (75, 75). Children are placed relative to the window, so the buttons
    // need the 25 px added back to stay where they were horizontally.
    window->setBounds (bounds.getX() - 25, bounds.getY() - 25, bounds.getWidth() + 50, bounds.getHeight() + 50);
    for (auto* child : window->getChildren())
        if (dynamic_cast<juce::TextButton*> (child) != nullptr)
            child->setTopLeftPosition (child->getX() + 25, child->getY() + 40);
    // As with JUCE's own version, the caller owns the window and has to delete it.
    return window;
}

void TessavoxLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                        juce::TextLayout& textLayout)
{
    constexpr float cornerSize = 4.0f;
    // The outline goes first. Half of its 2 px stroke falls outside the window, and the fill,
    // which starts 1 px in, covers what lies further inside, so a 1 px frame remains.
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    // From here on nothing can paint over the frame, not even a message too long for the box.
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    // The message starts 80 px in when there is an icon (the space the window laid it out for):
    // the icon fills 48 px of that, 16 px from the edges.
    constexpr int iconSpace = 80;
    const auto type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon)
    {
        // bounds starts at 1, so the icon covers x = 17 to 65. The message starts at 1 + 80 = 81,
        // which leaves 16 px between them.
        const auto iconArea = juce::Rectangle<float> ((float) bounds.getX() + 16.0f, 24.0f, 48.0f, 48.0f);
        const bool warning = type == juce::MessageBoxIconType::WarningIcon;
        const auto fill = warning ? Palette::warning : Palette::accent;
        juce::Path shape;
        if (warning)
        {
            shape.addTriangle (iconArea.getCentreX(), iconArea.getY(), iconArea.getRight(), iconArea.getBottom(), iconArea.getX(),
                               iconArea.getBottom());
            shape = shape.createPathWithRoundedCorners (4.0f);
        }
        else
        {
            shape.addEllipse (iconArea);
        }
        g.setColour (fill);
        g.fillPath (shape);

        // Warnings show "!" in a triangle and information shows "i" in a circle; the remaining
        // icon type, the question, falls through to "?".
        const auto character = warning ? juce::String ("!") : juce::String (type == juce::MessageBoxIconType::InfoIcon ? "i" : "?");
        g.setColour (contrastingButtonText (fill, juce::Colours::white, Palette::text));
        g.setFont (makeFont (28.0f, true));
        // The triangle is wide at the bottom, so its sign has to sit lower than the middle.
        // Cutting 10 px off the top turns y = 24 to 72 into 34 to 72 and moves the centre from 48
        // to 53.
        g.drawText (character, iconArea.withTrimmedTop (warning ? 10.0f : 0.0f), juce::Justification::centred, false);
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    const int textX = bounds.getX() + (type != juce::MessageBoxIconType::NoIcon ? iconSpace : 0);
    // The height leaves out the button row and 20 px more. Both sizes stop at 0, so a very small
    // window does not produce a negative rectangle.
    const juce::Rectangle<int> textBounds (textX, 30, juce::jmax (0, bounds.getRight() - textX),
                                           juce::jmax (0, bounds.getHeight() - getAlertWindowButtonHeight() - 20));
    textLayout.draw (g, textBounds.toFloat());
}

void TessavoxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                             bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                             const juce::String& text, const juce::String& shortcutKeyText,
                                             const juce::Drawable* icon, const juce::Colour* textColour)
{
    // JUCE draws the item and just the text is exchanged. getIdealPopupMenuItemSize measures the
    // same translation; if one of the two changes, the other has to follow or items get cut off.
    juce::LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu,
                                             translateUi (text), shortcutKeyText, icon, textColour);
}

juce::Font TessavoxLookAndFeel::getPopupMenuFont()
{
    // getComboBoxFont returns this font too, so a combo box and the menu it opens match.
    return makeFont (14.0f, false);
}

void TessavoxLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                     int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        // A separator takes a tenth of the standard item height, for example 3 px for 30, or 10 px
        // when no standard height is given.
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 10 : 10;
        return;
    }

    auto font = getPopupMenuFont();
    // The text may take up at most 1 / 1.3 of the item's height. With a standard height of 15, a
    // font 14 high shrinks to about 11.5.
    if (standardMenuItemHeight > 0 && font.getHeight() > (float) standardMenuItemHeight / 1.3f)
        font.setHeight ((float) standardMenuItemHeight / 1.3f);
    // Without a standard height the font decides: 14 * 1.3 = 18.2 gives 18 px. The width then adds
    // twice the height as room beside the text, so a text 80.3 px wide needs 81 + 36 = 117 px.
    idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : juce::roundToInt (font.getHeight() * 1.3f);
    idealWidth = (int) std::ceil (font.getStringWidthFloat (translateUi (text))) + idealHeight * 2;
}

void TessavoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                        juce::ComboBox& box)
{
    const auto area = insetHalfPixel (width, height);
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (area, 6.0f);
    // The argument true also counts focus held by a child, so the box stays marked while its inner
    // text field is being edited.
    g.setColour (box.hasKeyboardFocus (true) ? Palette::accent : Palette::border);
    g.drawRoundedRectangle (area, 6.0f, 1.0f);

    const float w = (float) width, h = (float) height;
    juce::Path arrow;
    // An open "v", 8 px wide, measured from the right edge so that it keeps its place at any
    // width. In a 120 x 30 box it runs from (98, 13) down to (102, 17.5) and up to (106, 13).
    arrow.startNewSubPath (w - 22.0f, h / 2.0f - 2.0f);
    arrow.lineTo (w - 18.0f, h / 2.0f + 2.5f);
    arrow.lineTo (w - 14.0f, h / 2.0f - 2.0f);
    g.setColour (Palette::textSecondary);
    g.strokePath (arrow, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font TessavoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return getPopupMenuFont();
}

void TessavoxLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    g.setColour (box.findColour (juce::ComboBox::textColourId).withMultipliedAlpha (0.5f));
    // Font, borders and justification come from the box's label, so the placeholder stands where
    // the chosen entry will appear later.
    const auto font = label.getLookAndFeel().getLabelFont (label);
    g.setFont (font);
    const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    // As many lines are allowed as fit in full, but at least one: an area 30 high with a font of
    // 14 gives 2, and an area 10 high would give 0 without the lower limit.
    g.drawFittedText (translateUi (box.getTextWhenNothingSelected()), textArea, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

void TessavoxLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    // While the label is being edited, its text editor shows the text. Drawing it here too would
    // put it on the screen twice.
    if (label.isBeingEdited())
        return;

    auto colour = label.findColour (juce::Label::textColourId);
    if (isDisabled (label))
        colour = colour.withMultipliedAlpha (0.5f);
    // The font has to be known before the text is prepared, because breakBetweenItems receives it
    // along with the available width.
    const auto font = getLabelFont (label);
    const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    // Text the user can edit is shown as typed, never translated.
    const bool editable = label.isEditableOnSingleClick() || label.isEditableOnDoubleClick();
    // Settings lines break between their items, never inside one.
    const auto text = editable ? label.getText() : breakBetweenItems (translateUi (label.getText()), font, (float) textArea.getWidth());

    g.setColour (colour);
    g.setFont (font);
    // The final 1.0 forbids squeezing the letters together: a text that is too long wraps within
    // the permitted lines or is shortened.
    g.drawFittedText (text, textArea, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())), 1.0f);
}

juce::Font TessavoxLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

void TessavoxLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                            float, const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Styles other than these two are drawn as vertical.
    const bool horizontal = style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar;
    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    const auto track = horizontal ? juce::Rectangle<float> (fx, fy + fh / 2.0f - 2.0f, fw, 4.0f)
                                  : juce::Rectangle<float> (fx + fw / 2.0f - 2.0f, fy, 4.0f, fh);
    g.setColour (Palette::border);
    g.fillRoundedRectangle (track, 2.0f);

    const auto fill = slider.findColour (juce::Slider::trackColourId);
    // sliderPos is a pixel position, not a proportion. A horizontal slider fills from its left end
    // to the thumb: x = 10 and sliderPos = 60 give 50 px. A vertical one has its maximum at the
    // top and fills from the thumb down: y = 0, height 100 and sliderPos = 30 give 70 px. A
    // position before the start gives an empty bar.
    const auto value = horizontal
                           ? juce::Rectangle<float> (juce::jmin (sliderPos, fx), track.getY(), juce::jmax (0.0f, sliderPos - fx), 4.0f)
                           : juce::Rectangle<float> (track.getX(), sliderPos, 4.0f, juce::jmax (0.0f, fy + fh - sliderPos));
    g.setColour (isDisabled (slider) ? Palette::textMuted : fill);
    g.fillRoundedRectangle (value, 2.0f);

    const auto centre = horizontal ? juce::Point<float> (sliderPos, fy + fh / 2.0f) : juce::Point<float> (fx + fw / 2.0f, sliderPos);
    const auto thumb = juce::Rectangle<float> (16.0f, 16.0f).withCentre (centre);
    g.setColour (Palette::text);
    g.fillEllipse (thumb);
    g.setColour (fill);
    g.drawEllipse (thumb, 2.0f);
}

void TessavoxLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                            float startAngle, float endAngle, juce::Slider& slider)
{
    const bool disabled = isDisabled (slider);
    // Angles are in radians, clockwise from the top. The proportion maps linearly onto them: 0.5
    // between 4 and 8 gives 6.
    const float angle = startAngle + proportion * (endAngle - startAngle);
    const auto area = juce::Rectangle<int> (x, y, width, height).reduced (4).toFloat();
    // The smaller side decides, so the knob stays round in an oblong area. For 60 x 60 the radius
    // is 26, the arc runs at 23 with its 3.5 px stroke reaching 24.75, and the body drawn later
    // has a radius of 18.
    const float radius = juce::jmin (juce::jmax (0.0f, (float) width - 8.0f), juce::jmax (0.0f, (float) height - 8.0f)) / 2.0f;
    const auto centre = area.getCentre();
    const float arcRadius = juce::jmax (0.0f, radius - 3.0f);
    const juce::PathStrokeType arcStroke (3.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (Palette::border);
    g.strokePath (background, arcStroke);

    // A range that spans 0 (gains) draws its value arc from 0, so cuts and boosts read apart.
    float fromAngle = startAngle;
    // Zero has to lie strictly inside the range; a slider from 0 to 10 still fills from its start.
    // With an unskewed range from -12 to 12, zero sits at 0.5 and the value 6 at 0.75, so the arc
    // covers the third quarter. valueToProportionOfLength includes the slider's skew, which keeps
    // zero in line with the proportion passed in.
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        fromAngle = startAngle + (float) slider.valueToProportionOfLength (0.0) * (endAngle - startAngle);
    juce::Path valueArc;
    // For a value below zero, angle lies before fromAngle. Sorting the two keeps the arc running
    // from the smaller angle to the larger in both cases.
    valueArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, juce::jmin (fromAngle, angle),
                            juce::jmax (fromAngle, angle), true);
    g.setColour (disabled ? Palette::textMuted : slider.findColour (juce::Slider::rotarySliderFillColourId));
    g.strokePath (valueArc, arcStroke);

    const float knob = radius - 8.0f;
    // If the smaller side is 24 px or less, no room is left for the body and its pointer, and the
    // arcs alone show the value.
    if (knob <= 0.0f)
        return;
    const auto body = juce::Rectangle<float> (knob * 2.0f, knob * 2.0f).withCentre (centre);
    g.setGradientFill (juce::ColourGradient::vertical (Palette::control.brighter (0.15f), centre.y - knob, Palette::card,
                                                       centre.y + knob));
    g.fillEllipse (body);
    g.setColour (Palette::border.brighter (0.1f));
    g.drawEllipse (body, 1.0f);

    juce::Path pointer;
    // The pointer is built round the origin, pointing straight up, and starts 3 px inside the
    // body's edge: for a knob of 18 it spans y = -15 to -6.9. It has to be rotated before it is
    // moved to the centre; the other way round it would swing about the component's corner.
    pointer.addRoundedRectangle (-1.5f, 3.0f - knob, 3.0f, 0.45f * knob, 1.5f);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (centre.x, centre.y));
    g.setColour (disabled ? Palette::textMuted : Palette::text);
    g.fillPath (pointer);
}

juce::Label* TessavoxLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // These settings come after JUCE has set up the label, so they replace its choices. Being set
    // on the label itself, the colours take precedence over the look and feel's and do not follow
    // a later applyPaletteColours.
    label->setFont (makeFont (13.0f, false));
    label->setColour (juce::Label::textColourId, Palette::textSecondary);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    return label;
}

juce::String describeFileSize (juce::int64 bytes)
{
    if (isUiEnglish())
        return juce::File::descriptionOfSizeInBytes (bytes);
    // Sizes below 1 KB are given as a plain count without decimals; 1 alone takes the singular, so
    // an empty file reads "0 Bytes".
    if (bytes < 1024)
        return juce::String (bytes) + (bytes == 1 ? " Byte" : " Bytes");
    const char* const units[] = { " KB", " MB", " GB" };
    // The value starts in KB and is divided by 1024 until it drops below that: 5242880 bytes
    // become 5120 KB, then 5 MB. The loop ends at GB, the last entry in units, so 2048 GB is not
    // converted further.
    double value = (double) bytes / 1024.0;
    int unit = 0;
    for (; unit < 2 && value >= 1024.0; ++unit)
        value /= 1024.0;
    return formatUiNumber (value, 1) + units[unit];
}

juce::String describeFileTime (juce::Time time)
{
    return time.formatted (isUiEnglish() ? "%d %b '%y %H:%M" : "%d.%m.%y %H:%M");
}

void TessavoxLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File& file, const juce::String& filename,
                                              juce::Image* icon, const juce::String& fileSizeDescription,
                                              const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                                              int itemIndex, juce::DirectoryContentsDisplayComponent& list)
{
    // Icon and name as JUCE draws them; size and date here, in the interface's language and in
    // the theme's secondary text colour (JUCE's dark grey could not be read in the dark theme).
    juce::LookAndFeel_V4::drawFileBrowserRow (g, width, height, file, filename, icon, {}, {}, isDirectory, isItemSelected, itemIndex, list);
    if (width <= 450 || isDirectory || fileSizeDescription.isEmpty())
        return; // JUCE's narrow row: the name alone
    // The list has read size and date already, in JUCE's English words; German asks the file.
    const bool english = isUiEnglish();
    // With German active, size and date are read from the file again whenever a row with these
    // columns is painted, not once per listing.
    const auto size = english ? fileSizeDescription : describeFileSize (file.getSize());
    const auto time = english ? fileTimeDescription : describeFileTime (file.getLastModificationTime());
    // Where JUCE puts them: the name ends at 70 % of the row, the date starts at 80 %.
    const int sizeX = juce::roundToInt ((float) width * 0.7f), dateX = juce::roundToInt ((float) width * 0.8f);
    // DirectoryContentsDisplayComponent is not itself a Component, so its colours are reached by a
    // cast. If that fails, a selected row uses the secondary text colour.
    auto* listComponent = dynamic_cast<juce::Component*> (&list);
    g.setColour (isItemSelected && listComponent != nullptr
                     ? listComponent->findColour (juce::DirectoryContentsDisplayComponent::highlightedTextColourId)
                     : Palette::textSecondary);
    g.setFont ((float) height * 0.5f);
    // In a row 600 px wide the size ends at 472, 8 px before the date's column at 480, and the
    // date ends at 592, 8 px before the edge. Right alignment keeps the figures in line from row
    // to row.
    g.drawFittedText (size, sizeX, 0, dateX - sizeX - 8, height, juce::Justification::centredRight, 1);
    g.drawFittedText (time, dateX, 0, width - 8 - dateX, height, juce::Justification::centredRight, 1);
}

void TessavoxLookAndFeel::layoutFileBrowserComponent (juce::FileBrowserComponent& browser, juce::DirectoryContentsDisplayComponent* list,
                                                      juce::FilePreviewComponent* preview, juce::ComboBox* pathBox,
                                                      juce::TextEditor* filenameBox, juce::Button* goUpButton)
{
    // JUCE's layout has to run first, since the code below corrects the positions it gives to the
    // list and the name's field.
    juce::LookAndFeel_V4::layoutFileBrowserComponent (browser, list, preview, pathBox, filenameBox, goUpButton);
    if (filenameBox == nullptr)
        return;
    // The label in front of the name's field ("Datei:") got the 40 px JUCE leaves there and was
    // cut to "D...": the field moves right by what the label's text needs.
    for (auto* child : browser.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getAttachedComponent() == filenameBox)
        {
            // Measured with the font and the translation drawLabel uses, so the room matches the
            // text as it is drawn.
            const auto textWidth = getLabelFont (*label).getStringWidthFloat (translateUi (label->getText()));
            const auto* listComponent = dynamic_cast<juce::Component*> (list);
            const int start = listComponent != nullptr ? listComponent->getX() : 20; // JUCE's margin
            // With a start of 20, a text 38.2 px wide, borders of 10 and a gap of 4, the field may
            // begin at 20 + 39 + 10 + 4 = 73.
            const int left = start + (int) std::ceil (textWidth) + label->getBorderSize().getLeftAndRight() + 4;
            // withLeft keeps the right edge, so a field that began at 60 becomes 13 px narrower
            // instead of running into what is beside it. A field already far enough right stays
            // put. The label is not moved here: an attached label places itself anew when its
            // component moves.
            if (filenameBox->getX() < left)
                filenameBox->setBounds (filenameBox->getBounds().withLeft (left));
        }
}

juce::Rectangle<int> TessavoxLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                            juce::Rectangle<int> parentArea)
{
    // The tooltip's size has to come from the translated text, because drawTooltip draws that one
    // into these bounds.
    return juce::LookAndFeel_V4::getTooltipBounds (translateUi (tipText), screenPos, parentArea);
}

void TessavoxLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    juce::LookAndFeel_V4::drawTooltip (g, translateUi (text), width, height);
}

} // namespace tvx::ui
