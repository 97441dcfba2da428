#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tvx::ui
{

/** The single frequency format: "80 Hz", "999 Hz", "2.50 kHz", "12.5 kHz" (a decimal comma while
    German is active). The kHz threshold is tested before rounding, so 999.6 Hz reads "1000 Hz". */
juce::String formatFrequency (double hz);

/** Reads typed frequency text: keeps "0123456789.,", a comma is a decimal point, and a "k" in
    either case multiplies by 1000 ("1,5 kHz" gives 1500). */
double parseFrequencyText (const juce::String& text);

/** Lines of items joined by "  ·  " (the pages' settings lines) broken between items, never
    inside one ("Ausgang" and "2,7 dB" stay on one line): an item that would cross `width` in
    `font` starts a new line, without the separator. Other lines, and lines that fit, stay as
    they are; an item wider than the whole width is left to the ordinary wrap. */
juce::String breakBetweenItems (const juce::String& text, const juce::Font& font, float width);

/** A caption label of the pages: 13 px plain, secondary text colour, top-left, never squeezed.
    The caller adds and owns it; the text is translated when drawn. */
std::unique_ptr<juce::Label> makeCaption (const juce::String& text);

/** The height a label needs at `width` to show all of its text as the look and feel draws a
    text of several lines (translated, wrapped at the width inside its border, never shrunk):
    for sections that fit their text. */
int textHeightFor (const juce::Label& label, int width);

} // namespace tvx::ui
