// Runs against the headless test bed that tests/engine/audio/pulse_e2e.sh starts
// (TVX_PULSE_TESTBED=1); skipped everywhere else. Which thread runs which device, as "top -H"
// and a debugger show it: each device's loop names its device.

#include "engine/audio/AudioEngine.h"
#include "engine/audio/PulseAudioDeviceType.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
using tvx::test::pulseTestBedRunning;
using tvx::test::pumpUntil;

/** What the kernel calls thread `tid` of this process ("" once it has ended). */
std::string threadName (long tid)
{
    std::ifstream comm ("/proc/self/task/" + std::to_string (tid) + "/comm");
    std::string name;
    std::getline (comm, name);
    return name;
}

/** The names of all threads of this process now. */
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        names.push_back (threadName (task.getFileName().getLargeIntValue()));
    return names;
}

long countOf (const std::vector<std::string>& names, const std::string& name)
{
    return (long) std::count (names.begin(), names.end(), name);
}

/** Notes the thread that runs a device's callback; writes nothing. */
struct ThreadNoter : juce::AudioIODeviceCallback
{
    std::atomic<long> tid { 0 };

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int, const juce::AudioIODeviceCallbackContext&) override
    {
        if (tid.load (std::memory_order_relaxed) == 0)
            tid = (long) syscall (SYS_gettid);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};
} // namespace

// Before, every loop was "Tessavox PulseA" (the name cut at 15 bytes): the microphone, the
// cable, the monitor and each device list's watch looked alike, and nobody could tell which
// one cost what. The recorder's thread and the real-time requests' had no name of their own
// (JUCE sets none longer than 15 bytes) and showed as the program.
TEST (PulseThreadNames, EachDeviceOfTheEngineRunsOnAThreadNamedAfterIt)
{
    if (! pulseTestBedRunning())
        GTEST_SKIP() << "needs the PulseAudio test bed (pulse_e2e.sh)";
    juce::ScopedJuceInitialiser_GUI juce;

    tvx::AudioEngine engine;
    ASSERT_EQ (engine.deviceTypeName, "PulseAudio");
    ASSERT_EQ (engine.openInputDevice ("Test Microphone"), "");
    ASSERT_EQ (engine.openCableDevice ("CABLE Input"), "");
    ASSERT_EQ (engine.openMonitorDevice ("Speakers"), "");

    tvx::test::EngineProbe probe (engine);
    struct Role
    {
        juce::AudioDeviceManager& manager;
        const char* threadName;
        ThreadNoter noter;
    } roles[] = { { probe.inputManager(), "Tvx mic", {} }, { probe.cableManager(), "Tvx cable", {} }, { probe.monitorManager(), "Tvx monitor", {} } };
    for (auto& role : roles)
        role.manager.addAudioCallback (&role.noter);
    const bool allRan = pumpUntil ([&]
                                   { return std::all_of (std::begin (roles), std::end (roles), [] (const Role& r)
                                                         { return r.noter.tid.load() != 0; }); },
                                   8000);
    for (auto& role : roles)
        role.manager.removeAudioCallback (&role.noter);
    ASSERT_TRUE (allRan) << "a device's callback did not run";
    // The watchdog hands the device threads to the real-time requests, whose thread starts then.
    probe.tick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return probe.realtimeRequestsDone(); },
                            5000));

    for (auto& role : roles)
        EXPECT_EQ (threadName (role.noter.tid.load()), role.threadName);

    const auto names = threadNames();
    for (auto& role : roles)
        EXPECT_EQ (countOf (names, role.threadName), 1) << role.threadName;
    EXPECT_GE (countOf (names, "Tvx device list"), 1);
    EXPECT_EQ (countOf (names, "Tvx PulseAudio"), 0);
    EXPECT_EQ (countOf (names, "Tvx recorder"), 1);
    EXPECT_EQ (countOf (names, "Tvx realtime"), 1);
}

// The type names the loops of the devices it creates after the name it was given, cut to what
// Linux keeps of a thread name at a character boundary; without one they say what they are.
TEST (PulseThreadNames, TypeNamesItsDeviceLoopsWithinFifteenBytes)
{
    if (! pulseTestBedRunning())
        GTEST_SKIP() << "needs the PulseAudio test bed (pulse_e2e.sh)";
    juce::ScopedJuceInitialiser_GUI juce;

    auto type = tvx::PulseAudioDeviceType::create();
    ASSERT_NE (type, nullptr);
    type->scanForDevices();
    EXPECT_GE (countOf (threadNames(), "Tvx device list"), 1);

    struct Case
    {
        juce::String given; // empty: none given
        std::string expected;
    };
    // "Tvx Mikrofonstärke": the 15th byte is the first half of "ä", which the kernel would keep.
    const Case cases[] = { { {}, "Tvx PulseAudio" },
                           { "Tvx cable", "Tvx cable" },
                           { juce::String::fromUTF8 ("Tvx Mikrofonst\xc3\xa4rke"), "Tvx Mikrofonst" } };

    juce::BigInteger one;
    one.setBit (0);
    for (const auto& c : cases)
    {
        if (c.given.isNotEmpty())
            type->setDeviceThreadName (c.given);
        const auto before = countOf (threadNames(), c.expected);
        std::unique_ptr<juce::AudioIODevice> mic (type->createDevice ({}, "Test Microphone"));
        ASSERT_NE (mic, nullptr);
        ASSERT_EQ (mic->open (one, {}, 48000.0, 256), "");
        EXPECT_EQ (countOf (threadNames(), c.expected), before + 1) << c.expected;
        mic->close();
    }
}
