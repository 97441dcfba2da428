/*
 * Draws two result cards: a chart of three level curves over a logarithmic frequency axis, and a
 * list of before/after bar pairs. setData hands the curve data to the first view and asks for a
 * repaint, and paint then checks that the four vectors match before it maps them into the
 * rectangle from getPlotArea. The second view paints straight from its public rows, with
 * columnsFor splitting the width into label, bar and text columns. Nothing computed while painting
 * is kept, so a resize needs no extra step.
 */
#include "ui/widgets/ResultViews.h"

#include "app/Translation.h"
#include "ui/widgets/Captions.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/SpectrumViews.h"

#include <cmath>

namespace tvx::ui
{
namespace
{
// These two limits land on the left and right edges of the plot. They also bound which bands are
// drawn and decide whether the bandwidth shading appears at all.
constexpr float lowestHz = 90.0f;
constexpr float highestHz = 14000.0f;
} // namespace

// The vectors are taken by value and moved in, so a caller that passes temporaries pays for no
// copy. Their lengths are not compared here. That check happens in paint, so a mismatch shows as a
// card without a plot.
void ToneBalanceView::setData (std::vector<float> bandFrequencies, std::vector<float> beforeLevels,
                               std::vector<float> targetLevels, std::vector<float> afterLevels, float usableBandwidthHz)
{
    frequencies = std::move (bandFrequencies);
    before = std::move (beforeLevels);
    target = std::move (targetLevels);
    after = std::move (afterLevels);
    bandwidthHz = usableBandwidthHz;
    repaint();
}

juce::Rectangle<float> ToneBalanceView::getPlotArea() const
{
    // The fixed margins hold the text: 44 px on the left for the dB labels, 36 px on top for the
    // legend and 30 px below for the frequency labels. A 600 x 300 view leaves 542 x 234 for the
    // plot, and a view smaller than its margins gets a size of 0 instead of a negative one.
    return { 44.0f, 36.0f, juce::jmax ((float) getWidth() - 58.0f, 0.0f), juce::jmax ((float) getHeight() - 66.0f, 0.0f) };
}

juce::Colour ToneBalanceView::beforeColour()
{
    // Keeps five sixths of the distance to 255 and drops the fraction, so a channel of 120 becomes
    // 255 - 112.5 = 142.5, stored as 142. Alpha is passed on unchanged.
    const auto lift = [] (juce::uint8 c)
    { return (juce::uint8) (255.0 - (255.0 - c) * 0.8333333); };
    const auto muted = Palette::textMuted;
    return juce::Colour (lift (muted.getRed()), lift (muted.getGreen()), lift (muted.getBlue()), muted.getAlpha());
}

void ToneBalanceView::paint (juce::Graphics& g)
{
    g.setColour (Palette::card);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    const size_t n = frequencies.size();
    // The curves index all level vectors with positions from frequencies, so unequal lengths would
    // read past an end. Empty data stops here too and leaves the bare card.
    if (n == 0 || before.size() != n || target.size() != n || after.size() != n)
        return;

    const auto plot = getPlotArea();
    // Equal frequency ratios get equal widths: 1000 Hz lies at log(11.1) / log(155.6), about 48 %
    // of the way across. The frequency must be positive for the logarithm.
    const auto xOf = [&] (float f)
    { return plot.getX() + plot.getWidth() * std::log (f / lowestHz) / std::log (highestHz / lowestHz); };
    // Levels are clamped to the 36 dB range first, so outliers run along the plot edge. 0 dB sits
    // 24/36, two thirds, of the height above the bottom.
    const auto yOf = [&] (float v)
    { return plot.getY() + plot.getHeight() - (juce::jlimit (-24.0f, 12.0f, v) + 24.0f) * plot.getHeight() / 36.0f; };

    const auto axisFont = makeFont (11.0f, false);
    g.setFont (axisFont);
    for (int v : { -18, -12, -6, 0, 6 })
    {
        const float y = yOf ((float) v);
        if (plot.getWidth() > 0.0f)
        {
            g.setColour (Palette::border.withAlpha ((juce::uint8) juce::roundToInt (255.0f * (v == 0 ? 0.9f : 0.4f))));
            g.fillRect (plot.getX(), (float) (int) y, plot.getWidth(), 1.0f);
        }
        g.setColour (Palette::textMuted);
        g.drawText (juce::String (v), 6, (int) y - 7, 34, 14, juce::Justification::centredLeft, true);
    }
    std::vector<AxisLabel> labels;
    for (int f : { 100, 250, 500, 1000, 2000, 4000, 8000 })
        labels.push_back ({ xOf ((float) f), formatFrequency (f), f == 100 || f == 1000 || f == 8000 });
    // The labels are measured with the font already set on g. Both must stay the same, or the
    // widths tested here would not match the text drawn below.
    const auto shown = fittingAxisLabels (labels, axisFont);
    for (size_t i = 0; i < labels.size(); ++i)
        if (shown[i])
            g.drawText (labels[i].text, (int) labels[i].x - 30, (int) (plot.getY() + plot.getHeight()) + 2, 60, 14,
                        juce::Justification::centred, true);

    // Shades the part of the axis above the usable bandwidth. A limit at or beyond the right edge
    // leaves nothing to shade.
    if (bandwidthHz < highestHz)
    {
        // The inner limit of 1 Hz keeps the logarithm finite for a zero or negative bandwidth. The
        // outer one holds the start inside the plot, so a bandwidth below 90 Hz shades the full
        // width.
        const float x = juce::jmax (plot.getX(), xOf (juce::jmax (bandwidthHz, 1.0f)));
        g.setColour (Palette::textMuted.withAlpha ((juce::uint8) 31));
        g.fillRect (juce::Rectangle<float> (x, plot.getY(), juce::jmax (0.0f, plot.getRight() - x), plot.getHeight()));
    }

    const auto curveOf = [&] (const std::vector<float>& values)
    {
        juce::Path path;
        bool first = true;
        for (size_t i = 0; i < n; ++i)
        {
            const float f = frequencies[i];
            // A curve may run 15 % past the usable bandwidth, so at 8000 Hz bands up to 9200 Hz
            // still appear, reaching into the shading. Written as a negated condition, it also
            // skips a NaN frequency, for which the comparisons are false.
            if (! (f >= lowestHz && f <= highestHz && f <= 1.15f * bandwidthHz))
                continue;
            const juce::Point<float> point (xOf (f), yOf (values[i]));
            if (first)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
            first = false;
        }
        return path;
    };

    const juce::PathStrokeType solid (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    {
        juce::Path dashed;
        const float dashes[] = { 5.0f, 4.0f };
        // createDashedStroke returns the outline of the dashes, which is why the result is filled
        // and not stroked. The target goes down first so that both measured curves lie over it.
        juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createDashedStroke (dashed, curveOf (target), dashes, 2);
        g.setColour (Palette::textSecondary);
        g.fillPath (dashed);
    }
    g.setColour (beforeColour());
    g.strokePath (curveOf (before), solid);
    g.setColour (Palette::accent);
    g.strokePath (curveOf (after), juce::PathStrokeType (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const auto legendFont = makeFont (12.0f, false);
    float x = 14.0f;
    const std::pair<const char*, juce::Colour> legend[] = { { "Dein Mikrofon vorher", beforeColour() },
                                                            { "Studio-Ziel", Palette::textSecondary },
                                                            { "Nachher", Palette::accent } };
    for (const auto& [text, colour] : legend)
    {
        const auto translated = translateUi (juce::String::fromUTF8 (text));
        // Measured after translation, because the next entry starts where this text ends. The step
        // of 38 px below covers the 20 px from swatch to text and an 18 px gap.
        const float textWidth = std::ceil (legendFont.getStringWidthFloat (translated));
        g.setColour (colour);
        g.fillRoundedRectangle (x, 12.0f, 14.0f, 4.0f, 2.0f);
        g.setColour (Palette::textSecondary);
        g.setFont (legendFont);
        g.drawText (translated, juce::Rectangle<float> (x + 20.0f, 6.0f, textWidth + 4.0f, 16.0f),
                    juce::Justification::centredLeft, true);
        x += textWidth + 38.0f;
    }
}

//==============================================================================
ImprovementView::Columns ImprovementView::columnsFor (int width)
{
    // The label takes a third of the width up to 230 px, and 150 px on the right stay free for the
    // value text. A width of 900 gives 230, 252 and 498, while a width of 200 gives a bar width of
    // -38, which paint has to clamp.
    const int labelWidth = juce::jmin (width / 3, 230);
    const int barX = labelWidth + 22;
    return { labelWidth, barX, width - barX - 150 };
}

void ImprovementView::paint (juce::Graphics& g)
{
    const int W = getWidth();
    g.setColour (Palette::card);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    g.setColour (Palette::text);
    g.setFont (makeFont (13.5f, true));
    g.drawText (translateUi (juce::String::fromUTF8 ("Vorher → Nachher (gemessen an deiner Aufnahme)")), 14, 6,
                juce::jmax (0, W - 28), 18, juce::Justification::centredLeft, true);

    const auto columns = columnsFor (W);
    const float barWidth = (float) juce::jmax (0, columns.barWidth);
    const auto drawBar = [&] (int top, float fraction, juce::Colour colour, const juce::String& text, bool bold)
    {
        g.setColour (Palette::border.withAlpha ((juce::uint8) 89));
        g.fillRoundedRectangle ((float) columns.barX, (float) top, barWidth, 12.0f, 6.0f);
        g.setColour (colour);
        // The coloured part is at least 6 px wide, so a fraction of 0 still shows a small mark.
        g.fillRoundedRectangle ((float) columns.barX, (float) top, juce::jmax (barWidth * juce::jlimit (0.0f, 1.0f, fraction), 6.0f),
                                12.0f, 6.0f);
        g.setColour (bold ? Palette::text : Palette::textSecondary);
        g.setFont (makeFont (12.5f, bold));
        // Uses the unclamped bar width on purpose of position: the sum comes to the view width
        // minus 140, so the text box ends at the right edge even when no bar fits.
        g.drawText (text, columns.barX + columns.barWidth + 10, top - 3, 140, 18, juce::Justification::centredLeft, true);
    };

    // y is the top of the lower bar. In the first row the bars cover 33 to 45 and 51 to 63, and
    // the label box from 30 to 66 shares their centre at 48.
    int y = 51;
    for (const auto& row : rows)
    {
        g.setColour (Palette::textSecondary);
        g.setFont (makeFont (13.0f, false));
        g.drawFittedText (translateUi (row.label), 14, y - 21, columns.labelWidth, 36, juce::Justification::centredLeft, 2);
        drawBar (y - 18, row.beforeBar, Palette::textMuted, translateUi ("vorher " + row.beforeText), false);
        drawBar (y, row.afterBar, Palette::accent, translateUi ("nachher " + row.afterText), true);
        y += 46;
    }
}

} // namespace tvx::ui
