/*
 * Checks the texts, pixel layout and repaint rules of the interface widgets by calling them
 * directly and comparing strings, bounds and counters. Tests that measure fonts or build
 * components run on the GuiTest fixture. The language is shared state, so the test that switches
 * it to English sets German again at its end. The meter tests take time from a clock they replace
 * through nowMs, and each of their steps builds on the values the step before left behind.
 */
#include "GuiFixture.h"

#include "ui/widgets/Captions.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/SectionLayout.h"
#include "ui/widgets/Widgets.h"

#include <cmath>
#include <set>

namespace tvx::ui
{
namespace
{
using test::GuiTest;

TEST (FormatFrequency, Table)
{
    // The unit and the number of decimals follow the value before rounding. 999.6 is below 1000,
    // so it stays in Hz although it prints as 1000, and 9999.0 is below 10000, so it keeps two
    // decimals and prints as 10,00 kHz.
    const std::pair<double, const char*> cases[] = { { 80.0, "80 Hz" }, { 999.4, "999 Hz" }, { 999.6, "1000 Hz" }, { 1000.0, "1,00 kHz" }, { 2500.0, "2,50 kHz" }, { 9999.0, "10,00 kHz" }, { 10000.0, "10,0 kHz" }, { 12500.0, "12,5 kHz" } };
    setUiLanguage ("de");
    for (const auto& [hz, text] : cases)
        EXPECT_EQ (formatFrequency (hz), juce::String (text)) << hz;
    // English writes the same figures with a decimal point.
    setUiLanguage ("en");
    for (const auto& [hz, text] : cases)
        EXPECT_EQ (formatFrequency (hz), juce::String (text).replaceCharacter (',', '.')) << hz;
    setUiLanguage ("de");
}

TEST (ParseFrequencyText, Table)
{
    EXPECT_DOUBLE_EQ (parseFrequencyText ("1,5 kHz"), 1500.0);
    EXPECT_DOUBLE_EQ (parseFrequencyText ("250 Hz"), 250.0);
    EXPECT_DOUBLE_EQ (parseFrequencyText ("2.5K"), 2500.0);
    EXPECT_DOUBLE_EQ (parseFrequencyText ("80"), 80.0);
}

// A settings line breaks between its items: "Ausgang" and its "2,7 dB" never end up on two lines.
TEST_F (GuiTest, SettingsLinesBreakBetweenItemsOnly)
{
    const auto font = makeFont (14.0f, false);
    // A break replaces the whole separator, spaces and dot included, so no expected line starts or
    // ends with a dot.
    const auto sep = juce::String::fromUTF8 ("  ·  ");
    const juce::String a ("Eingangspegel 2,7 dB"), b ("Hochpass 80 Hz"), c ("Ausgang 2,7 dB");
    const auto line = a + sep + b + sep + c;
    const auto width = [&font] (const juce::String& text)
    { return font.getStringWidthFloat (text); };
    struct Case
    {
        juce::String text;
        float width;
        juce::String expected;
    };
    // The widths are measured with the font that also does the breaking: width (line) fits exactly
    // and one pixel less forces a break. In the case with a prefix, "Eingestellt: " uses up part
    // of the first line's width.
    const Case cases[] = {
        { line, width (line), line }, // fits: unchanged
        { line, width (line) - 1.0f, a + sep + b + "\n" + c }, // the last item moves down whole
        { line, width (a + sep + b) - 1.0f, a + "\n" + b + sep + c }, // greedy from the left
        { line, width (b), a + "\n" + b + "\n" + c }, // one item a line
        { line, 10.0f, a + "\n" + b + "\n" + c }, // wider items: the ordinary wrap
        { "\nEingestellt: " + line, width ("Eingestellt: " + a + sep + b), "\nEingestellt: " + a + sep + b + "\n" + c }, // other lines kept
        { "Kein Trenner in dieser Zeile", 10.0f, "Kein Trenner in dieser Zeile" }, // no items: left to the wrap
    };
    for (const auto& k : cases)
        EXPECT_EQ (breakBetweenItems (k.text, font, k.width), k.expected) << k.text << " @ " << k.width;
}

TEST_F (GuiTest, BulletItemsWrapUnderTheirTextNotUnderTheBullet)
{
    BulletLabel label;
    label.setFont (makeFont (14.0f, false));
    label.setBorderSize ({ 12, 14, 12, 14 });
    const auto bullet = juce::String::fromUTF8 ("\xe2\x80\xa2  ");
    label.setText (bullet
                       + juce::String::fromUTF8 ("Stimme und Hintergrund liegen sehr nah beieinander – statt harter Sprachaktivierung wird "
                                                 "der Hintergrund abgesenkt.\n\nEingestellt:  Eingangspegel 16,0 dB  \xc2\xb7  Hochpass 75 Hz"),
                   juce::dontSendNotification);
    const int width = 320;
    juce::GlyphArrangement glyphs;
    const float bottom = label.layOut (glyphs, width);
    ASSERT_GT (glyphs.getNumGlyphs(), 0);

    const float indent = 14.0f + label.getFont().getStringWidthFloat (bullet);
    std::set<float> itemLines;
    // Glyph 0 is the bullet itself, the one glyph of the item that belongs left of the indent.
    for (int i = 1; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);
        if (glyph.isWhitespace() || glyph.getBaselineY() > glyphs.getGlyph (0).getBaselineY() + 4.0f * label.getFont().getHeight())
            continue;
        if (glyph.getCharacter() == 'E' && glyph.getLeft() < indent - 1.0f)
            break; // "Eingestellt", the line after the item: starts at the left again
        EXPECT_GE (glyph.getLeft(), indent - 0.5f) << "'" << juce::String::charToString (glyph.getCharacter()) << "' at " << glyph.getLeft();
        itemLines.insert (glyph.getBaselineY());
    }
    EXPECT_GE (itemLines.size(), 3u); // the item wrapped
    EXPECT_NEAR (glyphs.getGlyph (0).getLeft(), 14.0f, 1.0f); // the bullet at the left
    // layOut returns the bottom edge of the text without the lower border, so the height is that
    // edge rounded up to whole pixels plus the border's 12.
    EXPECT_EQ (label.getHeightForWidth (width), (int) std::ceil (bottom) + 12);
}

TEST_F (GuiTest, KnobDoubleClickValueAndSkew)
{
    EXPECT_DOUBLE_EQ (Knob::doubleClickValue (-12.0, 12.0, 3.0), 0.0); // range across 0
    EXPECT_DOUBLE_EQ (Knob::doubleClickValue (20.0, 20000.0, 1000.0), 1000.0);
    EXPECT_DOUBLE_EQ (Knob::doubleClickValue (1.0, 20.0, 0.0), 1.0); // mid not above 0: min
    EXPECT_DOUBLE_EQ (Knob::doubleClickValue (1.0, 20.0, 40.0), 20.0); // clamped

    // With 1000 as the mid value the scale is skewed; a linear one would have 10010 at its middle.
    // The last argument turns on the frequency texts, for display and for typed input.
    Knob frequency ("Frequenz", 20.0, 20000.0, 1.0, "", 1000.0, 0, true);
    // The mid value sits at the top of the knob.
    EXPECT_NEAR (frequency.slider.valueToProportionOfLength (1000.0), 0.5, 1.0e-9);
    EXPECT_EQ (frequency.slider.getTextFromValue (2500.0), juce::String ("2,50 kHz"));
    EXPECT_DOUBLE_EQ (frequency.slider.getValueFromText ("1,5 kHz"), 1500.0);

    // A mid value equal to an end cannot give a skew, so the scale stays linear and its middle is
    // (1 + 20) / 2 = 10.5. The negative number of decimals is raised to 0.
    Knob linear ("Ratio", 1.0, 20.0, 0.1, ":1", 20.0, -3, false); // mid at an end: linear, 0 decimals
    EXPECT_NEAR (linear.slider.valueToProportionOfLength (10.5), 0.5, 1.0e-9);
    EXPECT_EQ (linear.slider.getNumDecimalPlacesToDisplay(), 0);
}

TEST_F (GuiTest, SectionHeights)
{
    juce::Component a, b, c, side;
    Section empty ("Titel", "", false);
    EXPECT_EQ (empty.getHeightForWidth (500), 52);
    Section described ("Titel", "Beschreibung", true);
    EXPECT_EQ (described.getHeightForWidth (500), 90);

    Section withSide ("Titel", "", false);
    withSide.addItem (&a, 100);
    withSide.sideComponent = &side;
    withSide.sideWidth = 230;
    EXPECT_EQ (withSide.getHeightForWidth (600), 52 + 120); // one row still reserves 120 px

    Section wide ("Titel", "", false);
    // The side component takes 230 of the 600 px, which leaves at most 370 for a row, less than
    // one item of 400. Three rows of 100 px exceed the 120 px minimum and decide the height.
    wide.addItem (&a, 400);
    wide.addItem (&b, 400);
    wide.addItem (&c, 400);
    wide.sideComponent = &side;
    wide.sideWidth = 230;
    EXPECT_EQ (wide.getHeightForWidth (600), 52 + 300); // each item wider than the row: a row each
}

TEST_F (GuiTest, SectionPlacesItemsInRowsAndNeverStartsAnEmptyRow)
{
    juce::Component a, b, c;
    Section section ("Titel", "Beschreibung", true);
    section.addItem (&a, 120);
    section.addItem (&b, 120);
    section.addItem (&c, 400);
    section.setBounds (0, 0, 300, section.getHeightForWidth (300));
    // a covers x 16 to 136, and b follows after a gap of 8 at 144. c does not fit beside them and
    // moves down by 100 px, 94 for the item and 6 between rows; it keeps its 400 px although the
    // section is only 300 wide.
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (16, 78, 120, 94));
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (144, 78, 120, 94));
    EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (16, 178, 400, 94));
    EXPECT_EQ (section.enableToggle.getBounds(), juce::Rectangle<int> (190, 10, 96, 24));
    EXPECT_EQ (section.getContentBounds().getY(), 78);
}

struct LayoutCase
{
    int width, columns, expectedColumns, columnWidth, secondX;
};

TEST_F (GuiTest, LayoutSectionsColumnsAroundTheThreshold)
{
    // With margins of 20 and a gap of 16, two columns at 1151 are (1151 - 40 - 16) / 2 = 547 px
    // wide, rounded down, and the second starts at 20 + 547 + 16 = 583. A column count of 0 lets
    // the width decide; 1 or 2 overrides the threshold.
    const LayoutCase cases[] = {
        { 1150, 0, 1, 1110, 20 }, { 1151, 0, 2, 547, 583 }, { 1400, 1, 1, 1360, 20 }, { 800, 2, 2, 372, 408 }
    };
    for (const auto& c : cases)
    {
        Section first ("A", "", false), second ("B", "", false);
        const int bottom = layoutSectionCards ({ &first, &second }, c.width, 10, c.columns);
        EXPECT_EQ (sectionColumnsFor (c.width, c.columns), c.expectedColumns) << c.width;
        EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (20, 10, c.columnWidth, 52)) << c.width;
        EXPECT_EQ (second.getX(), c.secondX) << c.width;
        // The returned bottom includes the 16 px gap after the last card: 78 side by side, 146
        // stacked.
        EXPECT_EQ (bottom, c.expectedColumns == 2 ? 10 + 52 + 16 : 10 + 2 * (52 + 16)) << c.width;
    }
}

TEST_F (GuiTest, LayoutSectionsPutsTheThirdCardUnderTheShorterColumn)
{
    // The first card ends at 90 and the second at 52, so the third goes below the second, at 68
    // after the gap.
    Section tall ("A", "Beschreibung", false), shortCard ("B", "", false), third ("C", "", false);
    layoutSectionCards ({ &tall, &shortCard, &third }, 1200, 0);
    EXPECT_EQ (third.getX(), shortCard.getX());
    EXPECT_EQ (third.getY(), 52 + 16);

    Section left ("A", "", false), right ("B", "", false), equal ("C", "", false);
    layoutSectionCards ({ &left, &right, &equal }, 1200, 0);
    EXPECT_EQ (equal.getX(), left.getX()); // equal tops: the leftmost
    EXPECT_EQ (layoutSectionCards ({}, 1200, 42), 42);
}

TEST_F (GuiTest, LevelMeterClipLatchAndPeakHold)
{
    LevelMeter meter ("Eingang", LevelMeter::levelKind);
    double now = 1000.0;
    meter.nowMs = [&]
    { return now; };

    meter.setLevels (-20.0f, -0.11f);
    EXPECT_FALSE (meter.clipped);
    meter.setLevels (-20.0f, -0.1f);
    EXPECT_TRUE (meter.clipped);

    // The hold was set at 1000 ms, and lower peaks do not renew it. At 2400 ms it still stands; at
    // 2600 ms it gives way to -30 dB although the last call came only 200 ms earlier.
    meter.setLevels (-20.0f, -30.0f);
    EXPECT_FLOAT_EQ (meter.peakHoldDb, -0.1f); // held
    now += 1400.0;
    meter.setLevels (-20.0f, -30.0f);
    EXPECT_FLOAT_EQ (meter.peakHoldDb, -0.1f);
    now += 200.0; // 1.6 s after the hold was set
    meter.setLevels (-20.0f, -30.0f);
    EXPECT_FLOAT_EQ (meter.peakHoldDb, -30.0f);

    EXPECT_TRUE (meter.clipped); // only a click clears the latch
    meter.mouseDown (test::mouseAt (meter, { 1.0f, 1.0f }));
    EXPECT_FALSE (meter.clipped);

    // RMS rises at once and falls by 30 % of the difference.
    LevelMeter rms ("", LevelMeter::levelKind);
    rms.setLevels (-10.0f, -10.0f);
    EXPECT_FLOAT_EQ (rms.rmsDb, -10.0f);
    rms.setLevels (-20.0f, -20.0f);
    EXPECT_FLOAT_EQ (rms.rmsDb, -13.0f);

    LevelMeter reduction ("GR", LevelMeter::reductionKind);
    reduction.setReduction (-6.0f);
    EXPECT_FLOAT_EQ (reduction.reductionDb, -6.0f);
    // A growing reduction shows at once; on the way back to 0 each call keeps 65 % of the old
    // value, here -3.9 dB.
    reduction.setReduction (0.0f);
    EXPECT_FLOAT_EQ (reduction.reductionDb, -6.0f * 0.65f);
    const juce::Rectangle<float> bar (0.0f, 10.0f, 10.0f, 100.0f);
    EXPECT_FLOAT_EQ (reduction.levelToY (-30.0f, bar), 110.0f); // below -24 fills the bar
    EXPECT_FLOAT_EQ (reduction.levelToY (3.0f, bar), 10.0f); // positive: no bar
}

TEST_F (GuiTest, LevelMetersRepaintOnlyWhatMoved)
{
    // 270 px high: half a pixel is 1/540 of the scale (60 dB level, 24 dB reduction).
    struct Step
    {
        const char* what;
        float rms, peak, reduction;
        bool levelRepaint, reductionRepaint;
    };
    // Each row is judged against the one before it, so the order counts. Half a pixel is 60 / 540
    // = 0.11 dB of level and 24 / 540 = 0.044 dB of reduction, so changes of 0.01 and 0.001 dB
    // draw nothing, while 0.2 dB redraws both. -120 and -100 dB both lie below the scale and look
    // the same.
    const Step steps[] = {
        { "first value", -120.0f, -120.0f, 0.0f, true, true },
        { "same again", -120.0f, -120.0f, 0.0f, false, false },
        { "below the scale", -100.0f, -100.0f, 0.0f, false, false },
        { "rises", -20.0f, -18.0f, -3.0f, true, true },
        { "same again", -20.0f, -18.0f, -3.0f, false, false },
        { "a hundredth of a dB", -19.99f, -18.0f, -3.001f, false, false },
        { "a fifth of a dB", -19.8f, -17.8f, -3.2f, true, true },
        { "clips", -19.8f, 0.0f, -3.2f, true, false },
    };
    LevelMeter level ("Eingang", LevelMeter::levelKind);
    LevelMeter reduction ("GR", LevelMeter::reductionKind);
    level.setSize (50, 270);
    reduction.setSize (42, 270);
    double now = 0.0;
    level.nowMs = [&now]
    { return now; };
    for (const auto& s : steps)
    {
        const int levelBefore = level.repaintRequests, reductionBefore = reduction.repaintRequests;
        level.setLevels (s.rms, s.peak);
        reduction.setReduction (s.reduction);
        EXPECT_EQ (level.repaintRequests > levelBefore, s.levelRepaint) << s.what;
        EXPECT_EQ (reduction.repaintRequests > reductionBefore, s.reductionRepaint) << s.what;
        // The whole table spans less than 100 ms, so no peak hold runs out and causes a repaint of
        // its own.
        now += 10.0;
    }
}

TEST_F (GuiTest, StatusTileRepaintsOnlyOnChange)
{
    StatusTile tile ("Mikrofon");
    EXPECT_TRUE (tile.setStatus ("OK", Palette::success));
    EXPECT_FALSE (tile.setStatus ("OK", Palette::success));
    EXPECT_TRUE (tile.setStatus ("OK", Palette::danger));
}

} // namespace
} // namespace tvx::ui
