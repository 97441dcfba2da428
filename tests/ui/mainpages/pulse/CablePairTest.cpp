// Creating the cable pair against a running sound server makes the virtual microphone page find
// it. Skips without a server (the no-server message is tested through the page's seam) and
// outside the private server that pulse_cable.sh starts.

#include "tests/ui/mainpages/MainPagesFixture.h"

#include "app/platform/Endpoints.h"
#include "engine/audio/AudioEngine.h"
#include "engine/audio/PulseAudioDeviceType.h"
#include "tests/support/ChainFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/PathDelay.h"
#include "tests/support/TestBedGuard.h"
#include "ui/VirtualMicPage.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace tvx::ui::test
{
namespace
{

/** The real device types (PulseAudio when a server answers), with the test's own folders. */
class CablePairTest : public MainPagesTest
{
public:
    void SetUp() override
    {
        // The sound server is found through XDG_RUNTIME_DIR or PULSE_SERVER; keep the caller's.
        const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
        if (runtime != nullptr && std::getenv ("PULSE_SERVER") == nullptr)
            setenv ("PULSE_SERVER", (std::string ("unix:") + runtime + "/pulse/native").c_str(), 0);
        MainPagesTest::SetUp();
    }

    void TearDown() override
    {
        // The state's cable keeper ends before the bed is put back: else it makes the pair the
        // test created again right after, and every later test finds a cable it did not expect.
        page.reset();
        state.reset();
        bed.reset();
        MainPagesTest::TearDown();
    }

    /** The real engine and state on the private test server, which is put back (no cable)
        when the test ends, whatever happens in it. False, with skipReason, elsewhere: loading
        modules changes a server for its whole session. */
    bool startOnThePrivateServer()
    {
        if (std::getenv ("TVX_PRIVATE_PULSE") == nullptr)
        {
            skipReason = "runs only on the private server of pulse_cable.sh (TVX_PRIVATE_PULSE)";
            return false;
        }
        bed = std::make_unique<tvx::test::TestBedGuard>();
        state.reset();
        engine = std::make_unique<AudioEngine>();
        if (! engine->getDeviceTypeNames().contains (AudioEngine::preferredTypeName))
        {
            skipReason = "no sound server answers";
            return false;
        }
        state = std::make_unique<AppState> (*engine);
        engine->setDeviceType (AudioEngine::preferredTypeName);
        return true;
    }

    /** As startOnThePrivateServer, then the program's start without the pair: "CABLE Input"
        stored from an earlier run, the test microphone, the audio setup restored. */
    bool startWithTheCableStored()
    {
        if (! startOnThePrivateServer())
            return false;
        EXPECT_FALSE (cableSinkExists());
        settings().setValue ("cableDevice", "CABLE Input");
        settings().setValue ("inputDevice", "Test Microphone");
        state->restoreAudioSetup();
        EXPECT_EQ (engine->wantedCableName, "CABLE Input");
        return true;
    }

    std::unique_ptr<tvx::test::TestBedGuard> bed;
    std::string skipReason;
};

TEST_F (CablePairTest, CreatedPairIsFoundByThePage)
{
    if (! startOnThePrivateServer())
        GTEST_SKIP() << skipReason;

    auto& v = make<VirtualMicPage>();
    juce::StringArray errors, notices;
    v.showError = [&errors] (const juce::String&, const juce::String& message)
    { errors.add (message); };
    v.showNotice = [&notices] (const juce::String&, const juce::String& message)
    { notices.add (message); };
    v.createCable();
    ASSERT_TRUE (waitForCableWork (v));
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    EXPECT_TRUE (notices.isEmpty()) << notices.joinIntoString ("\n");
    EXPECT_TRUE (cableSinkExists());
    // The device lists follow the server's events on libpulse's thread, never fetched on the
    // message thread: the page lists the pair once the engine's device-change notice for the
    // new sink has refilled its list (a few milliseconds after the load).
    auto listed = [&v]
    {
        for (int i = 0; i < v.cableCombo.getNumItems(); ++i)
            if (v.cableCombo.getItemText (i).contains ("CABLE Input"))
                return true;
        return false;
    };
    EXPECT_TRUE (tvx::test::pumpUntil (listed, 5000));

    v.engineStatus = [this]
    { return engine->getStatus(); };
    v.tick();
    EXPECT_EQ (v.installedTile.value, "Ja");

    // Once more: the pair exists already, which is no error, and the click says so (it used
    // to change nothing to be seen).
    const auto modules = bed->server().modules().size();
    v.createCable();
    ASSERT_TRUE (waitForCableWork (v));
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    EXPECT_EQ (notices, juce::StringArray (utf8 (cablePairPresentMessage)));
    EXPECT_EQ (bed->server().modules().size(), modules);
}

// The issue a user met: started while the cable is missing, with "CABLE Input" stored from an
// earlier run, "Virtuelles Kabel anlegen" made the pair, the list showed it as chosen, and no
// stream ever played into it. Now the engine opens the stored cable once the server lists it,
// and a tone played into the test microphone comes out of "CABLE Output" at the chain's gain
// (x 0.5): one number that is 0 when nothing plays into the cable.
TEST_F (CablePairTest, StoredCableCreatedAfterTheStartCarriesTheVoice)
{
    if (! startWithTheCableStored())
        GTEST_SKIP() << skipReason;
    engine->liveParams.publish (tvx::test::plainGain (-6.0206f)); // the voice at half its level, nothing else

    auto& v = make<VirtualMicPage>();
    v.engineStatus = [this]
    { return engine->getStatus(); };
    juce::StringArray messages;
    v.showError = v.showNotice = [&messages] (const juce::String&, const juce::String& message)
    { messages.add (message); };
    EXPECT_EQ (v.cableCombo.getNumItems(), 0);

    v.createCable();
    ASSERT_TRUE (waitForCableWork (v));
    EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString ("\n");
    // The watchdog looks every third second while the chosen cable is missing.
    const auto created = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (tvx::test::pumpUntil ([this]
                                       {
                                           const auto s = engine->getStatus();
                                           return s.inputOpen && s.cableOpen; },
                                       10000));
    std::cout << "the cable ran " << juce::Time::getMillisecondCounter() - created << " ms after the pair was made" << std::endl;
    EXPECT_EQ (v.cableCombo.getText(), "CABLE Input");
    v.tick();
    EXPECT_EQ (v.outputTile.value, "Aktiv");

    // A 440 Hz tone into the test microphone, "CABLE Output" recorded beside it.
    auto type = tvx::PulseAudioDeviceType::create();
    ASSERT_NE (type, nullptr);
    type->scanForDevices();
    std::vector<float> tone (48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) i / 48000.0);
    std::unique_ptr<juce::AudioIODevice> player (type->createDevice ("Mic Feed", {})), recorder (type->createDevice ({}, "CABLE Output"));
    ASSERT_NE (player, nullptr);
    ASSERT_NE (recorder, nullptr);
    juce::BigInteger one;
    one.setBit (0);
    ASSERT_EQ (player->open ({}, one, 48000.0, 480), "");
    ASSERT_EQ (recorder->open (one, {}, 48000.0, 480), "");
    tvx::test::StampedBlocks played (*player, false, tone), recorded (*recorder, true);
    recorder->start (&recorded);
    player->start (&played);
    tvx::test::pumpFor (4000); // the test bed's null sinks wake up to a new stream only after up to 2 s
    recorder->stop(); // first: the recording ends while the tone still plays
    player->stop();

    // The level of the last second recorded against the tone's (0.25 / sqrt 2).
    std::lock_guard<std::mutex> lock (recorded.lock);
    ASSERT_GE (recorded.samples.size(), (size_t) 48000);
    double sum = 0.0;
    for (auto it = recorded.samples.end() - 48000; it != recorded.samples.end(); ++it)
        sum += (double) *it * *it;
    const double level = std::sqrt (sum / 48000.0) / (0.25 / std::sqrt (2.0));
    std::cout << "voice at \"CABLE Output\": " << level << " of the tone played (0.5 expected)" << std::endl;
    EXPECT_NEAR (level, 0.5, 0.05) << "the voice at \"CABLE Output\" against the tone played";
}

// The start after a login: the server forgot the pair the program keeps, and the keeper makes it
// again a moment after the start (here: after the audio setup, always). The cable stored from
// the last run is opened once the server lists it; it was dropped at the start before.
TEST_F (CablePairTest, PairTheKeeperMakesAfterTheStartIsOpened)
{
    if (! startWithTheCableStored())
        GTEST_SKIP() << skipReason;
    state->keepCablePair(); // the keeper starts here
    EXPECT_TRUE (tvx::test::pumpUntil ([this]
                                       { return engine->getStatus().cableOpen; },
                                       10000));
    EXPECT_TRUE (cableSinkExists());
    EXPECT_EQ (state->getCableKeeper().recreated.load(), 1);
}

// The user who no longer wants the pair: "Virtuelles Kabel entfernen" leaves a pair made by hand
// as it is, removes the program's own, and the keeper does not make it again.
TEST_F (CablePairTest, RemovedPairStaysAwayAndAHandMadeOneStays)
{
    if (! startOnThePrivateServer())
        GTEST_SKIP() << skipReason;
    auto& server = bed->server();
    auto& v = make<VirtualMicPage>();
    juce::StringArray errors;
    v.showError = [&errors] (const juce::String&, const juce::String& message)
    { errors.add (message); };

    // A pair made by hand (without the program's property).
    ASSERT_NE (server.load ("module-null-sink", "sink_name=cable_in sink_properties='device.description=\"CABLE Input\"'"), PA_INVALID_INDEX);
    ASSERT_NE (server.load ("module-remap-source", "master=cable_in.monitor source_name=cable_out source_properties='device.description=\"CABLE Output\"'"), PA_INVALID_INDEX);
    // PipeWire lists a module's devices a moment after the load.
    auto settled = [&server] (const std::vector<bool>& expected)
    {
        for (int i = 0; i < 300 && server.sourcesNamed ("cable_out") != expected; ++i)
            juce::Thread::sleep (20);
        return server.sourcesNamed ("cable_out");
    };
    ASSERT_EQ (settled ({ false }), std::vector<bool> { false });
    const auto modules = server.modules().size();
    v.removeCableButton.onClick();
    ASSERT_TRUE (waitForCableWork (v));
    EXPECT_EQ (errors, juce::StringArray (utf8 (cablePairNotOursMessage)));
    EXPECT_EQ (server.modules().size(), modules);
    EXPECT_TRUE (cableSinkExists());
    EXPECT_EQ (server.sourcesNamed ("cable_out"), std::vector<bool> { false });

    // The program's own pair, kept as the button leaves it.
    server.unload (server.ownerOfSource ("cable_out"));
    server.unload (server.ownerOfSink ("cable_in"));
    ASSERT_FALSE (cableSinkExists());
    errors.clear();
    v.createCable();
    ASSERT_TRUE (waitForCableWork (v));
    ASSERT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    ASSERT_TRUE (state->getCableKeeper().isWanted());
    ASSERT_TRUE (cableSinkExists());

    errors.clear();
    v.removeCableButton.onClick();
    ASSERT_TRUE (waitForCableWork (v));
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    EXPECT_FALSE (cableSinkExists());
    EXPECT_FALSE (state->isCablePairKept());

    // Device changes (the removal is one) and time: no check runs, nothing comes back.
    const int checks = state->getCableKeeper().checks.load();
    for (int i = 0; i < 10; ++i)
    {
        state->getCableKeeper().checkSoon();
        juce::Thread::sleep (50);
    }
    EXPECT_EQ (state->getCableKeeper().checks.load(), checks);
    EXPECT_FALSE (cableSinkExists());
    EXPECT_TRUE (settled ({}).empty());

    // The next start does not keep it either.
    page.reset();
    state.reset();
    state = std::make_unique<AppState> (*engine);
    EXPECT_FALSE (state->getCableKeeper().isWanted());
}

} // namespace
} // namespace tvx::ui::test
