/*
 * Checks the path from setTheme, which writes the static Palette, through the accent adjustment
 * and the choice of button text to the look and feel that paints with those colours. The palette
 * is shared by the whole process, so the theme tests call setTheme before they read it. The look
 * and feel holds its own copy of the colours, which has to be refreshed after a theme change. The
 * later tests render JUCE components off screen and compare pixels or whole images, using the
 * palette as they find it.
 */
#include "tests/ui/widgets/LookAndFeelFixture.h"

#include "ui/widgets/TessavoxLookAndFeel.h"

namespace tvx::ui
{
namespace
{
using test::GuiTest;

// One row of the theme table: dark and customAccent go into setTheme, the last four colours are
// what Palette must hold afterwards, as ARGB with alpha in the top byte.
struct ThemeCase
{
    // Becomes the suffix of the test's name, so GoogleTest needs it to be unique and made of
    // letters, digits or underscores.
    const char* name;
    bool dark;
    juce::uint32 customAccent;
    juce::uint32 background, text, accent, accent2;
};

class ThemeTable : public GuiTest, public ::testing::WithParamInterface<ThemeCase>
{
};

TEST_P (ThemeTable, WritesTheSetAndTheAccents)
{
    const auto& c = GetParam();
    setTheme (c.dark, juce::Colour (c.customAccent));
    EXPECT_EQ (Palette::isDark, c.dark);
    EXPECT_EQ (Palette::background.getARGB(), c.background);
    EXPECT_EQ (Palette::text.getARGB(), c.text);
    // GoogleTest would print the two integers in decimal; the hex text makes a failed colour
    // readable.
    EXPECT_EQ (Palette::accent.getARGB(), c.accent) << juce::String::toHexString ((int) Palette::accent.getARGB());
    EXPECT_EQ (Palette::accent2.getARGB(), c.accent2) << juce::String::toHexString ((int) Palette::accent2.getARGB());
}

// In the white row accent2 follows from the darkened accent: a grey has no hue to shift, so only
// the factor 0.95 shows, and 204 * 0.95 = 193.8 is stored as 193, which is 0xc1.
INSTANTIATE_TEST_SUITE_P (
    Themes, ThemeTable,
    ::testing::Values (ThemeCase { "darkDefaults", true, 0x00000000, 0xff17191e, 0xffe7e9ef, 0xff8b7cff, 0xff4fa3ff },
                       ThemeCase { "lightDefaults", false, 0x00000000, 0xfff4f6fa, 0xff171a22, 0xff6d4aff, 0xff2f7cf6 },
                       // A colour whose alpha byte is 0 means "no custom accent", whatever its RGB.
                       ThemeCase { "alphaZeroIgnoredDark", true, 0x00ff0000, 0xff17191e, 0xffe7e9ef, 0xff8b7cff, 0xff4fa3ff },
                       ThemeCase { "alphaZeroIgnoredLight", false, 0x0000ff00, 0xfff4f6fa, 0xff171a22, 0xff6d4aff, 0xff2f7cf6 },
                       // White in the light set is darkened by 0.8 once: 204/255 is exactly 0.8.
                       ThemeCase { "whiteInLight", false, 0xffffffff, 0xfff4f6fa, 0xff171a22, 0xffcccccc, 0xffc1c1c1 }),
    [] (const auto& info)
    { return std::string (info.param.name); });

TEST_F (GuiTest, BlackInTheDarkSetIsBlendedTowardTheTextUntilBrightEnough)
{
    setTheme (true, juce::Colours::black);
    const auto accent = Palette::accent;
    EXPECT_GE (perceivedBrightness (accent), 0.55f);
    EXPECT_EQ (accent.getAlpha(), 255);
    // A grey blended toward e7e9ef keeps that colour's order of channels.
    EXPECT_LE (accent.getRed(), accent.getGreen());
    EXPECT_LE (accent.getGreen(), accent.getBlue());
    // The blend stops at the first step that is bright enough: one step fewer is still too dark.
    EXPECT_LT (perceivedBrightness (juce::Colours::black.interpolatedWith (Palette::text, 0.25f)), 0.55f);
}

TEST_F (GuiTest, SaturatedDarkAccentIsLightenedChannelWise)
{
    // Calls the adjustment directly, so Palette stays untouched and the text colour is passed in.
    // The first step takes red from 128 to about 153 and the other two channels from 0 to 51.
    const auto adjusted = adjustAccentForContrast (juce::Colour (0xff800000), true, juce::Colour (0xffe7e9ef));
    EXPECT_GE (perceivedBrightness (adjusted), 0.55f);
    // Channel-wise lightening: 255 - (255 - c) * 0.8 per step keeps red the largest channel.
    EXPECT_GT (adjusted.getRed(), adjusted.getGreen());
    // Both channels start at 0 and go through the same formula, so they stay equal. A blend toward
    // e7e9ef would pull them apart, since its green and blue differ.
    EXPECT_EQ (adjusted.getGreen(), adjusted.getBlue());
    const auto once = adjustAccentForContrast (juce::Colour (0xff000080), true, juce::Colour (0xffe7e9ef));
    EXPECT_GE (perceivedBrightness (once), 0.55f);
}

TEST_F (GuiTest, CustomAccentDerivesTheSecondAccent)
{
    const juce::Colour custom (0xff16a34a);
    setTheme (false, custom);
    EXPECT_EQ (Palette::accent.getARGB(), custom.getARGB()); // dark enough for the light set already
    // fmod wraps the shifted hue into 0..1, which matters for hues above 0.92. This green has a
    // hue of about 0.395, so 0.475 is expected without a wrap.
    const float expectedHue = std::fmod (custom.getHue() + 0.08f, 1.0f);
    // The tolerance covers the rounding to 8-bit channels, which moves the hue and brightness read
    // back from the stored colour.
    EXPECT_NEAR (Palette::accent2.getHue(), expectedHue, 0.01f);
    EXPECT_NEAR (Palette::accent2.getBrightness(), custom.getBrightness() * 0.95f, 0.01f);

    // The same green is too dark for the dark set, so here both accents have to come out lifted,
    // the derived one included.
    setTheme (true, custom);
    EXPECT_GE (perceivedBrightness (Palette::accent), 0.55f);
    EXPECT_GE (perceivedBrightness (Palette::accent2), 0.55f);
}

TEST_F (GuiTest, EverySwatchGivesAReadableAccentInBothThemes)
{
    const auto swatches = getAccentSwatches();
    // An assertion that ends the test, because the lines below index up to swatch 7.
    ASSERT_EQ (swatches.size(), 8);
    EXPECT_EQ (swatches[0].getARGB(), 0xff6d4affu);
    EXPECT_EQ (swatches[7].getARGB(), 0xff111827u);
    for (auto swatch : swatches)
    {
        setTheme (true, swatch);
        // The small allowance absorbs float rounding for an accent that ends right at the limit.
        // The dark set has a lower limit and the light set an upper one, so a near-black swatch
        // such as 111827 tests the first.
        EXPECT_GE (perceivedBrightness (Palette::accent), 0.55f - 1.0e-3f) << swatch.toString();
        setTheme (false, swatch);
        EXPECT_LE (perceivedBrightness (Palette::accent), 0.8f) << swatch.toString();
    }
}

TEST (ButtonTextContrast, Table)
{
    // Passed as an argument, so this table does not depend on which theme Palette holds at the
    // moment.
    const juce::Colour paletteText (0xff171a22);
    struct Case
    {
        juce::uint32 background, text, expected;
    } cases[] = {
        { 0xff2a2f38, 0xffe7e9ef, 0xffe7e9ef }, // far apart: kept
        { 0xff2a2f38, 0xff3a3f48, 0xffffffff }, // dark on dark: white
        { 0xffeef1f6, 0xffffffff, 0xff171a22 }, // white on light: the palette text
        { 0xff6d4aff, 0xff8b7cff, 0xffffffff }, // accent on accent: white (background below 0.6)
        { 0x00eef1f6, 0xffffffff, 0xffffffff }, // transparent background never swaps
    };
    for (const auto& c : cases)
        EXPECT_EQ (contrastingButtonText (juce::Colour (c.background), juce::Colour (c.text), paletteText).getARGB(), c.expected)
            << juce::String::toHexString ((int) c.background) << " / " << juce::String::toHexString ((int) c.text);
}

TEST (ButtonTextContrast, RatioOfKnownPairs)
{
    // The contrast ratio is (L1 + 0.05) / (L2 + 0.05) with the lighter luminance on top: white on
    // black gives 1.05 / 0.05 = 21.
    EXPECT_NEAR (contrastRatio (juce::Colours::white, juce::Colours::black), 21.0f, 0.01f);
    EXPECT_NEAR (contrastRatio (juce::Colour (0xff4fa3ff), juce::Colours::white), 2.62f, 0.01f);
    // Here the lighter colour comes first, in the line above it came second; both results are
    // above 1, so the order of the arguments does not matter.
    EXPECT_NEAR (contrastRatio (juce::Colours::white, juce::Colour (0xff8b7cff)), 3.27f, 0.01f);
    EXPECT_EQ (contrastRatio (juce::Colours::grey, juce::Colours::grey), 1.0f);
}

// Every filled button colour of both themes, with the text the buttons ask for (white on the
// switched-on and coloured ones, the palette text on plain ones), ends at 4.5:1 or more. White on
// the dark theme's blue was 2.6:1, on its primary 3.3:1.
TEST (ButtonTextContrast, EveryButtonOfBothThemesReaches45To1)
{
    for (const bool dark : { false, true })
    {
        // transparentBlack has alpha 0, so the theme's own accents are used.
        setTheme (dark, juce::Colours::transparentBlack);
        // Built inside the loop because the pairs hold copies of the colours: a table made before
        // setTheme would keep those of the previous theme. The "share" entry is accent2 at
        // 178/255, about 70 %, laid over the card.
        const std::pair<const char*, juce::Colour> backgrounds[] = {
            { "accent", Palette::accent },
            { "accent2", Palette::accent2 },
            { "danger", Palette::danger },
            { "success", Palette::success },
            { "control", Palette::control },
            { "share", Palette::card.overlaidWith (Palette::accent2.withAlpha ((juce::uint8) 178)) },
        };
        for (const auto& [name, background] : backgrounds)
            for (const auto text : { juce::Colours::white, Palette::text })
            {
                const auto chosen = contrastingButtonText (background, text, Palette::text);
                EXPECT_GE (contrastRatio (background, chosen), minimumTextContrast)
                    << (dark ? "dark " : "light ") << name << " with " << text.toString();
            }
    }
    // This test has no fixture to restore anything, and the loop ends on the dark theme; the light
    // one is put back for whatever runs next in the process.
    setTheme (false, juce::Colours::transparentBlack);
}

TEST_F (GuiTest, LookAndFeelCopiesThePalette)
{
    setTheme (true, juce::Colours::transparentBlack);
    // Built after setTheme, because the constructor takes the colours from Palette as it stands
    // then.
    TessavoxLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), Palette::background);
    // 0x59 is 89 of 255, an opacity of about 35 %.
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId), Palette::accent.withAlpha ((juce::uint8) 0x59));
    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::textColourOnId), juce::Colours::white);
    EXPECT_TRUE (lookAndFeel.findColour (juce::Slider::textBoxOutlineColourId).isTransparent());
    EXPECT_EQ (lookAndFeel.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::highlightedText),
               juce::Colours::white);

    setTheme (false, juce::Colours::transparentBlack);
    // Writes the new palette into the existing object. The highlighted text is the entry that
    // changes its rule as well: white in the dark theme, the palette's text colour in the light
    // one.
    lookAndFeel.applyPaletteColours();
    EXPECT_EQ (lookAndFeel.findColour (juce::ListBox::backgroundColourId), juce::Colour (0xffffffff));
    EXPECT_EQ (lookAndFeel.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::highlightedText),
               Palette::text);
}

} // namespace
} // namespace tvx::ui

namespace tvx::ui
{
namespace
{
using test::GuiTest;
using test::LookAndFeelGuiTest;

// Compares pixel by pixel over the bounds of a, so both images must have the same size; the
// callers render labels of one fixed size.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Gives these tests a suite name of their own. The inherited lookAndFeel member is constructed
// before SetUp runs, so its colour ids hold the palette of that moment.
class LookAndFeelTest : public LookAndFeelGuiTest
{
};

TEST_F (LookAndFeelTest, ReadOnlyLabelsAreTranslatedEditableOnesShowWhatWasTyped)
{
    const auto render = [] (const char* language, const juce::String& text, bool editable)
    {
        // Set inside the lambda because C++ leaves open which of the two render calls in one
        // sameImage expression runs first; each has to choose its language itself.
        setUiLanguage (language);
        juce::Label label;
        label.setSize (160, 24);
        label.setText (text, juce::dontSendNotification);
        label.setEditable (editable);
        return label.createComponentSnapshot (label.getLocalBounds(), true, 1.0f);
    };
    // The source texts are German: the read-only "Speichern" must look like "Save" in English,
    // while "Save" under German is drawn as it is.
    EXPECT_TRUE (sameImage (render ("en", "Speichern", false), render ("de", "Save", false)));
    // Were the editable text translated too, the English picture would show "Save" and differ from
    // the German one.
    EXPECT_TRUE (sameImage (render ("en", "Speichern", true), render ("de", "Speichern", true)));
}

TEST_F (LookAndFeelTest, DisabledSwitchKeepsTheHalfTransparentTrackWhenOn)
{
    juce::ToggleButton on, disabledOn;
    for (auto* b : { &on, &disabledOn })
    {
        b->setSize (120, 24);
        b->setToggleState (true, juce::dontSendNotification);
    }
    disabledOn.setEnabled (false);
    const auto enabledImage = on.createComponentSnapshot (on.getLocalBounds(), true, 1.0f);
    const auto disabledImage = disabledOn.createComponentSnapshot (disabledOn.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (enabledImage.getPixelAt (8, 12), Palette::accent); // track left of the knob
    // The snapshot starts out transparent, so the pixel's alpha is the opacity of the track
    // itself.
    EXPECT_EQ (disabledImage.getPixelAt (8, 12).getAlpha(), 128);
    // The knob still sits in the on position (x 20..34).
    EXPECT_NEAR (disabledImage.getPixelAt (27, 12).getAlpha(), 128 + (255 - 128) * 128 / 255, 2);
}

TEST_F (LookAndFeelTest, PopupSizesUseTheTranslatedText)
{
    int width = 0, height = 0;
    // A separator ignores its text: the width is fixed at 50 and the height is a tenth of the
    // standard height, 30 / 10 = 3, or 10 when no standard height is given.
    lookAndFeel.getIdealPopupMenuItemSize ("", true, 30, width, height);
    EXPECT_EQ (width, 50);
    EXPECT_EQ (height, 3);
    lookAndFeel.getIdealPopupMenuItemSize ("", true, 0, width, height);
    EXPECT_EQ (height, 10);

    int germanWidth = 0, englishWidth = 0;
    // Has to be measured before the language changes below, otherwise both widths would belong to
    // the same text.
    lookAndFeel.getIdealPopupMenuItemSize (juce::String::fromUTF8 ("Band auf 0 dB zurücksetzen"), false, 24, germanWidth, height);
    EXPECT_EQ (height, 24);
    setUiLanguage ("en");
    lookAndFeel.getIdealPopupMenuItemSize (juce::String::fromUTF8 ("Band auf 0 dB zurücksetzen"), false, 24, englishWidth, height);
    const auto font = makeFont (14.0f, false);
    // The width is measured on the translated text, rounded up to whole pixels, plus 48 px around
    // it.
    EXPECT_EQ (englishWidth, (int) std::ceil (font.getStringWidthFloat ("Reset band to 0 dB")) + 48);
    EXPECT_NE (germanWidth, englishWidth);
    lookAndFeel.getIdealPopupMenuItemSize ("Text", false, 0, width, height);
    EXPECT_EQ (height, juce::roundToInt (font.getHeight() * 1.3f));
}

TEST_F (LookAndFeelTest, RotaryValueArcStartsAtZeroForRangesAcrossZero)
{
    const auto colourAt = [] (double min, double max, double value, float angle)
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        // The range comes first: JUCE's default range starts at 0, so a value of -6 set before it
        // would be clamped to 0.
        slider.setRange (min, max);
        slider.setValue (value, juce::dontSendNotification);
        slider.setSize (100, 100);
        const auto image = slider.createComponentSnapshot (slider.getLocalBounds(), true, 1.0f);
        const float radius = 43.0f; // (100 - 8) / 2 - 3
        // Angles run clockwise from the top, hence sine for x and minus cosine for y. For 2.2 pi
        // this reads pixel (75, 15), at the upper right.
        return image.getPixelAt (juce::roundToInt (50.0f + radius * std::sin (angle)),
                                 juce::roundToInt (50.0f - radius * std::cos (angle)));
    };
    const float pi = juce::MathConstants<float>::pi;
    // JUCE's default arc runs from 1.2 pi to 2.8 pi; 2 pi is the top, where the value 0 of -12..12 sits.
    EXPECT_EQ (colourAt (-12.0, 12.0, 6.0, 2.2f * pi), Palette::accent);
    // The value 6 is three quarters of the way through -12..12 and ends at 1.2 pi + 0.75 * 1.6 pi
    // = 2.4 pi. The filled part runs from 2 pi to there, so 1.8 pi shows the bare track; for -6 it
    // runs from 1.6 pi to 2 pi.
    EXPECT_EQ (colourAt (-12.0, 12.0, 6.0, 1.8f * pi), Palette::border);
    EXPECT_EQ (colourAt (-12.0, 12.0, -6.0, 1.8f * pi), Palette::accent);
    EXPECT_EQ (colourAt (-12.0, 12.0, -6.0, 2.2f * pi), Palette::border);
    EXPECT_EQ (colourAt (0.0, 1.0, 0.75, 1.4f * pi), Palette::accent); // from the start angle
}

} // namespace
} // namespace tvx::ui
