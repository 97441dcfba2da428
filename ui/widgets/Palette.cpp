/*
 * Keeps the current theme in static colour fields and does the colour arithmetic around them.
 * setTheme copies one of two tables into the fields, puts a custom accent pair over the table's
 * when one is given, then corrects the brightness of both accents. It starts from the table or the
 * given accent at each call, so corrections do not pile up from one call to the next. The choice
 * of button text compares contrast ratios and reads the current card colour for see-through
 * buttons, so there its answer depends on the theme last set.
 */
#include "ui/widgets/Palette.h"

#include <algorithm>
#include <cmath>

namespace tvx::ui
{
namespace
{
struct ColourSet
{
    // Both tables fill these by position, as ARGB values of one type: an entry added or moved here
    // must be added or moved in both, since a swapped pair still compiles.
    juce::uint32 background, surface, card, control, border, text, textSecondary, textMuted, accent, accent2, success,
        warning, danger, orange;
};

constexpr ColourSet darkSet { 0xff17191e, 0xff1c1f25, 0xff22262d, 0xff2a2f38, 0xff353b46, 0xffe7e9ef, 0xff9aa1ae,
                              0xff6b7280, 0xff8b7cff, 0xff4fa3ff, 0xff3ecf8e, 0xffffb84d, 0xffff5c6c, 0xffff9f43 };

constexpr ColourSet lightSet { 0xfff4f6fa, 0xffffffff, 0xffffffff, 0xffeef1f6, 0xffdde2ea, 0xff171a22, 0xff586072,
                               0xff8c94a4, 0xff6d4aff, 0xff2f7cf6, 0xff0f9d63, 0xffc77c00, 0xffe03e4b, 0xffec7a1c };

// Moves a channel a fifth of the way to 255 and cuts off the fraction: 0 becomes 51, 100 becomes
// 131, and 251 or more stays where it is.
juce::uint8 lighterChannel (juce::uint8 c)
{
    return static_cast<juce::uint8> (255.0 - (255.0 - c) * 0.8);
}

// Takes a fifth off a channel, fraction cut off: 200 becomes 160 and 0 stays 0. The three channels
// shrink almost in proportion, so the hue roughly holds.
juce::uint8 darkerChannel (juce::uint8 c)
{
    return static_cast<juce::uint8> (c * 0.8);
}
} // namespace

juce::Colour Palette::background { lightSet.background };
juce::Colour Palette::surface { lightSet.surface };
juce::Colour Palette::card { lightSet.card };
juce::Colour Palette::control { lightSet.control };
juce::Colour Palette::border { lightSet.border };
juce::Colour Palette::text { lightSet.text };
juce::Colour Palette::textSecondary { lightSet.textSecondary };
juce::Colour Palette::textMuted { lightSet.textMuted };
juce::Colour Palette::accent { lightSet.accent };
juce::Colour Palette::accent2 { lightSet.accent2 };
juce::Colour Palette::success { lightSet.success };
juce::Colour Palette::warning { lightSet.warning };
juce::Colour Palette::danger { lightSet.danger };
juce::Colour Palette::orange { lightSet.orange };
// Has to agree with the light set copied above: markColour goes by this flag, not by the colours.
bool Palette::isDark = false;

// The weights add up to 1, so black gives 0 and white 1, while pure blue reaches only about 0.26.
// Alpha plays no part.
float perceivedBrightness (juce::Colour colour)
{
    const float r = colour.getFloatRed(), g = colour.getFloatGreen(), b = colour.getFloatBlue();
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
}

juce::Colour adjustAccentForContrast (juce::Colour colour, bool dark, juce::Colour textColour)
{
    const auto alpha = colour.getAlpha();
    // Pure blue in the dark set starts at about 0.26 and stops after four steps at (149, 149,
    // 255), about 0.62. The limit of 12 ends the loop even when the target is not reached.
    for (int step = 0; step < 12; ++step)
    {
        const float brightness = perceivedBrightness (colour);
        if (dark)
        {
            if (brightness >= 0.55f)
                break;
            // Saturation is read anew at each step, and lightening lowers it, so a colour can
            // change over to blending midway. Blending can mix the alphas too, hence the original
            // one is put back.
            if (colour.getSaturation() < 0.15f)
                colour = colour.interpolatedWith (textColour, 0.25f).withAlpha (alpha);
            else
                colour = juce::Colour (lighterChannel (colour.getRed()), lighterChannel (colour.getGreen()),
                                       lighterChannel (colour.getBlue()), alpha);
        }
        else
        {
            if (brightness <= 0.8f)
                break;
            colour = juce::Colour (darkerChannel (colour.getRed()), darkerChannel (colour.getGreen()),
                                   darkerChannel (colour.getBlue()), alpha);
        }
    }
    return colour;
}

float contrastRatio (juce::Colour first, juce::Colour second)
{
    auto luminance = [] (juce::Colour colour)
    {
        auto linear = [] (float c)
        { return c <= 0.03928f ? c / 12.92f : std::pow ((c + 0.055f) / 1.055f, 2.4f); };
        return 0.2126f * linear (colour.getFloatRed()) + 0.7152f * linear (colour.getFloatGreen())
               + 0.0722f * linear (colour.getFloatBlue());
    };
    const float a = luminance (first), b = luminance (second);
    // The larger luminance goes on top, so the order of the arguments does not matter. The 0.05
    // keeps black from dividing by zero: white on black is 1.05 / 0.05 = 21.
    return (std::max (a, b) + 0.05f) / (std::min (a, b) + 0.05f);
}

juce::Colour contrastingButtonText (juce::Colour background, juce::Colour textColour, juce::Colour paletteText)
{
    if (background.isTransparent())
        return textColour;
    // What a see-through button shows is the card under it.
    const auto shown = background.isOpaque() ? background : Palette::card.overlaidWith (background);
    // The order is the preference. The ratios against white and against black multiply to 21, so
    // one of the two is at least 4.58, above the 4.5 asked for; keep both in the list.
    const juce::Colour candidates[] = { textColour, juce::Colours::white, paletteText, juce::Colour (inkColour), juce::Colours::black };
    auto best = textColour;
    float bestRatio = 0.0f;
    for (const auto candidate : candidates)
    {
        const float ratio = contrastRatio (shown, candidate);
        if (ratio >= minimumTextContrast)
            return candidate;
        if (ratio > bestRatio)
        {
            best = candidate;
            bestRatio = ratio;
        }
    }
    return best;
}

void setTheme (bool dark, juce::Colour customAccent)
{
    const ColourSet& set = dark ? darkSet : lightSet;
    Palette::isDark = dark;
    Palette::background = juce::Colour (set.background);
    Palette::surface = juce::Colour (set.surface);
    Palette::card = juce::Colour (set.card);
    Palette::control = juce::Colour (set.control);
    Palette::border = juce::Colour (set.border);
    Palette::text = juce::Colour (set.text);
    Palette::textSecondary = juce::Colour (set.textSecondary);
    Palette::textMuted = juce::Colour (set.textMuted);
    Palette::accent = juce::Colour (set.accent);
    Palette::accent2 = juce::Colour (set.accent2);
    Palette::success = juce::Colour (set.success);
    Palette::warning = juce::Colour (set.warning);
    Palette::danger = juce::Colour (set.danger);
    Palette::orange = juce::Colour (set.orange);

    // Comes after the table copy, which would otherwise overwrite the custom accent.
    if (customAccent.getAlpha() != 0)
    {
        Palette::accent = customAccent;
        // The second accent sits a little further round the colour wheel, a touch brighter on
        // dark backgrounds and a touch darker on light ones.
        const float hue = std::fmod (customAccent.getHue() + 0.08f, 1.0f);
        // The hue has wrapped by here: 0.95 + 0.08 gives 0.03.
        const auto shifted = juce::Colour::fromHSV (hue, customAccent.getSaturation(), customAccent.getBrightness(),
                                                    customAccent.getFloatAlpha());
        // Capped because 0.95 * 1.1 would be 1.045, past the top of the range.
        const float brightness = juce::jmin (1.0f, shifted.getBrightness() * (dark ? 1.1f : 0.95f));
        Palette::accent2 = juce::Colour::fromHSV (shifted.getHue(), shifted.getSaturation(), brightness,
                                                  shifted.getFloatAlpha())
                               .withAlpha (shifted.getAlpha());
    }

    // Needs Palette::text of the new set, so it stays behind the copy. The second accent was
    // derived from the uncorrected first one, and each is corrected by itself.
    Palette::accent = adjustAccentForContrast (Palette::accent, dark, Palette::text);
    Palette::accent2 = adjustAccentForContrast (Palette::accent2, dark, Palette::text);
}

juce::Colour markColour()
{
    return Palette::isDark ? juce::Colours::white : Palette::text;
}

juce::Font makeFont (float height, bool bold)
{
    // DejaVu Sans is installed by the setup script, so text measures the same on every machine;
    // without it JUCE's default sans-serif face is used.
    static const juce::String faceName = []
    {
        // Runs at the first call only; later calls reuse the name found then.
        const auto names = juce::Font::findAllTypefaceNames();
        return names.contains ("DejaVu Sans") ? juce::String ("DejaVu Sans") : juce::Font::getDefaultSansSerifFontName();
    }();
    return juce::Font (faceName, height, bold ? juce::Font::bold : juce::Font::plain);
}

// Starting values: setTheme may still lighten or darken the accent it is given, so the colour on
// screen can differ from its swatch.
juce::Array<juce::Colour> getAccentSwatches()
{
    return { juce::Colour (0xff6d4aff), juce::Colour (0xff2f7cf6), juce::Colour (0xff0ea5a4), juce::Colour (0xff16a34a),
             juce::Colour (0xffe8a317), juce::Colour (0xfff2552c), juce::Colour (0xffe0336e), juce::Colour (0xff111827) };
}

} // namespace tvx::ui
