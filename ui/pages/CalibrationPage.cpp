/*
 * Guides the user through a microphone calibration: three timed takes, a background analysis, then
 * a result page that compares the raw and the processed recording. setStep is the hub: it sets
 * texts and visibility for a step and also starts that step's take or analysis, while tick polls
 * the engine and moves on when a take is full. The worker gets copies of the takes, and its report
 * returns through the message queue to analysisFinished, which shows it. From then on report keeps
 * what the analysis found, while workingParams carries the quick adjustments and is what gets
 * rendered and applied. The current analysisJob identifies the result on show, so late callbacks
 * of an older run are dropped.
 */
#include "ui/pages/CalibrationPage.h"

#include "app/state/AppState.h"
#include "engine/audio/AudioEngine.h"
#include "engine/core/DspPrimitives.h"
#include "engine/core/Macros.h"
#include "engine/core/VoiceChain.h"
#include "ui/widgets/Captions.h"
#include "ui/widgets/Palette.h"

#include "ui/pages/PageText.h"
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace tvx::ui
{

namespace
{
const char* const takeCutShortText = "Die Kalibrierung wurde unterbrochen: Eine andere Testaufnahme oder ein Gerätewechsel "
                                     "hat die Aufnahme beendet. Bitte die Kalibrierung erneut starten.";
// setStep appends the name of the input device setting to this text, so it has to end with the
// label for it. The bytes are UTF-8 and are decoded with fromUTF8 where they are used.
const char* const introText =
    "In rund 30 Sekunden misst Tessavox Pro dein Mikrofon und deinen Raum: Klangcharakter und Bandbreite des "
    "Mikrofons, Rauschen, Brummen, Klicks und deine Lautstärke. Daraus entsteht eine Einstellung nur für dein "
    "Mikrofon – der Equalizer wird auf einen Studio-Zielklang eingemessen und das Ergebnis direkt nachgemessen.\n\n"
    "Ablauf:  1) 5 Sekunden still sein  ·  2) einen kurzen Text normal vorlesen  ·  3) 5 Sekunden lauter sprechen.\n"
    "Sprich so, wie du es auch in Discord oder im Stream tust, im gewohnten Abstand zum Mikrofon.\n\n"
    "Aktives Mikrofon: ";

const char* const readAloudText =
    "\"Der kleine Hund lief schnell über die sonnige Wiese. Sechs Schwäne schwammen ruhig auf dem See, während im "
    "Hintergrund leise Musik spielte. Ich teste heute mein Mikrofon, damit meine Stimme in Discord, OBS und jedem "
    "Stream klar, warm und professionell klingt. Zischlaute wie Sauerstoff, Schatz und Strategie helfen dabei, die "
    "perfekte Einstellung zu finden.\"";

const char* const shoutText = "\"Jaaa, wir haben gewonnen! Das war richtig stark – noch eine Runde!\"";

// Level in dB with a floor of -120, so silence never gives minus infinity. 0.1 gives -20;
// 0.0000001 would give -140 and is raised to -120. Zero, negative values and NaN fail the
// comparison and give the floor too.
float linearToDb (float x)
{
    return x > 0.0f ? std::max (-120.0f, 20.0f * std::log10 (x)) : -120.0f;
}

// Copies the samples from `from` up to but not including `to`, with both ends limited to the
// vector. `from` is limited first because it is the lower bound for `to`: with 10 samples, a
// request for 12 to 5 becomes 10 to 10 and gives an empty vector.
std::vector<float> slice (const std::vector<float>& v, size_t from, size_t to)
{
    from = std::min (from, v.size());
    to = std::clamp (to, from, v.size());
    return std::vector<float> (v.begin() + (std::ptrdiff_t) from, v.begin() + (std::ptrdiff_t) to);
}

/** The demonstration's noise: a 48-bit linear congruential generator. */
struct DemoNoise
{
    // The fixed start value makes a new generator give the same sequence every time. The state
    // runs on from call to call, so the samples of a take also depend on what was generated before
    // it.
    uint64_t x = 7;

    double uniform()
    {
        // The product may wrap around at 64 bits. That does no harm, since only the low 48 bits
        // are kept and wrapping leaves those correct.
        constexpr uint64_t mask48 = (1ull << 48) - 1;
        x = (x * 25214903917ull + 11ull) & mask48;
        // The upper 32 of the 48 bits, divided by 2^32, give a value from 0 to just under 1. From
        // the start value 7 the first state is 176504327430, its upper part 2693242, and the
        // result about 0.00063.
        return std::min ((double) (x >> 16) / 4294967296.0, 0.9999999);
    }

    std::vector<float> noise (int count)
    {
        std::vector<float> out ((size_t) count);
        // A 50 Hz hum of amplitude 0.003 plus evenly spread noise within 0.004 either way, so no
        // sample goes beyond 0.007.
        for (int i = 0; i < count; ++i)
            out[(size_t) i] = (float) (0.003 * std::sin (juce::MathConstants<double>::twoPi * 50.0 * i / 48000.0)
                                       + 0.004 * (2.0 * uniform() - 1.0));
        return out;
    }

    // Lays a synthetic voice over the noise: 30 harmonics weighted by frequency, switched on and
    // off by an envelope and then filtered. The noise is added after the filter's path, so it
    // stays unfiltered and also fills the gaps between the bursts.
    std::vector<float> voice (double seconds, double level)
    {
        const int count = (int) (seconds * 48000.0);
        auto out = noise (count);
        const auto c = designBiquad (2, 48000.0, 2500.0, 0.7, -9.0);
        double z1 = 0.0, z2 = 0.0;
        const double twoPi = juce::MathConstants<double>::twoPi;
        for (int i = 0; i < count; ++i)
        {
            const double t = i / 48000.0;
            const double m = 1.0 + 0.03 * std::sin (twoPi * 0.6 * t);
            double sum = 0.0;
            for (int j = 1; j <= 30; ++j)
            {
                const double f = 140.0 * j * m;
                const double a = (f - 1900.0) / 650.0;
                const double b = (f - 650.0) / 380.0;
                // Two bell curves around 650 and 1900 Hz raise the harmonics near them, 0.12 keeps
                // the rest audible, and the division by j lets higher ones fade. For j = 5 and m =
                // 1, f is 700 Hz: (0.023 + 0.983 + 0.12) / 5 gives about 0.225.
                const double w = (0.7 * std::exp (-a * a) + std::exp (-b * b) + 0.12) / j;
                sum += w * std::sin (twoPi * f * t + j);
            }
            // The first factor swings between 0.2 and 1.0 over 4 seconds. The second keeps only
            // the positive halves of a 3.3 Hz sine, which gives 3.3 bursts a second with a pause
            // after each, so the signal has both speech-like parts and gaps.
            const double envelope = (0.6 + 0.4 * std::sin (juce::MathConstants<double>::halfPi * t))
                                    * std::max (0.0, std::sin (twoPi * 3.3 * t));
            const double v = (double) (float) (envelope * sum * level);
            // One high shelf, transposed direct form II.
            const double y = c.b0 * v + z1;
            z1 = c.b1 * v - c.a1 * y + z2;
            z2 = c.b2 * v - c.a2 * y;
            // In the pauses the filter's memory decays towards zero. Cutting it off here keeps it
            // out of the range of denormal numbers, which many processors handle slowly.
            if (std::abs (z1) < 1.0e-25)
                z1 = 0.0;
            if (std::abs (z2) < 1.0e-25)
                z2 = 0.0;
            out[(size_t) i] += (float) y;
        }
        return out;
    }
};
} // namespace

//==============================================================================
CalibrationPage::CalibrationPage (tvx::AppState& state)
    : Page (state)
{
    // Held as a replaceable function. startAnalysis copies it into the worker and calls it there,
    // while runDemoCalibration calls it directly, so a replacement must be able to run on another
    // thread and must not touch the page or its components.
    analyse = [] (const std::vector<float>& silence, const std::vector<float>& speech, const std::vector<float>& loud,
                  double rate, const ChainParams& params)
    { return analyzeCalibration (silence, speech, loud, rate, params); };
    showMessage = [] (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBoxAsync (icon, title, message); };

    titleLabel.setFont (makeFont (24.0f, true));
    descriptionLabel.setFont (makeFont (15.0f, false));
    descriptionLabel.setColour (juce::Label::textColourId, Palette::textSecondary);
    descriptionLabel.setJustificationType (juce::Justification::topLeft);
    readAloudLabel.setFont (makeFont (19.0f, false));
    readAloudLabel.setJustificationType (juce::Justification::topLeft);
    readAloudLabel.setColour (juce::Label::backgroundColourId, Palette::card);
    readAloudLabel.setBorderSize ({ 16, 18, 16, 18 });
    summaryLabel.setFont (makeFont (14.0f, false));
    summaryLabel.setJustificationType (juce::Justification::topLeft);
    summaryLabel.setColour (juce::Label::backgroundColourId, Palette::card);
    summaryLabel.setBorderSize ({ 12, 14, 12, 14 });

    startButton.setColour (juce::TextButton::buttonColourId, Palette::accent);
    applyButton.setColour (juce::TextButton::buttonColourId, Palette::accent);

    for (auto* c : std::initializer_list<juce::Component*> {
             &titleLabel, &descriptionLabel, &readAloudLabel, &summaryLabel, &progressBar, &startButton, &cancelButton,
             &playAButton, &playBButton, &alternateButton, &stopButton, &applyButton, &saveProfileButton,
             &fineTuneButton, &recalibrateButton, &levelMeter, &toneBalanceView, &improvementView })
        content.addAndMakeVisible (c);

    for (auto* text : { "Natürlich lassen", "Wärmer machen", "Kräftiger machen", "Klarer machen", "Mehr Bass",
                        "Weniger Hintergrundgeräusche" })
    {
        // The size before the button is added is its index, so the first text gets kind 0. This
        // number goes unchanged to applyQuickTweak: the order of the texts decides what each
        // button does, and a new text in the middle would shift the ones after it.
        const int kind = quickTweakButtons.size();
        auto* button = quickTweakButtons.add (new juce::TextButton (de (text)));
        button->onClick = [this, kind]
        { applyQuickAdjustment (kind); };
        content.addAndMakeVisible (button);
    }

    startButton.onClick = [this]
    { startCalibration(); };
    cancelButton.onClick = [this]
    { cancelCapture(); };
    recalibrateButton.onClick = [this]
    { recalibrate(); };
    applyButton.onClick = [this]
    { applyAndConfirm(); };
    saveProfileButton.onClick = [this]
    { saveProfile(); };
    fineTuneButton.onClick = [this]
    { openFineTuning(); };
    playAButton.onClick = [this]
    { playSide (playbackModeA); };
    playBButton.onClick = [this]
    { playSide (playbackModeBStored); };
    alternateButton.onClick = [this]
    { toggleAlternating(); };
    stopButton.onClick = [this]
    { stopPlaying(); };

    // Comes last because addAndMakeVisible has just shown every control; setStep hides those that
    // do not belong to the intro.
    setStep (introStep);
}

CalibrationPage::~CalibrationPage()
{
    // Does not wait for a running worker. The worker has its own copies of the takes, and its
    // callback finds the page pointer empty once the page is gone.
    cancelAnalysis();
}

//==============================================================================
namespace
{
/** The analysis workers of every page, so that none outlives the program: the message thread
    never waits for one, but the end of the process does (after the message loop). */
class AnalysisWorkers
{
public:
    AnalysisWorkers()
    {
        // The analysis reads these tables; made first, they are destroyed after this object,
        // so a worker still running at the end of the process never reads a destroyed one.
        (void) calibration::bandCentres();
        (void) calibration::studioTargetCurve();
    }

    // Waits for each analysis still running. This is required as well as tidy: destroying a
    // std::thread that has not been joined ends the process through std::terminate.
    ~AnalysisWorkers()
    {
        for (auto& worker : workers)
            if (worker.thread.joinable())
                worker.thread.join();
    }

    // Takes over a worker that is already running and, on the way, clears out those that are done.
    // The list therefore shrinks only when the next analysis starts, and the last worker stays in
    // it until then or until the program ends.
    void add (std::thread thread, std::shared_ptr<CalibrationPage::AnalysisJob> job)
    {
        std::lock_guard<std::mutex> guard (lock);
        // Workers whose job is over have returned or are about to: joining them costs nothing.
        for (auto it = workers.begin(); it != workers.end();)
        {
            if (it->job->finished.load())
            {
                it->thread.join();
                it = workers.erase (it);
            }
            else
            {
                ++it;
            }
        }
        workers.push_back ({ std::move (thread), std::move (job) });
    }

private:
    // Pairs a thread with its job, because the job's finished flag is how add tells whether a join
    // would have to wait.
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<CalibrationPage::AnalysisJob> job;
    };
    std::mutex lock;
    std::vector<Worker> workers;
};

AnalysisWorkers& analysisWorkers()
{
    // Built on first use, so a program run without any analysis never creates it, and destroyed at
    // the end of the process, where its destructor joins the workers.
    static AnalysisWorkers workers;
    return workers;
}
} // namespace

// The flag does not interrupt the calculation; it only keeps a worker that has not yet posted its
// result from posting it. Dropping the pointer covers a result already in the queue, since
// analysisFinished then no longer recognises the job. The worker's own reference keeps the job
// alive.
void CalibrationPage::cancelAnalysis()
{
    if (analysisJob != nullptr)
        analysisJob->cancelled = true;
    analysisJob.reset();
}

// Can turn false shortly before the report is taken over, because the worker posts the result
// first and the message thread handles it later.
bool CalibrationPage::isAnalysisRunning() const
{
    return analysisJob != nullptr && ! analysisJob->finished.load();
}

void CalibrationPage::startAnalysis()
{
    cancelAnalysis();

    auto job = std::make_shared<AnalysisJob>();
    analysisJob = job;
    const double rate = appState.getEngine().status.inputSampleRate;
    // Kept for showResult and rebuildComparison, so that splitting, rendering and playing the
    // takes use the rate they were analysed at, even if the device has changed since.
    analysisRate = rate;
    juce::Component::SafePointer<CalibrationPage> page (this);
    // Fetched before the thread exists, because the first call builds the tables that the analysis
    // reads.
    auto& workers = analysisWorkers();

    // Everything the worker needs is captured by value. The page may overwrite its takes, change
    // its settings or be destroyed while the analysis runs. The page pointer is only carried along
    // here and is looked at on the message thread alone.
    std::thread worker (
        [job, page, analyser = analyse, silence = silenceCapture, speech = speechCapture, loud = loudCapture, rate,
         params = appState.getParams()]
        {
            auto result = std::make_shared<CalibrationReport> (analyser (silence, speech, loud, rate, params));
            if (! job->cancelled)
                juce::MessageManager::callAsync (
                    [job, page, result]
                    {
                        if (auto* p = page.getComponent())
                            p->analysisFinished (job, std::move (*result));
                    });
            // Must stay the last statement. AnalysisWorkers::add joins a thread as soon as it sees
            // this flag, so work placed after it would make the message thread wait.
            job->finished = true;
        });
    workers.add (std::move (worker), job);
}

void CalibrationPage::analysisFinished (const std::shared_ptr<AnalysisJob>& job, CalibrationReport&& result)
{
    // Drops results nobody waits for any more: the job differs after a cancel or a newer analysis,
    // and the step differs once the page has moved on. The job pointer is kept afterwards, because
    // showResult uses it to recognise this result.
    if (job != analysisJob || step != analysingStep)
        return;
    report = std::move (result);
    showResult();
}

//==============================================================================
void CalibrationPage::startTake (double seconds)
{
    auto& engine = appState.getEngine();
    // The same rate and truncation as the engine's own sizing of the take.
    const double rate = engine.status.inputSampleRate > 0.0 ? engine.status.inputSampleRate : 48000.0;
    // tick compares the finished take with this number to tell a full one from one cut short. 5
    // seconds at 48000 Hz expect 240000 samples, 18 seconds at 44100 Hz expect 793800.
    expectedCaptureSamples = (size_t) std::max (0.0, rate * seconds);
    engine.startCapture (seconds);
}

// Entering a step also starts its work: a take for the three recording steps, the analysis for the
// analysing step. Calling it again with the same step therefore starts that work again. The range
// checks below and the step + 1 in tick rely on the step constants being numbered in the order of
// the calibration.
void CalibrationPage::setStep (int newStep)
{
    step = newStep;
    progress = 0.0;

    startButton.setVisible (step == introStep);
    cancelButton.setVisible (step >= silenceStep && step <= loudStep);
    progressBar.setVisible (step >= silenceStep && step <= analysingStep);
    readAloudLabel.setVisible (step == readAloudStep || step == loudStep);
    levelMeter.setVisible (step <= loudStep);
    const bool result = step == resultStep;
    summaryLabel.setVisible (result);
    for (auto* c : std::initializer_list<juce::Component*> { &playAButton, &playBButton, &alternateButton, &stopButton,
                                                             &applyButton, &saveProfileButton, &fineTuneButton,
                                                             &recalibrateButton, &toneBalanceView, &improvementView })
        c->setVisible (result);
    for (auto* b : quickTweakButtons)
        b->setVisible (result);

    if (step != resultStep)
        alternating = false;

    auto setTexts = [this] (const juce::String& title, const juce::String& description)
    {
        titleLabel.setText (title, juce::dontSendNotification);
        descriptionLabel.setText (description, juce::dontSendNotification);
    };

    switch (step)
    {
        case introStep:
            setTexts ("Automatische Mikrofonkalibrierung", juce::String::fromUTF8 (introText) + appState.getInputDeviceSetting());
            break;
        case silenceStep:
            setTexts ("Schritt 1 von 3: Bitte still sein",
                      de ("Bleib 5 Sekunden ruhig und lass den Raum so, wie er normalerweise ist (PC, Lüfter, Fenster). "
                          "Gemessen werden Grundrauschen, Lüftergeräusche, Brummen und Störfrequenzen."));
            startTake (5.0);
            break;
        case readAloudStep:
            setTexts ("Schritt 2 von 3: Normal vorlesen",
                      de ("Lies diesen Text in normaler Lautstärke vor (ca. 18 Sekunden). Wenn du fertig bist, bevor die "
                          "Zeit um ist, lies einfach von vorne weiter."));
            readAloudLabel.setText (juce::String::fromUTF8 (readAloudText), juce::dontSendNotification);
            startTake (18.0);
            break;
        case loudStep:
            setTexts ("Schritt 3 von 3: Lauter sprechen",
                      de ("Sprich jetzt 5 Sekunden so laut, wie du es in aufgeregten Momenten tust (Lachen, Rufen im "
                          "Spiel). So wird geprüft, ob der Eingang übersteuert."));
            readAloudLabel.setText (juce::String::fromUTF8 (shoutText), juce::dontSendNotification);
            startTake (5.0);
            break;
        case analysingStep:
            setTexts ("Analysiere ...",
                      de ("Klangbalance, Bandbreite, Rauschen, Dynamik, Resonanzen und Zischlaute werden ausgewertet – "
                          "danach wird das Ergebnis einmal komplett durchgerechnet und nachjustiert."));
            // A value outside 0 to 1 makes the JUCE progress bar show an activity animation
            // instead of a percentage, which suits a calculation of unknown length.
            progress = -1.0;
            startAnalysis();
            break;
        default:
            break;
    }

    // Comes after the switch because layoutContent measures the new texts and skips controls that
    // are hidden.
    resizeContent();
}

void CalibrationPage::resizeContent()
{
    // The constructor calls setStep before the page has a size; there is nothing to lay out until
    // then.
    if (getWidth() > 0)
        resized();
}

//==============================================================================
void CalibrationPage::tick()
{
    auto& engine = appState.getEngine();
    // Reading the peak also resets it, so the meter shows the highest value since the last tick
    // and short peaks between two ticks are not lost. The RMS value is only read.
    const float peak = engine.chain.peakIn.exchange (0.0f);
    const float rms = engine.chain.rmsIn.load (std::memory_order_relaxed);
    levelMeter.setLevels (linearToDb (rms), linearToDb (peak));

    if (step >= silenceStep && step <= loudStep)
    {
        progress = engine.getCaptureProgress();
        if (! engine.capturing.load())
        {
            auto samples = engine.takeCapture();
            // A 5 second take at 48000 Hz that stops after 2 seconds brings about 96000 of the
            // 240000 samples expected and ends here. Without this check the analysis would work on
            // a fragment.
            if (samples.size() < expectedCaptureSamples)
            {
                // Cut off before it was full: another take replaced it or the microphone changed.
                // The page starts over, and says why rather than jumping back without a word.
                setStep (introStep);
                if (showMessage)
                    showMessage (juce::MessageBoxIconType::WarningIcon, "Kalibrierung", de (takeCutShortText));
                return;
            }
            if (step == silenceStep)
                silenceCapture = std::move (samples);
            else if (step == readAloudStep)
                speechCapture = std::move (samples);
            else
                loudCapture = std::move (samples);
            // The take has to be stored before this call: after the loud take it starts the
            // analysis, which copies all three.
            setStep (step + 1);
        }
        return;
    }

    if (step != resultStep)
        return;

    const double now = juce::Time::getMillisecondCounterHiRes();
    const bool active = engine.playbackActive.load();
    // The time of the last switch is set to now, not moved on by 3000 ms, so a late tick delays
    // the next switch instead of causing several quick ones.
    if (alternating && active && now - lastSwitchMs >= 3000.0)
    {
        engine.playbackMode.store (engine.playbackMode.load() == playbackModeA ? playbackModeBStored : playbackModeA);
        lastSwitchMs = now;
    }
    // Read again after a possible switch, so that the buttons show the side now playing.
    const int mode = engine.playbackMode.load();
    playAButton.setToggleState (active && mode == playbackModeA, juce::dontSendNotification);
    playBButton.setToggleState (active && mode == playbackModeBStored, juce::dontSendNotification);
    alternateButton.setToggleState (alternating && active, juce::dontSendNotification);
}

//==============================================================================
void CalibrationPage::startCalibration()
{
    auto& engine = appState.getEngine();
    if (! engine.getStatus().inputOpen)
    {
        showMessage (juce::MessageBoxIconType::WarningIcon, "Kalibrierung",
                     de ("Bitte zuerst unter \"Mikrofon & Geräte\" ein Mikrofon auswählen."));
        return;
    }
    // Playback is stopped before the step changes, because setStep starts recording the silence at
    // once.
    engine.playbackActive.store (false);
    setStep (silenceStep);
}

void CalibrationPage::cancelCapture()
{
    auto& engine = appState.getEngine();
    engine.takeCapture();
    engine.playbackActive.store (false);
    setStep (introStep);
}

void CalibrationPage::recalibrate()
{
    alternating = false;
    appState.getEngine().playbackActive.store (false);
    setStep (silenceStep);
}

// Works on a copy so that report.proposed stays as the analysis left it, while the settings handed
// over include the quick adjustments made since.
void CalibrationPage::applyWorkingProposal()
{
    auto copy = report;
    copy.proposed = workingParams;
    appState.applyCalibration (copy);
}

void CalibrationPage::applyAndConfirm()
{
    applyWorkingProposal();
    summaryLabel.setText (summaryLabel.getText() + de ("\n\nÜbernommen – die optimierten Einstellungen sind jetzt aktiv."),
                          juce::dontSendNotification);
}

// Keeps what stands before the first bracket of the device name. "Headset (USB Audio)" becomes
// "Kalibriert - Headset"; a name that is empty or starts with a bracket leaves nothing and becomes
// "Kalibriert - Mikrofon".
juce::String CalibrationPage::presetNameFor (const juce::String& inputDevice)
{
    auto mic = inputDevice;
    if (mic.containsChar ('('))
        mic = mic.upToFirstOccurrenceOf ("(", false, false);
    mic = mic.trim();
    return "Kalibriert - " + (mic.isEmpty() ? juce::String ("Mikrofon") : mic);
}

void CalibrationPage::saveProfile()
{
    // saveUserPreset is given only a name and a description, not the settings, so the proposal has
    // to be applied to the app state first.
    applyWorkingProposal();
    const auto name = presetNameFor (appState.getInputDeviceSetting());
    const auto description = "Automatisch kalibriert am " + juce::Time::getCurrentTime().toString (true, true, false, false);
    const auto error = appState.saveUserPreset (name, description);
    if (error.isEmpty())
        showMessage (juce::MessageBoxIconType::InfoIcon, "Profil gespeichert",
                     de ("Das Profil wurde als Preset gespeichert und ist für dieses Mikrofon aktiv."));
    else // a failure is not reported under a success title
        showMessage (juce::MessageBoxIconType::WarningIcon, "Profil speichern", error);
}

void CalibrationPage::openFineTuning()
{
    applyWorkingProposal();
    if (navigate)
        navigate (eqPage);
}

void CalibrationPage::playSide (int mode)
{
    auto& engine = appState.getEngine();
    // Otherwise tick would flip to the other side after 3 seconds, although the user has picked
    // this one.
    alternating = false;
    engine.playbackMode.store (mode);
    engine.startPlayback (true);
}

// Switching off leaves the playback running on the side it has reached. Switching on starts from
// the beginning with A; as the recording opens with up to 3 seconds of room sound, the first
// change to B then falls about where the speech begins.
void CalibrationPage::toggleAlternating()
{
    alternating = ! alternating;
    if (! alternating)
        return;
    auto& engine = appState.getEngine();
    engine.playbackMode.store (playbackModeA);
    engine.setPlaybackPosition (0.0);
    engine.startPlayback (true);
    lastSwitchMs = juce::Time::getMillisecondCounterHiRes();
}

void CalibrationPage::stopPlaying()
{
    alternating = false;
    appState.getEngine().playbackActive.store (false);
}

// The adjustments add up in workingParams, and the comparison is rendered anew after each one. The
// app's own settings stay untouched until the proposal is applied.
void CalibrationPage::applyQuickAdjustment (int kind)
{
    applyQuickTweak (workingParams, kind);
    rebuildComparison();
}

//==============================================================================
juce::String CalibrationPage::noiseLevelName (int level)
{
    switch (level)
    {
        case 0:
            return "Aus";
        case 1:
            return "Leicht";
        case 2:
            return "Ausgeglichen";
        case 3:
            return "Stark";
        default:
            return {};
    }
}

juce::String CalibrationPage::settingsLine (const ChainParams& p)
{
    auto one = [] (float v)
    { return formatUiNumber (v, 1); };
    return "\nEingestellt:  Eingangspegel " + one (p.input.gainDb) + de (" dB  ·  Hochpass ") + formatFrequency (p.highPass.freq)
           + de ("  ·  Rauschunterdrückung ") + noiseLevelName (p.noise.level) + de ("  ·  Gate ") + one (p.gate.thresholdDb)
           + de (" dB  ·  De-Esser ") + formatFrequency (p.deEsser.freq) + de ("  ·  Kompressor ") + one (p.comp.ratio) + ":1 ab "
           + one (p.comp.thresholdDb) + " dB" + de ("  ·  Ausgang ") + one (p.output.gainDb) + de (" dB  ·  Limiter ")
           + one (p.limiter.ceilingDb) + " dBFS";
}

juce::String CalibrationPage::dbText (float x)
{
    return formatUiNumber (x, 1) + " dB";
}

// Maps a value to a bar length between 0.03 and 1. With limits -90 and -10, -50 gives 0.5, while
// -100 gives -0.125 and is raised to 0.03, so a bar never vanishes. An infinite or undefined
// result gets the shortest bar as well.
float CalibrationPage::barFraction (float x, float lo, float hi)
{
    const float f = (x - lo) / (hi - lo);
    return std::isfinite (f) ? std::clamp (f, 0.03f, 1.0f) : 0.03f;
}

// Builds two to four rows. The first is measured from the two signals; the others use figures the
// analysis has put in the report. speechStartIndex is where the room sound ends and the speech
// begins.
std::vector<ImprovementRow> CalibrationPage::makeImprovementRows (const CalibrationReport& r,
                                                                  const std::vector<float>& input,
                                                                  const std::vector<float>& processed,
                                                                  size_t speechStartIndex, double rate)
{
    const size_t m = std::min (processed.size(), speechStartIndex);
    // Leaves out the first half second of the processed room sound, where the chain has only just
    // started and is still settling. At 48000 Hz with the speech starting at 144000, samples 24000
    // to 144000 are measured. The limit m keeps the start within a shorter room part.
    const size_t k = std::min ((size_t) std::max (0, (int) (0.5 * rate)), m);
    const auto roomA = slice (input, 0, m);
    const auto roomB = slice (processed, k, m);
    const auto speechA = slice (input, speechStartIndex, input.size());
    const auto speechB = slice (processed, m, processed.size());

    std::vector<ImprovementRow> rows;
    auto add = [&rows] (const juce::String& label, float before, float after, const juce::String& afterText, float lo, float hi)
    {
        rows.push_back ({ label, dbText (before), afterText, barFraction (before, lo, hi),
                          barFraction (after, lo, hi) });
    };

    // The room is measured relative to the speech, so a plain change of gain does not count as an
    // improvement. Room at -60 and speech at -20 dB give -40; -75 and -15 afterwards give -60.
    const float roomBefore = rmsLevelDb (roomA) - rmsLevelDb (speechA);
    const float roomAfter = std::max (rmsLevelDb (roomB) - rmsLevelDb (speechB), -100.0f);
    add ("Hintergrund in Sprechpausen", roomBefore, roomAfter, roomAfter <= -90.0f ? juce::String ("stumm") : dbText (roomAfter),
         -90.0f, -10.0f);

    // The signal-to-noise ratio is shown negated, as noise relative to the voice: 25 dB becomes
    // -25 dB, a bar of 0.7. From 59.5 dB on the text only names the limit, which is also the lower
    // end of the bar.
    add (de ("Rauschen, während du sprichst"), -r.snrDb, -r.snrAfterDb,
         r.snrAfterDb >= 59.5f ? juce::String ("< -60 dB") : dbText (-r.snrAfterDb), -60.0f, -10.0f);

    // Appears only if the deviation has dropped by more than 0.3 dB: 4.0 to 3.8 gives no row, 4.0
    // to 3.0 does. The next row follows the same pattern with 0.5 dB.
    if (r.deviationBeforeDb - 0.3f > r.deviationAfterDb)
        add ("Abweichung vom Studio-Klang", r.deviationBeforeDb, r.deviationAfterDb, dbText (r.deviationAfterDb), 0.0f, 10.0f);
    if (r.levelSpreadBeforeDb - 0.5f > r.levelSpreadAfterDb)
        add (de ("Lautstärke-Schwankung"), r.levelSpreadBeforeDb, r.levelSpreadAfterDb, dbText (r.levelSpreadAfterDb), 0.0f,
             20.0f);
    return rows;
}

//==============================================================================
void CalibrationPage::setResultControlsVisible (bool comparison)
{
    // The summary and the button for a new calibration are left out on purpose of this list: after
    // a failed analysis they stay visible, to give the reasons and a way to try again.
    for (auto* c : std::initializer_list<juce::Component*> { &playAButton, &playBButton, &alternateButton, &stopButton,
                                                             &applyButton, &saveProfileButton, &fineTuneButton,
                                                             &toneBalanceView, &improvementView })
        c->setVisible (comparison);
    for (auto* b : quickTweakButtons)
        b->setVisible (comparison);
}

void CalibrationPage::showResult (bool startPlaying)
{
    // Has to come first: it shows all result controls, and the failure branch below then hides
    // those that need a comparison.
    setStep (resultStep);

    juce::String findings;
    for (const auto& entry : report.findings)
        findings += juce::String::fromUTF8 ("•  ") + juce::String::fromUTF8 (entry.c_str()) + "\n";

    if (! report.analysed)
    {
        titleLabel.setText (de ("Kalibrierung nicht möglich"), juce::dontSendNotification);
        descriptionLabel.setText (de ("Bitte prüfe das Mikrofon und versuche es erneut."), juce::dontSendNotification);
        setResultControlsVisible (false);
        summaryLabel.setText (findings, juce::dontSendNotification);
        resizeContent();
        return;
    }

    titleLabel.setText ("Ergebnis: Vorher / Nachher", juce::dontSendNotification);
    descriptionLabel.setText (
        de ("Hör dir den Unterschied an: Die Aufnahme beginnt mit 3 Sekunden deines Raumgeräuschs, danach folgt deine "
            "Stimme. A und B sind gleich laut, damit du nur den Klang vergleichst. „A/B im Wechsel“ springt alle 3 "
            "Sekunden um."),
        juce::dontSendNotification);
    summaryLabel.setText (findings + settingsLine (report.proposed), juce::dontSendNotification);

    // Takes the last 3 seconds of the silence take, or all of it if it is shorter. At 48000 Hz
    // that is 144000 of 240000 samples, and speechStart becomes 144000.
    const size_t n = std::min ((size_t) std::max (0, (int) (3.0 * analysisRate)), silenceCapture.size());
    comparisonInput.assign (silenceCapture.end() - (std::ptrdiff_t) n, silenceCapture.end());
    speechStart = n;
    comparisonInput.insert (comparisonInput.end(), speechCapture.begin(), speechCapture.end());

    // Set before the rebuild, which renders these settings. It also discards the quick adjustments
    // of an earlier result.
    workingParams = report.proposed;
    rebuildComparison();
    appState.getEngine().setPlaybackPosition (0.0);
    resizeContent();

    if (startPlaying)
    {
        // B starts looping right after the result shows, as if clicked, but only while this
        // result is still the one on show.
        juce::Component::SafePointer<CalibrationPage> page (this);
        auto job = analysisJob;
        juce::MessageManager::callAsync (
            [page, job]
            {
                // The user may have started over before this message is handled. The page must
                // still exist, show a result, and show the one of the same job.
                if (auto* p = page.getComponent(); p != nullptr && p->step == resultStep && p->analysisJob == job)
                    p->playSide (playbackModeBStored);
            });
    }
}

void CalibrationPage::rebuildComparison()
{
    auto& engine = appState.getEngine();
    const double rate = analysisRate;
    if (comparisonInput.empty())
    {
        comparisonInput = speechCapture;
        speechStart = 0;
    }
    // The current macros are laid over a copy for the render only, so workingParams stays free of
    // them and they are not applied twice when the proposal is rendered again.
    const auto params = applyMacros (workingParams, appState.getParams().macros);
    auto processed = renderOffline (params, comparisonInput, rate, &report.noiseProfile);

    const float la = rmsLevelDb (slice (comparisonInput, speechStart, comparisonInput.size()));
    const float lb = rmsLevelDb (slice (processed, std::min (processed.size(), speechStart), processed.size()));
    // Only the input side is adjusted, to the level of the processed speech; the room part is left
    // out of both measurements. Input at -26 and output at -20 dB give +6 dB, a factor of about 2.
    // The limit of 30 dB either way keeps a nearly silent signal from producing an extreme gain.
    engine.playbackGainA.store (std::pow (10.0f, std::clamp (lb - la, -30.0f, 30.0f) / 20.0f));
    engine.playbackGainB.store (1.0f);

    improvementView.rows = makeImprovementRows (report, comparisonInput, processed, speechStart, rate);
    improvementView.repaint();
    toneBalanceView.setData (report.bandCentres, report.speechBands, report.targetCurve, report.afterBands,
                             report.bandwidthHz);
    toneBalanceView.repaint();

    // State and position are read before the new recordings are loaded and restored afterwards, so
    // a quick adjustment made while listening carries on at the same place.
    const bool wasPlaying = engine.playbackActive.load();
    const double position = engine.getPlaybackPosition();
    engine.loadPlayback (comparisonInput, std::move (processed), rate);
    if (wasPlaying)
    {
        engine.setPlaybackPosition (position);
        engine.startPlayback (true);
    }
}

//==============================================================================
CalibrationPage::DemoTakes CalibrationPage::makeDemoTakes()
{
    // One generator serves all three takes in turn, so changing their order or length changes the
    // samples of the later ones. As it is made anew here, every call returns the same takes.
    DemoNoise generator;
    DemoTakes takes;
    takes.silence = generator.noise (5 * 48000);
    takes.speech = generator.voice (18.0, 0.05);
    takes.loud = generator.voice (5.0, 0.15);
    return takes;
}

// Runs the analysis directly on the calling thread, so the result is on show when this returns. A
// running analysis is cancelled first, or its report could later replace this one.
void CalibrationPage::runDemoCalibration()
{
    cancelAnalysis();
    auto takes = makeDemoTakes();
    silenceCapture = std::move (takes.silence);
    speechCapture = std::move (takes.speech);
    loudCapture = std::move (takes.loud);
    analysisRate = 48000.0;
    report = analyse (silenceCapture, speechCapture, loudCapture, 48000.0, appState.getParams());
    showResult (false);
    // The rebuild resumes a playback that was running before, so it is stopped once more here.
    appState.getEngine().playbackActive.store (false);
}

//==============================================================================
int CalibrationPage::layoutContent (int w)
{
    titleLabel.setBounds (28, 24, w - 56, 34);
    const int least = step == introStep ? 170 : 60;
    // The text is 136 narrower than the page to leave room for the level meter: at a width of 600
    // it ends at 492, and the meter reaches from 522 to 572.
    descriptionLabel.setBounds (28, 68, w - 136, std::max (least, textHeightFor (descriptionLabel, w - 136)));
    levelMeter.setBounds (w - 78, 68, 50, 160);

    // A description longer than its usual lines (German at 600 px) moves what follows down.
    int y = descriptionLabel.getBottom() + 10;
    if (readAloudLabel.isVisible())
    {
        readAloudLabel.setBounds (28, y, w - 136, std::max (150, textHeightFor (readAloudLabel, w - 136)));
        y = readAloudLabel.getBottom() + 16;
    }
    if (progressBar.isVisible())
    {
        progressBar.setBounds (28, y, w - 136, 26);
        y += 42;
    }
    // Both buttons share this place, as setStep never shows them together: one belongs to the
    // intro, the other to the takes.
    startButton.setBounds (28, y, 240, 42);
    cancelButton.setBounds (28, y, 160, 36);

    if (step != resultStep)
        return y + 40;

    // The rows of buttons wrap on a narrow page instead of running off its right edge.
    const auto placeRow = [&] (std::initializer_list<std::pair<juce::TextButton*, int>> buttons, int height)
    {
        int x = 28;
        for (const auto& [button, least] : buttons)
        {
            const int bw = std::max (least, getLookAndFeel().getTextButtonWidthToFitText (*button, height) + 24);
            // Wraps only if the row already holds a button. One that is wider than the whole row
            // then stays where it is instead of leaving an empty row above it.
            if (x > 28 && x + bw > w - 28)
            {
                x = 28;
                y += height + 10;
            }
            button->setBounds (x, y, bw, height);
            x += bw + 10;
        }
        y += height;
    };
    placeRow ({ { &playAButton, 150 }, { &playBButton, 150 }, { &alternateButton, 170 }, { &stopButton, 100 } }, 40);
    y += 14;

    if (toneBalanceView.isVisible())
    {
        const int b = w - 56;
        // Two columns need a page width of at least 916. At 1000 each is 464 wide, the second
        // starts at 508, 16 after the first, and ends at 972, which is the right margin.
        const bool sideBySide = b >= 860;
        const int c = sideBySide ? (w - 72) / 2 : b;
        // Four rows, the most makeImprovementRows returns, need 210, so the minimum of 220 decides
        // the height.
        const int h = std::max (220, 46 * (int) improvementView.rows.size() + 26);
        improvementView.setBounds (28, y, c, h);
        if (sideBySide)
        {
            toneBalanceView.setBounds (c + 44, y, c, h);
            y += h + 14;
        }
        else
        {
            toneBalanceView.setBounds (28, y + h + 12, c, h);
            y += 2 * h + 26;
        }
    }

    summaryLabel.setBounds (28, y, w - 56, std::max (200, summaryLabel.getHeightForWidth (w - 56)));
    y = summaryLabel.getBottom() + 14;

    int x = 28;
    for (auto* button : quickTweakButtons)
    {
        const int bw = getLookAndFeel().getTextButtonWidthToFitText (*button, 36) + 24;
        if (x + bw > w - 28)
        {
            y += 46;
            x = 28;
        }
        button->setBounds (x, y, bw, 36);
        x += bw + 10;
    }

    // Covers the last row of adjustment buttons, 36 high, and a gap of 20.
    y += 56;
    placeRow ({ { &applyButton, 160 }, { &saveProfileButton, 180 }, { &fineTuneButton, 220 }, { &recalibrateButton, 180 } }, 40);
    return y + 60;
}

} // namespace tvx::ui
