#pragma once

#include "engine/core/ChainParams.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tvx
{
class AppState;
}

namespace tvx::ui
{
class SpectrumAnalyser;

/** The summed response of the ten equaliser bands with one handle per band, over the live
    spectrum of the processed voice. Drag a handle for frequency and gain, turn the wheel for the
    selected band's Q, double-click to switch a band, right-click for its filter type. Every edit
    goes straight into the state's parameters. */
class EqCurveEditor : public juce::Component
{
public:
    EqCurveEditor (tvx::AppState& state, SpectrumAnalyser& analyser);
    ~EqCurveEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    /** The nearest handle closer than 14 px (lower index on ties), or -1. */
    int bandAt (juce::Point<float> position) const;

    //==============================================================================
    // Geometry of the plot (left 36, top 12, 36 px right and 24 + 14 px bottom margins).
    juce::Rectangle<float> getPlotArea() const;
    float frequencyToX (float frequency) const;
    /** 20 Hz .. 20 kHz, or 20 Hz when the plot has no width. */
    float xToFrequency (float x) const;
    float gainToY (float gainDb) const;
    /** Not limited; 0 when the plot has no height. */
    float yToGain (float y) const;
    juce::Point<float> handlePosition (const EqBand& band) const;

    /** Applies a band-menu choice (ids 1..7 filter types, 100 on/off, 101 gain 0) to band `band`.
        0 (dismissed) does nothing. */
    void applyMenuChoice (int band, int id);

    /** The handler the asynchronous band menu answers to: ignores 0 (dismissed, or the target
        died) and an editor that no longer exists. */
    static std::function<void (int)> makeBandMenuHandler (juce::Component::SafePointer<EqCurveEditor> editor, int band);

    /** The response curve as painted (every second pixel column), for tests and the page. */
    juce::Path createResponsePath() const;

    int selectedBand = 0;
    std::function<void (int)> onBandSelected;
    std::function<void()> onEdited;
    bool showSpectrum = true;

    /** Opens the band menu; replaceable so tests can answer it. */
    std::function<void (int band)> openBandMenu;

private:
    void showBandMenu (int band);
    void edited();

    tvx::AppState& appState;
    SpectrumAnalyser& analyser;
    bool dragging = false;
};

} // namespace tvx::ui
