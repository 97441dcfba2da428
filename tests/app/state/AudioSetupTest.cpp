/*
 * Runs AppState's audio setup against a simulated list of endpoints and checks which devices it
 * opens, what it saves and what it hands to the engine. A test shapes world.endpoints, calls
 * start(), drives the state, and reads the outcome from settings(), the engine and isRunning().
 * The settings are what joins two runs: restartProgram() shows which choices survive, and a
 * microphone's profile lies there under a key made from its name. Changes in the device list reach
 * the engine only through refreshEngineStatus(), so the tests step it by hand. The last test
 * replaces the server's default microphone with lambdas over local variables.
 */
#include "app/Translation.h"
#include "app/state/MicProfile.h"
#include "engine/core/BuiltinPresets.h"
#include "tests/app/AppStateFixture.h"

#include <cmath>
#include <future>

namespace
{
using tvx::ChainParams;
using tvx::test::CountingListener;
using tvx::test::FakeEndpoint;
using tvx::test::sameParams;

const juce::String usbMic = "Mikrofon (USB Audio)";
const juce::String headset = "Headset Mic";
// The end the engine plays into, so it is listed as an output. Its other end appears as a
// microphone, which is why both the microphone and the monitor choice have to recognise cables by
// name.
const juce::String cable = "CABLE Input (VB-Audio Virtual Cable)";
const juce::String speakers = "Lautsprecher (Realtek)";
// The name holds a character outside ASCII, which juce::String does not take from a plain char
// literal, hence fromUTF8.
const juce::String phones = juce::String::fromUTF8 ("Kopfhörer (Realtek)");

class AudioSetupTest : public tvx::test::AppStateFixture
{
public:
    /** The newest noise profile handed to the engine's live buffer (opening the microphone
        already takes it, so freshness says nothing here). */
    std::vector<float> engineNoiseProfile()
    {
        // Only the first count bins hold values. They are copied into a vector so that a test can
        // compare them with a list.
        const auto& p = engine->liveNoiseProfile.takeNewest();
        return std::vector<float> (p.bins, p.bins + p.count);
    }

    // Writes a profile straight into the settings, so that its noise text can be damaged in ways
    // the program would not write. The microphone must not be the selected one: switching away
    // saves the profile of the microphone being left and would overwrite this text.
    void storeProfile (const juce::String& mic, const juce::String& noiseProfileText)
    {
        auto object = juce::JSON::parse (tvx::MicProfile { mic, tvx::builtinPresets()[6].params, "Crystal Clear", true, -61.0f, 48000.0, {} }.toJsonText());
        // The var only refers to its object, so setting the property through the pointer changes
        // what is serialised below.
        object.getDynamicObject()->setProperty ("noiseProfile", noiseProfileText);
        settings().setValue (tvx::profileKeyFor (mic), juce::JSON::toString (object, true));
    }
};

TEST_F (AudioSetupTest, ProfileKeysAreTheJuceHashInLowerCaseHex)
{
    // The hash starts at 0 and takes hash * 101 + character: 97, then 9895, then 999494 for "abc",
    // which is f4046 in hex. There is no padding with zeros, and the empty name gives 0. Any
    // change here would leave saved profiles under keys that are no longer looked up.
    EXPECT_EQ (tvx::profileKeyFor ("abc"), "profile_f4046");
    EXPECT_EQ (tvx::profileKeyFor ("Mikrofon (USB Audio)"), "profile_a00f8eeda84a4c26");
    EXPECT_EQ (tvx::profileKeyFor (""), "profile_0");
    // Six decimals are kept, so a bin of 1e-7 is written as zero.
    EXPECT_EQ (tvx::formatNoiseProfileText ({ 0.5f, 1.0e-7f, 2.0f }), "0.500000,0.000000,2.000000");
}

TEST_F (AudioSetupTest, FirstStartOpensTheRealMicrophoneAndTheCableButNoMonitor)
{
    // The cable's recording end goes to the front of the list, so taking simply the first input
    // would pick it and fail the test.
    world.endpoints.insert (world.endpoints.begin(), FakeEndpoint { "CABLE Output (VB-Audio Virtual Cable)", true, 1 });
    start();
    EXPECT_EQ (settings().getValue ("inputDevice"), usbMic);
    EXPECT_EQ (settings().getValue ("cableDevice"), cable);
    EXPECT_TRUE (isRunning (usbMic));
    EXPECT_TRUE (isRunning (cable));
    EXPECT_FALSE (isRunning (phones));
    EXPECT_FALSE (isRunning (speakers));
    EXPECT_FALSE (engine->monitoring.load());
    EXPECT_TRUE (engine->cableRouting.load());
    EXPECT_FLOAT_EQ (engine->monitorVolume.load(), 0.8f);
}

// The cable of an earlier run, missing at the start (the server forgot the pair, the keeper is
// about to make it again): it stays the engine's choice, and the watchdog opens it once it is
// listed. Only another cable that is there takes its place. It used to be dropped at the start,
// so a pair that appeared later was never opened, though the setting still named it.
TEST_F (AudioSetupTest, AStoredCableMissingAtTheStartIsOpenedWhenItAppears)
{
    const juce::String cableA = "CABLE-A Input (VB-Audio Cable A)";
    struct Case
    {
        // Whether a second cable is listed at the restart; it then takes the place of the stored
        // one.
        bool otherCableThere;
        // The cable that the engine and the settings must both name after the restart.
        juce::String chosen;
    };
    for (const auto& c : { Case { false, cable }, Case { true, cableA } })
    {
        SCOPED_TRACE (c.chosen);
        // The world outlives a round of the loop, so the list is rebuilt before the first cable is
        // taken out again.
        world.endpoints = endpoints();
        world.setPresent (cable, false, false);
        if (c.otherCableThere)
            world.endpoints.push_back ({ cableA, false, 2 });
        start();
        // The first start could not find this cable, so its name is written by hand to stand for
        // the choice of an earlier run.
        settings().setValue ("cableDevice", cable);
        tvx::test::LogCapture log;
        // JUCE keeps only a pointer to the logger. It is set just around the restart, so that only
        // those lines are collected, and cleared before log goes out of scope.
        juce::Logger::setCurrentLogger (&log);
        restartProgram();
        juce::Logger::setCurrentLogger (nullptr);
        EXPECT_EQ (engine->wantedCableName, c.chosen);
        EXPECT_EQ (settings().getValue ("cableDevice"), c.chosen);
        EXPECT_FALSE (isRunning (cable));
        // Nothing is tried on a cable that is not listed: no failed open, no fallback line.
        EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");

        world.setPresent (cable, false, true);
        world.notifyListChanged();
        // A few status passes give the watchdog its chance to act. It must open the stored cable
        // if that is still the choice, and leave it closed if the other cable has replaced it.
        for (int tick = 0; tick < 3; ++tick)
            refreshEngineStatus();
        EXPECT_EQ (isRunning (cable), ! c.otherCableThere);
        EXPECT_EQ (isRunning (cableA), c.otherCableThere);
        refreshEngineStatus();
        EXPECT_TRUE (engine->getStatus().cableOpen);
        // The state works on the engine, so it goes first. Both must be gone before the next round
        // calls start().
        state.reset();
        engine.reset();
    }
}

TEST_F (AudioSetupTest, RestoreTakesTheSavedChoicesAndNeverMonitoring)
{
    start();
    state->setMonitorDevice (speakers);
    state->setMonitoring (true);
    state->setMonitorVolume (0.25f);
    state->setMonitorProcessed (false);
    state->setCableRouting (false);
    state->setInputDevice (headset);
    state->setSampleRateAndBufferSize (44100.0, 512);
    restartProgram();

    EXPECT_TRUE (isRunning (headset));
    EXPECT_FALSE (isRunning (usbMic));
    // The saved monitor device is opened even though monitoring starts switched off: the open
    // device and the flag are separate things.
    EXPECT_TRUE (isRunning (speakers));
    EXPECT_FALSE (engine->monitoring.load()) << "monitoring is off after every start";
    EXPECT_FLOAT_EQ (engine->monitorVolume.load(), 0.25f);
    EXPECT_FALSE (engine->monitorProcessed.load());
    EXPECT_FALSE (engine->cableRouting.load());
    EXPECT_EQ (settings().getValue ("sampleRate"), "44100.0");
    EXPECT_EQ (settings().getIntValue ("bufferSize"), 512);

    // A saved monitor that is gone is not replaced by another one.
    world.setPresent (speakers, false, false);
    restartProgram();
    EXPECT_FALSE (isRunning (phones));
}

TEST_F (AudioSetupTest, MicrophonesKeepTheirOwnProfilesAcrossSwitches)
{
    start();
    tvx::CalibrationReport report;
    report.analysed = true;
    report.proposed = tvx::builtinPresets()[8].params;
    report.proposed.input.gainDb = 14.0f;
    // The calibrated floor is kept as it will be after the recommended gain: -72 dB + 14 dB = -58
    // dB, the value expected further down.
    report.noiseFloorDb = -72.0f;
    report.recommendedGainDb = 14.0f;
    // These bins survive six decimals: 1e-5 is written as 0.000010, so the profile can be compared
    // exactly after the switch back.
    report.noiseProfile = { 1e-5f, 2e-5f, 3e-5f };
    state->applyCalibration (report);
    // An edit after the calibration makes the parameters differ from their preset, so the switch
    // back must also restore the modified flag.
    state->updateParams ([] (ChainParams& p)
                         { p.comp.ratio = 4.25f; });
    const auto micA = state->getParams();

    // B has no profile: A's preset and parameters with 0 dB input gain, nothing calibrated,
    // and the controls hear of the gain change.
    CountingListener listener;
    state->addListener (&listener);
    state->setInputDevice (headset);
    state->removeListener (&listener);
    EXPECT_EQ (listener.params, 1);
    EXPECT_GE (listener.devices, 1);
    EXPECT_EQ (state->getPresetName(), "Kalibriert");
    EXPECT_EQ (state->getParams().input.gainDb, 0.0f);
    auto expectedB = micA;
    expectedB.input.gainDb = 0.0f;
    EXPECT_TRUE (sameParams (state->getParams(), expectedB));
    EXPECT_EQ (state->getCalibratedNoiseFloorDb(), 0.0f);
    EXPECT_TRUE (state->getNoiseProfile().empty());
    EXPECT_TRUE (isRunning (headset));

    // B gets a preset of its own, so returning to A and then to B shows that each switch saves the
    // microphone being left.
    state->applyPreset (state->getPresets()[1]);
    const auto micB = state->getParams();

    state->setInputDevice (usbMic);
    EXPECT_TRUE (sameParams (state->getParams(), micA));
    EXPECT_TRUE (state->isModified());
    EXPECT_EQ (state->getPresetName(), "Kalibriert");
    EXPECT_EQ (state->getCalibratedNoiseFloorDb(), -58.0f);
    EXPECT_EQ (engineNoiseProfile(), (std::vector<float> { 1e-5f, 2e-5f, 3e-5f }));

    state->setInputDevice (headset);
    EXPECT_TRUE (sameParams (state->getParams(), micB));
    EXPECT_EQ (state->getPresetName(), "Deep Broadcast");
}

TEST_F (AudioSetupTest, SelectingTheOpenMicrophoneChangesNothingButALostOneIsReopened)
{
    start();
    // The open microphone counts as open only once the status says so, and the case below depends
    // on that.
    refreshEngineStatus();
    ASSERT_TRUE (engine->getStatus().inputOpen);
    CountingListener listener;
    state->addListener (&listener);
    const int opens = world.opens;
    state->setInputDevice (usbMic);
    EXPECT_EQ (world.opens, opens);
    EXPECT_FALSE (settings().containsKey (tvx::profileKeyFor (usbMic))) << "no profile written";
    EXPECT_EQ (listener.devices, 0);

    // The status pass between removal and return lets the engine notice the loss. Choosing the
    // same name is then a real switch, which opens the device and writes the profile.
    world.setPresent (usbMic, true, false);
    refreshEngineStatus();
    world.setPresent (usbMic, true, true);
    state->setInputDevice (usbMic);
    EXPECT_TRUE (settings().containsKey (tvx::profileKeyFor (usbMic)));
    EXPECT_TRUE (isRunning (usbMic));
    state->removeListener (&listener);
}

TEST_F (AudioSetupTest, DamagedNoiseProfilesAreRejectedAndAnEmptyOneKeepsTheEngines)
{
    start();
    state->setInputDevice (headset);
    // The empty field between two commas is skipped, not read as zero, so three bins remain.
    storeProfile (usbMic, "0.1,0.2,,0.3");
    state->setInputDevice (usbMic);
    EXPECT_EQ (state->getNoiseProfile(), (std::vector<float> { 0.1f, 0.2f, 0.3f }));
    EXPECT_EQ (engineNoiseProfile().size(), 3u);

    // An empty profile loads the parameters and leaves the engine's profile alone.
    storeProfile (headset, "");
    state->setInputDevice (headset);
    EXPECT_EQ (state->getPresetName(), "Crystal Clear");
    EXPECT_EQ (engineNoiseProfile().size(), 3u);

    // One value more than the 1025 a profile may hold.
    const juce::String tooMany = []
    {
        juce::StringArray bins;
        for (int i = 0; i < 1026; ++i)
            bins.add ("0.1");
        return bins.joinIntoString (",");
    }();
    state->setInputDevice (usbMic);
    // Not a number, infinite, negative, too large for a float (1e39, where the limit is about
    // 3.4e38), too large even for a double, and too many values. One bad value rejects the whole
    // profile.
    for (const auto& damaged : { juce::String ("0.1,nan,0.3"), juce::String ("inf"), juce::String ("0.1,-0.5"), juce::String ("1e39"),
                                 juce::String ("1e999"), tooMany })
    {
        // Cut short because the longest text runs to over 4000 characters.
        SCOPED_TRACE (damaged.substring (0, 30));
        // Each round first gives the engine three good bins through the other microphone.
        // Otherwise the empty profile at the end could be left over from the round before.
        storeProfile (headset, "0.1,0.2,0.3");
        state->setInputDevice (headset);
        ASSERT_EQ (engineNoiseProfile().size(), 3u);
        storeProfile (usbMic, damaged);
        state->setInputDevice (usbMic);
        EXPECT_EQ (state->getPresetName(), "Crystal Clear") << "the parameters still load";
        EXPECT_TRUE (state->getNoiseProfile().empty());
        EXPECT_TRUE (engineNoiseProfile().empty()) << "the engine must drop the previous microphone's profile";
    }

    // Exactly 1025 values is a real profile.
    EXPECT_EQ (tvx::parseNoiseProfileText (tooMany.fromFirstOccurrenceOf (",", false, false))->size(), 1025u);
}

TEST_F (AudioSetupTest, MonitorChoiceAvoidsTheCableAndPrefersHeadphones)
{
    struct Case
    {
        const char* what;
        juce::StringArray outputs;
        // Written to the settings before the choice is made; empty means no earlier choice.
        juce::String saved;
        juce::String expected; ///< empty: nothing chosen
    };
    // A saved device that is present wins, then headphones or a headset, then another output.
    // Cables are ruled out before that, so one with "Headphones" in its name still loses to the
    // speakers.
    const std::vector<Case> cases {
        { "headphones first", { cable, speakers, phones }, {}, phones },
        { "without headphones the speakers", { cable, speakers }, {}, speakers },
        { "a headset by name", { cable, speakers, "Arctis Headset" }, {}, "Arctis Headset" },
        { "a saved choice wins", { cable, speakers, phones }, speakers, speakers },
        { "a saved choice that is gone", { cable, phones }, speakers, phones },
        { "only cables", { cable, "CABLE-A Input (VB-Audio Cable A)" }, {}, {} },
        { "cable named like headphones", { "VB-Audio Virtual Cable Headphones", speakers }, {}, speakers },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // GoogleTest prepares the fixture once per test, so each case renews it by hand to start
        // without the settings and devices of the last one.
        TearDown();
        SetUp();
        world.endpoints = { { usbMic, true, 1 } };
        for (const auto& name : c.outputs)
            world.endpoints.push_back ({ name, false, 2 });
        start();
        if (c.saved.isNotEmpty())
            settings().setValue ("monitorDevice", c.saved);
        EXPECT_EQ (state->chooseMonitorDevice(), c.expected.isNotEmpty());
        if (c.expected.isNotEmpty())
        {
            EXPECT_EQ (settings().getValue ("monitorDevice"), c.expected);
            EXPECT_TRUE (isRunning (c.expected));
        }
        // A cable may play only as the engine's cable device. Any other cable that is playing
        // would have been opened as the monitor.
        for (const auto& name : c.outputs)
            if (tvx::isCableName (name))
                EXPECT_FALSE (world.device (name) != nullptr && world.device (name)->isPlaying() && name != settings().getValue ("cableDevice"));
    }
}

TEST_F (AudioSetupTest, TheCableAsMonitorTurnsMonitoringOffAndRefusesIt)
{
    start();
    state->setMonitorDevice (phones);
    state->setMonitoring (true);
    EXPECT_TRUE (engine->monitoring.load());

    CountingListener listener;
    state->addListener (&listener);
    state->setMonitorDevice (cable);
    EXPECT_FALSE (engine->monitoring.load());
    // Choosing the cable may already have notified the listener, so the count restarts and covers
    // the refused switch alone.
    listener.devices = 0;
    state->setMonitoring (true);
    EXPECT_FALSE (engine->monitoring.load());
    EXPECT_EQ (listener.devices, 1) << "a refused switch still tells the pages";
    state->removeListener (&listener);
}

TEST_F (AudioSetupTest, ReconnectingWithoutACableSaysSo)
{
    world.endpoints = { { usbMic, true, 1 }, { speakers, false, 2 } };
    start();
    const auto message = state->reconnectCable();
    EXPECT_TRUE (message.startsWith ("Kein")) << message;
    tvx::setUiLanguage ("en");
    EXPECT_TRUE (tvx::translateUi (message).startsWith ("No ")) << "the message has its English form";
    // The language is global to the program, so it goes back to German before other tests compare
    // messages.
    tvx::setUiLanguage ("de");
    EXPECT_EQ (settings().getValue ("cableDevice"), "");

    world.endpoints.push_back ({ cable, false, 2 });
    // Routing is switched off first, so the last check shows that reconnecting turns it on again
    // as well as opening the device.
    state->setCableRouting (false);
    EXPECT_EQ (state->reconnectCable(), "");
    EXPECT_TRUE (isRunning (cable));
    EXPECT_TRUE (engine->cableRouting.load());
}

TEST_F (AudioSetupTest, DefaultMicrophoneIsRememberedOnlyWhenItCouldBeRead)
{
    start();
    // These locals play the server. The lambdas hold them by reference, in this order: read the
    // id, read the name, set by id, set by name fragments.
    std::string defaultId = "alsa_input.usb-mic", defaultName = "USB Mikrofon";
    std::vector<std::string> lastFragments;
    std::string restoreError;
    state->setDefaultMicAccess ({ [&] (tvx::ServerCallCancel*)
                                  { return defaultId; },
                                  [&] (tvx::ServerCallCancel*)
                                  { return defaultName; },
                                  [&] (const std::string& id, tvx::ServerCallCancel*)
                                  {
                                      // A failed restore leaves the default as it was, like a
                                      // server that refused the call.
                                      if (restoreError.empty())
                                          defaultId = id;
                                      return restoreError;
                                  },
                                  [&] (const std::vector<std::string>& fragments, tvx::ServerCallCancel*)
                                  {
                                      lastFragments = fragments;
                                      // From here the cable is the default itself. A second call
                                      // in a row therefore reads cable_out, which must not replace
                                      // the remembered microphone.
                                      defaultId = "cable_out";
                                      defaultName = "CABLE Output";
                                      return std::string();
                                  } });
    // The server halves run on a thread of their own, as the page runs them; the settings
    // halves on this (the message) thread.
    const auto setCableAsDefaultMic = [this]
    {
        // The capture copies the access on this thread before the other one starts, so the server
        // half does not touch the state.
        auto server = std::async (std::launch::async, [access = state->getDefaultMicAccess()]
                                  { return tvx::AppState::setCableAsDefaultMicOnServer (access, nullptr); });
        return state->cableSetAsDefaultMic (server.get());
    };
    const auto restorePreviousDefaultMic = [this]
    {
        auto server = std::async (std::launch::async, [access = state->getDefaultMicAccess(), id = state->getPreviousDefaultMicId()]
                                  { return tvx::AppState::restoreDefaultMicOnServer (access, id, nullptr); });
        const auto error = server.get();
        // Told of failure as well as success: the remembered id is dropped only when the error is
        // empty.
        state->previousDefaultMicRestored (error);
        return error;
    };

    EXPECT_EQ (restorePreviousDefaultMic(), juce::String::fromUTF8 ("Es wurde kein früheres Standardmikrofon gespeichert."));
    EXPECT_EQ (setCableAsDefaultMic(), "");
    EXPECT_EQ (lastFragments, (std::vector<std::string> { "CABLE Output", "VB-Audio Virtual Cable", "Tessavox Pro Microphone" }));
    EXPECT_EQ (setCableAsDefaultMic(), "") << "twice in a row";
    EXPECT_EQ (settings().getValue ("prevDefaultMicId"), "alsa_input.usb-mic");
    EXPECT_EQ (settings().getValue ("prevDefaultMicName"), "USB Mikrofon");

    // A default whose id cannot be read (the server went away between the two calls) must not
    // wipe out the remembered microphone.
    defaultName = "Anderes Mikrofon";
    defaultId = "";
    setCableAsDefaultMic();
    EXPECT_EQ (settings().getValue ("prevDefaultMicId"), "alsa_input.usb-mic");

    restoreError = "Standardgerät konnte nicht gesetzt werden.";
    EXPECT_EQ (restorePreviousDefaultMic().toStdString(), restoreError);
    EXPECT_TRUE (settings().containsKey ("prevDefaultMicId")) << "kept for a retry";
    restoreError.clear();
    EXPECT_EQ (restorePreviousDefaultMic(), "");
    EXPECT_EQ (defaultId, "alsa_input.usb-mic");
    EXPECT_FALSE (settings().containsKey ("prevDefaultMicId"));
    // A successful restore removes the id alone; the name stays in the settings.
    EXPECT_TRUE (settings().containsKey ("prevDefaultMicName"));
}
} // namespace
