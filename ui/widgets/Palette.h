#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tvx::ui
{

/** The program's colours. Paint routines read them when they paint; colours handed to JUCE
    components are copied by the look and feel (`TessavoxLookAndFeel::applyPaletteColours`), so a
    theme or accent change rebuilds the main window. Holds the light set with the default accents
    from static initialisation on, so a widget painted before start-up finishes has valid colours. */
struct Palette
{
    static juce::Colour background; ///< window, meters and views
    static juce::Colour surface; ///< panels of the main window
    static juce::Colour card; ///< cards, menus, list boxes, alert windows
    static juce::Colour control; ///< buttons, combo boxes, editors, tooltips
    static juce::Colour border; ///< outlines, tracks, thumbs, grid lines
    static juce::Colour text;
    static juce::Colour textSecondary; ///< captions, labels, descriptions
    static juce::Colour textMuted; ///< scales, hints, disabled parts
    static juce::Colour accent; ///< switched-on controls, focus, processed curves
    static juce::Colour accent2; ///< unprocessed waveform, logo
    static juce::Colour success;
    static juce::Colour warning;
    static juce::Colour danger;
    static juce::Colour orange; ///< gain-reduction bars
    static bool isDark;
};

/** Writes the dark or light set. A custom accent with alpha 0 means "none"; otherwise it replaces
    the first accent and the second is derived from it. Both accents are then corrected for
    contrast against the set's text colour. */
void setTheme (bool dark, juce::Colour customAccent);

/** White in the dark set; the text colour in the light one, where white marks (play position,
    threshold marker, level dot) would vanish on the light background. */
juce::Colour markColour();

/** The single font factory of the user interface (DejaVu Sans where installed). */
juce::Font makeFont (float height, bool bold);

/** The eight accent colours the settings page offers. */
juce::Array<juce::Colour> getAccentSwatches();

/** sqrt(0.241 R² + 0.691 G² + 0.068 B²) with the channels scaled to 0..1. */
float perceivedBrightness (juce::Colour colour);

/** Lightens (dark set: until brightness 0.55, greys blended toward `textColour`) or darkens
    (light set: until brightness 0.8 or less) an accent, at most 12 steps; alpha is kept. */
juce::Colour adjustAccentForContrast (juce::Colour colour, bool dark, juce::Colour textColour);

/** The contrast ratio of two colours as WCAG 2 defines it (1 to 21, alpha ignored). */
float contrastRatio (juce::Colour first, juce::Colour second);

/** The least contrast text on a button keeps against it (WCAG AA for normal text). */
constexpr float minimumTextContrast = 4.5f;

/** A near-black for text on bright or mid-tone buttons on which white fails. */
constexpr juce::uint32 inkColour = 0xff111318;

/** Text colour of a button: the first of `textColour`, white, `paletteText`, ink and black that reaches
    `minimumTextContrast` against the background (a see-through one over the card), else the one
    that comes closest. A fully transparent background never swaps. */
juce::Colour contrastingButtonText (juce::Colour background, juce::Colour textColour, juce::Colour paletteText);

} // namespace tvx::ui
