/*
 * Converts frequencies to display text and back, and breaks, styles and measures caption text so
 * that a section can reserve the height its label needs. None of the functions keeps state between
 * calls. The height measurement translates the label's text first and then breaks it between
 * items, because both steps change how many lines result.
 */
#include "ui/widgets/Captions.h"

#include "app/Translation.h"
#include "ui/widgets/Palette.h"

#include <cmath>

namespace tvx::ui
{

juce::String formatFrequency (double hz)
{
    // Both limits are tested on the unrounded value, so 9999 Hz is still formatted with two
    // decimals.
    if (hz >= 1000.0)
        return formatUiNumber (hz / 1000.0, hz < 10000.0 ? 2 : 1) + " kHz";
    return juce::String ((juce::int64) std::round (hz)) + " Hz";
}

double parseFrequencyText (const juce::String& text)
{
    // Letters and signs are dropped before the number is read: "-80 Hz" gives 80, and text without
    // digits gives 0.
    const auto number = text.retainCharacters ("0123456789.,").replaceCharacter (',', '.');
    double value = number.getDoubleValue();
    // The "k" is looked for in the typed text, since the filtered number no longer has letters.
    if (text.containsIgnoreCase ("k"))
        value *= 1000.0;
    return value;
}

juce::String breakBetweenItems (const juce::String& text, const juce::Font& font, float width)
{
    const auto separator = juce::String::fromUTF8 ("  ·  ");
    if (! text.contains (separator))
        return text;

    juce::StringArray lines;
    // Ends from inside, because the piece after the last line break must still be added. Empty
    // lines stay as entries, so the final join restores them.
    for (int start = 0;;)
    {
        const int at = text.indexOfChar (start, '\n');
        lines.add (text.substring (start, at < 0 ? text.length() : at));
        if (at < 0)
            break;
        start = at + 1;
    }
    for (auto& line : lines)
    {
        if (! line.contains (separator) || font.getStringWidthFloat (line) <= width)
            continue;
        juce::StringArray parts;
        for (int start = 0;;)
        {
            const int at = line.indexOf (start, separator);
            parts.add (line.substring (start, at < 0 ? line.length() : at));
            if (at < 0)
                break;
            start = at + separator.length();
        }
        juce::String broken, current;
        for (const auto& item : parts)
        {
            // Fills rows greedily: with items 40 wide, a separator of 10 and a width of 100, two
            // items make 90 and the third, at 140, starts a new row.
            const auto joined = current.isEmpty() ? item : current + separator + item;
            // An overwide item that opens a row is kept there; without the empty test, a blank
            // line would precede it.
            if (current.isNotEmpty() && font.getStringWidthFloat (joined) > width)
            {
                broken += current + "\n";
                current = item;
            }
            else
            {
                current = joined;
            }
        }
        line = broken + current;
    }
    return lines.joinIntoString ("\n");
}

std::unique_ptr<juce::Label> makeCaption (const juce::String& text)
{
    auto label = std::make_unique<juce::Label> (juce::String(), text);
    label->setFont (makeFont (13.0f, false));
    label->setColour (juce::Label::textColourId, Palette::textSecondary);
    label->setJustificationType (juce::Justification::topLeft);
    label->setMinimumHorizontalScale (1.0f);
    return label;
}

int textHeightFor (const juce::Label& label, int width)
{
    // As TessavoxLookAndFeel::drawLabel lays a text with line breaks out (drawFittedText hands
    // it to addJustifiedText, which wraps at the width and never shrinks or cuts it).
    const auto border = label.getBorderSize();
    const auto font = label.getFont();
    // At least one pixel, so a width smaller than the border still gives a usable layout width.
    const float textWidth = (float) juce::jmax (1, width - border.getLeftAndRight());
    const auto text = breakBetweenItems (translateUi (label.getText()), font, textWidth);
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, text, 0.0f, 0.0f, textWidth, juce::Justification::topLeft);
    const auto box = glyphs.getBoundingBox (0, -1, true);

    // A text without line breaks goes through drawFittedText's own line split, which can need a
    // line more than the wrap above (it balances the lines): the lines are counted as it draws.
    const auto wanted = text.removeCharacters (" \t\r\n");
    const float lineHeight = font.getHeight();
    // The small deduction absorbs rounding: a box of 30.05 at a line height of 15 counts as 2
    // lines, not 3.
    for (int lines = juce::jmax (1, (int) std::ceil (box.getHeight() / lineHeight - 0.01f)); lines < 60; ++lines)
    {
        const float height = std::ceil ((float) lines * lineHeight);
        juce::GlyphArrangement fitted;
        fitted.addFittedText (font, text, 0.0f, 0.0f, textWidth, height, juce::Justification::topLeft,
                              juce::jmax (1, (int) (height / lineHeight)), 1.0f);
        juce::String drawn;
        for (int i = 0; i < fitted.getNumGlyphs(); ++i)
            drawn += juce::String::charToString (fitted.getGlyph (i).getCharacter());
        // Text that does not fit is drawn incomplete, so the first height that gives back every
        // character is enough. Whitespace is left out because wrapping may drop it.
        if (drawn.removeCharacters (" \t\r\n") == wanted)
            return (int) height + border.getTopAndBottom();
    }
    // Reached when no tried line count gave back the whole text; the plain wrap's height then has
    // to do.
    return (int) std::ceil (box.getHeight()) + border.getTopAndBottom();
}

} // namespace tvx::ui
