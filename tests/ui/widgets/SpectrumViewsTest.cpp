/*
 * Checks the spectrum analyser, the frequency axis with its labels, the waveform view and the
 * activation meter. Synthetic samples go through the analyser or computePeaks and the numbers are
 * compared with values worked out by hand. The gesture tests call the mouse handlers directly and
 * record what the callbacks report, so the order of the calls matters: a drag continues from the
 * mouseDown before it. The zero-size test also paints the views, to show that they cope without
 * room.
 */
#include "GuiFixture.h"

#include "ui/widgets/SpectrumViews.h"

#include <cmath>

namespace tvx::ui
{
namespace
{
using test::GuiTest;
using test::mouseAt;

// Fills one FFT length with a whole number of periods, so the tone falls exactly on its bin and,
// with a Hann window, spreads to the direct neighbours alone. The phase is computed in double to
// keep rounding noise out of the far bins.
std::vector<float> sineOnBin (int bin, float amplitude)
{
    std::vector<float> samples ((size_t) SpectrumAnalyser::fftSize);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * bin * (double) i / SpectrumAnalyser::fftSize);
    return samples;
}

TEST (SpectrumAnalyser, FullScaleSineReadsZeroDbAtItsBinAndSilenceFallsFromMinus120)
{
    SpectrumAnalyser analyser;
    const auto sine = sineOnBin (100, 1.0f);
    const std::vector<float> silence ((size_t) SpectrumAnalyser::fftSize, 0.0f);
    analyser.update (sine.data(), silence.data(), 48000.0);

    ASSERT_EQ (analyser.spectrumOriginal.size(), (size_t) SpectrumAnalyser::numBins);
    EXPECT_NEAR (analyser.spectrumOriginal[100], 0.0f, 0.01f);
    // Half the amplitude is 20 * log10 (0.5) = -6.02 dB.
    EXPECT_NEAR (analyser.spectrumOriginal[100 - 1], -6.02f, 0.05f); // Hann neighbours: half the amplitude
    EXPECT_LT (analyser.spectrumOriginal[300], -100.0f);
    // Silence starts at -120 and falls a quarter of the way toward -180 per update.
    EXPECT_FLOAT_EQ (analyser.spectrumProcessed[100], -120.0f + (-180.0f + 120.0f) * 0.25f);

    // A louder bin jumps up at once; a quieter one falls by a quarter of the difference.
    analyser.update (silence.data(), sine.data(), 44100.0);
    EXPECT_NEAR (analyser.spectrumProcessed[100], 0.0f, 0.01f);
    // The original signal is silent now: from 0 dB it falls a quarter of the way to -180, so it
    // reads -45.
    EXPECT_NEAR (analyser.spectrumOriginal[100], 0.0f + (-180.0f - 0.0f) * 0.25f, 0.01f);
    EXPECT_DOUBLE_EQ (analyser.sampleRate, 44100.0);

    // A sample rate of 0 is replaced by 48000.
    analyser.update (sine.data(), sine.data(), 0.0);
    EXPECT_DOUBLE_EQ (analyser.sampleRate, 48000.0);
}

TEST (SpectrumAnalyser, AnalyseReportsHowFarTheShownSpectrumMoved)
{
    const auto sine = sineOnBin (100, 1.0f);
    const std::vector<float> silence ((size_t) SpectrumAnalyser::fftSize, 0.0f);
    SpectrumAnalyser analyser;
    std::vector<float> spectrum;

    // The vector starts out empty and is filled by the first call. It carries the shown line from
    // call to call, so the same one has to be passed each time.
    EXPECT_FLOAT_EQ (analyser.analyse (silence.data(), spectrum), 0.0f); // all below the shown -90 dB
    EXPECT_NEAR (analyser.analyse (sine.data(), spectrum), 90.0f, 0.01f); // bin 100 jumps from the floor to 0 dB
    EXPECT_FLOAT_EQ (analyser.analyse (sine.data(), spectrum), 0.0f); // the same input again

    // Silence again: the line falls by a quarter of the distance per step until it leaves the
    // shown range; then nothing moves any more.
    float moved = analyser.analyse (silence.data(), spectrum);
    EXPECT_NEAR (moved, 45.0f, 0.01f); // 0 dB towards -180 dB
    int steps = 1;
    // The line goes 0, -45, -78.75, -104.1, -123.0. The third step still moves 11.25 dB down to
    // the -90 dB floor, the fourth moves nothing visible, so the loop ends at 4 steps. The limit
    // of 100 keeps a failure from looping forever.
    while (moved > 0.0f && steps < 100)
    {
        moved = analyser.analyse (silence.data(), spectrum);
        ++steps;
    }
    EXPECT_EQ (moved, 0.0f);
    EXPECT_LT (steps, 10);
}

TEST (SpectrumView, FrequencyAxisMapsBothWays)
{
    const juce::Rectangle<float> area (36.0f, 10.0f, 600.0f, 100.0f);
    EXPECT_FLOAT_EQ (SpectrumView::frequencyToX (20.0f, area), 36.0f);
    EXPECT_FLOAT_EQ (SpectrumView::frequencyToX (20000.0f, area), 636.0f);
    EXPECT_NEAR (SpectrumView::xToFrequency (SpectrumView::frequencyToX (1000.0f, area), area), 1000.0f, 0.5f);
    // x = 0 lies left of the area, which starts at 36, and is clamped to the lowest frequency.
    EXPECT_FLOAT_EQ (SpectrumView::xToFrequency (0.0f, area), 20.0f);
    EXPECT_FLOAT_EQ (SpectrumView::xToFrequency (36.0f, {}), 20.0f); // no width: the left edge, never NaN
}

TEST (SpectrumView, AxisLabelsNeverRunIntoEachOther)
{
    // 200 px: the Dashboard's spectrum on a 600 px page printed "100200"; 1000 px has room for all.
    test::initialiseGui();
    const auto font = makeFont (10.0f, false);
    for (const float width : { 120.0f, 200.0f, 248.0f, 400.0f, 700.0f, 1000.0f })
    {
        const auto labels = SpectrumView::frequencyAxisLabels ({ 40.0f, 10.0f, width, 200.0f });
        const auto shown = fittingAxisLabels (labels, font);
        // The flags belong to the labels by index, so the lengths must match before the loop reads
        // them.
        ASSERT_EQ (shown.size(), labels.size());
        // Far enough left that the first visible label passes the gap check.
        float lastRight = -1.0e9f;
        int count = 0;
        for (size_t i = 0; i < labels.size(); ++i)
        {
            if (! shown[i])
                continue;
            // Labels are centred on x, so half the text width reaches to each side; 4 px must stay
            // free between two of them.
            const float half = font.getStringWidthFloat (labels[i].text) / 2.0f;
            EXPECT_GE (labels[i].x - half, lastRight + 4.0f) << width << " px: \"" << labels[i].text << "\" touches the label before it";
            lastRight = labels[i].x + half;
            ++count;
        }
        // From 200 px on, the major labels may not be dropped. The index is taken from the label's
        // position in the vector, as the loop gives a reference only.
        if (width >= 200.0f)
            for (const auto& label : labels)
                if (label.major)
                    EXPECT_TRUE (shown[(size_t) (&label - labels.data())]) << width << " px drops \"" << label.text << "\"";
        if (width >= 1000.0f)
            EXPECT_EQ (count, (int) labels.size());
        // Up to 200 px at least one label must be missing; for wider axes 100 is merely a generous
        // bound.
        EXPECT_LT (count, width <= 200.0f ? (int) labels.size() : 100) << width; // a narrow axis leaves some out
    }
}

TEST (WaveformPeaks, SixtySecondRecordingReadsEveryColumnInBounds)
{
    // 60 s at 48 kHz: i * n passes 2^31 from column 746 on.
    const size_t n = 60 * 48000;
    std::vector<float> samples (n, 0.0f);
    const size_t column = 1000;
    // A column covers 2880000 / 1200 = 2400 samples, so column 1000 starts at sample 2400000 and
    // ends at 2402399.
    const size_t from = column * n / 1200;
    samples[from] = 0.75f; // first sample of column 1000
    samples[from + n / 1200 - 1] = -0.5f; // last sample of the same column
    samples[n - 1] = 0.25f; // last sample of the recording

    const auto peaks = WaveformView::computePeaks (samples);
    ASSERT_EQ (peaks.size(), 1200u);
    // In each pair, first is the minimum and second the maximum.
    EXPECT_FLOAT_EQ (peaks[column].second, 0.75f);
    EXPECT_FLOAT_EQ (peaks[column].first, -0.5f);
    // The marked samples sit on the column's two edges, so an error of one sample would show up in
    // a neighbour.
    EXPECT_FLOAT_EQ (peaks[column - 1].second, 0.0f);
    EXPECT_FLOAT_EQ (peaks[column + 1].first, 0.0f);
    EXPECT_FLOAT_EQ (peaks[1199].second, 0.25f);
}

TEST (WaveformPeaks, ShortAndEmptyTracks)
{
    const auto empty = WaveformView::computePeaks ({});
    // An empty track still gives 1200 columns, filled with zeros, so a caller can index them
    // without a special case.
    ASSERT_EQ (empty.size(), 1200u);
    EXPECT_EQ (empty[17], std::make_pair (0.0f, 0.0f));

    // With 600 samples for 1200 columns, column c reads sample c / 2: columns 600 and 601 both
    // show sample 300, the value 0.5.
    std::vector<float> ramp (600);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 600.0f;
    const auto peaks = WaveformView::computePeaks (ramp);
    EXPECT_FLOAT_EQ (peaks[2 * 300].second, ramp[300]); // each sample serves two columns
    EXPECT_FLOAT_EQ (peaks[2 * 300 + 1].second, ramp[300]);
    // Column 5 reads sample 2, about 0.0033, yet its minimum stays at 0.
    EXPECT_FLOAT_EQ (peaks[5].first, 0.0f); // min never above 0
}

TEST_F (GuiTest, WaveformClickSeeksAndDragSelects)
{
    WaveformView view;
    // A margin of 8 px on each side leaves 200 px for the track: x = 158 is (158 - 8) / 200 = 0.75
    // and x = 58 is 0.25.
    view.setBounds (0, 0, 216, 100);
    std::vector<double> seeks;
    view.onSeek = [&] (double p)
    { seeks.push_back (p); };

    view.mouseDown (mouseAt (view, { 158.0f, 50.0f }));
    ASSERT_EQ (seeks.size(), 1u);
    EXPECT_DOUBLE_EQ (seeks[0], 0.75);
    view.mouseDrag (mouseAt (view, { 58.0f, 50.0f }));
    // Dragging to the left keeps the pair ordered: the pressed position becomes the end of the
    // selection.
    EXPECT_DOUBLE_EQ (view.selectionStart, 0.25);
    EXPECT_DOUBLE_EQ (view.selectionEnd, 0.75);
    EXPECT_EQ (seeks.size(), 1u); // dragging does not seek

    // Beyond the right edge the position is clamped to 1.0, and a new press collapses the old
    // selection.
    view.mouseDown (mouseAt (view, { 500.0f, 50.0f }));
    EXPECT_DOUBLE_EQ (seeks.back(), 1.0);
    EXPECT_DOUBLE_EQ (view.selectionStart, view.selectionEnd);
}

TEST_F (GuiTest, GesturesOnZeroSizedViewsAreIgnored)
{
    // With 8 px margins, even 16 px leave no width to divide by.
    for (int width : { 0, 4, 16 })
    {
        WaveformView waveform;
        waveform.setBounds (0, 0, width, 40);
        int seeks = 0;
        waveform.onSeek = [&] (double)
        { ++seeks; };
        waveform.mouseDown (mouseAt (waveform, { 3.0f, 5.0f }));
        waveform.mouseDrag (mouseAt (waveform, { 9.0f, 5.0f }));
        EXPECT_EQ (seeks, 0) << width;
        EXPECT_FALSE (std::isnan (waveform.selectionEnd)) << width;

        ActivationMeter meter;
        // The meter's margins are 2 px on each side, so it has to be at most 4 px wide to have no
        // room.
        meter.setBounds (0, 0, juce::jmin (width, 4), 40);
        int changes = 0;
        meter.onThresholdChanged = [&] (float)
        { ++changes; };
        meter.mouseDown (mouseAt (meter, { 2.0f, 5.0f }));
        EXPECT_EQ (changes, 0) << width;
        EXPECT_FLOAT_EQ (meter.thresholdDb, -45.0f);

        // Painting a view without room draws its background and nothing that needs a size.
        juce::Image image (juce::Image::ARGB, 32, 48, true);
        juce::Graphics g (image);
        waveform.paint (g);
        meter.paint (g);
        SpectrumView spectrum;
        SpectrumAnalyser analyser;
        const auto silence = std::vector<float> ((size_t) SpectrumAnalyser::fftSize, 0.0f);
        analyser.update (silence.data(), silence.data(), 48000.0);
        spectrum.analyser = &analyser;
        spectrum.mode = 1;
        spectrum.setBounds (0, 0, width, 10);
        spectrum.paint (g);
    }
}

TEST_F (GuiTest, ActivationThresholdInHalfDecibelSteps)
{
    ActivationMeter meter;
    meter.setBounds (0, 0, 324, 60); // W = 320: 4 px per dB
    std::vector<float> values;
    int ends = 0;
    meter.onThresholdChanged = [&] (float v)
    { values.push_back (v); };
    meter.onDragEnd = [&]
    { ++ends; };

    // x = -50 is left of the scale and is clamped to its lower end, -80 dB; x = 1000 on the next
    // line is clamped to 0 dB.
    meter.mouseDown (mouseAt (meter, { -50.0f, 10.0f }));
    meter.mouseDrag (mouseAt (meter, { 1000.0f, 10.0f }));
    // 161 px / 4 = 40.25 dB above -80 is -39.75, which lies midway between two half-decibel steps.
    meter.mouseDrag (mouseAt (meter, { 2.0f + 161.0f, 10.0f })); // -39.75 rounds away from zero to -40.0
    meter.mouseDrag (mouseAt (meter, { 2.0f + 163.0f, 10.0f })); // -39.25 -> -39.5
    meter.mouseUp (mouseAt (meter, { 0.0f, 0.0f }));
    // Four values from one press and three drags: the release reports through onDragEnd and sends
    // no threshold.
    ASSERT_EQ (values.size(), 4u);
    EXPECT_FLOAT_EQ (values[0], -80.0f);
    EXPECT_FLOAT_EQ (values[1], 0.0f);
    EXPECT_FLOAT_EQ (values[2], -40.0f);
    EXPECT_FLOAT_EQ (values[3], -39.5f);
    EXPECT_EQ (ends, 1);

    meter.setState (-20.0f, -30.0f, true, true);
    EXPECT_FLOAT_EQ (meter.shownLevelDb, -20.0f);
    meter.setState (-40.0f, -30.0f, false, false);
    // A lower level is not shown at once: from -20 towards -40 the display falls by 7 of the 20 dB
    // in this update.
    EXPECT_FLOAT_EQ (meter.shownLevelDb, -27.0f);
    EXPECT_FALSE (meter.activationEnabled);
}

} // namespace
} // namespace tvx::ui
