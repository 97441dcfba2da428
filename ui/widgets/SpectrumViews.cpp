/*
 * Turns audio into spectra, waveforms and a level meter and draws them. The analyser copies
 * samples from the engine, transforms them and keeps smoothed dB values, which SpectrumView reads
 * through a pointer when it paints. WaveformView reduces recordings to a fixed number of min/max
 * columns and reports clicks as a fraction of the length. ActivationMeter maps between dB and
 * pixels in both directions, for drawing and for dragging the threshold. Analysis happens in
 * update, not in paint, so the analyser must be updated before there is a curve to show.
 */
#include "ui/widgets/SpectrumViews.h"

#include "app/Translation.h"
#include "engine/audio/AudioEngine.h"
#include "ui/widgets/Palette.h"

#include <algorithm>
#include <cmath>

namespace tvx::ui
{

//==============================================================================
SpectrumAnalyser::SpectrumAnalyser()
    : work ((size_t) fftSize), snapshot ((size_t) fftSize, 0.0f)
{
}

// An empty window marks the first run. Later calls return at once, which lets both update paths
// and analyse call this freely without wiping the smoothed spectra.
void SpectrumAnalyser::prepareOnce()
{
    if (! window.empty())
        return;
    window.resize ((size_t) fftSize);
    // A periodic Hann window: it divides by fftSize, so it starts at 0, reaches 1 at index 2048
    // and does not return to 0 at the last index.
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * (float) std::cos (2.0 * juce::MathConstants<double>::pi * i / fftSize);
    spectrumOriginal.assign ((size_t) numBins, -120.0f);
    spectrumProcessed.assign ((size_t) numBins, -120.0f);
}

bool SpectrumAnalyser::update (tvx::AudioEngine& engine)
{
    prepareOnce();
    const double rate = engine.status.inputSampleRate;
    // A rate that is not yet known counts as 48 kHz. The rate is stored before the early return
    // below, because a new rate moves the curve on the frequency axis even if the bins stay as
    // they are.
    const double newRate = rate > 0.0 ? rate : 48000.0;
    const bool rateChanged = newRate != sampleRate;
    sampleRate = newRate;

    engine.copyScopeSnapshot (snapshot.data(), false);
    // One buffer serves both copies, so the first result must be compared and saved before the
    // second copy overwrites it. On the first call the saved vector is empty, the comparison fails
    // and the analysis runs.
    const bool sameOriginal = snapshot == lastOriginal;
    if (! sameOriginal)
        lastOriginal = snapshot;
    engine.copyScopeSnapshot (snapshot.data(), true);
    const bool sameProcessed = snapshot == lastProcessed;
    if (! sameProcessed)
        lastProcessed = snapshot;
    // Equal samples alone are not enough to stop: the falling bins need further passes over the
    // same data until they come to rest.
    if (sameOriginal && sameProcessed && settled)
        return rateChanged;

    ++analysisCount;
    // Both spectra are analysed even if just one input changed, so the smoothing of each advances
    // by one step per pass.
    const float moved = std::max (analyse (lastOriginal.data(), spectrumOriginal), analyse (lastProcessed.data(), spectrumProcessed));
    // The limit for rest is lower than the one for a visible change. With a movement of 0.05 dB
    // the function returns false, yet the next call analyses again.
    settled = moved < 0.01f;
    return rateChanged || moved >= visibleChangeDb;
}

// Leaves the saved snapshots, the settled flag and analysisCount alone, so an engine update
// afterwards still compares with what it last analysed itself.
void SpectrumAnalyser::update (const float* unprocessed, const float* processed, double rate)
{
    prepareOnce();
    sampleRate = rate > 0.0 ? rate : 48000.0;
    analyse (unprocessed, spectrumOriginal);
    analyse (processed, spectrumProcessed);
}

// spectrumDb is input as well as output: it carries the smoothed values from the previous call. A
// vector of another size is reset to -120 dB and starts afresh.
float SpectrumAnalyser::analyse (const float* samples, std::vector<float>& spectrumDb)
{
    prepareOnce();
    if (spectrumDb.size() != (size_t) numBins)
        spectrumDb.assign ((size_t) numBins, -120.0f);
    for (int i = 0; i < fftSize; ++i)
        work[(size_t) i] = { samples[i] * window[(size_t) i], 0.0f };
    fft.perform (work.data(), false);
    // A Hann-windowed full-scale sine peaks at N/4 = 1024.
    float moved = 0.0f;
    // For real input the upper half of the transform mirrors the lower one, so the bins from 0 to
    // half the sample rate are enough.
    for (int i = 0; i < numBins; ++i)
    {
        const float magnitude = std::abs (work[(size_t) i]) / 1024.0f;
        // The lower limit keeps the logarithm finite and makes digital silence read -180 dB.
        const float db = 20.0f * std::log10 (juce::jmax (magnitude, 1.0e-9f));
        float& bin = spectrumDb[(size_t) i];
        const float before = bin;
        // A bin at -60 dB that meets -20 dB jumps to -20. If the input then returns to -60, it
        // falls to -30 in the first step and more slowly after that.
        if (db > bin)
            bin = db;
        else
            bin += (db - bin) * 0.25f;
        // Both values are raised to the floor before they are compared, so movement below -90 dB
        // counts as none. A bin falling from 0 dB into digital silence goes to -45, -78.75 and
        // -104.1. The third step counts as 11.25 dB and the fourth as 0, which lets the analysis
        // rest.
        moved = std::max (moved, std::abs (std::max (bin, shownFloorDb) - std::max (before, shownFloorDb)));
    }
    return moved;
}

//==============================================================================
float SpectrumView::xToFrequency (float x, juce::Rectangle<float> area)
{
    // Positions outside the area count as its nearest edge, and an area without width yields 20 Hz
    // instead of a division by zero.
    const float t = area.getWidth() > 0.0f ? juce::jlimit (0.0f, 1.0f, (x - area.getX()) / area.getWidth()) : 0.0f;
    // The axis spans a factor of 1000, so the middle of the area is 20 * sqrt(1000), about 632 Hz.
    return 20.0f * std::pow (1000.0f, t);
}

float SpectrumView::frequencyToX (float frequency, juce::Rectangle<float> area)
{
    // The inverse of xToFrequency within the axis range. In an area 600 px wide, 1000 Hz lies
    // log(50) / log(1000) = 0.566 of the way, about 340 px from the left.
    return area.getX() + std::log (juce::jlimit (20.0f, 20000.0f, frequency) / 20.0f) / std::log (1000.0f) * area.getWidth();
}

std::vector<bool> fittingAxisLabels (const std::vector<AxisLabel>& labels, const juce::Font& font, float gap)
{
    std::vector<bool> shown (labels.size(), false);
    std::vector<juce::Range<float>> taken;
    // Main marks also compete with one another in list order, so one of them can be dropped in a
    // very narrow view. The flags keep the order of the input, not the order of the passes.
    for (const bool majorPass : { true, false })
        for (size_t i = 0; i < labels.size(); ++i)
        {
            if (labels[i].major != majorPass)
                continue;
            const float half = font.getStringWidthFloat (labels[i].text) / 2.0f;
            // With a gap of 4 and a taken label covering 90 to 110, a text starting at 112 is
            // tested from 108 and dropped, while one starting at 115 is tested from 111 and fits.
            const juce::Range<float> span (labels[i].x - half - gap, labels[i].x + half + gap);
            if (std::none_of (taken.begin(), taken.end(), [&] (const juce::Range<float>& other)
                              { return other.intersects (span); }))
            {
                shown[i] = true;
                taken.push_back (span.expanded (-gap)); // the gap once between two labels
            }
        }
    return shown;
}

std::vector<AxisLabel> SpectrumView::frequencyAxisLabels (juce::Rectangle<float> area)
{
    std::vector<AxisLabel> labels;
    for (int f : { 50, 100, 200, 500, 1000, 2000, 5000, 10000 })
        labels.push_back ({ frequencyToX ((float) f, area), f >= 1000 ? juce::String (f / 1000) + "k" : juce::String (f),
                            f == 100 || f == 1000 || f == 10000 });
    return labels;
}

// Labels are placed outside area: up to 34 px to its left and 13 px below it. The caller has to
// leave that margin.
void SpectrumView::drawGrid (juce::Graphics& g, juce::Rectangle<float> area, float minDb, float maxDb, float stepDb)
{
    const auto font = makeFont (10.0f, false);
    g.setFont (font);
    const auto labels = frequencyAxisLabels (area);
    if (area.getHeight() > 0.0f)
    {
        g.setColour (Palette::border.withAlpha ((juce::uint8) 153));
        // Lines are drawn for all frequencies, including those whose label finds no room.
        for (const auto& label : labels)
            g.fillRect ((float) (int) label.x, area.getY(), 1.0f, area.getHeight());
    }
    g.setColour (Palette::textMuted);
    const auto shown = fittingAxisLabels (labels, font);
    for (size_t i = 0; i < labels.size(); ++i)
        if (shown[i])
            g.drawText (labels[i].text, (int) labels[i].x - 20, (int) area.getBottom() + 1, 40, 12, juce::Justification::centred, false);

    // A step of 0 or less would keep the loop below from ending, and an empty dB range would
    // divide by zero. The frequency lines are already drawn at this point.
    if (minDb > maxDb + 0.01f || stepDb <= 0.0f || maxDb <= minDb)
        return;
    // The small tolerance keeps the top line when repeated addition ends slightly above maxDb.
    // From -90 to 0 in steps of 15 this gives seven lines.
    for (float v = minDb; v <= maxDb + 0.01f; v += stepDb)
    {
        const float y = area.getBottom() - (v - minDb) / (maxDb - minDb) * area.getHeight();
        if (area.getWidth() > 0.0f)
        {
            const bool zero = std::abs (v) < 1.0e-4f;
            g.setColour (zero ? Palette::border.brighter (0.2f) : Palette::border.withAlpha ((juce::uint8) 115));
            g.fillRect (area.getX(), (float) (int) y, area.getWidth(), 1.0f);
        }
        g.setColour (Palette::textMuted);
        g.drawText (juce::String (juce::roundToInt (v)), (int) area.getX() - 34, (int) y - 6, 30, 12,
                    juce::Justification::centredRight, false);
    }
}

void SpectrumView::drawSpectrum (juce::Graphics& g, const std::vector<float>& spectrum, double hzPerBin,
                                 juce::Rectangle<float> area, float minDb, float maxDb, juce::Colour colour, bool filled)
{
    // Nothing to draw, or no area to map it into: paint nothing rather than a path of NaNs.
    if (spectrum.empty() || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f || hzPerBin <= 0.0 || maxDb <= minDb)
        return;

    const int k = (int) spectrum.size() - 1;
    juce::Path path;
    bool first = true;
    const int right = (int) area.getX() + (int) area.getWidth();
    // Takes one point every 2 px and uses the loudest bin in that span, so a narrow peak between
    // two points is not lost. With 48 kHz, 4096 points and a 600 px area, the span at 10 kHz
    // covers bins 853 to 873. At the low end neighbouring points share a bin.
    for (int x = (int) area.getX(); x <= right; x += 2)
    {
        const double f1 = xToFrequency ((float) x, area);
        const double f2 = xToFrequency ((float) x + 2.0f, area);
        int lo = (int) (f1 / hzPerBin);
        // Bin 0 holds the constant offset and is left out. The limit to k comes afterwards, so a
        // spectrum with a single bin still reads a valid index.
        if (lo <= 0)
            lo = 1;
        lo = juce::jmin (lo, k);
        int hi = juce::jlimit (lo, k, (int) (f2 / hzPerBin));
        float value = -200.0f;
        for (int i = lo; i <= hi; ++i)
            value = juce::jmax (value, spectrum[(size_t) i]);
        const float y = area.getBottom() - (juce::jlimit (minDb, maxDb, value) - minDb) / (maxDb - minDb) * area.getHeight();
        if (first)
            path.startNewSubPath ((float) x, y);
        else
            path.lineTo ((float) x, y);
        first = false;
    }

    if (filled)
    {
        // The fill works on a copy closed along the bottom edge. The original path stays open, so
        // the stroke below does not outline the sides and the baseline.
        juce::Path fill (path);
        fill.lineTo (area.getRight(), area.getBottom());
        fill.lineTo (area.getX(), area.getBottom());
        fill.closeSubPath();
        g.setGradientFill (juce::ColourGradient::vertical (colour.withAlpha ((juce::uint8) 0x59), area.getY(),
                                                           colour.withAlpha ((juce::uint8) 0x05), area.getBottom()));
        g.fillPath (fill);
    }
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.4f));
}

void SpectrumView::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (Palette::background);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);

    // Leaves 36 px at the sides and 24 px below for the labels of drawGrid.
    const juce::Rectangle<float> plot (36.0f, 10.0f, juce::jmax (0.0f, w - 72.0f),
                                       juce::jmax (0.0f, juce::jmax (0.0f, h - 20.0f) - 14.0f));
    // The range matches SpectrumAnalyser::shownFloorDb. Showing lower levels here without changing
    // that constant would hide movement that the analyser does not count and may stop following.
    drawGrid (g, plot, -90.0f, 0.0f, 15.0f);

    // Without an analyser the grid and captions still appear. The processed spectrum is drawn
    // second so that it lies on top.
    if (analyser != nullptr)
    {
        const double hzPerBin = analyser->sampleRate / SpectrumAnalyser::fftSize;
        if (mode != 0)
            drawSpectrum (g, analyser->spectrumOriginal, hzPerBin, plot, -90.0f, 0.0f, Palette::textMuted, false);
        drawSpectrum (g, analyser->spectrumProcessed, hzPerBin, plot, -90.0f, 0.0f, Palette::accent, true);
    }

    g.setFont (makeFont (11.0f, false));
    const int right = (int) (plot.getWidth() + 36.0f);
    g.setColour (Palette::accent);
    g.drawText (translateUi ("bearbeitet"), right - 150, 12, 70, 14, juce::Justification::centredRight, false);
    if (mode != 0)
    {
        g.setColour (Palette::textMuted);
        g.drawText (translateUi ("original"), right - 70, 12, 66, 14, juce::Justification::centredRight, false);
    }
}

//==============================================================================
std::vector<WaveformView::Peak> WaveformView::computePeaks (const std::vector<float>& samples)
{
    // The columns start at 0, so the minimum is never above 0 and the maximum never below it.
    // drawTrack relies on this to draw bars that touch the centre line.
    std::vector<Peak> peaks ((size_t) numColumns, Peak { 0.0f, 0.0f });
    if (samples.empty())
        return peaks;

    // 64-bit index arithmetic: i * n overflows 32 bits past about 37 s at 48 kHz.
    const auto n = (std::int64_t) samples.size();
    for (std::int64_t i = 0; i < numColumns; ++i)
    {
        const std::int64_t from = i * n / numColumns;
        // Gives a column at least one sample when there are fewer samples than columns. With 600
        // samples, columns 0 and 1 both read sample 0.
        const std::int64_t to = std::max ((i + 1) * n / numColumns, from + 1);
        auto& peak = peaks[(size_t) i];
        for (std::int64_t s = from; s < to && s < n; ++s)
        {
            const float v = samples[(size_t) s];
            peak.first = std::min (peak.first, v);
            peak.second = std::max (peak.second, v);
        }
    }
    return peaks;
}

void WaveformView::setTracks (const std::vector<float>& unprocessed, const std::vector<float>& processed)
{
    peaksOriginal = computePeaks (unprocessed);
    peaksProcessed = computePeaks (processed);
    // Positions are fractions of the recording's length, so the old ones would point to other
    // places in the new tracks.
    selectionStart = selectionEnd = 0.0;
    playhead = 0.0;
    repaint();
}

double WaveformView::positionOf (float x) const
{
    // The 8 px inset on both sides must match the track area in paint. In a view 416 px wide, x =
    // 108 gives 100 / 400 = 0.25, and a drag past an edge stays at 0 or 1.
    const float width = (float) getWidth() - 16.0f;
    if (width <= 0.0f)
        return -1.0;
    return juce::jlimit (0.0, 1.0, (double) ((x - 8.0f) / width));
}

void WaveformView::mouseDown (const juce::MouseEvent& event)
{
    const double p = positionOf (event.position.x);
    if (p < 0.0)
        return; // too narrow to map a position: ignore rather than seek to NaN
    // The anchor stays fixed during the following drag. A click without a drag leaves the
    // selection empty, and the playhead is not written here.
    anchor = p;
    selectionStart = selectionEnd = 0.0;
    if (onSeek)
        onSeek (p);
    repaint();
}

void WaveformView::mouseDrag (const juce::MouseEvent& event)
{
    const double p = positionOf (event.position.x);
    if (p < 0.0)
        return;
    // Sorting the two ends lets a drag to the left work and keeps the start at or before the end.
    selectionStart = std::min (p, anchor);
    selectionEnd = std::max (p, anchor);
    repaint();
}

void WaveformView::drawTrack (juce::Graphics& g, juce::Rectangle<float> t, const std::vector<Peak>& peaks, juce::Colour colour,
                              const juce::String& label) const
{
    const float centre = t.getY() + t.getHeight() / 2.0f;
    if (t.getWidth() > 0.0f)
    {
        g.setColour (Palette::border.withAlpha ((juce::uint8) 102));
        g.fillRect (t.getX(), (float) (int) centre, t.getWidth(), 1.0f);
    }

    g.setColour (colour);
    const auto n = peaks.size();
    for (size_t i = 0; i < n; ++i)
    {
        // Spreads the columns over the available width. At 600 px, two of the 1200 columns fall on
        // the same pixel and their bars overlap.
        const int x = (int) ((float) i * t.getWidth() / (float) n + t.getX());
        const float top = centre - t.getHeight() * peaks[i].second * 0.5f;
        // The extra pixel keeps silence visible as a thin line, since top and bottom would
        // otherwise be equal. Sample values of +1 and -1 reach the upper and lower edge of the
        // track.
        const float bottom = centre - t.getHeight() * peaks[i].first * 0.5f + 1.0f;
        if (bottom > top)
            g.fillRect ((float) x, top, 1.0f, bottom - top);
    }

    g.setColour (Palette::textSecondary);
    g.setFont (makeFont (11.0f, true));
    g.drawText (translateUi (label),
                juce::Rectangle<float> (t.getX() + 4.0f, t.getY() + 4.0f, juce::jmax (0.0f, t.getWidth() - 8.0f),
                                        juce::jmax (0.0f, t.getHeight() - 8.0f))
                    .toNearestInt(),
                juce::Justification::topLeft, true);
}

void WaveformView::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float W = juce::jmax (0.0f, w - 16.0f);
    const float G = juce::jmax (0.0f, h - 16.0f);
    const float half = G / 2.0f;

    g.setColour (Palette::background);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);

    // In a view 216 px high, half is 100: track A covers 10 to 106 and track B 110 to 206, with 4
    // px between them.
    drawTrack (g, { 8.0f, 10.0f, W, juce::jmax (0.0f, half - 4.0f) }, peaksOriginal,
               highlightedTrack == 0 ? Palette::accent2 : Palette::textMuted, "A  Original");
    drawTrack (g, { 8.0f, half + 10.0f, W, juce::jmax (0.0f, G - half - 4.0f) }, peaksProcessed,
               highlightedTrack == 1 ? Palette::accent : Palette::textMuted, "B  Bearbeitet");

    if (selectionEnd != selectionStart)
    {
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 38));
        const float x1 = 8.0f + (float) selectionStart * W, x2 = 8.0f + (float) selectionEnd * W;
        g.fillRect (juce::Rectangle<float> (x1, 8.0f, x2 - x1, h - 16.0f));
    }

    if (h - 6.0f > 6.0f)
    {
        g.setColour (markColour());
        g.fillRect ((float) (int) (8.0f + (float) playhead * W), 6.0f, 1.0f, h - 12.0f);
    }
}

//==============================================================================
float ActivationMeter::xOf (float db) const
{
    // The scale is inset by 2 px on both sides, so -80 dB maps to 2 and 0 dB to W + 2. At a width
    // of 164, -40 dB lands on 82.
    const float W = juce::jmax (0.0f, (float) getWidth() - 4.0f);
    return (juce::jlimit (-80.0f, 0.0f, db) + 80.0f) * W / 80.0f + 2.0f;
}

void ActivationMeter::setState (float levelDb, float newThresholdDb, bool open, bool activationOn)
{
    // Rises at once and falls by 35 % of the difference per call: from -20 with an input of -60 it
    // goes to -34. The speed of the fall therefore depends on how often this is called.
    shownLevelDb = levelDb > shownLevelDb ? levelDb : shownLevelDb + (levelDb - shownLevelDb) * 0.35f;
    thresholdDb = newThresholdDb;
    isOpen = open;
    activationEnabled = activationOn;

    // At rest nothing moved: no repaint (this runs on every tick of the shown Dashboard). The
    // level is compared in half-pixel steps with what was last asked to be drawn.
    const int levelX = juce::roundToInt (xOf (shownLevelDb) * 2.0f);
    // The initial requested level of -1 cannot match a real position, which is at least 4 in half
    // pixels, so the first call leads to a repaint.
    if (levelX == requestedLevelX && thresholdDb == requestedThresholdDb && isOpen == requestedOpen
        && activationEnabled == requestedActivation)
        return;
    requestedLevelX = levelX;
    requestedThresholdDb = thresholdDb;
    requestedOpen = isOpen;
    requestedActivation = activationEnabled;
    repaint();
}

void ActivationMeter::setThresholdFromPosition (const juce::MouseEvent& event)
{
    const float W = (float) getWidth() - 4.0f;
    if (W <= 0.0f)
        return; // no scale to map onto: ignore rather than hand NaN to the gate
    const float x = juce::jlimit (2.0f, W + 2.0f, event.position.x);
    // The inverse of xOf, rounded to half decibels. With W = 320, x = 105 gives -54.25 dB, which
    // std::round takes away from zero to -54.5.
    thresholdDb = (float) std::round ((((x - 2.0f) * 80.0f / W) - 80.0f) * 2.0f) / 2.0f;
    // The next setState overwrites thresholdDb with its argument, so the receiver has to pass the
    // new value back there or the handle jumps to the old place.
    if (onThresholdChanged)
        onThresholdChanged (thresholdDb);
    repaint();
}

void ActivationMeter::mouseDown (const juce::MouseEvent& event)
{
    setThresholdFromPosition (event);
}

void ActivationMeter::mouseDrag (const juce::MouseEvent& event)
{
    setThresholdFromPosition (event);
}

void ActivationMeter::mouseUp (const juce::MouseEvent&)
{
    if (onDragEnd)
        onDragEnd();
}

void ActivationMeter::paint (juce::Graphics& g)
{
    const float W = juce::jmax (0.0f, (float) getWidth() - 4.0f);
    // Keeps 8 px above the bar for the threshold handle and 22 px below it for the scale labels.
    const float H = juce::jmax (0.0f, (float) getHeight() - 30.0f);

    g.setColour (Palette::background);
    g.fillRoundedRectangle (2.0f, 8.0f, W, H, 6.0f);

    const float t = xOf (thresholdDb);
    g.setColour (Palette::danger.withAlpha ((juce::uint8) 20));
    g.fillRoundedRectangle (2.0f, 8.0f, juce::jmax (0.0f, t - 2.0f), H, 6.0f);

    const float level = juce::jmax (xOf (shownLevelDb), 4.0f);
    // Activation being off takes precedence over the gate state, here and in the text below, so
    // isOpen has no effect on the display then.
    g.setColour (! activationEnabled ? Palette::textMuted
                                     : (isOpen ? Palette::success : Palette::warning.withAlpha ((juce::uint8) 166)));
    g.fillRoundedRectangle (2.0f, 11.0f, level - 2.0f, juce::jmax (0.0f, H - 6.0f), 4.0f);

    g.setColour (markColour());
    g.fillRoundedRectangle (t - 2.0f, 3.0f, 4.0f, H + 10.0f, 2.0f);
    g.setColour (Palette::accent);
    g.fillEllipse (t - 7.0f, -1.0f, 14.0f, 14.0f);

    g.setColour (Palette::textMuted);
    g.setFont (makeFont (11.0f, false));
    for (int v = -80; v <= 0; v += 10)
    {
        // The end labels are kept inside the view instead of being cut in half at its edges.
        const int x = juce::jlimit (0, juce::jmax (0, getWidth() - 32), (int) xOf ((float) v) - 16);
        g.drawText (juce::String (v), x, (int) (H + 8.0f) + 2, 32, 12, juce::Justification::centred, false);
    }

    juce::String state;
    if (! activationEnabled)
        state = translateUi (juce::String::fromUTF8 ("Sprachaktivierung aus – Mikro immer offen"));
    else if (isOpen)
        state = translateUi ("MIKRO OFFEN");
    else
        state = translateUi ("stumm (unter Schwelle)");
    // One decimal is enough for the half-decibel steps that dragging produces.
    const auto line = state + juce::String::fromUTF8 ("   ·   ") + translateUi ("Schwelle") + " " + formatUiNumber (thresholdDb, 1) + " dB";
    g.setColour (Palette::text);
    g.setFont (makeFont (12.0f, true));
    g.drawText (line, juce::Rectangle<float> (12.0f, 8.0f, juce::jmax (0.0f, W - 20.0f), H), juce::Justification::centredRight,
                true);
}

} // namespace tvx::ui
