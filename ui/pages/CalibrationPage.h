#pragma once

#include "engine/core/Calibration.h"
#include "ui/pages/PageText.h"
#include "ui/widgets/Page.h"
#include "ui/widgets/ResultViews.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tvx::ui
{

/** Page 2: the guided calibration (5 s room silence, 18 s read aloud, 5 s loud speech through the
    engine's test capture), its analysis on a worker thread, and the result with an A/B
    comparison of the proposed settings on the monitor output. */
class CalibrationPage : public Page
{
public:
    enum Step
    {
        introStep = 0,
        silenceStep = 1,
        readAloudStep = 2,
        loudStep = 3,
        analysingStep = 4,
        resultStep = 5
    };

    explicit CalibrationPage (tvx::AppState& state);
    ~CalibrationPage() override;

    void tick() override;
    int layoutContent (int width) override;

    void setStep (int newStep);
    /** Shows `report` (step 5); a valid one also builds the A/B comparison. Only the interactive
        path starts B playing: the demonstration must never open an output device. */
    void showResult (bool startPlaying = true);
    void rebuildComparison();
    /** Screenshot mode: synthetic takes at 48 kHz, analysed on the calling thread, then the
        result without any playback. */
    void runDemoCalibration();

    // Button actions (also reached through the buttons' clicks).
    void startCalibration();
    void cancelCapture();
    void recalibrate();
    void applyWorkingProposal();
    void applyAndConfirm();
    void saveProfile();
    void openFineTuning();
    void playSide (int mode);
    void toggleAlternating();
    void stopPlaying();
    void applyQuickAdjustment (int kind);

    /** The three synthetic takes of the demonstration (seed 7 each time, so always the same). */
    struct DemoTakes
    {
        std::vector<float> silence, speech, loud;
    };
    static DemoTakes makeDemoTakes();

    /** "\nEingestellt:  Eingangspegel ..." with decimal points. */
    static juce::String settingsLine (const ChainParams& p);
    static juce::String noiseLevelName (int level);
    /** x with one decimal, a decimal comma and " dB". */
    static juce::String dbText (float x);
    /** (x - lo) / (hi - lo), at least 0.03 and at most 1. */
    static float barFraction (float x, float lo, float hi);
    /** The before/after rows for a comparison: A is the unprocessed input, B its rendering, the
        speech starting at `speechStart` in both. */
    static std::vector<ImprovementRow> makeImprovementRows (const CalibrationReport& report,
                                                            const std::vector<float>& input,
                                                            const std::vector<float>& processed, size_t speechStart,
                                                            double rate);
    /** "Kalibriert - " + the microphone's name up to its first "(", or "Mikrofon". */
    static juce::String presetNameFor (const juce::String& inputDevice);

    int step = introStep;
    std::vector<float> silenceCapture, speechCapture, loudCapture;
    std::vector<float> comparisonInput;
    size_t speechStart = 0;
    CalibrationReport report;
    ChainParams workingParams;
    double progress = 0.0;
    bool alternating = false;
    double lastSwitchMs = 0.0;
    /** Sample rate of the takes the shown result was analysed at (the comparison renders at it). */
    double analysisRate = 48000.0;
    /** Samples the running take must have: a shorter one was cut off (by another page's test
        take, a device change or a rate change) and counts as cancelled. */
    size_t expectedCaptureSamples = 0;

    juce::Label titleLabel, descriptionLabel, readAloudLabel;
    BulletLabel summaryLabel;
    juce::ProgressBar progressBar { progress };
    juce::TextButton startButton { "Kalibrierung starten" };
    juce::TextButton cancelButton { "Abbrechen" };
    juce::TextButton playAButton { "A: Vorher" };
    juce::TextButton playBButton { "B: Nachher" };
    juce::TextButton alternateButton { "A/B im Wechsel" };
    juce::TextButton stopButton { "Stopp" };
    juce::TextButton applyButton { de ("Übernehmen") };
    juce::TextButton saveProfileButton { "Profil speichern" };
    juce::TextButton fineTuneButton { de ("Feinabstimmung öffnen") };
    juce::TextButton recalibrateButton { "Neu kalibrieren" };
    LevelMeter levelMeter { "Pegel", LevelMeter::levelKind };
    ToneBalanceView toneBalanceView;
    ImprovementView improvementView;
    juce::OwnedArray<juce::TextButton> quickTweakButtons;

    //==============================================================================
    // The analysis worker. It owns copies of the takes and shares only `AnalysisJob` with the
    // page; its result reaches the page through a safe pointer and is dropped when the page has
    // gone or no longer waits for it. The page never waits for the worker: a page that ends
    // (the window hidden to the tray, a theme or language change) only cancels the job, and the
    // worker finishes on its own thread.
    struct AnalysisJob
    {
        std::atomic<bool> cancelled { false };
        std::atomic<bool> finished { false };
    };
    using Analyser = std::function<CalibrationReport (const std::vector<float>&, const std::vector<float>&,
                                                      const std::vector<float>&, double, const ChainParams&)>;
    /** analyzeCalibration unless a test puts its own in. */
    Analyser analyse;
    /** Cancels a running analysis (its result is dropped) without waiting for it. */
    void cancelAnalysis();
    bool isAnalysisRunning() const;

    /** Opens an asynchronous message box; tests put their own in. */
    std::function<void (juce::MessageBoxIconType, const juce::String& title, const juce::String& message)> showMessage;

private:
    void startAnalysis();
    void analysisFinished (const std::shared_ptr<AnalysisJob>& job, CalibrationReport&& result);
    void setResultControlsVisible (bool comparison);
    void resizeContent();
    /** Arms the engine's test take for `seconds` at the engine's current input rate. */
    void startTake (double seconds);

    std::shared_ptr<AnalysisJob> analysisJob;
};

} // namespace tvx::ui
