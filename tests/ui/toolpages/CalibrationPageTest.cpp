// The calibration page on a real AppState: the step machine with takes from the engine's
// demonstration signal, the analysis worker's life, the result view and the A/B comparison.

#include "tests/ui/toolpages/ToolPagesFixture.h"

#include "app/Translation.h"
#include "engine/core/DspPrimitives.h"
#include "engine/core/Macros.h"
#include "engine/core/VoiceChain.h"
#include "ui/pages/CalibrationPage.h"

#include <atomic>
#include <cmath>
#include <future>

namespace tvx::ui::test
{
namespace
{

// What the page would have shown in a message box. make() puts a recording callback in place of
// showMessage, so a test can check icon, title and text without a dialogue opening.
struct Message
{
    juce::MessageBoxIconType icon;
    juce::String title, text;
};

class CalibrationPageTest : public ToolPagesTest
{
public:
    // The page was built on *state, so it goes before the base class cleans up. The order also
    // matters for messages: it is declared after page and would be destroyed first, while the
    // page's callback still writes to it. reset() does nothing if a test made no page or already
    // ended it.
    void TearDown() override
    {
        page.reset();
        ToolPagesTest::TearDown();
    }

    // Dereferences state, so a test calls start() first. The returned reference is only a
    // convenience, as the tests go on through the page member. A second call would replace the
    // page but keep the messages recorded so far.
    CalibrationPage& make()
    {
        page = std::make_unique<CalibrationPage> (*state);
        page->setSize (1200, 900);
        page->showMessage = [this] (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text)
        { messages.push_back ({ icon, title, text }); };
        return *page;
    }

    /** Feeds the demonstration signal until the running take is full, then one page tick. */
    void fillTake (double seconds)
    {
        // The extra 0.05 s (2400 samples at 48 kHz) makes sure that a take is full before the tick
        // looks at it. The surplus does not lengthen the take: the tests expect exactly 5 or 18 s.
        // The page moves on in tick(), so each take needs its own call.
        engine->runDemoSignal (seconds + 0.05);
        page->tick();
    }

    /** A report that the page can show and apply without running the analysis. */
    static CalibrationReport fakeReport()
    {
        // The values are picked for the result view. The deviation improves by 2 dB (5 to 3) and
        // gets a row, the level spread by only 0.4 dB (8 to 7.6) and gets none. The band vectors
        // belong together by index, so they have the same length as bandCentres.
        CalibrationReport r;
        r.analysed = true;
        r.findings = { "Grundrauschen -60,0 dBFS.", "Equalizer angepasst." };
        r.proposed = ChainParams::defaults();
        r.proposed.input.gainDb = 4.0f;
        r.snrDb = 42.5f;
        r.snrAfterDb = 59.5f;
        r.deviationBeforeDb = 5.0f;
        r.deviationAfterDb = 3.0f;
        r.levelSpreadBeforeDb = 8.0f;
        r.levelSpreadAfterDb = 7.6f;
        r.bandCentres = { 100.0f, 1000.0f, 10000.0f };
        r.speechBands = { 0.0f, 1.0f, -2.0f };
        r.targetCurve = { 0.0f, 0.0f, 0.0f };
        r.afterBands = { 0.0f, 0.5f, -1.0f };
        r.bandwidthHz = 12000.0f;
        return r;
    }

    /** 4 s of quiet room and 6 s of a louder tone at 48 kHz, shown as a result (no playback). */
    void showFakeResult()
    {
        // One second longer than the 3 s of room that the comparison uses. A test can therefore
        // tell the end of the take from its beginning: the last 3 s start at index 48000, not 0.
        page->silenceCapture.assign (4 * 48000, 0.0f);
        for (size_t i = 0; i < page->silenceCapture.size(); ++i)
            page->silenceCapture[i] = 0.001f * std::sin ((float) i * 0.37f);
        // A 220 Hz tone of amplitude 0.05 has an RMS level of about -29 dB, the room tone above
        // about -63 dB. Speech and room thus stay clearly apart when the comparison measures its
        // loudness.
        page->speechCapture.resize (6 * 48000);
        for (size_t i = 0; i < page->speechCapture.size(); ++i)
            page->speechCapture[i] = 0.05f * std::sin ((float) i * 2.0f * 3.14159265f * 220.0f / 48000.0f);
        // The takes, the report and the rate are set by hand because no analysis runs here. They
        // must be in place before showResult(), which builds the comparison and the views from
        // them.
        page->report = fakeReport();
        page->analysisRate = 48000.0;
        page->showResult (false);
    }

    std::unique_ptr<CalibrationPage> page;
    std::vector<Message> messages;
};

//==============================================================================
TEST_F (CalibrationPageTest, StartWithoutMicrophoneIsRefused)
{
    start (false); // no device opened
    make();
    // The test means something only if no input is open; with one, the click would start a
    // calibration instead of the refusal checked below.
    ASSERT_FALSE (engine->getStatus().inputOpen);
    // onClick is a std::function, so calling it runs the button's handler at once, without a mouse
    // event or a message loop.
    page->startButton.onClick();
    EXPECT_EQ (page->step, 0);
    // ASSERT rather than EXPECT, because the next lines read messages[0] and would go past the end
    // of an empty vector.
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (messages[0].title, "Kalibrierung");
    EXPECT_EQ (messages[0].text, de ("Bitte zuerst unter \"Mikrofon & Geräte\" ein Mikrofon auswählen."));
    // The refusal has to come before the engine is told to record, otherwise a take would run on
    // while the page still shows step 0.
    EXPECT_FALSE (engine->capturing.load());
}

// Walks through the whole step machine: 1 room, 2 reading aloud, 3 loud speech, 4 analysis, 5
// result. The analyse callback is left alone here, so the page's own analysis runs on the recorded
// takes.
TEST_F (CalibrationPageTest, StepsThroughThreeTakesAndTheAnalysisToTheResult)
{
    start (false);
    engine->runDemoSignal (0.05); // the demonstration stands in for an open 48 kHz microphone
    // Stored before make(), because the description is checked right after construction and has to
    // name this device.
    settings().setValue ("inputDevice", "Headset Mic (USB Audio)");
    make();
    EXPECT_TRUE (page->descriptionLabel.getText().endsWith ("Aktives Mikrofon: Headset Mic (USB Audio)"));
    EXPECT_FALSE (page->progressBar.isVisible());

    // Set by hand to show that a calibration stops a running playback before it records; the
    // player would otherwise sound during the room take.
    engine->playbackActive = true;
    page->startCalibration();
    EXPECT_EQ (page->step, 1);
    EXPECT_FALSE (engine->playbackActive.load());
    EXPECT_TRUE (engine->capturing.load());
    EXPECT_TRUE (page->progressBar.isVisible());
    EXPECT_TRUE (page->cancelButton.isVisible());

    // 2 s of the 5 s take give a progress of 0.4. A tick on an unfinished take updates the bar but
    // must not change the step.
    engine->runDemoSignal (2.0);
    page->tick();
    EXPECT_EQ (page->step, 1);
    EXPECT_NEAR (page->progress, 0.4, 0.01);

    // Together with the 2 s above this makes 5.05 s, just enough for the first take. The stored
    // take still holds exactly 5 x 48000 = 240000 samples.
    fillTake (3.0);
    EXPECT_EQ (page->step, 2);
    EXPECT_EQ (page->silenceCapture.size(), 5u * 48000u);
    EXPECT_TRUE (page->readAloudLabel.isVisible());
    fillTake (18.0);
    EXPECT_EQ (page->step, 3);
    EXPECT_EQ (page->speechCapture.size(), 18u * 48000u);
    fillTake (5.0);
    EXPECT_EQ (page->step, 4);
    EXPECT_EQ (page->loudCapture.size(), 5u * 48000u);
    // A value below 0 makes a JUCE progress bar show activity without a percentage. With recording
    // over, the cancel button and the level meter go as well.
    EXPECT_EQ (page->progress, -1.0);
    EXPECT_FALSE (page->cancelButton.isVisible());
    EXPECT_FALSE (page->levelMeter.isVisible());

    // The result comes back to the page through the message loop, so the wait has to pump it; a
    // plain sleep would never see step 5. The limit of two minutes leaves room for a slow machine,
    // since the real analysis is running.
    ASSERT_TRUE (pumpUntil ([this]
                            { return page->step == 5; },
                            120000));
    EXPECT_TRUE (page->summaryLabel.isVisible());
    EXPECT_TRUE (page->recalibrateButton.isVisible());
    EXPECT_FALSE (page->progressBar.isVisible());
    EXPECT_FALSE (page->isAnalysisRunning());
}

TEST_F (CalibrationPageTest, ATakeCutShortByAnotherPageCountsAsCancelled)
{
    start (false);
    engine->runDemoSignal (0.05);
    make();
    page->startCalibration();
    fillTake (5.0);
    ASSERT_EQ (page->step, 2);

    // Step 2 waits for 18 s (864000 samples), but the take that now fills has only 5 s (240000).
    // The page must throw it away instead of going on to step 3 with somebody else's recording as
    // the speech.
    engine->startCapture (5.0); // the devices page's test take replaces the 18 s take
    fillTake (5.0);
    EXPECT_EQ (page->step, 0);
    EXPECT_TRUE (page->speechCapture.empty());

    // The page says why it starts over, in both languages.
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (messages[0].title, "Kalibrierung");
    EXPECT_EQ (messages[0].text, de ("Die Kalibrierung wurde unterbrochen: Eine andere Testaufnahme oder ein Gerätewechsel hat "
                                     "die Aufnahme beendet. Bitte die Kalibrierung erneut starten."));
    // The lookup takes the German message itself as its input. The wording on the page and its
    // translation therefore have to be changed together, or this check fails.
    EXPECT_EQ (tvx::translateText (messages[0].text, 0),
               "The calibration was interrupted: another test recording or a device change ended the recording. Please start "
               "the calibration again.");
}

TEST_F (CalibrationPageTest, CancelDiscardsThePartialTakeAndAStartCapturesAnew)
{
    start (false);
    engine->runDemoSignal (0.05);
    make();
    page->startCalibration();
    fillTake (5.0);
    // Leaves the second take at 3 of its 18 s, so the cancel hits a recording in progress and not
    // one that is about to be collected.
    engine->runDemoSignal (3.0);
    page->cancelButton.onClick();
    EXPECT_EQ (page->step, 0);
    EXPECT_FALSE (engine->capturing.load());
    EXPECT_FALSE (page->cancelButton.isVisible());
    EXPECT_TRUE (page->startButton.isVisible());

    page->startCalibration();
    EXPECT_EQ (page->step, 1);
    // An exact zero is right here, because no signal has run since the start. Samples left over
    // from the cancelled take would already give a larger value.
    EXPECT_EQ (engine->getCaptureProgress(), 0.0f);
}

//==============================================================================
TEST_F (CalibrationPageTest, AResultForAPageNoLongerWaitingIsDropped)
{
    start (false);
    engine->runDemoSignal (0.05);
    make();
    // Atomic because the callback runs on the analysis worker while the test reads the count on
    // its own thread.
    std::atomic<int> calls { 0 };
    page->analyse = [&] (const std::vector<float>&, const std::vector<float>&, const std::vector<float>&, double,
                         const ChainParams&)
    {
        ++calls;
        auto r = fakeReport();
        r.findings = { "aus dem Test" };
        return r;
    };
    // Going straight to step 4 starts the analysis without recording. The takes are empty, which
    // does not matter because the replaced callback ignores them.
    page->setStep (4);
    // Waits up to 5 s (500 x 10 ms) for the worker alone. Sleeping instead of pumping keeps the
    // finished result undelivered, which is the state the test needs.
    for (int i = 0; i < 500 && page->isAnalysisRunning(); ++i)
        juce::Thread::sleep (10); // no message loop: the result stays queued
    ASSERT_FALSE (page->isAnalysisRunning());
    page->setStep (0); // e.g. left before the result was delivered
    // Now the queued result is delivered. The page is back at step 0 and has to ignore it: neither
    // the step nor the report may change.
    pump (50);
    EXPECT_EQ (calls.load(), 1);
    EXPECT_EQ (page->step, 0);
    EXPECT_TRUE (page->report.findings.empty());

    // A second analysis must still get through, so dropping one result has not left the page
    // unable to accept the next.
    page->setStep (4);
    ASSERT_TRUE (pumpUntil ([this]
                            { return page->step == 5; },
                            5000));
    EXPECT_EQ (page->report.findings, std::vector<std::string> { "aus dem Test" });
}

TEST_F (CalibrationPageTest, EndingThePageNeverWaitsForTheAnalysisWhichEndsOnItsOwnWithItsData)
{
    // The window hidden to the tray, or a theme or language change, ends the page during an
    // analysis: the page goes at once, the worker finishes later on its own copies of the takes,
    // and its result finds no page.
    start (false);
    engine->runDemoSignal (0.05);
    make();
    // 0.25 and 0.5 are exact in binary, so the sum the worker forms is exact too: 48000 x 0.25 +
    // 144000 x 0.5 = 84000. That is why seen can be compared without a tolerance below.
    page->silenceCapture.assign (48000, 0.25f);
    page->speechCapture.assign (3 * 48000, 0.5f);
    std::promise<void> release;
    // A shared_future can be copied into the callback, which a plain future cannot. The copy keeps
    // the wait valid on the worker after the page and its callback have gone.
    auto released = release.get_future().share();
    std::atomic<bool> finished { false };
    std::atomic<double> seen { 0.0 };
    // finished and seen are captured by reference and live on the test's stack. The test must
    // therefore not return before the worker has written them, which the loop after set_value()
    // takes care of.
    page->analyse = [released, &finished, &seen] (const std::vector<float>& silence, const std::vector<float>& speech,
                                                  const std::vector<float>&, double, const ChainParams&)
    {
        released.wait();
        double sum = 0.0;
        for (auto x : silence)
            sum += x;
        for (auto x : speech)
            sum += x;
        // The sum is stored before the flag. Once the test sees finished as true, seen already
        // holds its final value.
        seen = sum;
        finished = true;
        return fakeReport();
    };
    page->setStep (4);
    ASSERT_TRUE (page->isAnalysisRunning());

    // A destructor that joined the worker would hang here for good, since the worker is released
    // only further down. The 5 s bound also catches a wait that gives up after a timeout. The
    // unsigned difference stays right when the counter wraps.
    const auto before = juce::Time::getMillisecondCounter();
    page.reset(); // during the analysis
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 5000u) << "the message thread waited for the analysis";
    // Proves that the analysis was still in progress when the page went; otherwise the time
    // measured would say nothing.
    EXPECT_FALSE (finished.load());

    release.set_value();
    for (int i = 0; i < 500 && ! finished.load(); ++i)
        juce::Thread::sleep (10);
    EXPECT_TRUE (finished.load());
    EXPECT_EQ (seen.load(), 48000 * 0.25 + 3 * 48000 * 0.5) << "the worker read takes that were gone";
    // After setting the flag the worker still has to return its report and hand it over. The short
    // sleep gives it time for that, so the pump meets the late result.
    juce::Thread::sleep (20);
    pump (50); // nothing is delivered to the page that has gone
}

TEST_F (CalibrationPageTest, ANewAnalysisCancelsTheOldOneWithoutWaiting)
{
    start (false);
    engine->runDemoSignal (0.05);
    make();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> calls { 0 };
    page->analyse = [released, &calls] (const std::vector<float>&, const std::vector<float>&, const std::vector<float>&,
                                        double, const ChainParams&)
    {
        // The atomic increment gives both calls their own number even though two workers overlap.
        // Call 1 blocks and returns "alt", call 2 returns "neu" at once. calls is not touched
        // after the wait, so the late worker uses nothing of the test's stack.
        const int n = ++calls;
        if (n == 1)
            released.wait();
        auto r = fakeReport();
        r.findings = { n == 1 ? "alt" : "neu" };
        return r;
    };
    page->setStep (4);
    // Makes sure the first worker is inside the callback. If the page went back to step 0 sooner,
    // the second analysis might become call 1 and block in its place.
    for (int i = 0; i < 500 && calls.load() == 0; ++i)
        juce::Thread::sleep (10);
    ASSERT_EQ (calls.load(), 1);
    page->setStep (0);
    page->setStep (4); // the first still runs
    // The first worker is still blocked at this point. Reaching step 5 shows that the new analysis
    // neither waits for the old one nor queues behind it.
    ASSERT_TRUE (pumpUntil ([this]
                            { return page->step == 5; },
                            5000));
    EXPECT_EQ (page->report.findings, std::vector<std::string> { "neu" });
    // Lets the cancelled analysis finish after the new result is on show. The sleep and the pump
    // give its report every chance to arrive, and it must not replace "neu".
    release.set_value();
    juce::Thread::sleep (50);
    pump (50);
    EXPECT_EQ (page->report.findings, std::vector<std::string> { "neu" }) << "the cancelled result was shown";
}

//==============================================================================
TEST_F (CalibrationPageTest, DemoCalibrationIsRepeatableAndStartsNoPlayback)
{
    start();
    // The takes are compared sample by sample, so their content may not depend on the clock or on
    // a random source that starts differently each time.
    const auto a = CalibrationPage::makeDemoTakes();
    const auto b = CalibrationPage::makeDemoTakes();
    EXPECT_EQ (a.silence, b.silence);
    EXPECT_EQ (a.speech, b.speech);
    EXPECT_EQ (a.loud, b.loud);
    EXPECT_EQ (a.silence.size(), 5u * 48000u);
    EXPECT_EQ (a.speech.size(), 18u * 48000u);
    EXPECT_EQ (a.loud.size(), 5u * 48000u);
    // A sine of amplitude a has the mean square a²/2, uniform noise between -a and a has a²/3.
    // With 0.003 and 0.004 the sum is about 9.83e-6, which is a level of about -50.1 dB.
    EXPECT_NEAR (rmsLevelDb (a.silence), 20.0f * std::log10 (std::sqrt (0.003f * 0.003f / 2.0f + 0.004f * 0.004f / 3.0f)),
                 0.5f);
    EXPECT_GT (rmsLevelDb (a.loud), rmsLevelDb (a.speech) + 6.0f);

    make();
    page->runDemoCalibration();
    EXPECT_EQ (page->step, 5);
    EXPECT_FALSE (engine->playbackActive.load());
    pump (100); // no click is waiting to start it
    EXPECT_FALSE (engine->playbackActive.load());
    EXPECT_FALSE (isRunning ("Lautsprecher (Realtek)"));
    EXPECT_FALSE (isRunning ("Kopfhörer (Realtek)"));
    // The comparison is the last 3 s of the room followed by the whole speech take, 21 s or
    // 1008000 samples. The loud take is not part of it. speechStart marks the seam at sample
    // 144000.
    EXPECT_EQ (page->comparisonInput.size(), (3u + 18u) * 48000u);
    EXPECT_EQ (page->speechStart, 3u * 48000u);
}

TEST_F (CalibrationPageTest, AnInteractiveResultStartsBLooping)
{
    start();
    refreshEngineStatus();
    make();
    showFakeResult();
    EXPECT_FALSE (engine->playbackActive.load());
    // Without the argument the page also starts playback, but through a click that arrives by the
    // message loop. Hence the wait below instead of an immediate check.
    page->showResult(); // as the analysis delivers it
    ASSERT_TRUE (pumpUntil ([this]
                            { return engine->playbackActive.load(); },
                            2000));
    EXPECT_EQ (engine->playbackMode.load(), (int) playbackModeBStored);
    EXPECT_TRUE (engine->playbackLoop.load());
    // The buttons follow the engine in tick(), not in the click, so their toggle states are read
    // only after one.
    page->tick();
    EXPECT_TRUE (page->playBButton.getToggleState());
    EXPECT_FALSE (page->playAButton.getToggleState());

    // A recalibration before the click arrives leaves the player alone.
    engine->playbackActive = false;
    page->showResult();
    // Runs before the loop can deliver the click queued by showResult(). The pump then delivers
    // it, and it has to find that the result is no longer on show.
    page->recalibrate();
    pump (50);
    EXPECT_FALSE (engine->playbackActive.load());
}

//==============================================================================
TEST_F (CalibrationPageTest, ResultTextsUsePointsInTheSettingsAndCommasInTheRows)
{
    // The inputs exercise the formatting: 4.25 prints with one decimal as "4,2", 6500 Hz becomes
    // "6,50 kHz", and a ratio of 3 becomes "3,0:1". The line starts with a line break because it
    // follows the findings in the summary.
    ChainParams p = ChainParams::defaults();
    p.input.gainDb = 4.25f;
    p.highPass.freq = 95.0f;
    p.noise.level = 3;
    p.gate.thresholdDb = -48.0f;
    p.deEsser.freq = 6500.0f;
    p.comp.ratio = 3.0f;
    p.comp.thresholdDb = -22.5f;
    p.output.gainDb = 0.0f;
    p.limiter.ceilingDb = -1.0f;
    EXPECT_EQ (CalibrationPage::settingsLine (p),
               de ("\nEingestellt:  Eingangspegel 4,2 dB  ·  Hochpass 95 Hz  ·  Rauschunterdrückung Stark  ·  Gate "
                   "-48,0 dB  ·  De-Esser 6,50 kHz  ·  Kompressor 3,0:1 ab -22,5 dB  ·  Ausgang 0,0 dB  ·  Limiter "
                   "-1,0 dBFS"));
    // 0 to 3 are the levels with a name. 4 and -1 lie just outside and must be tolerated without
    // one.
    const std::pair<int, const char*> names[] = { { 0, "Aus" }, { 1, "Leicht" }, { 2, "Ausgeglichen" }, { 3, "Stark" }, { 4, "" }, { -1, "" } };
    for (const auto& [level, name] : names)
        EXPECT_EQ (CalibrationPage::noiseLevelName (level), name) << level;

    EXPECT_EQ (CalibrationPage::dbText (-42.5f), "-42,5 dB");
    EXPECT_EQ (CalibrationPage::dbText (3.0f), "3,0 dB");
    // The bar is (x - lo) / (hi - lo), held between 0.03 and 1. For -50 in -90 to -10 that is 40 /
    // 80 = 0.5; for -88 it is 0.025, raised to 0.03 so that a sliver stays visible; for 0 it is
    // 1.125, cut to 1.
    const std::tuple<float, float, float, float> bars[] = {
        { -100.0f, -90.0f, -10.0f, 0.03f },
        { -50.0f, -90.0f, -10.0f, 0.5f },
        { 0.0f, -90.0f, -10.0f, 1.0f },
        { -88.0f, -90.0f, -10.0f, 0.03f },
        { 5.0f, 0.0f, 10.0f, 0.5f },
    };
    for (const auto& [x, lo, hi, expected] : bars)
        EXPECT_NEAR (CalibrationPage::barFraction (x, lo, hi), expected, 1.0e-6) << x;
}

TEST_F (CalibrationPageTest, ImprovementRowsAndTheirThresholds)
{
    const double rate = 48000.0;
    const size_t speechStart = 48000;
    std::vector<float> input (speechStart, 0.01f); // room at -40 dB
    input.resize (speechStart + 48000, 0.1f); // speech at -20 dB
    std::vector<float> processed (input.size(), 0.0f); // room removed completely
    // The processed speech, at about -14 dB, is louder than the -20 dB input. The room therefore
    // has to be judged against the speech of its own signal and not by its absolute level.
    std::fill (processed.begin() + (std::ptrdiff_t) speechStart, processed.end(), 0.2f);

    auto r = CalibrationPageTest::fakeReport();
    struct Case
    {
        float devBefore, devAfter, spreadBefore, spreadAfter, snrAfter;
        std::vector<juce::String> labels;
        juce::String snrAfterText;
    };
    // A row for deviation or spread appears only past a threshold: 0.3 and 0.5 dB are too little,
    // 0.31 and 0.51 dB are enough, and a deviation that gets worse is left out. Take care when
    // rewriting the comparison: in float, 5.0f - 4.7f comes out slightly above 0.3f, so a
    // different form can flip the first case.
    const Case cases[] = {
        { 5.0f, 4.7f, 8.0f, 7.5f, 59.5f, { "Hintergrund in Sprechpausen", de ("Rauschen, während du sprichst") }, "< -60 dB" },
        { 5.0f, 4.69f, 8.0f, 7.49f, 30.0f, { "Hintergrund in Sprechpausen", de ("Rauschen, während du sprichst"), "Abweichung vom Studio-Klang", de ("Lautstärke-Schwankung") }, "-30,0 dB" },
        { 5.0f, 6.0f, 8.0f, 2.0f, 59.4f, { "Hintergrund in Sprechpausen", de ("Rauschen, während du sprichst"), de ("Lautstärke-Schwankung") }, "-59,4 dB" },
    };
    for (const auto& c : cases)
    {
        r.deviationBeforeDb = c.devBefore;
        r.deviationAfterDb = c.devAfter;
        r.levelSpreadBeforeDb = c.spreadBefore;
        r.levelSpreadAfterDb = c.spreadAfter;
        r.snrAfterDb = c.snrAfter;
        const auto rows = CalibrationPage::makeImprovementRows (r, input, processed, speechStart, rate);
        ASSERT_EQ (rows.size(), c.labels.size()) << c.devAfter;
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ (rows[i].label, c.labels[i]);
        // The room at -40 dB lies 20 dB under the speech at -20 dB. On the scale from -90 to -10
        // its bar is 70 / 80 = 0.875. The second row shows the signal-to-noise ratio with its sign
        // turned, 42.5 as "-42,5 dB", and from 59.5 on just "< -60 dB".
        EXPECT_EQ (rows[0].beforeText, "-20,0 dB");
        EXPECT_EQ (rows[0].afterText, "stumm");
        EXPECT_NEAR (rows[0].beforeBar, 0.875f, 1.0e-3);
        EXPECT_NEAR (rows[0].afterBar, 0.03f, 1.0e-6);
        EXPECT_EQ (rows[1].beforeText, "-42,5 dB");
        EXPECT_EQ (rows[1].afterText, c.snrAfterText);
    }

    // A processed room 30 dB under the processed speech is a value, not "stumm".
    std::fill (processed.begin(), processed.begin() + (std::ptrdiff_t) speechStart, 0.2f / 31.6227766f);
    // The divisor 31.6227766 is 10^(30/20), so the room now lies exactly 30 dB under the speech at
    // 0.2. The text must be that distance.
    const auto rows = CalibrationPage::makeImprovementRows (r, input, processed, speechStart, rate);
    EXPECT_EQ (rows[0].afterText, "-30,0 dB");
}

TEST_F (CalibrationPageTest, ComparisonMatchesLoudnessWithinThirtyDecibels)
{
    start();
    make();
    showFakeResult();
    EXPECT_EQ (page->speechStart, 3u * 48000u);
    EXPECT_EQ (page->comparisonInput.size(), (3u + 6u) * 48000u);
    EXPECT_EQ (page->comparisonInput[0], page->silenceCapture[48000]); // the last 3 s of the room

    // Repeats the page's own path: macros on top of the working parameters, then an offline render
    // with the report's noise profile. A change to either step on the page has to be made here
    // too, or the expected gain drifts away.
    const auto params = applyMacros (page->workingParams, state->getParams().macros);
    const auto processed = renderOffline (params, page->comparisonInput, 48000.0, &page->report.noiseProfile);
    const std::vector<float> speechA (page->comparisonInput.begin() + 3 * 48000, page->comparisonInput.end());
    const std::vector<float> speechB (processed.begin() + 3 * 48000, processed.end());
    // A is brought to the loudness of B, so B keeps a gain of 1. Only the part after the 3 s of
    // room is measured, because the room would pull the level down. The difference in dB is
    // limited to 30 either way before it becomes a factor.
    const float expected = std::pow (10.0f, std::clamp (rmsLevelDb (speechB) - rmsLevelDb (speechA), -30.0f, 30.0f) / 20.0f);
    EXPECT_NEAR (engine->playbackGainA.load(), expected, expected * 1.0e-3f);
    EXPECT_EQ (engine->playbackGainB.load(), 1.0f);

    // A silent speech take measures -120 dB: A's gain stops at +30 dB.
    page->speechCapture.assign (6 * 48000, 0.0f);
    page->showResult (false);
    // 30 dB is a factor of about 31.6, -30 dB about 0.032. The small margins absorb float rounding
    // at the limits.
    EXPECT_LE (engine->playbackGainA.load(), std::pow (10.0f, 30.0f / 20.0f) * 1.0001f);
    EXPECT_GE (engine->playbackGainA.load(), std::pow (10.0f, -30.0f / 20.0f) * 0.9999f);

    EXPECT_EQ (page->improvementView.rows.size(), 3u); // deviation improved by 2 dB, spread by only 0.4 dB
    EXPECT_EQ (page->toneBalanceView.frequencies, page->report.bandCentres);
    EXPECT_EQ (page->toneBalanceView.after, page->report.afterBands);
    EXPECT_EQ (page->toneBalanceView.bandwidthHz, 12000.0f);
    // The summary is one bullet per finding, a blank line and the settings line. The 4,0 dB comes
    // from the report's proposal, so the working parameters were taken from it.
    EXPECT_TRUE (page->summaryLabel.getText().startsWith (de ("•  Grundrauschen -60,0 dBFS.\n•  Equalizer angepasst.\n\nEingestellt:  Eingangspegel 4,0 dB")));
}

TEST_F (CalibrationPageTest, PlaybackButtonsAndAlternation)
{
    start();
    refreshEngineStatus();
    make();
    showFakeResult();

    page->playAButton.onClick();
    EXPECT_TRUE (engine->playbackActive.load());
    EXPECT_EQ (engine->playbackMode.load(), 0);
    page->tick();
    EXPECT_TRUE (page->playAButton.getToggleState());

    page->alternateButton.onClick();
    EXPECT_TRUE (page->alternating);
    EXPECT_EQ (engine->playbackMode.load(), 0);
    // Moves the last switch back by just over 3 s, so the next tick is due to alternate without
    // the test having to wait.
    page->lastSwitchMs = juce::Time::getMillisecondCounterHiRes() - 3001.0;
    page->tick();
    EXPECT_EQ (engine->playbackMode.load(), 1);
    EXPECT_TRUE (page->alternateButton.getToggleState());
    // The switch must have renewed the time stamp. With the old one, this tick would change
    // straight back to A.
    page->tick(); // not 3 s yet
    EXPECT_EQ (engine->playbackMode.load(), 1);

    page->playAButton.onClick(); // ends the alternation, keeps playing A
    EXPECT_FALSE (page->alternating);
    EXPECT_TRUE (engine->playbackActive.load());
    EXPECT_EQ (engine->playbackMode.load(), 0);

    // Stop has to end the alternation as well as the playback; a flag left on would let a later
    // tick switch or restart the player.
    page->alternateButton.onClick();
    page->stopButton.onClick();
    EXPECT_FALSE (page->alternating);
    EXPECT_FALSE (engine->playbackActive.load());
    page->tick();
    EXPECT_FALSE (page->playAButton.getToggleState());
    EXPECT_FALSE (page->alternateButton.getToggleState());
}

TEST_F (CalibrationPageTest, QuickAdjustmentKeepsThePlaceAndAccumulates)
{
    start();
    refreshEngineStatus();
    make();
    showFakeResult();
    const float warmth = page->workingParams.enhancer.warmthDb;
    page->playBButton.onClick();
    engine->setPlaybackPosition (0.5);
    // Each click on this button adds 1.5 dB of warmth to the working parameters. Two clicks give 3
    // dB, held at the limit of 12, so the second builds on the first and not on the report.
    page->quickTweakButtons[1]->onClick();
    EXPECT_TRUE (engine->playbackActive.load());
    // The adjustment changes what B sounds like, yet the listener must stay at the same place to
    // hear the difference.
    EXPECT_NEAR (engine->getPlaybackPosition(), 0.5, 1.0e-6);
    page->quickTweakButtons[1]->onClick();
    EXPECT_NEAR (page->workingParams.enhancer.warmthDb, std::min (12.0f, warmth + 3.0f), 1.0e-4);
    EXPECT_FALSE (tvx::test::sameParams (state->getParams(), page->workingParams)); // the state is not touched

    page->stopButton.onClick();
    page->quickTweakButtons[2]->onClick();
    EXPECT_FALSE (engine->playbackActive.load()); // a stopped comparison stays stopped
}

TEST_F (CalibrationPageTest, ApplySaveAndFineTuning)
{
    start();
    settings().setValue ("inputDevice", "Headset Mic (USB Audio)");
    make();
    showFakeResult();
    // Changed directly in the working parameters. Apply has to pass on this set, so the copy taken
    // next is what the state is compared with.
    applyQuickTweak (page->workingParams, 4);
    const auto working = page->workingParams;

    const auto before = page->summaryLabel.getText();
    page->applyButton.onClick();
    page->applyButton.onClick();
    const auto confirmation = de ("\n\nÜbernommen – die optimierten Einstellungen sind jetzt aktiv.");
    // Each click appends the confirmation to the text already shown, so two clicks leave it there
    // twice.
    EXPECT_EQ (page->summaryLabel.getText(), before + confirmation + confirmation);
    EXPECT_EQ (state->getPresetName(), "Kalibriert");
    EXPECT_FLOAT_EQ (state->getParams().enhancer.bassDb, working.enhancer.bassDb);

    page->saveProfileButton.onClick();
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (messages[0].title, "Profil gespeichert");
    EXPECT_EQ (state->getPresetName(), "Kalibriert - Headset Mic");
    bool listed = false;
    // The preset must be in the list under its name and carry the generated description, so listed
    // stays false if either is wrong.
    for (const auto& entry : state->getPresets())
        if (entry.name == "Kalibriert - Headset Mic")
            listed = entry.description.startsWith ("Automatisch kalibriert am ");
    EXPECT_TRUE (listed);

    int navigated = -1;
    // Stands in for the window that owns the pages. The initial -1 would show that the button had
    // not called it.
    page->navigate = [&] (int index)
    { navigated = index; };
    page->fineTuneButton.onClick();
    EXPECT_EQ (navigated, 3);
}

TEST_F (CalibrationPageTest, AFailedProfileSaveIsReportedAsAWarning)
{
    start();
    settings().setValue ("inputDevice", "");
    make();
    showFakeResult();
    // A file where the Presets folder must be makes the write fail (a folder in the preset file's
    // place would only make the save take a free file name).
    ASSERT_TRUE (AppState::getPresetsFolder().deleteRecursively());
    ASSERT_TRUE (AppState::getPresetsFolder().replaceWithText ("kein Ordner"));
    // Saving applies the calibration first and writes the file afterwards. When the write fails,
    // the settings are active under the plain name "Kalibriert" and the profile's name is not
    // taken over.
    page->saveProfile();
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (messages[0].title, "Profil speichern");
    EXPECT_TRUE (messages[0].text.startsWith ("Speichern fehlgeschlagen")) << messages[0].text;
    EXPECT_EQ (state->getPresetName(), "Kalibriert"); // the calibration itself was applied
}

TEST_F (CalibrationPageTest, PresetNamesFromTheMicrophone)
{
    // The name is cut at the first opening bracket and trimmed. "A (b) (c)" gives "A"; "(nur
    // Klammer)" leaves nothing, so the general word "Mikrofon" is used, as for an empty device
    // name.
    const std::pair<const char*, const char*> cases[] = {
        { "Headset Mic (USB Audio)", "Kalibriert - Headset Mic" },
        { "", "Kalibriert - Mikrofon" },
        { "  Rode NT-USB  ", "Kalibriert - Rode NT-USB" },
        { "(nur Klammer)", "Kalibriert - Mikrofon" },
        { "A (b) (c)", "Kalibriert - A" },
    };
    for (const auto& [device, name] : cases)
        EXPECT_EQ (CalibrationPage::presetNameFor (device), name) << device;
}

TEST_F (CalibrationPageTest, AnInvalidReportShowsOnlyTheWayBack)
{
    start();
    make();
    // Stands for an analysis that gave up: it carries a finding that explains why, but no proposal
    // to hear, apply or save.
    page->report = CalibrationReport {};
    page->report.findings = { "Die Aufnahme war zu kurz. Bitte die Kalibrierung erneut starten." };
    page->showResult (false);
    EXPECT_EQ (page->step, 5);
    EXPECT_EQ (page->titleLabel.getText(), de ("Kalibrierung nicht möglich"));
    EXPECT_EQ (page->summaryLabel.getText(), de ("•  Die Aufnahme war zu kurz. Bitte die Kalibrierung erneut starten.\n"));
    // The list's type is written out because the members have different classes, from which the
    // compiler could not deduce a common pointer type.
    for (auto* c : std::initializer_list<juce::Component*> { &page->playAButton, &page->playBButton, &page->alternateButton,
                                                             &page->stopButton, &page->applyButton, &page->saveProfileButton,
                                                             &page->fineTuneButton, &page->toneBalanceView,
                                                             &page->improvementView })
        EXPECT_FALSE (c->isVisible()) << c->getName();
    for (auto* b : page->quickTweakButtons)
        EXPECT_FALSE (b->isVisible());
    EXPECT_TRUE (page->recalibrateButton.isVisible());
    EXPECT_TRUE (page->summaryLabel.isVisible());
    EXPECT_TRUE (page->comparisonInput.empty());

    // The way out has to work from the failed result too, and leads straight to the first take
    // without a stop at step 0.
    page->recalibrateButton.onClick();
    EXPECT_EQ (page->step, 1);
}

TEST_F (CalibrationPageTest, ResultViewsStandSideBySideFrom916Pixels)
{
    start();
    make();
    showFakeResult();
    page->layoutContent (915);
    EXPECT_EQ (page->toneBalanceView.getX(), 28);
    EXPECT_GT (page->toneBalanceView.getY(), page->improvementView.getBottom());
    // Two columns need 2 x 28 margin and a 16 gap, 72 in all. At 916 each is (916 - 72) / 2 = 422
    // wide, and the right one starts at 28 + 422 + 16 = 466. One pixel less and the views are
    // stacked.
    page->layoutContent (916);
    EXPECT_EQ (page->toneBalanceView.getY(), page->improvementView.getY());
    EXPECT_EQ (page->toneBalanceView.getX(), (916 - 72) / 2 + 44);

    // layoutContent() returns the height the content needs. It depends on the row of the last
    // quick button, so buttons that wrap into a new row push the apply button and the end of the
    // page down.
    const int bottom = page->layoutContent (1200);
    EXPECT_EQ (page->applyButton.getY(), page->quickTweakButtons.getLast()->getY() + 56);
    EXPECT_EQ (bottom, page->quickTweakButtons.getLast()->getY() + 156);
    for (auto* b : page->quickTweakButtons)
        EXPECT_LE (b->getRight(), 1200 - 28);
}

} // namespace
} // namespace tvx::ui::test
