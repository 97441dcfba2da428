// Runs against the headless PulseAudio test bed that tests/engine/audio/pulse_e2e.sh starts
// (TVX_PULSE_TESTBED=1); skipped everywhere else.

#include "engine/audio/PulseAudioDeviceType.h"
#include "engine/audio/pulse/PulseAudioIODevice.h"
#include "engine/core/AdaptiveFifo.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/StallWitness.h"
#include "tests/support/TestBedGuard.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using tvx::PulseAudioDeviceType;
using tvx::test::pulseTestBedRunning;
using tvx::test::pumpUntil;

juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess p;
    if (! p.start (command, juce::ChildProcess::wantStdOut))
        return {};
    auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish (10000);
    return out.trim();
}

/** Records what a device delivers and plays a given signal. */
struct Probe : juce::AudioIODeviceCallback
{
    std::vector<float> toPlay;
    std::vector<float> recorded;
    std::mutex recordedLock;
    std::atomic<int> calls { 0 }, lastBlock { 0 }, inputChannels { -1 }, outputChannels { -1 };
    std::atomic<bool> started { false }, stopped { false }, errored { false };
    size_t playPosition = 0;

    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        calls++;
        lastBlock = n;
        inputChannels = numIn;
        outputChannels = numOut;
        if (numIn > 0)
        {
            std::lock_guard<std::mutex> l (recordedLock);
            recorded.insert (recorded.end(), in[0], in[0] + n);
        }
        for (int i = 0; i < n; ++i, ++playPosition)
        {
            const float v = playPosition < toPlay.size() ? toPlay[playPosition] : 0.0f;
            for (int ch = 0; ch < numOut; ++ch)
                out[ch][i] = v;
        }
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override { started = true; }
    void audioDeviceStopped() override { stopped = true; }
    void audioDeviceError (const juce::String&) override { errored = true; }
};

struct DeviceListWatcher : juce::AudioIODeviceType::Listener
{
    std::atomic<int> changes { 0 };
    void audioDeviceListChanged() override { changes++; }
};

class PulseDeviceType : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! pulseTestBedRunning())
            GTEST_SKIP() << "needs the PulseAudio test bed (pulse_e2e.sh)";
        type = PulseAudioDeviceType::create();
        ASSERT_NE (type, nullptr) << "no PulseAudio server answers";
        type->scanForDevices();
    }

    /** "CABLE Input" opened for both channels at 48 kHz in blocks of `block`; null, with a
        failure, where it does not open. */
    std::unique_ptr<juce::AudioIODevice> openCable (int block)
    {
        std::unique_ptr<juce::AudioIODevice> play (type->createDevice ("CABLE Input", {}));
        juce::BigInteger two;
        two.setRange (0, 2, true);
        const auto error = play->open ({}, two, 48000.0, block);
        EXPECT_EQ (error, "");
        if (error.isNotEmpty())
            play.reset();
        return play;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<PulseAudioDeviceType> type;
};

TEST_F (PulseDeviceType, ListsMicrophonesWithoutMonitorsAndSinksByDescription)
{
    const auto inputs = type->getDeviceNames (true);
    const auto outputs = type->getDeviceNames (false);
    EXPECT_TRUE (inputs.contains ("Test Microphone")) << inputs.joinIntoString (", ");
    EXPECT_TRUE (inputs.contains ("CABLE Output")) << inputs.joinIntoString (", ");
    for (const auto& n : inputs)
        EXPECT_FALSE (n.startsWith ("Monitor of")) << n;
    EXPECT_TRUE (outputs.contains ("CABLE Input")) << outputs.joinIntoString (", ");
    EXPECT_TRUE (outputs.contains ("Speakers")) << outputs.joinIntoString (", ");
    EXPECT_FALSE (outputs.contains ("CABLE Output"));

    EXPECT_EQ (inputs[type->getDefaultDeviceIndex (true)], "Test Microphone");
    EXPECT_EQ (outputs[type->getDefaultDeviceIndex (false)], "Speakers");
    EXPECT_EQ (type->createDevice ("No Such Sink", {}), nullptr);
}

struct OpenCase
{
    double rate;
    int block;
};

// ctest names the cases by this text instead of their raw bytes.
void PrintTo (const OpenCase& c, std::ostream* os) { *os << (int) c.rate << "Hz_" << c.block; }

class PulseDeviceOpen : public PulseDeviceType, public ::testing::WithParamInterface<OpenCase>
{
};

TEST_P (PulseDeviceOpen, OpensAtRequestedRateAndDeliversExactBlocks)
{
    const auto c = GetParam();
    std::unique_ptr<juce::AudioIODevice> mic (type->createDevice ({}, "Test Microphone"));
    std::unique_ptr<juce::AudioIODevice> out (type->createDevice ("Speakers", {}));
    ASSERT_NE (mic, nullptr);
    ASSERT_NE (out, nullptr);

    juce::BigInteger two;
    two.setRange (0, 2, true);
    ASSERT_EQ (mic->open (two, {}, c.rate, c.block), "");
    ASSERT_EQ (out->open ({}, two, c.rate, c.block), "");
    EXPECT_EQ (mic->getCurrentSampleRate(), c.rate);
    EXPECT_EQ (mic->getCurrentBufferSizeSamples(), c.block);
    EXPECT_EQ (mic->getActiveInputChannels().countNumberOfSetBits(), 1); // a mono microphone
    EXPECT_EQ (out->getActiveOutputChannels().countNumberOfSetBits(), 2);

    Probe micProbe, outProbe;
    mic->start (&micProbe);
    out->start (&outProbe);
    EXPECT_TRUE (micProbe.started && outProbe.started);
    EXPECT_TRUE (mic->isPlaying() && out->isPlaying());

    // One second of blocks, on both.
    const auto expected = (int) (c.rate / c.block);
    ASSERT_TRUE (pumpUntil ([&]
                            { return micProbe.calls >= expected && outProbe.calls >= expected; },
                            5000))
        << micProbe.calls << " " << outProbe.calls;
    EXPECT_EQ (micProbe.lastBlock, c.block);
    EXPECT_EQ (outProbe.lastBlock, c.block);
    EXPECT_EQ (micProbe.inputChannels, 1);
    EXPECT_EQ (outProbe.outputChannels, 2);

    // Real latencies: at least the block itself on input, and bounded (not seconds). Under
    // ThreadSanitizer the slowed threads let the streams fall behind, so only the sign is judged.
    EXPECT_GE (mic->getInputLatencyInSamples(), 0);
    EXPECT_GE (out->getOutputLatencyInSamples(), 0);
#if ! defined(__SANITIZE_THREAD__)
    EXPECT_LT (mic->getInputLatencyInSamples(), (int) (0.2 * c.rate));
    EXPECT_LT (out->getOutputLatencyInSamples(), (int) (0.2 * c.rate));
#endif

    mic->stop();
    out->stop();
    EXPECT_TRUE (micProbe.stopped && outProbe.stopped);
    const int after = micProbe.calls;
    juce::Thread::sleep (100);
    EXPECT_EQ (micProbe.calls, after); // no block after stop() returned
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, PulseDeviceOpen,
                          ::testing::Values (OpenCase { 48000.0, 480 }, OpenCase { 48000.0, 128 }, OpenCase { 44100.0, 256 }),
                          [] (const auto& info)
                          { return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.block); });

TEST_F (PulseDeviceType, CableCarriesTheSignalUnchanged)
{
    // Play a click train into "CABLE Input" and record "CABLE Output": the same samples come
    // back, with gain 1 and none lost or doubled.
    std::unique_ptr<juce::AudioIODevice> play (type->createDevice ("CABLE Input", {}));
    std::unique_ptr<juce::AudioIODevice> rec (type->createDevice ({}, "CABLE Output"));
    juce::BigInteger two;
    two.setRange (0, 2, true);
    ASSERT_EQ (rec->open (two, {}, 48000.0, 480), "");
    ASSERT_EQ (play->open ({}, two, 48000.0, 480), "");

    Probe playProbe, recProbe;
    playProbe.toPlay.assign (48000 * 2, 0.0f);
    for (size_t i = 24000; i < playProbe.toPlay.size(); i += 12000)
        playProbe.toPlay[i] = 0.5f;

    rec->start (&recProbe);
    play->start (&playProbe);
    ASSERT_TRUE (pumpUntil ([&]
                            { return playProbe.calls > 48000 * 2 / 480 + 50; },
                            8000));
    play->stop();
    rec->stop();

    std::lock_guard<std::mutex> l (recProbe.recordedLock);
    int clicks = 0;
    for (auto v : recProbe.recorded)
        clicks += std::abs (v - 0.5f) < 0.01f ? 1 : 0;
    EXPECT_EQ (clicks, 6);
    std::cout << "cable latency: in " << rec->getInputLatencyInSamples() << ", out " << play->getOutputLatencyInSamples()
              << ", xruns " << play->getXRunCount() << "/" << rec->getXRunCount() << std::endl;
}

TEST_F (PulseDeviceType, CableStreamRidesOutALateBlockWithoutRunningDry)
{
    // The server asks for the next block once a block's room is free, and that request passes
    // through its main thread, which is not a real-time thread: on a machine at rest it still
    // came 5-10 ms late now and then. The stream must hold more than one block beyond what it
    // asks for: with two blocks in all (5.3 ms of slack at 256 samples) every stall below ran
    // the cable dry (20 of 20, three runs), and each time the listener heard a gap. A 6 ms stall
    // of the output's own thread stands in for a late request; the underflows over the four
    // blocks after it (the server reports a dry stream at once) judge it.
    // Judged is only a stall that meets the stream as it started: after any underflow the stream
    // keeps more slack (the next test), so one that ran dry is opened afresh. And only what the
    // stall causes: a stall of the machine on top of it (the witness held, or the stall itself
    // overslept, by more than 1 ms) is not judged. The null sink takes its share in lumps, so
    // the slack left when a request comes varies by a few milliseconds: on two cores of the test
    // machine 13 of 400 judged stalls ran dry on PulseAudio (0 of 400 on PipeWire), at most 2 of
    // 20 in a run; 4 of 20 may. Judged one at a time with no retry, 1 or 2 of 5 stalls ran dry in
    // 8 of 20 runs.
    static constexpr int block = 256, firstStall = 60, stallEvery = 40, judgedBlocks = 4, wanted = 20, maxStalls = 60;
    static constexpr double stallSeconds = 0.006, blockSeconds = block / 48000.0, machineLateness = 0.001;
    struct Stalling : Probe
    {
        juce::AudioIODevice* device = nullptr;
        struct Stall
        {
            std::atomic<int> before { 0 }, after { -1 };
            std::atomic<double> at { 0.0 }, slept { 0.0 }, judgedUntil { 0.0 };
        };
        std::array<Stall, maxStalls> stallsSeen {};

        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* out, int numOut, int n,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            const int call = calls++;
            const auto now = tvx::hiResSeconds();
            for (int ch = 0; ch < numOut; ++ch)
                std::fill (out[ch], out[ch] + n, 0.1f);
            const int sinceFirst = call - firstStall, index = sinceFirst / stallEvery, phase = sinceFirst % stallEvery;
            if (sinceFirst >= 0 && index < maxStalls)
            {
                auto& s = stallsSeen[(size_t) index];
                if (phase == 0)
                {
                    s.before = device->getXRunCount();
                    s.at = now;
                    std::this_thread::sleep_for (std::chrono::duration<double> (stallSeconds));
                    s.slept = tvx::hiResSeconds() - now;
                }
                else if (phase == judgedBlocks)
                {
                    s.judgedUntil = now;
                    s.after = device->getXRunCount();
                }
            }
        }
    };

    tvx::test::StallWitness witness;
    int judged = 0, dry = 0, stallsRun = 0;
    juce::String outcomes;
    while (judged < wanted && stallsRun < maxStalls)
    {
        const auto play = openCable (block);
        ASSERT_NE (play, nullptr);
        Stalling probe;
        probe.device = play.get();
        play->start (&probe);
        // Stall after stall on this stream until one is judged dry or the stream ran dry
        // otherwise (it has learned slack then).
        for (int i = 0; i < maxStalls && judged < wanted && stallsRun < maxStalls; ++i)
        {
            auto& s = probe.stallsSeen[(size_t) i];
            ASSERT_TRUE (pumpUntil ([&]
                                    { return s.after.load() >= 0; },
                                    5000));
            ++stallsRun;
            if (s.before.load() > 0)
            {
                outcomes << "learned ";
                break;
            }
            // The request came late already, or the machine held the witness around the stall.
            const auto held = std::max (witness.worstLatenessBetween (s.at.load() - blockSeconds, s.judgedUntil.load() + blockSeconds),
                                        s.slept.load() - stallSeconds);
            if (held > machineLateness)
            {
                outcomes << "machine(" << juce::roundToInt (1000.0 * held) << " ms) ";
                if (s.after.load() > s.before.load())
                    break;
                continue;
            }
            ++judged;
            const bool ranDry = s.after.load() > s.before.load();
            dry += ranDry ? 1 : 0;
            outcomes << (ranDry ? "DRY " : "ok ");
            if (ranDry)
                break;
        }
        play->stop();
    }
    std::cout << "stalls of 6 ms: " << outcomes << std::endl;
    EXPECT_GE (judged, wanted) << "the machine stalled around too many of " << stallsRun << " stalls: " << outcomes;
    EXPECT_LE (dry, 4) << "the cable ran dry after " << dry << " of " << judged << " stalls of 6 ms: " << outcomes;
}

TEST_F (PulseDeviceType, CableStreamLearnsTheSlackOfAMachineThatStallsWithinItsBound)
{
    // An idle virtual machine's cores stop now and then for 7-14 ms while the host runs other
    // work, longer than the slack the cable starts with: about 10 gaps a minute on PulseAudio.
    // After the stream ran dry it keeps one block more each time, at most two at 256 samples. A
    // stall of the output's own thread stands in for the machine's; each stall is judged by the
    // underflows in the four blocks after it.
    // A little more than the slack it starts with (the callback runs at the server's request,
    // when the stream holds that much: about 20 ms on either server): the first stalls run
    // the cable dry, the later ones ride it out (two learned steps give 10.7 ms more). Without
    // the learning all 8 later stalls ran dry, in 3 runs of 3 on each server; with it one may
    // still meet a stall of the machine itself on top (3-8 a second of 2 ms and more on the test
    // machine, up to 14 ms), so one of 8 is allowed.
    // 40 ms: more than any learned slack: the stream keeps running dry (the server reports some
    // of these underflows only after the judged blocks, so the whole run counts) and still asks
    // for no more than its bound: what it starts with (PulseAudio: twice the larger of the block
    // and 20 ms, 1920 frames; PipeWire: two quanta and twice half the 20 ms, 1472), two learned
    // steps of two blocks, and the sink's share (PipeWire's quantum: the power of two above the
    // learned minreq at most, 1024). The stalls begin once the start's underflows no longer
    // go unlearned (the next test but one).
    constexpr int block = 256, stallEvery = 60, stalls = 12, learning = 4, judgedBlocks = 4, settledBlocks = 25;
    constexpr int firstStall = (int) ((tvx::pulse::startUnderflowSeconds + 0.5) * 48000.0 / block);
    const bool onPipeWire = tvx::test::pipeWireTestBed();
    constexpr int slack = 960; // 20 ms at 48 kHz
    const int bound = (onPipeWire ? 2 * block + slack : 2 * std::max (block, slack)) + 2 * 2 * block + 1024;
    struct Case
    {
        int stallUs;
        bool learnable;
    };
    for (const auto& c : { Case { 25000, true }, Case { 40000, false } })
    {
        SCOPED_TRACE ("stalls of " + std::to_string (c.stallUs / 1000) + " ms");
        struct Stalling : Probe
        {
            juce::AudioIODevice* device = nullptr;
            int stallUs = 0;
            std::atomic<int> before[stalls] {}, after[stalls] {}, beforeNext[stalls] {};
            std::array<std::atomic<int>, settledBlocks> settledLatency {};

            void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* out, int numOut, int n,
                                                   const juce::AudioIODeviceCallbackContext&) override
            {
                const int call = calls++;
                for (int ch = 0; ch < numOut; ++ch)
                    std::fill (out[ch], out[ch] + n, 0.1f);
                const int sinceFirst = call - firstStall;
                // The blocks of the last stall's second half: the stream settled on what it
                // learned, away from the burst after a stall.
                if (const int settled = sinceFirst - (stalls - 1) * stallEvery - stallEvery / 2; settled >= 0 && settled < settledBlocks)
                    settledLatency[(size_t) settled] = device->getOutputLatencyInSamples();
                if (sinceFirst < 0 || sinceFirst >= stalls * stallEvery)
                    return;
                const int stall = sinceFirst / stallEvery, phase = sinceFirst % stallEvery;
                if (phase == 0)
                {
                    before[stall] = device->getXRunCount();
                    std::this_thread::sleep_for (std::chrono::microseconds (stallUs));
                }
                else if (phase == judgedBlocks)
                {
                    after[stall] = device->getXRunCount();
                }
                else if (phase == stallEvery - 1)
                {
                    beforeNext[stall] = device->getXRunCount();
                }
            }
        };

        const auto play = openCable (block);
        ASSERT_NE (play, nullptr);

        Stalling probe;
        probe.device = play.get();
        probe.stallUs = c.stallUs;
        play->start (&probe);
        ASSERT_TRUE (pumpUntil ([&]
                                { return probe.calls > firstStall + stalls * stallEvery; },
                                15000));
        play->stop();
        std::vector<int> settled (probe.settledLatency.begin(), probe.settledLatency.end());
        std::nth_element (settled.begin(), settled.begin() + settledBlocks / 2, settled.end());
        const auto latency = settled[(size_t) settledBlocks / 2];

        juce::String perStall;
        int dryEarly = 0, lateStallsDry = 0;
        for (int i = 0; i < stalls; ++i)
        {
            const int dry = probe.after[i] - probe.before[i];
            perStall << dry << " ";
            // Whether the first stalls outran the slack at all: counted up to the next stall, as
            // the server's report of an underflow may come after the judged blocks (its main
            // thread, no real-time thread, sends it; in one run of the 40 ms case every report
            // of the first four stalls came later).
            if (i < learning)
                dryEarly += probe.beforeNext[i] - probe.before[i];
            else
                lateStallsDry += dry > 0;
        }
        EXPECT_GT (dryEarly, 0) << "the stall no longer outlasts the first slack; the case proves nothing";
        if (c.learnable)
            EXPECT_LE (lateStallsDry, 1) << "underflows after each stall: " << perStall;
        else
            EXPECT_GT (play->getXRunCount(), 2) << "underflows after each stall: " << perStall;
        EXPECT_LT (latency, bound) << "underflows after each stall: " << perStall;
    }
}

TEST_F (PulseDeviceType, CableStreamGivesBackTheSlackOfAStallThatPassed)
{
    // What the cable stream learns from an underflow is latency for every block after: a step
    // of 256 samples costs about 8 ms. A machine whose stall has passed (a start, another
    // client opening a stream) needs no slack for it: a step goes back once the stream has run
    // a quiet time without an underflow. A 40 ms stall of the output's own thread stands in for
    // the machine's and runs the stream dry whatever it learned; the machine may add underflows
    // of its own, so the quiet time is counted from the last underflow. Judged: the latency
    // right after the last underflow against a quiet time later.
    constexpr int block = 256;
    constexpr double callsPerSecond = 48000.0 / block;
    const auto callAt = [&] (double seconds)
    { return (int) (seconds * callsPerSecond); };
    const int stall = callAt (4.5), quietCalls = callAt (tvx::pulse::learnedSlackQuietSeconds + 2.0), recorded = callAt (100.0);
    constexpr int judged = 100, settle = 8;
    struct Stalling : Probe
    {
        juce::AudioIODevice* device = nullptr;
        int stallCall = 0;
        std::vector<std::atomic<int>> latency, xrunsAt;
        explicit Stalling (int calls)
            : latency ((size_t) calls), xrunsAt ((size_t) calls) {}

        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* out, int numOut, int n,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            const int call = calls++;
            for (int ch = 0; ch < numOut; ++ch)
                std::fill (out[ch], out[ch] + n, 0.1f);
            if (call >= (int) latency.size())
                return;
            latency[(size_t) call] = device->getOutputLatencyInSamples();
            xrunsAt[(size_t) call] = device->getXRunCount();
            if (call == stallCall)
                std::this_thread::sleep_for (std::chrono::milliseconds (40));
        }

        int medianLatency (int from) const
        {
            std::vector<int> v;
            for (int i = from; i < from + judged; ++i)
                v.push_back (latency[(size_t) i]);
            std::nth_element (v.begin(), v.begin() + judged / 2, v.end());
            return v[(size_t) judged / 2];
        }

        juce::String underflowTimes (double callsPerSecond) const
        {
            juce::String times;
            for (size_t i = 1; i < xrunsAt.size(); ++i)
                if (xrunsAt[i] != xrunsAt[i - 1])
                    times << juce::String ((double) i / callsPerSecond, 1) << " ";
            return times;
        }

        /** The first call after the last underflow counted before `before` calls. */
        int afterLastUnderflow (int before) const
        {
            int last = 1;
            for (int i = 1; i < before; ++i)
                if (xrunsAt[(size_t) i] != xrunsAt[(size_t) i - 1])
                    last = i;
            return last;
        }
    };

    const auto play = openCable (block);
    ASSERT_NE (play, nullptr);

    Stalling probe (recorded);
    probe.device = play.get();
    probe.stallCall = stall;
    play->start (&probe);
    int last = 0;
    const bool quietCame = pumpUntil ([&]
                                      {
                                          const int calls = std::min (probe.calls.load(), recorded);
                                          if (calls < stall + settle)
                                              return false;
                                          // The server reports an underflow a few blocks after it.
                                          last = probe.afterLastUnderflow (calls - settle);
                                          return calls >= last + settle + quietCalls + judged; },
                                      (int) (1000.0 * recorded / callsPerSecond));
    play->stop();
    ASSERT_TRUE (quietCame) << "the stream never ran " << tvx::pulse::learnedSlackQuietSeconds
                            << " s without an underflow; underflows at (s): " << probe.underflowTimes (callsPerSecond);

    const int dry = probe.xrunsAt[(size_t) stall + settle] - probe.xrunsAt[(size_t) stall - 1];
    const int afterIt = probe.medianLatency (last + settle), later = probe.medianLatency (last + settle + quietCalls);
    std::cout << "cable latency, frames: before the stall " << probe.medianLatency (stall - judged) << ", after the last underflow ("
              << (double) last / callsPerSecond << " s) " << afterIt << ", a quiet time later " << later << "; underflows after the stall "
              << dry << ", in all " << play->getXRunCount() << std::endl;
    ASSERT_GT (dry, 0) << "the stall did not run the stream dry; the case proves nothing";
    EXPECT_LT (later, afterIt - block / 2) << "the slack stayed after the stalls had passed";
}

TEST_F (PulseDeviceType, CableStreamLearnsNoSlackFromItsStart)
{
    // Underflows in an output's first seconds are the start's, not the machine's (on PipeWire
    // the microphone comes in bursts then): they are counted but teach no slack, which would
    // keep the path a step or two later for the next 20-40 s. One after that teaches as before.
    // A 40 ms stall of the output's own thread runs the stream dry whatever it holds; the slack
    // the device reports to the block's source before each block judges it.
    constexpr int block = 256;
    constexpr double callsPerSecond = 48000.0 / block;
    const auto callAt = [&] (double seconds)
    { return (int) (seconds * callsPerSecond); };
    const int startStall = callAt (0.3), lateStall = callAt (tvx::pulse::startUnderflowSeconds + 0.5);
    const int beforeLate = lateStall - 1, recorded = lateStall + callAt (1.0);
    struct Learning : Probe, tvx::PacedOutputCallback
    {
        juce::AudioIODevice* device = nullptr;
        std::vector<int> stallCalls;
        std::atomic<double> lastLearned { 0.0 };
        std::vector<std::atomic<double>> learned;
        std::vector<std::atomic<int>> xrunsAt;
        explicit Learning (int calls)
            : learned ((size_t) calls), xrunsAt ((size_t) calls) {}

        double waitBeforeBlock (int, double learnedSeconds, double, double) noexcept override
        {
            lastLearned = learnedSeconds;
            return 0.0;
        }

        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* out, int numOut, int n,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            const int call = calls++;
            for (int ch = 0; ch < numOut; ++ch)
                std::fill (out[ch], out[ch] + n, 0.1f);
            if (call >= (int) learned.size())
                return;
            learned[(size_t) call] = lastLearned.load();
            xrunsAt[(size_t) call] = device->getXRunCount();
            if (std::find (stallCalls.begin(), stallCalls.end(), call) != stallCalls.end())
                std::this_thread::sleep_for (std::chrono::milliseconds (40));
        }

        double mostLearned (int from, int to) const
        {
            double most = 0.0;
            for (int i = from; i < to; ++i)
                most = std::max (most, learned[(size_t) i].load());
            return most;
        }
    };

    const auto play = openCable (block);
    ASSERT_NE (play, nullptr);
    Learning probe (recorded);
    probe.device = play.get();
    probe.stallCalls = { startStall, lateStall };
    tvx::setPacedOutput (play.get(), &probe);
    play->start (&probe);
    const bool ran = pumpUntil ([&]
                                { return probe.calls.load() >= recorded; },
                                (int) (2000.0 * recorded / callsPerSecond));
    play->stop();
    tvx::setPacedOutput (play.get(), nullptr);
    ASSERT_TRUE (ran);

    const int startDry = probe.xrunsAt[(size_t) beforeLate] - probe.xrunsAt[(size_t) startStall - 1];
    const int lateDry = probe.xrunsAt[(size_t) recorded - 1] - probe.xrunsAt[(size_t) beforeLate];
    const auto fromStart = probe.mostLearned (startStall, beforeLate), fromLate = probe.mostLearned (lateStall, recorded);
    std::cout << "underflows after the start's stall " << startDry << ", after the later one " << lateDry << "; slack learned (ms): from the start "
              << 1000.0 * fromStart << ", from the later stall " << 1000.0 * fromLate << std::endl;
    ASSERT_GT (startDry, 0) << "the start's stall did not run the stream dry; the case proves nothing";
    ASSERT_GT (lateDry, 0) << "the later stall did not run the stream dry; the case proves nothing";
    EXPECT_EQ (fromStart, 0.0) << "the start's underflow taught slack";
    EXPECT_GT (fromLate, 0.0) << "an underflow after the start taught nothing";
}

TEST_F (PulseDeviceType, CallbackBehindRealTimeKeepsABoundedBacklogAndStopReturnsPromptly)
{
    // A chain slower than real time (ThreadSanitizer, a slow processor) leaves the microphone's
    // stream a backlog that only grows, and the loop thread runs the callback holding the lock
    // stop() takes. Before, it ran block after block as long as the server had more (on
    // PulseAudio it hands them over through a shared ring that never ran empty) and stop()
    // waited until the chain caught up: for ever at this pace, here until the rescue below.
    // And the backlog grew unseen, the delay with it, until the server lost what came beyond
    // its own bound without a word.
    static constexpr int block = 256;
    static constexpr auto blockTime = std::chrono::microseconds (block * 1000000 / 48000);
    struct Slow : Probe
    {
        std::atomic<bool> slow { true };
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            calls++;
            if (slow.load())
                std::this_thread::sleep_for (2 * blockTime); // half real time
        }
    };

    std::unique_ptr<juce::AudioIODevice> mic (type->createDevice ({}, "Test Microphone"));
    juce::BigInteger one;
    one.setBit (0);
    ASSERT_EQ (mic->open (one, {}, 48000.0, block), "");
    Slow probe;
    mic->start (&probe);
    ASSERT_TRUE (pumpUntil ([&]
                            { return probe.calls > 10; },
                            5000));
    // Three seconds at half real time: 1.5 s of the stream would wait.
    std::this_thread::sleep_for (std::chrono::seconds (3));
    const auto delay = mic->getInputLatencyInSamples() / 48000.0;
    const auto dropouts = mic->getXRunCount();
    std::cout << "half real time for 3 s: input delay " << delay * 1000.0 << " ms, dropouts " << dropouts << std::endl;
    EXPECT_LT (delay, 0.5) << "the backlog went on growing";
    EXPECT_GT (dropouts, 0) << "what was dropped was not counted";

    // Should stop() wait for the backlog, the callback turns fast after 10 s and the time
    // taken says so (instead of a test that never ends).
    std::atomic<bool> returned { false };
    std::thread rescue ([&]
                        {
                            for (int i = 0; i < 1000 && ! returned.load(); ++i)
                                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                            probe.slow = false; });
    const auto start = std::chrono::steady_clock::now();
    mic->stop();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    returned = true;
    rescue.join();
    std::cout << "stop() behind a callback at half real time: " << ms << " ms after " << probe.calls.load() << " blocks" << std::endl;
    // A few blocks of the callback at most (each 10.7 ms here), with room for a slow machine.
    EXPECT_LT (ms, 1000);
    mic->close();
}

TEST_F (PulseDeviceType, BlocksTheCallbackLeavesUntouchedAreSilent)
{
    // A callback that fills only its first block: every later block goes out as silence, not
    // as a repeat of an earlier one.
    struct FirstBlockOnly : Probe
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* out, int numOut, int n,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            if (calls++ == 0)
                for (int ch = 0; ch < numOut; ++ch)
                    std::fill (out[ch], out[ch] + n, 0.5f);
        }
    };

    std::unique_ptr<juce::AudioIODevice> play (type->createDevice ("CABLE Input", {}));
    std::unique_ptr<juce::AudioIODevice> rec (type->createDevice ({}, "CABLE Output"));
    juce::BigInteger two;
    two.setRange (0, 2, true);
    ASSERT_EQ (rec->open (two, {}, 48000.0, 480), "");
    ASSERT_EQ (play->open ({}, two, 48000.0, 480), "");

    FirstBlockOnly playProbe;
    Probe recProbe;
    rec->start (&recProbe);
    play->start (&playProbe);
    ASSERT_TRUE (pumpUntil ([&]
                            { return playProbe.calls > 50; },
                            8000));
    play->stop();
    rec->stop();

    std::lock_guard<std::mutex> l (recProbe.recordedLock);
    int loud = 0;
    for (auto v : recProbe.recorded)
        loud += std::abs (v - 0.5f) < 0.01f ? 1 : 0;
    EXPECT_LE (loud, 480);
}

TEST_F (PulseDeviceType, SinkAddedAndRemovedReachesListenersAndStopsTheOpenDevice)
{
    tvx::test::TestBedGuard bed; // no "Hotplug Headset" is left behind, whatever happens here
    DeviceListWatcher watcher;
    type->addListener (&watcher);

    const auto module = run ({ "pactl", "load-module", "module-null-sink", "sink_name=hotplug_test",
                               "sink_properties='device.description=\"Hotplug Headset\"'" });
    ASSERT_TRUE (module.containsOnly ("0123456789") && module.isNotEmpty()) << module;
    ASSERT_TRUE (pumpUntil ([&]
                            { return type->getDeviceNames (false).contains ("Hotplug Headset"); },
                            3000));
    EXPECT_GE (watcher.changes.load(), 1);

    std::unique_ptr<juce::AudioIODevice> dev (type->createDevice ("Hotplug Headset", {}));
    ASSERT_NE (dev, nullptr);
    juce::BigInteger two;
    two.setRange (0, 2, true);
    ASSERT_EQ (dev->open ({}, two, 48000.0, 480), "");
    Probe probe;
    dev->start (&probe);
    ASSERT_TRUE (pumpUntil ([&]
                            { return probe.calls > 10; },
                            3000));

    const int before = watcher.changes;
    run ({ "pactl", "unload-module", module });
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! type->getDeviceNames (false).contains ("Hotplug Headset"); },
                            3000));
    EXPECT_GT (watcher.changes.load(), before);
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! dev->isPlaying(); },
                            3000));
    EXPECT_TRUE (probe.errored);
    EXPECT_TRUE (dev->getLastError().isNotEmpty());
    dev->close();
    type->removeListener (&watcher);
}
} // namespace
