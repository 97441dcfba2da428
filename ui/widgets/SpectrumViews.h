#pragma once

#include "engine/core/DspPrimitives.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <complex>
#include <functional>
#include <utility>
#include <vector>

namespace tvx
{
class AudioEngine;
}

namespace tvx::ui
{

/** Two smoothed 4096-point magnitude spectra (unprocessed and processed input) in dB, one per
    page, updated from the engine's scope rings on the visible page's tick. */
class SpectrumAnalyser
{
public:
    static constexpr int fftSize = 4096;
    static constexpr int numBins = fftSize / 2 + 1;

    SpectrumAnalyser();

    /** Copies the newest samples of both scope rings and analyses them; true when a spectrum
        moved visibly (see analyse). Rings that hold what the last call analysed, once the
        smoothing has settled, are not analysed again: an engine without input, or with a
        silent one, costs two copies per tick and nothing else. */
    bool update (tvx::AudioEngine& engine);

    /** The same step from samples at hand (fftSize each), for the offline views and tests. */
    void update (const float* unprocessed, const float* processed, double rate);

    /** Windowed transform of fftSize samples into spectrumDb (2049 bins): a louder bin jumps up
        at once, a quieter one falls by a quarter of the difference. A full-scale sine reads 0 dB.
        Returns the largest change of a bin within the shown range (shownFloorDb..0 dB). */
    float analyse (const float* samples, std::vector<float>& spectrumDb);

    /** The views draw -90..0 dB: changes below the floor are not seen. */
    static constexpr float shownFloorDb = -90.0f;
    /** A change smaller than this moves no line by a visible amount (90 dB over a plot of at
        most a few hundred pixels is about 0.3 dB a pixel). */
    static constexpr float visibleChangeDb = 0.1f;

    std::vector<float> spectrumOriginal;
    std::vector<float> spectrumProcessed;
    double sampleRate = 48000.0;
    /** Engine updates that ran the transforms (the rest found nothing new). */
    int analysisCount = 0;

private:
    void prepareOnce();

    Fft fft { fftSize };
    std::vector<std::complex<float>> work;
    std::vector<float> snapshot;
    std::vector<float> window;
    /** What the last engine update analysed, and whether its smoothing had come to rest. */
    std::vector<float> lastOriginal, lastProcessed;
    bool settled = false;
};

/** One label of a frequency axis: its centre, its text, and whether it is a main mark (the
    decades) that is kept before the others. */
struct AxisLabel
{
    float x;
    juce::String text;
    bool major;
};

/** Which labels of an axis are drawn: the main marks first, then the others, each only where
    its text (centred on its x, in `font`) keeps `gap` px from every label already taken. A
    narrow view drops labels instead of printing them into each other ("100200"). */
std::vector<bool> fittingAxisLabels (const std::vector<AxisLabel>& labels, const juce::Font& font, float gap = 4.0f);

/** Both spectra on a logarithmic 20 Hz to 20 kHz axis with a dB grid. */
class SpectrumView : public juce::Component
{
public:
    void paint (juce::Graphics&) override;

    static void drawGrid (juce::Graphics& g, juce::Rectangle<float> area, float minDb, float maxDb, float stepDb);
    static void drawSpectrum (juce::Graphics& g, const std::vector<float>& spectrumDb, double hzPerBin,
                              juce::Rectangle<float> area, float minDb, float maxDb, juce::Colour colour, bool filled);
    static float xToFrequency (float x, juce::Rectangle<float> area);
    static float frequencyToX (float frequency, juce::Rectangle<float> area);
    /** The frequency labels under a grid area (50 Hz to 10 kHz; 100, 1k and 10k the main ones). */
    static std::vector<AxisLabel> frequencyAxisLabels (juce::Rectangle<float> area);

    int mode = 0; ///< non-zero also draws the unprocessed spectrum
    SpectrumAnalyser* analyser = nullptr; ///< the page's analyser, not owned
};

/** A/B waveform of a recording: unprocessed track A above processed track B, play position,
    click-to-seek and a drag selection. */
class WaveformView : public juce::Component
{
public:
    using Peak = std::pair<float, float>; ///< min, max of one column
    static constexpr int numColumns = 1200;

    void setTracks (const std::vector<float>& unprocessed, const std::vector<float>& processed);
    static std::vector<Peak> computePeaks (const std::vector<float>& samples);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (double)> onSeek;
    std::vector<Peak> peaksOriginal;
    std::vector<Peak> peaksProcessed;
    double playhead = 0.0;
    double anchor = 0.0;
    double selectionStart = 0.0;
    double selectionEnd = 0.0;
    int highlightedTrack = 1; ///< 0: A is heard, 1: B is heard, else neither

private:
    /** Position 0..1 of a mouse x, or a negative value when the view has no width to map. */
    double positionOf (float x) const;
    void drawTrack (juce::Graphics&, juce::Rectangle<float> area, const std::vector<Peak>& peaks, juce::Colour colour,
                    const juce::String& label) const;
};

/** Voice activation: input level against a draggable threshold (-80..0 dB), with the gate state. */
class ActivationMeter : public juce::Component
{
public:
    void setState (float levelDb, float newThresholdDb, bool open, bool activationOn);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** x of a level on the scale. */
    float xOf (float db) const;

    std::function<void (float)> onThresholdChanged;
    std::function<void()> onDragEnd;
    float shownLevelDb = -120.0f;
    float thresholdDb = -45.0f;
    bool isOpen = false;
    bool activationEnabled = true;

private:
    void setThresholdFromPosition (const juce::MouseEvent&);

    // What setState last asked to be drawn.
    int requestedLevelX = -1;
    float requestedThresholdDb = 1.0f;
    bool requestedOpen = false, requestedActivation = false;
};

} // namespace tvx::ui
