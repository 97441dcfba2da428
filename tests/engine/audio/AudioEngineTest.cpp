#include "engine/audio/AudioEngine.h"
#include "engine/audio/PulseAudioDeviceType.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ChainFixtures.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/ReturnsWithin.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Signals.h"
#include "tests/support/SilentServer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <numeric>

namespace
{
using tvx::AudioEngine;
using tvx::ChainParams;
using tvx::EngineStatus;
using tvx::test::FakeDevice;
using tvx::test::FakeDeviceType;
using tvx::test::FakeEndpoint;
using tvx::test::FakeWorld;
using tvx::test::LogCapture;
using tvx::test::plainGain;

using tvx::test::twoPi;

double rms (const float* x, size_t n)
{
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / (double) std::max<size_t> (n, 1));
}

std::vector<FakeEndpoint> standardEndpoints()
{
    FakeEndpoint mic { "USB Mic", true, 1 };
    mic.inputLatency = 96;
    FakeEndpoint stereo { "Stereo Mic", true, 2 };
    FakeEndpoint cable { "CABLE Input (Virtual Cable)", false, 2 };
    cable.outputLatency = 200;
    FakeEndpoint phones { "Headphones", false, 2 };
    phones.outputLatency = 100;
    return { mic, stereo, cable, phones };
}

class AudioEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::Logger::setCurrentLogger (&log);
        pulse.endpoints = standardEndpoints();
        alsa.endpoints = standardEndpoints();
    }

    void TearDown() override
    {
        engine.reset();
        juce::Logger::setCurrentLogger (nullptr);
    }

    void makeEngine (bool withPulse = true, bool withAlsa = true)
    {
        engine = std::make_unique<AudioEngine> ([this, withPulse, withAlsa]
                                                {
                                                    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
                                                    if (withPulse)
                                                        types.push_back (std::make_unique<FakeDeviceType> ("PulseAudio", pulse));
                                                    if (withAlsa)
                                                        types.push_back (std::make_unique<FakeDeviceType> ("ALSA", alsa));
                                                    return types; });
        probe().stopWatchdog(); // the tests run the watchdog's ticks themselves
        probe().setRequestedBufferSize (480);
    }

    tvx::test::EngineProbe probe() const { return tvx::test::EngineProbe (*engine); }

    FakeDevice* device (const juce::String& name) { return pulse.device (name) != nullptr ? pulse.device (name) : alsa.device (name); }

    /** One input block of a constant per channel. */
    void feed (const juce::String& mic, std::vector<float> levels, int n = 480)
    {
        std::vector<std::vector<float>> buffers;
        std::vector<const float*> channels;
        for (auto v : levels)
            buffers.emplace_back ((size_t) n, v);
        for (auto& b : buffers)
            channels.push_back (b.data());
        device (mic)->runInput (channels, n);
    }

    /** Gain from the microphone to the cable over `blocks` blocks of a 0.4 sine, measured on
        the second half (after the FIFO has settled). */
    double cableGain (int blocks = 100)
    {
        std::vector<float> in (480), out;
        for (int b = 0; b < blocks; ++b)
        {
            for (auto& v : in)
                v = (float) (0.4 * std::sin (twoPi * 220.0 * (double) sineIndex++ / 48000.0));
            device ("USB Mic")->runInput ({ in.data() }, 480);
            const auto block = device ("CABLE Input (Virtual Cable)")->runOutput (480);
            if (b >= blocks / 2)
                out.insert (out.end(), block.begin(), block.end());
        }
        return out.empty() ? 0.0 : rms (out.data(), out.size()) / (0.4 / std::sqrt (2.0));
    }

    int64_t sineIndex = 0;

    float lastRawSample() const
    {
        const int index = (probe().scopeWriteIndex() - 1) & (AudioEngine::scopeSize - 1);
        return probe().scopeSample (0, index);
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    LogCapture log;
    FakeWorld pulse, alsa;
    std::unique_ptr<AudioEngine> engine;
};

//==============================================================================
TEST (AudioEngineNames, CableAndLoudspeakerNames)
{
    struct Case
    {
        const char* name;
        bool cable, loudspeaker;
    };
    for (const auto& c : { Case { "CABLE Input (VB-Audio Virtual Cable)", true, false },
                           Case { "cable input", true, false },
                           Case { "CABLE-B Input", true, false },
                           Case { "vb-audio virtual cable", true, false },
                           Case { "CABLE Output", false, false },
                           Case { "Speakers", false, true },
                           Case { "Lautsprecher (Realtek)", false, true },
                           Case { "Speaker/Headphone", false, false },
                           Case { "Kopfhörer", false, false } })
    {
        EXPECT_EQ (tvx::isCableName (juce::String::fromUTF8 (c.name)), c.cable) << c.name;
        EXPECT_EQ (tvx::isLoudspeakerName (juce::String::fromUTF8 (c.name)), c.loudspeaker) << c.name;
    }
}

TEST_F (AudioEngineTest, PrefersPulseAudioThenAlsaThenTheFirstType)
{
    makeEngine (true, true);
    EXPECT_EQ (engine->deviceTypeName, "PulseAudio");
    EXPECT_EQ (engine->getDeviceTypeNames(), juce::StringArray ({ "PulseAudio", "ALSA" }));
    makeEngine (false, true);
    EXPECT_EQ (engine->deviceTypeName, "ALSA");
    // Otherwise the first type there is.
    engine = std::make_unique<AudioEngine> ([this]
                                            {
                                                std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
                                                types.push_back (std::make_unique<FakeDeviceType> ("JACK", alsa));
                                                return types; });
    EXPECT_EQ (engine->deviceTypeName, "JACK");
    EXPECT_EQ (engine->openInputDevice ("USB Mic"), "");
}

TEST_F (AudioEngineTest, WithoutASoundServerTheProgramUsesAlsa)
{
    // No server to be found (a desktop's own would otherwise answer, through XDG_RUNTIME_DIR,
    // client.conf or the X11 root window): PULSE_SERVER wins over all of them.
    tvx::test::ScratchFolder folder ("tvx-engine");
    tvx::test::ScopedEnv server ("PULSE_SERVER", ("unix:" + folder.folder.getFullPathName() + "/no-sound-server").toRawUTF8());
    ASSERT_EQ (tvx::PulseAudioDeviceType::create (500), nullptr);
    AudioEngine real;
    EXPECT_EQ (real.deviceTypeName, "ALSA");
    EXPECT_FALSE (real.getDeviceTypeNames().contains ("PulseAudio"));
}

// A server that takes the connection and never says a word (a stopped pulseaudio or
// pipewire-pulse looks the same to a client): the PulseAudio type gives up within its connect
// time-out and the program goes on without it, as without any server. Before, the list
// requests after a connect waited for the answer for ever.
TEST_F (AudioEngineTest, AServerThatNeverAnswersHoldsTheStartForItsTimeOutOnly)
{
    tvx::test::ScratchFolder folder ("tvx-engine");
    tvx::test::SilentServer server (folder.folder.getChildFile ("silent").getFullPathName().toStdString());
    ASSERT_TRUE (server.listening());
    tvx::test::ScopedEnv pulse ("PULSE_SERVER", ("unix:" + server.path).c_str());

    for (int timeoutMs : { 300, 2000 }) // a short one, and the program's own
    {
        std::unique_ptr<tvx::PulseAudioDeviceType> type;
        const auto taken = tvx::test::millisecondsTaken ([&]
                                                         { type = tvx::PulseAudioDeviceType::create (timeoutMs); },
                                                         timeoutMs + 20000, "PulseAudioDeviceType::create");
        EXPECT_EQ (type, nullptr);
        EXPECT_GE (server.accepted.load(), 1);
        // The time-out, and a second's slack for a slow machine: far from for ever.
        EXPECT_LT (taken, timeoutMs + 1000) << timeoutMs;
        std::cout << "create (" << timeoutMs << ") against a silent server: " << taken << " ms" << std::endl;
    }
}

TEST_F (AudioEngineTest, AStartAgainstAServerThatNeverAnswersWaitsOnce)
{
    // The program's own engine, against a socket that takes the connection and never answers:
    // each of its three device managers asked the server and waited out 2 s, 6.2-6.6 s without
    // a window at every start. One wait is enough: the others take its answer. Then the engine
    // runs on ALSA and ends at once.
    tvx::test::ScratchFolder folder ("tvx-engine-start");

    // The same start where no server listens (refused at once, so nothing is remembered):
    // what the start costs on this machine and build without any wait.
    double bareMs = 0.0;
    {
        tvx::test::ScopedEnv nowhere ("PULSE_SERVER", ("unix:" + folder.folder.getChildFile ("nobody").getFullPathName()).toRawUTF8());
        std::unique_ptr<AudioEngine> bare;
        bareMs = tvx::test::millisecondsTaken ([&]
                                               { bare = std::make_unique<AudioEngine>(); },
                                               30000, "AudioEngine() with no server");
        EXPECT_EQ (bare->deviceTypeName, "ALSA");
    }

    tvx::test::SilentServer server (folder.folder.getChildFile ("silent").getFullPathName().toStdString());
    ASSERT_TRUE (server.listening());
    tvx::test::ScopedEnv pulse ("PULSE_SERVER", ("unix:" + server.path).c_str());

    std::unique_ptr<AudioEngine> started;
    const auto startMs = tvx::test::millisecondsTaken ([&]
                                                       { started = std::make_unique<AudioEngine>(); },
                                                       30000, "AudioEngine()");
    EXPECT_GE (server.accepted.load(), 1);
    EXPECT_EQ (started->deviceTypeName, "ALSA");
    const auto openMs = tvx::test::millisecondsTaken ([&]
                                                      { started->openDefaultInputDevice(); },
                                                      30000, "openDefaultInputDevice");
    const auto endMs = tvx::test::millisecondsTaken ([&]
                                                     { started.reset(); },
                                                     30000, "~AudioEngine");
    std::cout << "against a silent server: start " << startMs << " ms (" << bareMs << " ms with no server), microphone " << openMs
              << " ms, end " << endMs << " ms" << std::endl;
    // One time-out of 2 s beyond the bare start (three waits took 6.1-6.6 s), and a second's
    // slack for a slow machine. Against the bare start, not a fixed figure: ThreadSanitizer's
    // slowdown made the rest of the start take 1.8 s.
    EXPECT_LT (startMs - bareMs, 3000);
    EXPECT_LT (openMs + endMs, 1000 + bareMs);
}

TEST_F (AudioEngineTest, OpensEachDirectionOnItsOwnManagerAndNotifies)
{
    makeEngine();
    int notifications = 0;
    engine->onDevicesChanged = [&]
    { ++notifications; };

    EXPECT_EQ (engine->openInputDevice ("USB Mic"), "");
    EXPECT_EQ (engine->openCableDevice ("CABLE Input (Virtual Cable)"), "");
    EXPECT_EQ (engine->openMonitorDevice ("Headphones"), "");
    EXPECT_EQ (notifications, 3);
    EXPECT_EQ (tvx::test::EngineProbe::currentDeviceName (probe().inputManager()), "USB Mic");
    EXPECT_EQ (tvx::test::EngineProbe::currentDeviceName (probe().cableManager()), "CABLE Input (Virtual Cable)");
    EXPECT_EQ (tvx::test::EngineProbe::currentDeviceName (probe().monitorManager()), "Headphones");
    EXPECT_EQ (probe().inputManager().getCurrentAudioDevice()->getActiveOutputChannels().countNumberOfSetBits(), 0);
    EXPECT_EQ (probe().cableManager().getCurrentAudioDevice()->getActiveInputChannels().countNumberOfSetBits(), 0);
    EXPECT_EQ (probe().cableManager().getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 480);
    EXPECT_TRUE (probe().inputRunning());
    EXPECT_TRUE (probe().cableOutputMatches());

    feed ("USB Mic", { 0.25f });
    EXPECT_EQ (probe().callbackCount(), 1);

    // An empty name closes, answers with an empty text and still notifies.
    EXPECT_EQ (engine->openInputDevice ({}), "");
    EXPECT_EQ (probe().inputManager().getCurrentAudioDevice(), nullptr);
    EXPECT_FALSE (probe().inputRunning());
    EXPECT_EQ (notifications, 4);

    EXPECT_NE (engine->openInputDevice ("No Such Mic"), "");
    EXPECT_EQ (engine->getStatus().inputError, probe().lastInputError());
    EXPECT_EQ (engine->wantedInputName, "No Such Mic");

    engine->closeCableDevice();
    EXPECT_EQ (probe().cableManager().getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (engine->wantedCableName, "");
}

TEST_F (AudioEngineTest, FailedOpenInPreferredTypeFallsBackOnceToAlsa)
{
    pulse.find ("USB Mic", true)->failOpen = true;
    makeEngine();

    EXPECT_EQ (engine->openInputDevice ("USB Mic"), "");
    EXPECT_EQ (probe().inputManager().getCurrentAudioDeviceType(), "ALSA");
    EXPECT_EQ (engine->deviceTypeName, "PulseAudio"); // only this open fell back
    EXPECT_EQ (log.count (juce::String::fromUTF8 ("PulseAudio nicht möglich für USB Mic (fake device refuses to open) – verwende ALSA.")), 1)
        << log.lines.joinIntoString ("\n");

    // The next open tries the preferred type again.
    EXPECT_EQ (engine->openCableDevice ("CABLE Input (Virtual Cable)"), "");
    EXPECT_EQ (probe().cableManager().getCurrentAudioDeviceType(), "PulseAudio");

    alsa.find ("USB Mic", true)->failOpen = true;
    EXPECT_NE (engine->openInputDevice ("USB Mic"), "");
    EXPECT_EQ (probe().inputManager().getCurrentAudioDevice(), nullptr);
}

TEST_F (AudioEngineTest, SetDeviceTypeReopensOnlyForAnotherListedType)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    const int opens = pulse.opens + alsa.opens;

    engine->setDeviceType ("PulseAudio");
    engine->setDeviceType ("JACK");
    EXPECT_EQ (pulse.opens + alsa.opens, opens);
    EXPECT_EQ (engine->deviceTypeName, "PulseAudio");

    engine->setDeviceType ("ALSA");
    EXPECT_EQ (engine->deviceTypeName, "ALSA");
    EXPECT_EQ (probe().inputManager().getCurrentAudioDeviceType(), "ALSA");
    EXPECT_EQ (probe().cableManager().getCurrentAudioDeviceType(), "ALSA");
    EXPECT_EQ (probe().monitorManager().getCurrentAudioDevice(), nullptr); // none wanted
}

TEST_F (AudioEngineTest, SampleRateAndBlockSizeReachTheDevices)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->setSampleRateAndBufferSize (44100.0, 256);
    auto* mic = probe().inputManager().getCurrentAudioDevice();
    EXPECT_EQ (mic->getCurrentSampleRate(), 44100.0);
    EXPECT_EQ (mic->getCurrentBufferSizeSamples(), 256);
    EXPECT_EQ (engine->status.inputSampleRate, 44100.0);
    EXPECT_EQ (probe().cableFifo().inputRate.load(), 44100.0);
    EXPECT_EQ (probe().cableFifo().outputRate.load(), 44100.0);
    EXPECT_NEAR (probe().cableFifo().targetFill.load(), 0.003 * 44100.0, 1e-9);
    EXPECT_NEAR (probe().monitorFifo().targetFill.load(), std::max (0.002 * 44100.0, 64.0), 1e-9);

    // A size the device does not offer: the device picks its own.
    engine->setSampleRateAndBufferSize (48000.0, 300);
    EXPECT_EQ (probe().inputManager().getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 480);
}

struct ChannelCase
{
    int mode;
    std::vector<float> levels;
    float expected;
};

TEST_F (AudioEngineTest, ChannelSelection)
{
    makeEngine();
    engine->openInputDevice ("Stereo Mic");
    engine->openInputDevice ("Stereo Mic");

    for (const auto& c : { ChannelCase { 0, { 1.0f, -1.0f }, 0.0f },
                           ChannelCase { 0, { 0.5f, 0.25f }, 0.375f },
                           ChannelCase { 1, { 0.5f, 0.25f }, 0.5f },
                           ChannelCase { 2, { 0.5f, 0.25f }, 0.25f } })
    {
        auto p = ChainParams::defaults();
        p.input.channel = c.mode;
        engine->liveParams.publish (p);
        feed ("Stereo Mic", c.levels);
        EXPECT_FLOAT_EQ (lastRawSample(), c.expected) << "mode " << c.mode;
    }

    // A mono device gives its only channel in every mode.
    engine->openInputDevice ("USB Mic");
    for (int mode : { 0, 1, 2 })
    {
        auto p = ChainParams::defaults();
        p.input.channel = mode;
        engine->liveParams.publish (p);
        feed ("USB Mic", { 0.75f });
        EXPECT_FLOAT_EQ (lastRawSample(), 0.75f) << "mode " << mode;
    }
}

TEST_F (AudioEngineTest, LongBlocksRunInSlicesAndLongOutputBlocksAreSilent)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->liveParams.publish (plainGain (0.0f));
    probe().cableFifo().resetRequested = false;

    // 40000 samples in one callback: three slices, all of them in order in the FIFO and the
    // scope ring.
    std::vector<float> ramp (40000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) (i + 1) / 65536.0f;
    device ("USB Mic")->runInput ({ ramp.data() }, (int) ramp.size());
    EXPECT_EQ (probe().callbackCount(), 1);
    EXPECT_EQ (probe().cableFifo().available(), 40000);
    EXPECT_EQ (probe().scopeWriteIndex(), 40000 % AudioEngine::scopeSize);
    EXPECT_FLOAT_EQ (lastRawSample(), ramp.back());

    // A cable block beyond the slice capacity plays silence (and reads nothing).
    const auto out = device ("CABLE Input (Virtual Cable)")->runOutput (20000);
    ASSERT_EQ (out.size(), 20000u);
    for (auto v : out)
        ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (probe().cableFifo().available(), 40000);
}

TEST_F (AudioEngineTest, VoiceReachesCableAndMonitorWithTheChainGain)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->openMonitorDevice ("Headphones");
    engine->liveParams.publish (plainGain (-6.0206f)); // x 0.5
    engine->monitoring = true;
    engine->monitorVolume = 0.5f;

    std::vector<float> in (480), cable, monitor;
    int64_t k = 0;
    for (int block = 0; block < 400; ++block)
    {
        for (auto& v : in)
            v = (float) (0.4 * std::sin (twoPi * 220.0 * (double) k++ / 48000.0));
        device ("USB Mic")->runInput ({ in.data() }, 480);
        const auto c = device ("CABLE Input (Virtual Cable)")->runOutput (480);
        const auto m = device ("Headphones")->runOutput (480);
        cable.insert (cable.end(), c.begin(), c.end());
        monitor.insert (monitor.end(), m.begin(), m.end());
    }

    const double inRms = 0.4 / std::sqrt (2.0);
    const size_t settled = 48000; // after one second
    EXPECT_NEAR (rms (cable.data() + settled, cable.size() - settled) / inRms, 0.5, 0.005);
    EXPECT_NEAR (rms (monitor.data() + settled, monitor.size() - settled) / inRms, 0.25, 0.003);
    EXPECT_EQ (engine->getStatus().underruns, 0);

    // The monitor hears the original when asked to.
    engine->monitorProcessed = false;
    monitor.clear();
    for (int block = 0; block < 200; ++block)
    {
        for (auto& v : in)
            v = (float) (0.4 * std::sin (twoPi * 220.0 * (double) k++ / 48000.0));
        device ("USB Mic")->runInput ({ in.data() }, 480);
        const auto m = device ("Headphones")->runOutput (480);
        monitor.insert (monitor.end(), m.begin(), m.end());
    }
    EXPECT_NEAR (rms (monitor.data() + 24000, monitor.size() - 24000) / inRms, 0.5, 0.005);
}

TEST_F (AudioEngineTest, CableRoutingOffGivesSilenceAndFeedsNothing)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->cableRouting = false;
    const auto before = probe().cableFifo().available();
    for (int i = 0; i < 20; ++i)
    {
        feed ("USB Mic", { 0.5f });
        const auto out = device ("CABLE Input (Virtual Cable)")->runOutput (480);
        for (auto v : out)
            ASSERT_EQ (v, 0.0f);
    }
    EXPECT_EQ (probe().cableFifo().available(), before);
}

TEST_F (AudioEngineTest, OutputsStaySilentWhileTheMicrophoneIsNotTheWantedOne)
{
    makeEngine();
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->monitoring = true;
    engine->openMonitorDevice ("Headphones");
    for (auto* name : { "CABLE Input (Virtual Cable)", "Headphones" })
        for (auto v : device (name)->runOutput (480))
            ASSERT_EQ (v, 0.0f);
}

TEST_F (AudioEngineTest, RealTimePathDoesNotAllocate)
{
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->openMonitorDevice ("Headphones");
    engine->monitoring = true;
    std::vector<float> in (480, 0.1f), out0 (480), out1 (480);
    float* outs[] = { out0.data(), out1.data() };
    const float* ins[] = { in.data() };
    engine->liveParams.publish (ChainParams::defaults());

    tvx::test::AllocationScope scope;
    for (int i = 0; i < 50; ++i)
    {
        engine->processInputBlock (ins, 1, nullptr, 0, 480);
        engine->renderCableOutput (outs, 2, 480);
        engine->renderMonitorOutput (outs, 2, 480);
    }
    EXPECT_EQ (scope.allocations(), 0u);
#else
    GTEST_SKIP() << "allocation counting is off under sanitizers";
#endif
}

//==============================================================================
// Watchdog and status

TEST_F (AudioEngineTest, StalledMicrophoneIsReopenedOnTheThirdTick)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    const auto stallLine = juce::String::fromUTF8 ("Eingang reagiert nicht – Gerät wird neu geöffnet.");

    feed ("USB Mic", { 0.1f });
    probe().tick(); // sees the block
    probe().tick(); // 1
    probe().tick(); // 2
    feed ("USB Mic", { 0.1f }); // it comes back in between: the count starts again
    probe().tick();
    EXPECT_EQ (probe().stallTicks(), 0);
    probe().tick();
    probe().tick();
    EXPECT_EQ (log.count (stallLine), 0);
    auto* before = device ("USB Mic");
    const int opens = pulse.opens;
    probe().tick(); // third tick without a block
    EXPECT_EQ (log.count (stallLine), 1);
    EXPECT_EQ (pulse.opens, opens + 1);
    EXPECT_NE (device ("USB Mic"), nullptr);
    EXPECT_TRUE (probe().inputRunning());
    juce::ignoreUnused (before);
}

TEST_F (AudioEngineTest, InputErrorIsLoggedAndAnsweredWithAReopen)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    feed ("USB Mic", { 0.1f });
    // Reported on the device's thread, which neither allocates nor logs; a second report before
    // the watchdog's tick keeps the first text. A text beyond the buffer is cut at a whole character.
    {
        const juce::String first ("driver hiccup"), second ("second");
        auto* mic = device ("USB Mic");
        tvx::test::AllocationScope scope;
        mic->raiseError (first);
        mic->raiseError (second);
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
        EXPECT_EQ (scope.allocations(), 0u);
#endif
    }
    EXPECT_TRUE (probe().inputErrorFlag());
    EXPECT_EQ (log.count ("Eingangsfehler: driver hiccup"), 0);
    const int opens = pulse.opens;
    probe().tick();
    EXPECT_EQ (log.count ("Eingangsfehler: driver hiccup"), 1);
    EXPECT_EQ (log.count ("Eingangsfehler: second"), 0);
    EXPECT_EQ (pulse.opens, opens + 1);
    EXPECT_FALSE (probe().inputErrorFlag()); // cleared by the new start

    const auto longText = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa4"), 200); // 400 bytes of "ä"
    device ("USB Mic")->raiseError (longText);
    probe().tick();
    EXPECT_EQ (log.count ("Eingangsfehler: " + longText.substring (0, 127)), 1);
}

TEST_F (AudioEngineTest, LostMicrophoneIsReportedAndReopenedWhenItReturns)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    feed ("USB Mic", { 0.1f });
    probe().tick();
    EXPECT_TRUE (engine->getStatus().inputOpen);

    pulse.setPresent ("USB Mic", true, false);
    pulse.notifyListChanged();
    tvx::test::pumpFor (50);
    probe().tick();
    auto s = engine->getStatus();
    EXPECT_FALSE (s.inputOpen);
    EXPECT_TRUE (s.inputLost);
    EXPECT_EQ (s.inputName, "USB Mic"); // kept after it is gone

    pulse.setPresent ("USB Mic", true, true);
    const auto line = juce::String::fromUTF8 ("Mikrofon wieder verfügbar – verbinde neu: USB Mic");
    probe().tick();
    probe().tick(); // within two ticks
    EXPECT_EQ (log.count (line), 1);
    EXPECT_FALSE (engine->getStatus().inputLost);
    feed ("USB Mic", { 0.1f });
    probe().tick();
    EXPECT_TRUE (engine->getStatus().inputOpen);
}

// ALSA keeps listing a card whose microphone is unplugged, and opening it fails: the return is
// logged once, when the microphone really opens again, not on every rescan.
TEST_F (AudioEngineTest, ListedButFailingMicrophoneLogsItsReturnOnce)
{
    makeEngine (false, true);
    engine->openInputDevice ("USB Mic");
    feed ("USB Mic", { 0.1f });
    probe().tick();
    ASSERT_TRUE (engine->getStatus().inputOpen);

    alsa.setPresent ("USB Mic", true, false);
    alsa.find ("USB Mic", true)->present = true;
    alsa.find ("USB Mic", true)->failOpen = true;
    const auto line = juce::String::fromUTF8 ("Mikrofon wieder verfügbar – verbinde neu: USB Mic");
    for (int i = 0; i < 8; ++i)
        probe().tick();
    EXPECT_TRUE (engine->getStatus().inputLost);
    EXPECT_EQ (log.count (line), 0);

    alsa.find ("USB Mic", true)->failOpen = false;
    for (int i = 0; i < 4; ++i)
        probe().tick();
    EXPECT_EQ (log.count (line), 1);
    EXPECT_TRUE (engine->getStatus().inputOpen);
}

TEST_F (AudioEngineTest, NeverOpenedMicrophoneIsRescannedButNotLost)
{
    pulse.find ("USB Mic", true)->present = false;
    alsa.find ("USB Mic", true)->present = false;
    makeEngine();
    engine->openInputDevice ("USB Mic");
    EXPECT_NE (probe().lastInputError(), "");
    for (int i = 0; i < 4; ++i)
        probe().tick();
    EXPECT_FALSE (engine->getStatus().inputLost);
    pulse.find ("USB Mic", true)->present = true;
    probe().tick();
    probe().tick();
    EXPECT_EQ (probe().lastInputError(), "");
    EXPECT_EQ (tvx::test::EngineProbe::currentDeviceName (probe().inputManager()), "USB Mic");
}

TEST_F (AudioEngineTest, LostCableIsReopenedWithinThreeTicksOfItsReturn)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    probe().tick();
    EXPECT_TRUE (engine->getStatus().cableOpen);
    EXPECT_TRUE (engine->getStatus().cableFound);

    pulse.setPresent ("CABLE Input (Virtual Cable)", false, false);
    pulse.notifyListChanged();
    tvx::test::pumpFor (50);
    EXPECT_FALSE (engine->getStatus().cableFound); // from the event, before any tick
    probe().tick();
    EXPECT_FALSE (engine->getStatus().cableOpen);
    EXPECT_EQ (engine->getStatus().cableSampleRate, 0.0);

    pulse.setPresent ("CABLE Input (Virtual Cable)", false, true);
    for (int i = 0; i < 3; ++i)
        probe().tick();
    probe().tick();
    const auto s = engine->getStatus();
    EXPECT_TRUE (s.cableOpen);
    EXPECT_TRUE (s.cableFound);
    EXPECT_TRUE (probe().cableOutputMatches());

    // And it is played into again (a plain chain, so that the level is the input's).
    engine->liveParams.publish (plainGain (0.0f));
    for (int i = 0; i < 10; ++i)
    {
        feed ("USB Mic", { 0.3f });
        device ("CABLE Input (Virtual Cable)")->runOutput (480);
    }
    feed ("USB Mic", { 0.3f });
    const auto out = device ("CABLE Input (Virtual Cable)")->runOutput (480);
    EXPECT_NEAR (rms (out.data(), out.size()), 0.3, 0.01);
}

TEST_F (AudioEngineTest, StatusDoesNotScanDevices)
{
    makeEngine();
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    const int scans = pulse.scans;
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE (engine->getStatus().cableFound);
    EXPECT_EQ (pulse.scans, scans);
}

TEST_F (AudioEngineTest, CableAppearingIsFoundByTheWatchdog)
{
    pulse.find ("CABLE Input (Virtual Cable)", false)->present = false;
    makeEngine();
    EXPECT_FALSE (engine->getStatus().cableFound);
    pulse.find ("CABLE Input (Virtual Cable)", false)->present = true; // no event (as with ALSA)
    for (int i = 0; i < 3; ++i)
        probe().tick();
    EXPECT_TRUE (engine->getStatus().cableFound);
}

TEST_F (AudioEngineTest, ChangeNotificationClosesADeviceThatIsNotTheWantedOne)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    probe().setWantedInputName ("Stereo Mic"); // as if JUCE had switched to something else
    int notifications = 0;
    engine->onDevicesChanged = [&]
    { ++notifications; };
    probe().deviceChanged (probe().inputManager());
    EXPECT_EQ (probe().inputManager().getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (engine->status.inputLost);
    EXPECT_FALSE (probe().inputRunning());
    EXPECT_EQ (notifications, 1);
}

TEST_F (AudioEngineTest, StatusLatenciesCombineDriverFiguresChainAndFifo)
{
    makeEngine();
    auto p = ChainParams::defaults();
    engine->liveParams.publish (p);
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->openMonitorDevice ("Headphones");
    engine->monitoring = true;
    // These devices run without time passing, but the FIFO stamps pushes and reads with the real
    // clock: each block's own run time (the chain's work, far longer under the sanitizers) adds
    // to the path it measures, so that much more is allowed below.
    double slowestBlockMs = 0.0;
    for (int i = 0; i < 50; ++i)
    {
        const auto started = std::chrono::steady_clock::now();
        feed ("USB Mic", { 0.1f });
        device ("CABLE Input (Virtual Cable)")->runOutput (480);
        device ("Headphones")->runOutput (480);
        slowestBlockMs = std::max (slowestBlockMs, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count());
    }
    probe().tick();

    const auto s = engine->getStatus();
    const double inLat = 96 * 1000.0 / 48000.0;
    const double chainMs = engine->chain.latencySamples() * 1000.0 / 48000.0;
    const double cableFifoMs = probe().cableFifo().fillLevel.load() * 1000.0 / 48000.0;
    EXPECT_GT (chainMs, 0.0);
    EXPECT_GT (cableFifoMs, 0.0);
    EXPECT_NEAR (s.chainLatencyMs, chainMs, 1e-3);
    EXPECT_NEAR (s.cableFifoLatencyMs, cableFifoMs, 1e-3);
    // The chain's delay and the FIFO's measure of its path: the input device's latency, the
    // samples waiting ahead of the read (these devices run without time passing) and the output
    // device's latency, nothing counted twice.
    const auto pathMs = [&] (const tvx::AdaptiveFifo& fifo, int outputLatency)
    { return inLat + (double) (fifo.available() + 480 - 1) * 1000.0 / 48000.0 + outputLatency * 1000.0 / 48000.0; };
    EXPECT_NEAR (s.latencyMs, chainMs + 1000.0 * probe().cableFifo().pathDelay.load(), 1e-2);
    // Within a millisecond, and more by at most the real time a block took between its push and
    // its read.
    const double cableMs = chainMs + pathMs (probe().cableFifo(), 200);
    const double monitorMs = chainMs + pathMs (probe().monitorFifo(), 100);
    EXPECT_GE (s.latencyMs, cableMs - 1.0);
    EXPECT_LE (s.latencyMs, cableMs + 1.0 + slowestBlockMs);
    EXPECT_GE (s.monitorLatencyMs, monitorMs - 1.0);
    EXPECT_LE (s.monitorLatencyMs, monitorMs + 1.0 + slowestBlockMs);
    EXPECT_TRUE (s.inputOpen && s.cableOpen && s.monitorOpen);
    EXPECT_EQ (s.inputBufferSize, 480);
    EXPECT_EQ (s.inputChannels, 1);
    EXPECT_EQ (s.inputBitDepth, 24);
    EXPECT_GE (s.cpuLoad, 0.0f);
    EXPECT_LE (s.cpuLoad, 1.0f);

    // Without devices only the chain's and the FIFOs' figures remain.
    engine->openInputDevice ({});
    engine->closeCableDevice();
    engine->openMonitorDevice ({});
    const auto closed = engine->getStatus();
    EXPECT_NEAR (closed.latencyMs, closed.chainLatencyMs + closed.cableFifoLatencyMs, 1e-3);
}

TEST_F (AudioEngineTest, DigitalSilenceIsReportedAfterTenSeconds)
{
    makeEngine();
    engine->liveParams.publish (plainGain (0.0f)); // quicker, and the chain plays no part here
    engine->openInputDevice ("USB Mic");
    for (int i = 0; i < 1000; ++i) // exactly 10 s of zeros
        feed ("USB Mic", { 0.0f });
    probe().tick();
    EXPECT_EQ (probe().zeroRunSamples(), 480000);
    EXPECT_FALSE (engine->getStatus().inputSilent);
    feed ("USB Mic", { 0.0f });
    EXPECT_TRUE (engine->getStatus().inputSilent);

    std::vector<float> one (480, 0.0f);
    one[200] = 1.0e-6f;
    device ("USB Mic")->runInput ({ one.data() }, 480);
    EXPECT_EQ (probe().zeroRunSamples(), 0);
    EXPECT_FALSE (engine->getStatus().inputSilent);

    one[200] = std::nanf ("");
    device ("USB Mic")->runInput ({ one.data() }, 480);
    EXPECT_EQ (probe().zeroRunSamples(), 0);
}

TEST_F (AudioEngineTest, NoiseProfileKeepsAtMost1025Bins)
{
    makeEngine();
    std::vector<float> bins (2000);
    std::iota (bins.begin(), bins.end(), 1.0f);
    engine->setNoiseProfile (bins);
    const auto& p = engine->liveNoiseProfile.takeNewest();
    EXPECT_EQ (p.count, 1025);
    EXPECT_EQ (p.bins[1024], 1025.0f);

    engine->setNoiseProfile ({ 1.0f, 2.0f });
    const auto& q = engine->liveNoiseProfile.takeNewest();
    EXPECT_EQ (q.count, 2);
    EXPECT_EQ (q.bins[2], 0.0f);
}

TEST_F (AudioEngineTest, DemoSignalDetachesLiveDevicesAndRunsTheChain)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    auto* mic = device ("USB Mic");

    engine->runDemoSignal (0.005); // no block, but the set-up
    EXPECT_EQ (probe().callbackCount(), 0);
    auto s = engine->getStatus();
    EXPECT_TRUE (s.cableFound && s.inputOpen && s.cableOpen);
    EXPECT_EQ (s.inputName, "USB-Mikrofon (Demo)");
    EXPECT_EQ (s.inputSampleRate, 48000.0);
    EXPECT_EQ (s.cableName, "CABLE Input (VB-Audio Virtual Cable)");
    EXPECT_FALSE (probe().watchdogRunning());

    // The live microphone no longer reaches the chain.
    feed ("USB Mic", { 0.5f });
    EXPECT_EQ (probe().callbackCount(), 0);
    juce::ignoreUnused (mic);

    engine->runDemoSignal (1.0);
    EXPECT_EQ (probe().callbackCount(), 100);
    EXPECT_EQ (probe().scopeWriteIndex(), 48000 % AudioEngine::scopeSize);
    float peak = 0.0f;
    for (int i = 0; i < AudioEngine::scopeSize; ++i)
        peak = std::max (peak, std::abs (probe().scopeSample (0, i)));
    EXPECT_GT (peak, 0.05f);
    EXPECT_LT (peak, 2.0f);
}

TEST_F (AudioEngineTest, DemoSignalIsTheSameOnEveryRun)
{
    std::vector<float> first (AudioEngine::scopeSize), second (AudioEngine::scopeSize);
    for (auto* target : { &first, &second })
    {
        makeEngine();
        engine->runDemoSignal (0.5);
        for (int i = 0; i < AudioEngine::scopeSize; ++i)
            (*target)[(size_t) i] = probe().scopeSample (0, i);
    }
    EXPECT_EQ (first, second);
}

//==============================================================================
// Real threads: the devices run at their own pace while the message thread publishes
// parameters and polls the status (the point of this one is the ThreadSanitizer build).

TEST_F (AudioEngineTest, ThreadedDevicesWithMessageThreadTraffic)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->openMonitorDevice ("Headphones");
    engine->monitoring = true;

    std::mutex outLock;
    double cableEnergy = 0.0;
    int64_t produced = 0;
    device ("USB Mic")->startThread ([&] (float* in, int n)
                                     {
                                         for (int i = 0; i < n; ++i)
                                             in[i] = (float) (0.3 * std::sin (twoPi * 300.0 * (double) produced++ / 48000.0)); },
                                     {});
    device ("CABLE Input (Virtual Cable)")->startThread ({}, [&] (const float* out, int n)
                                                         {
                                                             std::lock_guard<std::mutex> l (outLock);
                                                             for (int i = 0; i < n; ++i)
                                                                 cableEnergy += (double) out[i] * out[i]; });
    device ("Headphones")->startThread ({}, [] (const float*, int) {});

    auto p = plainGain (0.0f);
    for (int i = 0; i < 40; ++i)
    {
        p.output.gainDb = (float) (i % 3);
        engine->liveParams.publish (p);
        engine->setNoiseProfile (std::vector<float> (257, 1.0e-6f));
        const auto s = engine->getStatus();
        EXPECT_GE (s.cpuLoad, 0.0f);
        std::vector<float> scope;
        for (int k = 0; k < 64; ++k)
            scope.push_back (probe().scopeSample (1, k));
        juce::Thread::sleep (10);
    }
    probe().tick();

    for (auto* name : { "USB Mic", "CABLE Input (Virtual Cable)", "Headphones" })
        device (name)->stopThread();

    EXPECT_TRUE (engine->getStatus().inputOpen);
    EXPECT_GT (probe().callbackCount(), 10);
    std::lock_guard<std::mutex> l (outLock);
    EXPECT_GT (cableEnergy, 1.0);
}
} // namespace

//==============================================================================
// After every device return the voice is processed again, whatever the returning device
// reports first.

// A device that opens but reports no rate: before, the chain ran "prepared" for a made-up
// rate, the FIFO handed on nothing (its ratio was 0) and nothing ever reopened it, since its
// blocks kept coming. Now it is not processed and the next tick opens it again.
TEST_F (AudioEngineTest, MicrophoneOpenedWithoutARateIsReopenedAndProcessedAgain)
{
    makeEngine();
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->liveParams.publish (plainGain (-6.0206f)); // x 0.5

    pulse.find ("USB Mic", true)->rateAtNextOpen = 0.0;
    ASSERT_EQ (engine->openInputDevice ("USB Mic"), juce::String());
    EXPECT_FALSE (probe().inputRunning());
    feed ("USB Mic", { 0.1f });
    EXPECT_EQ (probe().callbackCount(), 0);

    probe().tick(); // reopens now, as after a driver error
    EXPECT_EQ (log.count (juce::String::fromUTF8 ("Eingang reagiert nicht – Gerät wird neu geöffnet.")), 1);
    EXPECT_TRUE (probe().inputRunning());
    EXPECT_EQ (engine->chain.getSampleRate(), 48000.0);
    EXPECT_NEAR (cableGain(), 0.5, 0.01);
    probe().tick();
    EXPECT_EQ (engine->getStatus().inputSampleRate, 48000.0);
}

// The cable reporting no rate: before, it stayed "open" and its FIFO read at a ratio of
// 48000 to 1. Now it plays silence until the watchdog has opened it again.
TEST_F (AudioEngineTest, CableOpenedWithoutARateIsReopenedAndCarriesTheVoice)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->liveParams.publish (plainGain (-6.0206f));
    engine->openCableDevice ("CABLE Input (Virtual Cable)"); // the manager has its type from here on
    pulse.find ("CABLE Input (Virtual Cable)", false)->rateAtNextOpen = 0.0;
    ASSERT_EQ (engine->openCableDevice ("CABLE Input (Virtual Cable)"), juce::String());
    EXPECT_FALSE (probe().cableOutputMatches());
    EXPECT_NEAR (cableGain (4), 0.0, 1.0e-6);

    for (int i = 0; i < 3; ++i)
        probe().tick();
    EXPECT_TRUE (probe().cableOutputMatches());
    EXPECT_NEAR (cableGain(), 0.5, 0.01);
    probe().tick();
    EXPECT_TRUE (engine->getStatus().cableOpen);
}

// A stream that delivers a block before the device's start step (the manager restarting a
// device it had closed): that block is neither processed nor read from the FIFOs, which are
// set up for the new rate only in the start step.
TEST_F (AudioEngineTest, BlocksBeforeTheStartStepAreLeftAlone)
{
    makeEngine();
    for (auto* e : { pulse.find ("USB Mic", true), pulse.find ("CABLE Input (Virtual Cable)", false) })
        e->blockBeforeStartStep = true;
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->liveParams.publish (plainGain (-6.0206f));
    EXPECT_NEAR (cableGain(), 0.5, 0.01);
    const auto underruns = engine->getStatus().underruns;
    const auto blocks = probe().callbackCount();

    for (auto* manager : { &probe().inputManager(), &probe().cableManager() })
    {
        manager->closeAudioDevice();
        manager->restartLastAudioDevice();
    }
    EXPECT_EQ (probe().callbackCount(), blocks);
    const auto& early = device ("CABLE Input (Virtual Cable)")->earlyOutput;
    ASSERT_FALSE (early.empty());
    EXPECT_EQ (rms (early.data(), early.size()), 0.0);
    EXPECT_EQ (engine->getStatus().underruns, underruns);

    EXPECT_NEAR (cableGain(), 0.5, 0.01);
}

// Every dropout counts, also those of the output streams and of devices opened since.
TEST_F (AudioEngineTest, DropoutsCountEveryDeviceAndSurviveReopens)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->openMonitorDevice ("Headphones");
    EXPECT_EQ (engine->getStatus().dropouts, 0);

    device ("USB Mic")->xruns = 1;
    device ("CABLE Input (Virtual Cable)")->xruns = 4;
    device ("Headphones")->xruns = 2;
    probe().tick();
    auto s = engine->getStatus();
    EXPECT_EQ (s.xruns, 1);
    EXPECT_EQ (s.cableDropouts, 4);
    EXPECT_EQ (s.monitorDropouts, 2);
    EXPECT_EQ (s.dropouts, s.underruns + 7);

    // Reopened devices start counting at 0; what their predecessors counted stays.
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    device ("CABLE Input (Virtual Cable)")->xruns = 1;
    probe().tick();
    s = engine->getStatus();
    EXPECT_EQ (s.xruns, 1);
    EXPECT_EQ (s.cableDropouts, 5);
    EXPECT_EQ (s.dropouts, s.underruns + 8);

    // A cable that is lost and replaced by the watchdog keeps its share as well.
    pulse.setPresent ("CABLE Input (Virtual Cable)", false, false);
    pulse.notifyListChanged();
    tvx::test::pumpFor (50);
    pulse.setPresent ("CABLE Input (Virtual Cable)", false, true);
    for (int i = 0; i < 4; ++i)
        probe().tick();
    EXPECT_TRUE (engine->getStatus().cableOpen);
    EXPECT_EQ (engine->getStatus().cableDropouts, 5);
}

// The tally knows a device by its start, not by its address: JUCE closes and reopens a device
// on its own (a device list that changed), and the new device may get the freed one's address;
// a device object that starts again keeps counting where it was. Reading the status counts
// nothing: the figure it gives is the watchdog's tally plus what the current devices counted
// since, and reading it any number of times changes neither.
TEST_F (AudioEngineTest, DropoutTallyKnowsADeviceByItsStartAndTheStatusOnlyReads)
{
    makeEngine();
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    auto& cable = probe().cableManager();
    device ("CABLE Input (Virtual Cable)")->xruns = 4;
    EXPECT_EQ (engine->getStatus().cableDropouts, 4); // before any tick: read, not counted
    probe().tick();
    EXPECT_EQ (engine->getStatus().cableDropouts, 4);

    // Closed and opened again by JUCE within one event, so no tick sees it gone; the new device
    // counts 5, more than the old one's 4 (a tally by address lost the 4 when the address came
    // back).
    const auto* before = cable.getCurrentAudioDevice();
    cable.closeAudioDevice();
    cable.restartLastAudioDevice();
    ASSERT_NE (cable.getCurrentAudioDevice(), nullptr);
    const bool sameAddress = cable.getCurrentAudioDevice() == before;
    device ("CABLE Input (Virtual Cable)")->xruns = 5;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (engine->getStatus().cableDropouts, 9) << "new device at the same address: " << sameAddress;
    probe().tick();
    EXPECT_EQ (engine->getStatus().cableDropouts, 9);

    // The same device object starts again (another block size) and keeps its count of 5: only
    // what it counts from then on is new.
    auto* running = cable.getCurrentAudioDevice();
    auto setup = cable.getAudioDeviceSetup();
    setup.bufferSize = 512;
    ASSERT_EQ (cable.setAudioDeviceSetup (setup, true), "");
    ASSERT_EQ (cable.getCurrentAudioDevice(), running);
    EXPECT_EQ (engine->getStatus().cableDropouts, 9);
    probe().tick();
    EXPECT_EQ (engine->getStatus().cableDropouts, 9);
    device ("CABLE Input (Virtual Cable)")->xruns = 7;
    probe().tick();
    EXPECT_EQ (engine->getStatus().cableDropouts, 11);
}

// A shown count never falls. The watchdog's tally sees a device once a second; a device that
// counted more after the last tick and is then closed and reopened by JUCE on its own (a device
// list that changed), or started again with another setup, took what it counted since that
// tick with it. Each of the three devices, each way of reopening, the count read between.
TEST_F (AudioEngineTest, DropoutsCountedBetweenTwoTicksSurviveAReopenByJuce)
{
    makeEngine();
    engine->openInputDevice ("USB Mic");
    engine->openCableDevice ("CABLE Input (Virtual Cable)");
    engine->openMonitorDevice ("Headphones");

    struct Device
    {
        const char* name;
        juce::AudioDeviceManager& manager;
        int EngineStatus::*figure;
    };
    const Device devices[] = {
        { "USB Mic", probe().inputManager(), &EngineStatus::xruns },
        { "CABLE Input (Virtual Cable)", probe().cableManager(), &EngineStatus::cableDropouts },
        { "Headphones", probe().monitorManager(), &EngineStatus::monitorDropouts },
    };
    for (const auto& d : devices)
    {
        SCOPED_TRACE (d.name);
        for (const bool sameObject : { false, true })
        {
            SCOPED_TRACE (sameObject ? "started again with another block size" : "closed and reopened");
            probe().tick();
            const int atTick = engine->getStatus().*d.figure;
            device (d.name)->xruns += 3; // after the tick
            const int shown = engine->getStatus().*d.figure;
            const int shownTotal = engine->getStatus().dropouts;
            EXPECT_EQ (shown, atTick + 3);

            if (sameObject)
            {
                auto setup = d.manager.getAudioDeviceSetup();
                setup.bufferSize = setup.bufferSize == 512 ? 480 : 512;
                ASSERT_EQ (d.manager.setAudioDeviceSetup (setup, true), "");
            }
            else
            {
                d.manager.closeAudioDevice();
                d.manager.restartLastAudioDevice();
            }
            ASSERT_NE (d.manager.getCurrentAudioDevice(), nullptr);
            EXPECT_EQ (engine->getStatus().*d.figure, shown);
            EXPECT_GE (engine->getStatus().dropouts, shownTotal);
            probe().tick();
            EXPECT_EQ (engine->getStatus().*d.figure, shown);
        }
    }

    // JUCE opens another device on its own (the wanted one left the list) and the watchdog closes
    // it at the change notice: what that device counted is counted once.
    auto& cable = probe().cableManager();
    probe().tick();
    const int before = engine->getStatus().cableDropouts;
    auto setup = cable.getAudioDeviceSetup();
    setup.outputDeviceName = "Headphones";
    ASSERT_EQ (cable.setAudioDeviceSetup (setup, true), "");
    auto* other = dynamic_cast<FakeDevice*> (cable.getCurrentAudioDevice());
    ASSERT_NE (other, nullptr);
    other->xruns += 2;
    EXPECT_EQ (engine->getStatus().cableDropouts, before + 2);
    probe().deviceChanged (cable); // not the wanted cable: closed
    EXPECT_EQ (cable.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (engine->getStatus().cableDropouts, before + 2);
    probe().tick();
    EXPECT_EQ (engine->getStatus().cableDropouts, before + 2);
}

// Real-time scheduling is asked for once per device thread, handed on by the watchdog (never by
// the audio thread) to a thread of its own (the request may wait for D-Bus), and its outcome is
// logged once per device. The request itself is tested with the helper; here it is switched
// off, so the outcome is known.
TEST_F (AudioEngineTest, DeviceThreadsAreAskedForRealtimeOnceAndLoggedOnce)
{
    tvx::test::ScopedEnv off ("TVX_NO_REALTIME", "1");
    const auto micLine = juce::String::fromUTF8 ("Echtzeit-Priorität für das Mikrofon nicht gewährt: abgeschaltet (TVX_NO_REALTIME=1)");
    const auto cableLine = juce::String::fromUTF8 ("Echtzeit-Priorität für das Kabel nicht gewährt: abgeschaltet (TVX_NO_REALTIME=1)");
    makeEngine();

    auto runThreads = [this]
    {
        engine->openInputDevice ("USB Mic");
        engine->openCableDevice ("CABLE Input (Virtual Cable)");
        const auto blocks = probe().callbackCount();
        device ("USB Mic")->startThread ([] (float* in, int n)
                                         { std::fill (in, in + n, 0.1f); },
                                         {});
        device ("CABLE Input (Virtual Cable)")->startThread ({}, [] (const float*, int) {});
        for (int i = 0; i < 500 && probe().callbackCount() < blocks + 3; ++i)
            tvx::test::pumpFor (10);
        probe().tick();
        probe().tick();
        for (int i = 0; i < 1000 && ! probe().realtimeRequestsDone(); ++i)
            tvx::test::pumpFor (10);
        ASSERT_TRUE (probe().realtimeRequestsDone());
    };

    runThreads();
    EXPECT_EQ (log.count (micLine), 1);
    EXPECT_EQ (log.count (cableLine), 1);

    // Reopened devices run on new threads: asked for again, the same outcome not logged again.
    runThreads();
    EXPECT_EQ (log.count (micLine), 1);
    EXPECT_EQ (log.count (cableLine), 1);

    // A device whose blocks the message thread runs itself: that thread is never made real-time.
    engine->openMonitorDevice ("Headphones");
    device ("Headphones")->runOutput (480);
    probe().tick();
    EXPECT_TRUE (probe().realtimeRequestsDone());
    for (const auto& line : log.lines)
        EXPECT_FALSE (line.contains ("Monitor")) << line;
}
