// A sound server that stops answering after the program has started (a pulseaudio or a
// pipewire-pulse stopped with SIGSTOP: its socket still takes connections and requests, and
// nothing comes back). Runs against the test bed that tests/engine/audio/pulse_e2e.sh starts,
// whose server the test stops and lets go on again; skipped everywhere else.
//
// Before, every wait on the server was unbounded and ran on the message thread: a device scan
// or a device open against a stopped server never returned, and the window froze for good.

#include "engine/audio/AudioEngine.h"
#include "engine/audio/PulseAudioDeviceType.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/ReturnsWithin.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace
{
using tvx::PulseAudioDeviceType;
using tvx::test::millisecondsTaken;
using tvx::test::pulseTestBedRunning;
using tvx::test::pumpUntil;

// Each step of talking to the server gives up after 2 s (serverAnswerMs in the device type);
// the slack is for a slow machine and does not come near "for ever".
constexpr int serverAnswerMs = 2000, slackMs = 1500;
// Far beyond every bound: the watchdog's limit for a call that hangs.
constexpr int giveUpMs = 30000;

/** The test bed's server, stopped for the scope's lifetime (and let go on whatever happens). */
class StoppedServer
{
public:
    explicit StoppedServer (pid_t serverPid)
        : pid (serverPid)
    {
        stopped = ::kill (pid, SIGSTOP) == 0;
    }
    ~StoppedServer() { resume(); }
    void resume()
    {
        if (stopped.exchange (false))
            ::kill (pid, SIGCONT);
    }
    std::function<void()> resumer()
    {
        return [this]
        { resume(); };
    }

    const pid_t pid;
    std::atomic<bool> stopped { false };
};

struct Counter : juce::AudioIODeviceCallback
{
    std::atomic<int> calls { 0 };
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* out, int numOut, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        ++calls;
        for (int ch = 0; ch < numOut; ++ch)
            std::fill (out[ch], out[ch] + n, 0.0f);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

class PulseStoppedServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! pulseTestBedRunning())
            GTEST_SKIP() << "needs the PulseAudio test bed (pulse_e2e.sh)";
        const char* pid = std::getenv ("TVX_PULSE_SERVER_PID");
        ASSERT_NE (pid, nullptr) << "the test bed names its server's process";
        serverPid = (pid_t) std::atoi (pid);
        ASSERT_GT (serverPid, 0);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    pid_t serverPid = 0;
};

TEST_F (PulseStoppedServer, ScanAndOpenReturnWithinTheBoundAndWorkAgainOnceItAnswers)
{
    auto type = PulseAudioDeviceType::create();
    ASSERT_NE (type, nullptr);
    type->scanForDevices();
    ASSERT_TRUE (type->getDeviceNames (true).contains ("Test Microphone"));

    juce::BigInteger two;
    two.setRange (0, 2, true);
    std::unique_ptr<juce::AudioIODevice> mic (type->createDevice ({}, "Test Microphone"));
    juce::String micError;
    const auto answeredOpen = millisecondsTaken ([&]
                                                 { micError = mic->open (two, {}, 48000.0, 480); },
                                                 giveUpMs, "open");
    ASSERT_EQ (micError, "");
    std::cout << "open against the answering server: " << answeredOpen << " ms" << std::endl;
    Counter micBlocks;
    mic->start (&micBlocks);
    ASSERT_TRUE (pumpUntil ([&]
                            { return micBlocks.calls > 10; },
                            5000));

    {
        StoppedServer stopped (serverPid);
        ASSERT_TRUE (stopped.stopped);

        // The lists are copied, not fetched: the last ones stay.
        const auto scan = millisecondsTaken ([&]
                                             { type->scanForDevices(); },
                                             giveUpMs, "scanForDevices", stopped.resumer());
        EXPECT_LT (scan, serverAnswerMs);
        EXPECT_TRUE (type->getDeviceNames (true).contains ("Test Microphone"));
        EXPECT_TRUE (type->getDeviceNames (false).contains ("Speakers"));

        // A new device: its connection is taken (the socket still listens) and never answered.
        std::unique_ptr<juce::AudioIODevice> speakers (type->createDevice ("Speakers", {}));
        ASSERT_NE (speakers, nullptr);
        juce::String error;
        const auto open = millisecondsTaken ([&]
                                             { error = speakers->open ({}, two, 48000.0, 480); },
                                             giveUpMs, "open", stopped.resumer());
        EXPECT_LT (open, serverAnswerMs + slackMs);
        EXPECT_TRUE (error.contains ("antwortet nicht")) << error;
        EXPECT_FALSE (speakers->isOpen());

        // Known silent now: the next open fails without waiting again, until the server answers
        // the type's own question.
        const auto again = millisecondsTaken ([&]
                                              { error = speakers->open ({}, two, 48000.0, 480); },
                                              giveUpMs, "open", stopped.resumer());
        EXPECT_LT (again, serverAnswerMs / 4);
        EXPECT_TRUE (error.contains ("antwortet nicht")) << error;

        // The running microphone stops and closes without waiting for the server.
        const auto close = millisecondsTaken ([&]
                                              { mic->close(); },
                                              giveUpMs, "close", stopped.resumer());
        EXPECT_LT (close, serverAnswerMs);
        std::cout << "against the stopped server: scan " << scan << " ms, open " << open << " ms (" << error << "), close "
                  << close << " ms, open again " << again << " ms" << std::endl;
    }

    // Going on again: the same type lists and opens as before, once the server has caught up
    // with what waited for it (its answer to the type's question among them).
    type->scanForDevices();
    EXPECT_TRUE (type->getDeviceNames (false).contains ("Speakers"));
    std::unique_ptr<juce::AudioIODevice> speakers (type->createDevice ("Speakers", {}));
    ASSERT_NE (speakers, nullptr);
    ASSERT_TRUE (pumpUntil ([&]
                            { return speakers->open ({}, two, 48000.0, 480).isEmpty(); },
                            5000))
        << speakers->getLastError();
    Counter speakerBlocks;
    speakers->start (&speakerBlocks);
    EXPECT_TRUE (pumpUntil ([&]
                            { return speakerBlocks.calls > 10; },
                            5000));
    speakers->close();
}

TEST_F (PulseStoppedServer, EngineListsAndOpensWithinTheBoundAndRecovers)
{
    tvx::AudioEngine engine;
    tvx::test::EngineProbe probe (engine);
    probe.stopWatchdog(); // its reopening is not what is timed here
    ASSERT_EQ (engine.deviceTypeName, PulseAudioDeviceType::name);
    ASSERT_EQ (engine.openInputDevice ("Test Microphone"), "");
    ASSERT_EQ (engine.openCableDevice ("CABLE Input"), "");
    const auto before = probe.callbackCount();
    ASSERT_TRUE (pumpUntil ([&]
                            { return probe.callbackCount() > before + 10; },
                            5000));

    {
        StoppedServer stopped (serverPid);
        ASSERT_TRUE (stopped.stopped);

        juce::StringArray inputs, cables;
        const auto scan = millisecondsTaken ([&]
                                             {
                                                 inputs = engine.getInputDeviceNames();
                                                 cables = engine.getCableOutputNames(); },
                                             giveUpMs, "the engine's device lists", stopped.resumer());
        EXPECT_LT (scan, serverAnswerMs);
        EXPECT_TRUE (inputs.contains ("Test Microphone")) << inputs.joinIntoString (", ");
        EXPECT_TRUE (cables.contains ("CABLE Input")) << cables.joinIntoString (", ");

        // JUCE's manager tries twice (the asked setup, then the device's own), then the engine
        // tries ALSA, which has no devices here and goes back to PulseAudio for two more: one
        // bounded wait, the others fail at once.
        juce::String error;
        const auto open = millisecondsTaken ([&]
                                             { error = engine.openCableDevice ("CABLE Input"); },
                                             giveUpMs, "the engine's cable open", stopped.resumer());
        EXPECT_LT (open, serverAnswerMs + slackMs);
        EXPECT_TRUE (error.isNotEmpty());
        std::cout << "the engine against the stopped server: lists " << scan << " ms, cable open " << open << " ms (" << error
                  << ")" << std::endl;
    }

    EXPECT_TRUE (pumpUntil ([&]
                            { return engine.openCableDevice ("CABLE Input").isEmpty(); },
                            5000));
    EXPECT_TRUE (engine.getCableOutputNames().contains ("CABLE Input"));
    probe.tick();
    EXPECT_TRUE (engine.getStatus().cableOpen);
}
} // namespace
