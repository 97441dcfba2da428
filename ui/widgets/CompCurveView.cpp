/*
 * Plots the compressor's output level over its input level in a square, with a threshold line and
 * a dot for the current input. Painting reads the two public members afresh and caches nothing, so
 * a change shows only after a repaint. Curve and dot use the same output function, which keeps the
 * dot on the curve.
 */
#include "ui/widgets/CompCurveView.h"

#include "app/Translation.h"
#include "engine/core/Dynamics.h"
#include "ui/widgets/Palette.h"

namespace tvx::ui
{

juce::Rectangle<float> CompCurveView::getPlotArea() const
{
    // The limits at zero keep a small component from giving a negative side. At 300 x 200 the free
    // area is 252 x 168, so the side is 168 and the plot starts at x 66, y 10.
    const float availableHeight = juce::jmax (juce::jmax ((float) getHeight() - 20.0f, 0.0f) - 12.0f, 0.0f);
    const float availableWidth = juce::jmax ((float) getWidth() - 48.0f, 0.0f);
    const float side = juce::jmin (availableHeight, availableWidth);
    return { 24.0f + (availableWidth - side) / 2.0f, 10.0f + (availableHeight - side) / 2.0f, side, side };
}

void CompCurveView::paint (juce::Graphics& g)
{
    g.setColour (Palette::background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    const auto plot = getPlotArea();
    const float L = plot.getX(), T = plot.getY(), S = plot.getWidth(), B = plot.getBottom();
    // Only the output is limited to the axis, so makeup gain cannot push the curve above the plot.
    const auto xOf = [&] (float v)
    { return L + (v + 60.0f) * S / 60.0f; };
    const auto yOf = [&] (float o)
    { return B - (juce::jlimit (-60.0f, 0.0f, o) + 60.0f) * S / 60.0f; };

    g.setColour (Palette::border.withAlpha ((juce::uint8) 153));
    for (float v : { -60.0f, -48.0f, -36.0f, -24.0f, -12.0f, 0.0f })
    {
        g.drawLine (xOf (v), B, xOf (v), T, 0.6f);
        g.drawLine (L, yOf (v), L + S, yOf (v), 0.6f);
    }

    // The diagonal is where output equals input; the curve's distance from it shows the gain
    // change.
    g.setColour (Palette::textMuted);
    g.drawLine (L, B, L + S, T, 1.0f);

    const float makeup = params.autoMakeup ? params.autoMakeupDb() : params.makeupDb;
    const auto outputDb = [&] (float v)
    { return compressorCurveDb (v, params.thresholdDb, params.ratio, params.kneeDb) + makeup; };

    if (S > 0.0f)
    {
        juce::Path curve;
        for (int i = 0; i <= 120; ++i)
        {
            // 121 points in half-decibel steps, from -60 at i = 0 to 0 at i = 120.
            const float v = -60.0f + 0.5f * (float) i;
            const juce::Point<float> point (xOf (v), yOf (outputDb (v)));
            if (i == 0)
                curve.startNewSubPath (point);
            else
                curve.lineTo (point);
        }
        g.setColour (params.enabled ? Palette::accent : Palette::textMuted);
        g.strokePath (curve, juce::PathStrokeType (2.0f));
    }

    if (S > 0.0f)
    {
        g.setColour (Palette::warning.withAlpha ((juce::uint8) 153));
        // Cutting x to a whole number puts the one-pixel line on the pixel grid.
        g.fillRect ((float) (int) xOf (params.thresholdDb), T, 1.0f, S);
    }

    // At the axis's lower end or below there is no dot; this covers the initial -90.
    if (inputDb > -60.0f)
    {
        g.setColour (markColour());
        g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre ({ xOf (inputDb), yOf (outputDb (inputDb)) }));
    }

    g.setColour (Palette::textMuted);
    g.setFont (makeFont (10.0f, false));
    g.drawText (translateUi ("Eingang (dB)"), juce::Rectangle<float> (L, B + 1.0f, S, 12.0f), juce::Justification::centred,
                true);
}

} // namespace tvx::ui
