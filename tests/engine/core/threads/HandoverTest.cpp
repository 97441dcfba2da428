#include "engine/core/AdaptiveFifo.h"
#include "engine/core/ThreeSlotBuffer.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
using tvx::AdaptiveFifo;
using tvx::ThreeSlotBuffer;

using tvx::test::twoPi;

//==============================================================================
// ThreeSlotBuffer

struct Record
{
    uint64_t sequence;
    uint64_t payload[255];
};

Record makeRecord (uint64_t sequence)
{
    Record r {};
    r.sequence = sequence;
    for (uint64_t i = 0; i < 255; ++i)
        r.payload[i] = sequence * (i + 1) ^ 0x5a5a5a5aull;
    return r;
}

bool isIntact (const Record& r)
{
    for (uint64_t i = 0; i < 255; ++i)
        if (r.payload[i] != (r.sequence * (i + 1) ^ 0x5a5a5a5aull))
            return false;
    return true;
}

TEST (ThreeSlotBuffer, NewestPublishWinsAndUnchangedReadRepeats)
{
    ThreeSlotBuffer<int> buffer (7);
    EXPECT_FALSE (buffer.hasFresh());
    EXPECT_EQ (buffer.takeNewest(), 7);

    buffer.publish (1);
    buffer.publish (2);
    EXPECT_TRUE (buffer.hasFresh());
    EXPECT_EQ (buffer.takeNewest(), 2);
    EXPECT_FALSE (buffer.hasFresh());
    EXPECT_EQ (buffer.takeNewest(), 2);

    // Many publishes cycle through all three slots; the reader still sees only the newest.
    for (int i = 10; i < 20; ++i)
    {
        buffer.publish (i);
        buffer.publish (i + 100);
        EXPECT_EQ (buffer.takeNewest(), i + 100);
    }
}

TEST (ThreeSlotBuffer, ConcurrentPublishAndTakeNeverTearsAndEndsWithNewest)
{
    constexpr uint64_t last = 20000;
    auto buffer = std::make_unique<ThreeSlotBuffer<Record>> (makeRecord (0));
    std::atomic<bool> writerDone { false };
    std::atomic<uint64_t> takes { 0 };

    std::thread writer ([&]
                        {
                            for (uint64_t s = 1; s <= last; ++s)
                            {
                                buffer->publish (makeRecord (s));
                                // Now and then wait for the reader, so that both really overlap.
                                if (s % 500 == 0)
                                    for (auto seen = takes.load(); takes.load() < seen + 2;)
                                        std::this_thread::yield();
                            }
                            writerDone = true; });

    uint64_t previous = 0, torn = 0, backwards = 0, distinct = 0;
    for (;;)
    {
        const bool done = writerDone.load();
        const auto& r = buffer->takeNewest();
        takes.fetch_add (1);
        torn += isIntact (r) ? 0 : 1;
        backwards += r.sequence < previous ? 1 : 0;
        distinct += r.sequence != previous ? 1 : 0;
        previous = r.sequence;
        if (done && ! buffer->hasFresh())
            break;
    }
    writer.join();

    EXPECT_EQ (torn, 0u);
    EXPECT_EQ (backwards, 0u);
    EXPECT_EQ (previous, last);
    EXPECT_GT (distinct, 1u);
}

//==============================================================================
// AdaptiveFifo: single calls

TEST (AdaptiveFifo, PushIntoFullRingStoresMaskAndCountsOneOverflow)
{
    AdaptiveFifo fifo;
    std::vector<float> block ((size_t) AdaptiveFifo::capacity + 4464, 0.25f);
    fifo.push (block.data(), (int) block.size(), 0.0);
    EXPECT_EQ (fifo.available(), AdaptiveFifo::capacity - 1);
    EXPECT_EQ (fifo.overflows.load(), 1);

    fifo.push (block.data(), 10, 0.0);
    EXPECT_EQ (fifo.available(), AdaptiveFifo::capacity - 1);
    EXPECT_EQ (fifo.overflows.load(), 2);
}

TEST (AdaptiveFifo, ReadAfterStartIsSilentUntilNeedIsBuffered)
{
    AdaptiveFifo fifo;
    fifo.targetFill = 144.0;
    // need = 1.0 * 480 + 144 + 480 = 1104
    std::vector<float> in (480, 0.5f), out (480, 1.0f);
    double now = 0.0;
    int pushed = 0;
    while (pushed + 480 < 1104)
    {
        fifo.push (in.data(), 480, now);
        pushed += 480;
        fifo.read (out.data(), 480, now);
        for (auto s : out)
            ASSERT_EQ (s, 0.0f);
        EXPECT_TRUE (fifo.isPriming());
    }
    fifo.push (in.data(), 480, now);
    fifo.read (out.data(), 480, now);
    EXPECT_FALSE (fifo.isPriming());
    EXPECT_NEAR (out[100], 0.5f, 1e-6f);
    EXPECT_EQ (fifo.underruns.load(), 0);
}

TEST (AdaptiveFifo, PushAndReadDoNotAllocate)
{
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    AdaptiveFifo fifo;
    std::vector<float> in (512, 0.1f), out (512);
    tvx::test::AllocationScope scope;
    for (int i = 0; i < 100; ++i)
    {
        fifo.push (in.data(), 512, i * 0.01);
        fifo.read (out.data(), 480, i * 0.01);
    }
    EXPECT_EQ (scope.allocations(), 0u);
#else
    GTEST_SKIP() << "allocation counting is off under sanitizers";
#endif
}

TEST (AdaptiveFifo, ConcurrentPushAndReadDeliverSamplesInOrder)
{
    // A ramp interpolates to itself, so every sample that is not silence must be at least the
    // one before it: stale or torn ring content, a whole ring (65536 samples, 6.5 in ramp units)
    // old, would break the order. The producer keeps the ring nearly full but never overflows
    // it, so the ramp in the ring has no gaps; the reader still skips ahead when the backlog
    // is far too large, and the interpolation rings around such a skip by at most 7.4 % of it
    // (below 0.5 for a skip of one ring), which is not disorder.
    AdaptiveFifo fifo;
    fifo.targetFill = 64.0;
    constexpr int blocks = 4000, block = 256;
    std::atomic<bool> producerDone { false };

    std::thread producer ([&]
                          {
                              std::vector<float> in (block);
                              int64_t k = 0;
                              for (int b = 0; b < blocks; ++b)
                              {
                                  for (auto& s : in)
                                      s = (float) (++k) * 1.0e-4f;
                                  while (fifo.available() > AdaptiveFifo::capacity - 2 * block)
                                      std::this_thread::yield();
                                  fifo.push (in.data(), block, tvx::hiResSeconds());
                                  if (b % 8 == 0)
                                      std::this_thread::yield();
                              }
                              producerDone = true; });

    std::vector<float> out (block);
    float previous = 0.0f;
    int64_t played = 0, outOfOrder = 0;
    while (! producerDone.load() || fifo.available() > 4 * block)
    {
        fifo.read (out.data(), block, tvx::hiResSeconds());
        for (auto s : out)
        {
            if (s == 0.0f)
                continue;
            outOfOrder += s < previous - 1.0f ? 1 : 0;
            previous = s;
            ++played;
        }
    }
    producer.join();

    EXPECT_EQ (outOfOrder, 0);
    EXPECT_EQ (fifo.overflows.load(), 0);
    EXPECT_GT (played, 0);
}

//==============================================================================
// AdaptiveFifo: deterministic simulation of two devices with their own clocks

struct Simulation
{
    double inRate = 48000, outRate = 48000;
    int inBlock = 480, outBlock = 480;
    double producerSpeed = 1.0; // true rate of the producer's clock relative to nominal
    double toneHz = 1000.0;
    double seconds = 30.0;
    double target = 144.0;
    double outputStart = 0.0; // true time of the output's first callback
    double stallAfterFirst = 0.0; // pause of the output after its first callback
    double stallAt = -1.0, stallFor = 0.0; // pause of the output once it plays
    double jitter = 0.0; // each callback comes up to this many seconds late (scheduling)
    int lateEvery = 0; // every this many pushes one comes lateBy seconds late
    double lateBy = 0.0;
    double lateFrom = 0.0, lateUntil = 1e9; // the stretch of true time in which pushes come late
    bool ramp = false; // the producer sends its sample index instead of the tone
    // A sound server that runs its graph in quanta of its own (PipeWire: 1024 samples by
    // default) wakes each side once per quantum, which then pushes, or reads, as many whole
    // blocks as the quantum brought or asks for, back to back. 0: one block per wake-up.
    int inQuantum = 0, outQuantum = 0;
    // The server holds both sides for pauseFor seconds from each of these times (another client
    // opening a stream); then the output catches up first, its missed blocks and readAhead
    // seconds more back to back (the sink renders ahead what it missed), then the input.
    std::vector<double> pausesAt;
    double pauseFor = 0.0, readAhead = 0.0;
    std::vector<int> underrunsAfterRead;

    AdaptiveFifo fifo;
    std::vector<float> output;
    std::vector<double> steps; // step of every read
    std::vector<double> readTimes;
    std::vector<int64_t> availableAfterRead;
    std::vector<double> delayOfRead; // ramp: seconds from the production of the read's first sample to the read
    std::vector<double> fillLevelAfterRead;
    std::vector<double> pathDelayAfterRead; // the FIFO's own figure, seconds
    std::vector<bool> silentRead; // ramp: the read played nothing (priming)
    std::vector<double> pushTimes;
    std::vector<int64_t> batchEnds; // per block: the end of the samples pushed at the same wake-up

    void run()
    {
        fifo.inputRate = inRate;
        fifo.outputRate = outRate;
        fifo.targetFill = target;
        fifo.resetRequested = true;

        std::vector<float> in ((size_t) inBlock), out ((size_t) outBlock);
        const double pushPeriod = (inQuantum > 0 ? inQuantum : inBlock) / (inRate * producerSpeed);
        const double readPeriod = (outQuantum > 0 ? outQuantum : outBlock) / outRate;
        int64_t inOwed = 0, outOwed = 0; // samples a quantum brought, or asks for, not yet handled
        double nextPush = 0.0, nextRead = outputStart;
        bool firstReadDone = false;
        int64_t produced = 0;
        uint64_t seed = 12345;
        auto late = [&]
        {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return jitter * (double) (seed >> 11) / 9007199254740992.0;
        };
        // A callback due while the server holds the streams comes when it lets them go.
        const auto held = [&] (double t, double ahead, double after)
        {
            for (auto at : pausesAt)
                if (t >= at && t < at + pauseFor + ahead)
                    return at + pauseFor + after;
            return t;
        };
        double pushAt = nextPush, readAt = nextRead;
        int pushes = 0;

        while (nextPush < seconds || nextRead < seconds)
        {
            if (pushAt <= readAt)
            {
                for (inOwed += inQuantum > 0 ? inQuantum : inBlock; inOwed >= inBlock; inOwed -= inBlock)
                {
                    for (int i = 0; i < inBlock; ++i, ++produced)
                        in[(size_t) i] = ramp ? (float) produced : (float) (0.5 * std::sin (twoPi * toneHz * (double) produced / inRate));
                    fifo.push (in.data(), inBlock, pushAt);
                    pushTimes.push_back (pushAt);
                }
                batchEnds.resize (pushTimes.size(), produced);
                nextPush += pushPeriod;
                pushAt = held (nextPush + late(), 0.0, 1.0e-4);
                if (lateEvery > 0 && ++pushes % lateEvery == 0 && nextPush >= lateFrom && nextPush < lateUntil)
                    pushAt += lateBy;
            }
            else
            {
                for (outOwed += outQuantum > 0 ? outQuantum : outBlock; outOwed > 0; outOwed -= outBlock)
                {
                    fifo.read (out.data(), outBlock, readAt);
                    output.insert (output.end(), out.begin(), out.end());
                    steps.push_back (fifo.getLastStep());
                    readTimes.push_back (readAt);
                    availableAfterRead.push_back (fifo.available());
                    underrunsAfterRead.push_back (fifo.underruns.load());
                    fillLevelAfterRead.push_back (fifo.fillLevel.load());
                    pathDelayAfterRead.push_back (fifo.pathDelay.load());
                    if (ramp)
                    {
                        // The newest sample of a wake-up's blocks is made at their push; the others one
                        // sample period each before.
                        const auto index = (double) out[0];
                        const auto block = (size_t) (index / inBlock);
                        const auto made = block < pushTimes.size() ? pushTimes[block] - ((double) batchEnds[block] - 1 - index) / (inRate * producerSpeed) : readAt;
                        delayOfRead.push_back (readAt - made);
                        silentRead.push_back (out[0] == 0.0f && out[1] == 0.0f);
                    }
                }
                nextRead += readPeriod;
                if (! firstReadDone)
                {
                    firstReadDone = true;
                    nextRead += stallAfterFirst;
                }
                if (stallAt >= 0.0 && readAt >= stallAt)
                {
                    nextRead += stallFor;
                    stallAt = -1.0;
                }
                readAt = held (nextRead + late(), readAhead, 0.0);
            }
        }
    }

    double need() const { return inRate / outRate * outBlock + target + inBlock; }

    /** The mean smoothed fill of the reads from `from` to `until` seconds, in samples. */
    double meanFill (double from, double until) const
    {
        double sum = 0.0;
        int reads = 0;
        for (size_t i = 0; i < readTimes.size(); ++i)
            if (readTimes[i] >= from && readTimes[i] < until)
            {
                sum += fillLevelAfterRead[i];
                ++reads;
            }
        return reads > 0 ? sum / reads : 0.0;
    }
};

/** Ratio of signal energy to the error of the two-tap sine predictor
    x[n+1] + x[n-1] = 2 cos(w) x[n], with w fitted over the window. A pure tone (even one whose
    frequency drifts slowly) scores very high; clicks, gaps and repeated blocks score low. */
double sineCleanlinessDb (const float* x, size_t length)
{
    double num = 0.0, den = 0.0;
    for (size_t n = 1; n + 1 < length; ++n)
    {
        num += (double) x[n] * ((double) x[n + 1] + x[n - 1]);
        den += 2.0 * (double) x[n] * x[n];
    }
    const double c = num / den;
    double signal = 0.0, error = 0.0;
    for (size_t n = 1; n + 1 < length; ++n)
    {
        const double e = (double) x[n + 1] + x[n - 1] - 2.0 * c * x[n];
        signal += (double) x[n] * x[n];
        error += e * e;
    }
    return 10.0 * std::log10 (signal / std::max (error, 1e-30));
}

struct DriftCase
{
    const char* name;
    double inRate, outRate;
    int inBlock, outBlock;
    double producerSpeed;
    double jitter = 0.0;
};

// ctest names the cases by this text instead of their raw bytes.
void PrintTo (const DriftCase& c, std::ostream* os) { *os << c.name; }

class AdaptiveFifoDrift : public ::testing::TestWithParam<DriftCase>
{
};

TEST_P (AdaptiveFifoDrift, SettlesWithoutUnderrunAndKeepsSineClean)
{
    const auto& c = GetParam();
    Simulation sim;
    sim.inRate = c.inRate;
    sim.outRate = c.outRate;
    sim.inBlock = c.inBlock;
    sim.outBlock = c.outBlock;
    sim.producerSpeed = c.producerSpeed;
    sim.jitter = c.jitter;
    sim.seconds = 120.0;
    sim.run();

    EXPECT_EQ (sim.fifo.underruns.load(), 0);
    EXPECT_EQ (sim.fifo.overflows.load(), 0);
    EXPECT_EQ (sim.fifo.getResyncCount(), 1); // only the one asked for at start

    // The step converges to the true ratio of the clocks.
    const double trueRatio = c.inRate * c.producerSpeed / c.outRate;
    double meanStep = 0.0;
    const size_t lastSecond = (size_t) (c.outRate / c.outBlock);
    for (size_t i = sim.steps.size() - lastSecond; i < sim.steps.size(); ++i)
        meanStep += sim.steps[i] / (double) lastSecond;
    EXPECT_NEAR (meanStep / trueRatio, 1.0, 2e-4);

    // The fill stays bounded near the need; it never grows without limit.
    for (size_t i = sim.availableAfterRead.size() / 2; i < sim.availableAfterRead.size(); ++i)
        ASSERT_LT ((double) sim.availableAfterRead[i], 3.0 * sim.need());

    // After the first seconds (priming, settling) the tone is clean, window by window.
    const size_t window = (size_t) c.outRate / 4;
    for (size_t start = (size_t) (2 * c.outRate); start + window <= sim.output.size(); start += window)
        ASSERT_GT (sineCleanlinessDb (sim.output.data() + start, window), 60.0) << "at output sample " << start;
}

INSTANTIATE_TEST_SUITE_P (Clocks,
                          AdaptiveFifoDrift,
                          ::testing::Values (DriftCase { "mic48k_cable44k1", 48000, 44100, 480, 441, 1.0 },
                                             DriftCase { "mic44k1_cable48k", 44100, 48000, 441, 480, 1.0 },
                                             DriftCase { "producer_fast_0_5pct", 48000, 48000, 480, 480, 1.005 },
                                             DriftCase { "producer_slow_0_5pct", 48000, 48000, 480, 480, 0.995 },
                                             DriftCase { "mismatched_blocks_fast", 48000, 44100, 256, 1024, 1.005 },
                                             DriftCase { "mismatched_blocks_slow", 44100, 48000, 1024, 128, 0.995 },
                                             DriftCase { "late_callbacks_fast", 48000, 48000, 480, 480, 1.005, 0.001 },
                                             DriftCase { "late_callbacks_slow", 48000, 44100, 256, 441, 0.995, 0.001 },
                                             // One read takes 65536 microphone samples: more than a
                                             // ring of 65536 could ever prime for.
                                             DriftCase { "mic192k_cable48k_blocks16384", 192000, 48000, 1920, 16384, 1.0 },
                                             DriftCase { "mic192k_cable48k_blocks16384_fast", 192000, 48000, 1920, 16384, 1.005 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

// The fill level the FIFO publishes is the delay from the moment a sample is made (the push
// that carries the block's newest sample) to the moment it is read, so the status figure adds
// to it only the devices' own latencies: counting either block on top counts it twice. A ramp
// shows the true delay of every read.
TEST (AdaptiveFifo, FillLevelIsTheDelayFromProductionToRead)
{
    struct Case
    {
        double inRate, outRate;
        int inBlock, outBlock;
        double outputStart, jitter;
    };
    for (const auto& c : { Case { 48000, 48000, 480, 480, 0.0, 0.0 }, Case { 48000, 48000, 480, 480, 0.0073, 0.0 },
                           Case { 48000, 48000, 128, 480, 0.0021, 0.0 }, Case { 48000, 48000, 480, 128, 0.0052, 0.0 },
                           Case { 44100, 48000, 441, 480, 0.0031, 0.0 }, Case { 48000, 48000, 480, 480, 0.0041, 0.001 } })
    {
        Simulation sim;
        sim.inRate = c.inRate;
        sim.outRate = c.outRate;
        sim.inBlock = c.inBlock;
        sim.outBlock = c.outBlock;
        sim.outputStart = c.outputStart;
        sim.jitter = c.jitter;
        sim.target = 240.0;
        sim.ramp = true;
        sim.seconds = 20.0;
        sim.run();

        // Averaged over the last 10 s, as the status display sees the smoothed level.
        double delay = 0.0, fill = 0.0;
        const size_t from = sim.delayOfRead.size() / 2;
        for (size_t i = from; i < sim.delayOfRead.size(); ++i)
        {
            delay += sim.delayOfRead[i];
            fill += sim.fillLevelAfterRead[i] / c.inRate;
        }
        const auto reads = (double) (sim.delayOfRead.size() - from);
        EXPECT_EQ (sim.fifo.underruns.load(), 0);
        EXPECT_NEAR (1000.0 * fill / reads, 1000.0 * delay / reads, c.jitter > 0.0 ? 0.5 : 0.1)
            << c.inBlock << " -> " << c.outBlock << " samples, output " << c.outputStart * 1000.0 << " ms later";
    }
}

// The FIFO's own figure, from the capture of the samples it plays to their playing, against
// the true delay of every read (a ramp), also where the server hands over its quanta in bursts
// (where the fill alone is no measure of the delay) and from the first read on.
TEST (AdaptiveFifo, PathDelayIsTheTrueDelayOfTheReads)
{
    struct Case
    {
        const char* name;
        int inBlock, outBlock, inQuantum, outQuantum;
        double outputStart, jitter;
    };
    for (const auto& c : { Case { "480/480", 480, 480, 0, 0, 0.0073, 0.0 }, Case { "128/480", 128, 480, 0, 0, 0.0021, 0.001 },
                           Case { "quanta 1024/1024", 480, 480, 1024, 1024, 0.0041, 0.001 },
                           Case { "quanta 0/1024", 480, 480, 0, 1024, 0.0041, 0.002 } })
    {
        SCOPED_TRACE (c.name);
        Simulation sim;
        sim.inBlock = c.inBlock;
        sim.outBlock = c.outBlock;
        sim.inQuantum = c.inQuantum;
        sim.outQuantum = c.outQuantum;
        sim.outputStart = c.outputStart;
        sim.jitter = c.jitter;
        sim.ramp = true;
        sim.seconds = 20.0;
        sim.run();

        // Smoothed over 20 reads: the reads' own delays averaged alike, from the first read that
        // played on.
        double truth = -1.0;
        bool played = false;
        for (size_t i = 0; i < sim.delayOfRead.size(); ++i)
        {
            if (sim.pathDelayAfterRead[i] < 0.0 || sim.silentRead[i])
                continue;
            truth = ! played ? sim.delayOfRead[i] : truth + 0.05 * (sim.delayOfRead[i] - truth);
            played = true;
            // The simulation stamps each wake-up's samples with its own (late) time, the FIFO with
            // the newest push's: the two differ by up to the jitter.
            ASSERT_NEAR (1000.0 * sim.pathDelayAfterRead[i], 1000.0 * truth, 0.3 + 1500.0 * c.jitter) << "read " << i;
        }
        EXPECT_TRUE (played);
    }
}

// The figure follows a step in the path at once: on the test bed the monitor source delivers its
// first half second 480 ms late, then at once 30 ms; averaged over 20 reads the figure took 0.4 s
// to fall below 100 ms. A spread of the reads' own delays (a block and a server quantum either
// way) is averaged, not followed.
TEST (AdaptiveFifo, PathDelayFollowsAStepAtOnceAndAveragesTheSpread)
{
    AdaptiveFifo fifo;
    std::vector<float> in (480, 0.5f), out (480);
    double now = 0.0;
    // One 10 ms period: a block captured `inputLatency` before its push, played 5 ms after its
    // read; the path's delay is the two plus what waits in the FIFO.
    const auto period = [&] (double inputLatency)
    {
        now += 0.01;
        fifo.push (in.data(), 480, now, now - inputLatency);
        fifo.read (out.data(), 480, now, now + 0.005);
        return fifo.pathDelay.load();
    };
    struct Step
    {
        double from, to;
    };
    for (const auto& step : { Step { 0.480, 0.0 }, Step { 0.0, 0.2 }, Step { 0.2, 0.0 } })
    {
        SCOPED_TRACE (step.to - step.from);
        for (int i = 0; i < 300; ++i)
            period (step.from);
        const double before = fifo.pathDelay.load();
        ASSERT_GT (before, 0.0);
        double after = 0.0;
        for (int i = 0; i < 3; ++i)
            after = period (step.to);
        EXPECT_NEAR (after, before + step.to - step.from, 0.005);
        for (int i = 0; i < 100; ++i)
            after = period (step.to);
        EXPECT_NEAR (after, before + step.to - step.from, 0.002);
    }

    // Reads alternately 40 ms apart (PipeWire's quanta against our blocks): the figure is their
    // average, not either.
    for (int i = 0; i < 300; ++i)
        period (0.0);
    const double steady = fifo.pathDelay.load();
    double lowest = 1.0, highest = 0.0;
    for (int i = 0; i < 200; ++i)
    {
        const auto d = period (i % 2 == 0 ? 0.0 : 0.04);
        if (i >= 100)
        {
            lowest = std::min (lowest, d);
            highest = std::max (highest, d);
        }
    }
    EXPECT_NEAR (lowest, steady + 0.02, 0.003);
    EXPECT_NEAR (highest, steady + 0.02, 0.003);
}

// An overload (for a minute every 5th microphone block comes 25 ms late, a stall beyond what the
// lateness margin follows: a read runs dry, the margins grow by 27 ms) costs latency while it
// lasts; 3 minutes after it ended the delay is back within 5 ms of what it was before (in this
// simulation it is after 1 minute). With the dry margin's old half-life of 3.9 hours it stayed
// 10 ms up.
TEST (AdaptiveFifo, DelayReturnsAfterAnOverloadWithinThreeMinutes)
{
    constexpr double overloadFrom = 30.0, overloadUntil = 90.0, returnTime = 180.0;
    Simulation sim;
    sim.ramp = true;
    sim.jitter = 0.001;
    sim.lateEvery = 5;
    sim.lateBy = 0.025;
    sim.lateFrom = overloadFrom;
    sim.lateUntil = overloadUntil;
    sim.seconds = overloadUntil + returnTime + 10.0;
    sim.run();

    const auto medianDelayMs = [&] (double from, double until)
    {
        std::vector<double> d;
        for (size_t i = 0; i < sim.readTimes.size(); ++i)
            if (sim.readTimes[i] >= from && sim.readTimes[i] < until && ! sim.silentRead[i])
                d.push_back (1000.0 * sim.delayOfRead[i]);
        std::sort (d.begin(), d.end());
        return d.empty() ? 0.0 : d[d.size() / 2];
    };
    const double idle = medianDelayMs (10.0, overloadFrom);
    const double overloaded = medianDelayMs (overloadUntil - 10.0, overloadUntil);
    const int underrunsAtTheEnd = sim.underrunsAfterRead.back();
    std::cout << "idle " << idle << " ms, at the end of the overload " << overloaded << " ms, then";
    for (double t = overloadUntil; t < sim.seconds - 10.0; t += 30.0)
        std::cout << " " << medianDelayMs (t, t + 10.0);
    std::cout << " ms (every 30 s)" << std::endl;
    EXPECT_GE (sim.fifo.underruns.load(), 1) << "the overload should have run the FIFO dry";
    EXPECT_GT (overloaded, idle + 10.0) << "the overload should have raised the margins";
    EXPECT_NEAR (medianDelayMs (overloadUntil + returnTime, overloadUntil + returnTime + 10.0), idle, 5.0);
    EXPECT_EQ (sim.underrunsAfterRead[(size_t) ((double) sim.underrunsAfterRead.size() * (overloadUntil + 5.0) / sim.seconds)], underrunsAtTheEnd)
        << "no dropouts once the overload ended";
}

TEST (AdaptiveFifo, ProducerMoreThanOnePercentFastResynchronises)
{
    Simulation sim;
    sim.producerSpeed = 1.02;
    sim.seconds = 120.0;
    sim.run();
    EXPECT_GT (sim.fifo.getResyncCount(), 1);
    EXPECT_EQ (sim.fifo.underruns.load(), 0);
    for (auto a : sim.availableAfterRead)
        ASSERT_LT ((double) a, 4.0 * sim.need() + 4096.0 + 2 * sim.inBlock);
}

TEST (AdaptiveFifo, LateProducerRaisesTheMarginAfterTheFirstDropout)
{
    // Device threads are scheduled with jitter: now and then the microphone's block comes a
    // block and a half late (and the next one on time), as seen with PulseAudio. The 3 ms
    // target alone cannot bridge that; the FIFO keeps the lateness it saw as extra margin.
    Simulation sim;
    sim.seconds = 60.0;
    sim.lateEvery = 97;
    sim.lateBy = 0.015;
    sim.run();
    EXPECT_LE (sim.fifo.underruns.load(), 1);
    EXPECT_EQ (sim.underrunsAfterRead[sim.underrunsAfterRead.size() / 10], sim.fifo.underruns.load());
    EXPECT_GT (sim.fifo.getLatenessAllowance(), 100.0);
    EXPECT_LT (sim.fifo.getLatenessAllowance(), 2.0 * 480.0);

    // The same without lateness keeps no extra margin.
    Simulation steady;
    steady.seconds = 10.0;
    steady.run();
    EXPECT_LT (steady.fifo.getLatenessAllowance(), 1.0);
}

// The first second of a stream is no sign of what lasts: the servers hand over a backlog and
// settle their own buffers, and on the test beds the FIFO learned 17 ms of lateness and a 10 ms
// dry margin there at nearly every start (2.3 to 20 ms in runs without a dry read), which then
// took minutes to decay. What the start teaches is given back 3 s after the first push; a
// lateness that goes on after it is learned again from its next dropout.
TEST (AdaptiveFifo, WhatTheStartTaughtIsGivenBackOnceItSettled)
{
    Simulation steady;
    steady.seconds = 16.0;
    steady.run();
    const double steadyFill = steady.meanFill (10.0, 15.0);

    struct Case
    {
        const char* name;
        double lateUntil;
        int lateEvery;
    };
    for (const auto& c : { Case { "late pushes in the first 1.5 s", 1.5, 10 }, Case { "late pushes that go on", 1e9, 97 } })
    {
        SCOPED_TRACE (c.name);
        Simulation sim;
        sim.seconds = 16.0;
        sim.lateEvery = c.lateEvery;
        sim.lateBy = 0.015;
        sim.lateFrom = 0.3;
        sim.lateUntil = c.lateUntil;
        sim.run();

        // 15 ms late with a 3 ms target: the start runs the FIFO dry and teaches it.
        EXPECT_GE (sim.underrunsAfterRead[(size_t) (sim.underrunsAfterRead.size() * 2.0 / sim.seconds)], 1);
        const int afterEight = sim.fifo.underruns.load() - sim.underrunsAfterRead[(size_t) (sim.underrunsAfterRead.size() * 8.0 / sim.seconds)];
        if (c.lateUntil < sim.seconds)
        {
            EXPECT_NEAR (sim.meanFill (10.0, 15.0), steadyFill, 48.0) << "samples held 10-15 s after the start";
            EXPECT_LT (sim.fifo.getLatenessAllowance() + sim.fifo.getDryAllowance() + sim.fifo.getBurstAllowance(), 1.0);
        }
        else
        {
            // The start's dropout, then one after the start has settled, then none.
            EXPECT_LE (sim.fifo.underruns.load(), 2);
            EXPECT_EQ (afterEight, 0);
            EXPECT_GT (sim.fifo.getLatenessAllowance(), 100.0);
        }
    }
}

// A single pause of the server is an event, not how it schedules: when another client opens
// a stream, the PulseAudio server held both of our streams for 15-55 ms, and the FIFO learned
// 5 ms of lateness, 9-17 ms of burst and a 10 ms dry margin from it (the output catches up
// first, and ahead), which took minutes to decay: under the latency test's four streams the
// path was 25 ms longer than at rest. A pause that comes again within the margins' decay is a
// schedule and is learned from its second time on.
TEST (AdaptiveFifo, ASinglePauseOfTheServerTeachesNoLastingMargin)
{
    Simulation steady;
    steady.seconds = 30.0;
    steady.jitter = 0.001;
    steady.run();
    const double steadyFill = steady.meanFill (20.0, 25.0);

    struct Case
    {
        const char* name;
        std::vector<double> pausesAt;
    };
    for (const auto& c : { Case { "one pause", { 6.0 } }, Case { "a pause every 2 s", { 6.0, 8.0, 10.0, 12.0, 14.0, 16.0, 18.0, 20.0, 22.0, 24.0 } } })
    {
        SCOPED_TRACE (c.name);
        Simulation sim;
        sim.seconds = 30.0;
        sim.jitter = 0.001;
        sim.pausesAt = c.pausesAt;
        sim.pauseFor = 0.015;
        sim.readAhead = 0.020;
        sim.run();

        const auto underrunsAt = [&] (double t)
        { return sim.underrunsAfterRead[(size_t) ((double) sim.underrunsAfterRead.size() * t / sim.seconds)]; };
        EXPECT_EQ (underrunsAt (5.5), 0) << "the start alone ran it dry";
        EXPECT_GE (underrunsAt (6.5), 1) << "the pause should have run it dry";
        if (c.pausesAt.size() == 1)
        {
            // The lateness it saw goes within seconds (half-life 14 s); the margins that last
            // minutes learned nothing (before: 378 samples, and 16.5 ms more held 14-19 s after).
            EXPECT_LT (sim.fifo.getBurstAllowance() + sim.fifo.getDryAllowance(), 1.0);
            EXPECT_LT (sim.meanFill (20.0, 25.0), steadyFill + 0.010 * 48000.0) << "samples held 14-19 s after the pause";
        }
        else
        {
            // Learned from the second pause on: no dropout after the third.
            EXPECT_EQ (underrunsAt (29.0) - underrunsAt (10.5), 0);
            EXPECT_GT (sim.fifo.getBurstAllowance() + sim.fifo.getLatenessAllowance(), 0.010 * 48000.0);
        }
    }
}

// What the start taught is given back once it settled, and it is no first time for a later
// event either: bursts while the start settles, then a single one half a minute later, keep no
// lasting margin. Before, the start's largest burst (decaying over minutes) confirmed the later
// one, which then kept its size for minutes.
TEST (AdaptiveFifo, TheStartsLessonsConfirmNoSingleLaterEvent)
{
    // Blocks of 480 both ways every 10 ms; at each time in `bursts` the output reads two
    // blocks more back to back, 1 ms apart, before the next push (a server that catches up).
    const auto run = [] (std::vector<double> bursts)
    {
        AdaptiveFifo fifo;
        fifo.targetFill = 144.0;
        std::vector<float> in (480, 0.25f), out (480);
        for (int tick = 0; tick < 6000; ++tick)
        {
            const double t = tick * 0.010;
            fifo.push (in.data(), 480, t);
            fifo.read (out.data(), 480, t + 0.005);
            if (! bursts.empty() && t >= bursts.front())
            {
                bursts.erase (bursts.begin());
                fifo.read (out.data(), 480, t + 0.006);
                fifo.read (out.data(), 480, t + 0.007);
            }
        }
        return fifo.getBurstAllowance() + fifo.getDryAllowance();
    };
    // A schedule (a burst every second) is learned; a burst at the start and a single one
    // half a minute later are not: 60 s after the start nothing is kept (before: 107 samples).
    EXPECT_GT (run ({ 20.0, 21.0, 22.0, 23.0 }), 100.0);
    EXPECT_LT (run ({ 1.0, 30.0 }), 1.0);
    EXPECT_LT (run ({ 1.0, 1.5, 2.0, 30.0 }), 1.0);
}

// A consumer that asks before it reads and, while the answer is no, lets its device's buffer
// play on (the PulseAudio device) never runs the FIFO dry: a producer that stalls for 15 ms
// now and then, which runs a reader without a buffer of its own dry every time, costs nothing
// where the device holds 20 to 30 ms, and the FIFO keeps only one read and the target in front
// of it.
TEST (AdaptiveFifo, AConsumerThatWaitsLetsItsDeviceBufferCarryProducerStalls)
{
    AdaptiveFifo fifo;
    fifo.targetFill = 144.0;
    constexpr int block = 480;
    constexpr double period = block / 48000.0, deviceHolds = 0.030, seconds = 30.0;
    std::vector<float> in ((size_t) block, 0.25f), out ((size_t) block);
    double nextPush = 0.0, holdUntil = -1.0, device = 0.0, lowest = 1.0; // device: seconds of sound in its buffer
    int deviceUnderflows = 0, pushes = 0, reads = 0;
    double fillSum = 0.0;
    bool started = false;
    // Time runs in steps of 0.5 ms; the device asks for blocks while it holds less than
    // deviceHolds (and again half a millisecond later while it waits), and plays in real time
    // once it has held that much (as the server prebuffers a stream, also after an underflow).
    for (double t = 0.0; t < seconds; t += 0.0005)
    {
        // Every 2 s the producer's thread stalls for 15 ms; then it pushes the blocks it missed
        // (the server kept them) back to back.
        if (t >= nextPush && pushes % 200 == 199 && holdUntil < nextPush)
            holdUntil = nextPush + 0.015;
        while (t >= nextPush && t >= holdUntil)
        {
            fifo.push (in.data(), block, t);
            nextPush += period;
            ++pushes;
        }
        if (started)
        {
            device -= 0.0005;
            if (device < 0.0)
            {
                ++deviceUnderflows;
                device = 0.0;
                started = false;
            }
            lowest = std::min (lowest, device);
        }
        while (device + period <= deviceHolds + 1.0e-9 && fifo.readyFor (block, t))
        {
            fifo.read (out.data(), block, t);
            device += period;
            started = started || device >= deviceHolds - 1.0e-9;
            fillSum += (double) fifo.available();
            ++reads;
        }
    }
    EXPECT_EQ (fifo.underruns.load(), 0);
    EXPECT_EQ (deviceUnderflows, 0);
    EXPECT_GT (lowest, 0.002) << "the stalls should have drawn on the device's buffer";
    EXPECT_LT (fillSum / reads, block + 144.0 + 48.0) << "the FIFO should hold one read and the target, no margins";
    EXPECT_LT (fifo.getLatenessAllowance() + fifo.getBurstAllowance() + fifo.getDryAllowance(), 1.0);
}

// A consumer that waits reads as soon as a read's worth is there: nothing but the rate
// correction decides how much waits in the device's buffer. On PipeWire, which asks for more
// every quantum, the fill's loop walked it between 0 and 11 ms, and a core that stopped for
// 5-9 ms ran it dry about twice a minute. The reads hold what the device asked for ahead of
// them, through such stalls of the consumer's thread, on graphs whose clocks differ a little (a
// microphone's and a null sink's), on a device with a clock of its own (a PulseAudio sink; 1000
// ppm off is far more than a sound card's: the cable on the PulseAudio bed ran 46 ppm fast and,
// read at the producer's pace, drained its stream 2.7 ms a minute), with what the device learns
// to keep on top, and without stretching the voice into the FIFO where the device has no room for
// it.
TEST (AdaptiveFifo, AConsumerThatWaitsHoldsTheBufferItsDeviceAskedFor)
{
    struct Case
    {
        const char* name;
        double deviceSpeed; ///< the device's clock against the producer's
        double room; ///< what the device takes at most
        bool stalls = true; ///< the consumer's thread stops now and then
        double learnedAt = -1.0; ///< when the device learns 5 ms of slack to keep (never: negative)
    };
    for (const auto& c : { Case { "same clock", 1.0, 0.040 }, Case { "device 100 ppm fast", 1.0001, 0.040 },
                           Case { "device 100 ppm slow", 0.9999, 0.040 }, Case { "no room for it", 1.0, 0.012 },
                           Case { "device 1000 ppm fast", 1.001, 0.040, false }, Case { "device 1000 ppm slow", 0.999, 0.040, false },
                           Case { "device 100 ppm fast, learns slack", 1.0001, 0.040, true, 30.0 } })
    {
        SCOPED_TRACE (c.name);
        AdaptiveFifo fifo;
        fifo.targetFill = 144.0;
        constexpr int block = 256;
        constexpr double dt = 0.00025, period = block / 48000.0, seconds = 120.0, wanted = 0.015;
        const bool roomForIt = c.room > wanted + 2.0 * period;
        std::vector<float> in ((size_t) block, 0.25f), out ((size_t) block);
        double queue = 0.0, nextPush = 0.0, nextStall = 2.0, stalledUntil = -1.0;
        double aheadSum = 0.0, widestStep = 0.0, learned = 0.0;
        int aheadCount = 0, underflowsLater = 0;
        int64_t mostBuffered = 0;
        bool playing = false;
        for (double t = 0.0; t < seconds; t += dt)
        {
            while (t >= nextPush)
            {
                fifo.push (in.data(), block, t);
                nextPush += period;
            }
            if (playing && (queue -= dt * c.deviceSpeed) <= 0.0)
            {
                queue = 0.0;
                playing = false;
                underflowsLater += t > 10.0 ? 1 : 0;
            }
            // Every 2 s the consumer's thread stops for 9 ms; the device plays on (a device
            // without room for the buffer asked for cannot ride that).
            if (roomForIt && c.stalls && t >= nextStall)
            {
                stalledUntil = t + 0.009;
                nextStall += 2.0;
            }
            if (t < stalledUntil)
                continue;
            if (c.learnedAt >= 0.0 && t >= c.learnedAt)
                learned = 0.005;
            while (queue + period <= c.room + 1.0e-9 && fifo.readyFor (block, t, learned, wanted))
            {
                fifo.read (out.data(), block, t, t + queue / c.deviceSpeed);
                if (t > 60.0)
                {
                    aheadSum += queue;
                    ++aheadCount;
                    widestStep = std::max (widestStep, std::abs (fifo.getLastStep() - 1.0));
                }
                queue += period;
                playing = playing || queue >= 0.020 || queue + period > c.room; // full, or as full as it gets
            }
            if (t > 10.0)
                mostBuffered = std::max (mostBuffered, fifo.available());
        }
        EXPECT_EQ (underflowsLater, 0);
        EXPECT_EQ (fifo.underruns.load(), 0);
        ASSERT_GT (aheadCount, 0);
        if (roomForIt)
            EXPECT_NEAR (aheadSum / aheadCount, wanted + learned, 0.001);
        else
            EXPECT_LT (mostBuffered, 3 * block + 144) << "the FIFO took what the device had no room for";
        // Corrections near the clocks' difference: no audible pitch.
        EXPECT_LT (widestStep, 0.003);
    }
}

// A consumer that waits and holds its device's buffer lets that buffer fall by waiting for the
// producer: a read that hurries (its step above 1) runs the FIFO's remainder down until a read is
// a few samples short and waits for the next push, a whole block on, while the device plays on.
// On PipeWire, whose stream plays a 5.3 ms quantum of silence when it holds less than one, a
// stream that held 12.7 ms ran dry that way with no stall of the machine, and on PulseAudio
// streams that held 8.6 and 10.3 ms. Where the device holds little, the short read goes now, a
// little slower, and the FIFO does not run dry for it.
TEST (AdaptiveFifo, AConsumerThatWaitsReadsAFewSamplesShortRatherThanLetItsDeviceRunLow)
{
    AdaptiveFifo fifo;
    fifo.targetFill = 144.0;
    constexpr int block = 480;
    constexpr double wanted = 0.015, low = 0.011;
    // What the device holds: more than wanted, and 10 ms more from the third second on.
    auto plenty = [] (double t)
    { return t < 3.0 ? 0.030 : 0.040; };
    std::vector<float> in ((size_t) block, 0.25f), out ((size_t) block);
    // The device holds more than wanted, so the reads hurry, until one would wait.
    double t = 0.0, shortAt = -1.0;
    for (; t < 30.0 && shortAt < 0.0; t += 0.010)
    {
        fifo.push (in.data(), block, t);
        const auto asked = t + 0.001;
        bool read = false;
        for (; fifo.readyFor (block, asked, 0.0, wanted, plenty (t)); read = true)
            fifo.read (out.data(), block, asked, asked + plenty (t));
        if (t > 5.0 && ! read)
            shortAt = asked;
    }
    ASSERT_GT (shortAt, 0.0) << "no read came short of its step";
    ASSERT_GT (fifo.getLastStep(), 1.0);
    const auto underruns = fifo.underruns.load();
    // With plenty ahead it still waits for the push; with little it goes now.
    EXPECT_FALSE (fifo.readyFor (block, shortAt, 0.0, wanted, plenty (shortAt)));
    ASSERT_TRUE (fifo.readyFor (block, shortAt, 0.0, wanted, low));
    const auto fill = (double) fifo.available();
    fifo.read (out.data(), block, shortAt, shortAt + low);
    EXPECT_EQ (fifo.underruns.load(), underruns);
    EXPECT_LE (fifo.getLastStep() * block, fill - 3.0);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x)
                              { return std::abs (x - 0.25f) < 1.0e-4f; }));
    // And the reads go on as before.
    for (int i = 0; i < 100; ++i, t += 0.010)
    {
        fifo.push (in.data(), block, t);
        while (fifo.readyFor (block, t + 0.001, 0.0, wanted, wanted))
            fifo.read (out.data(), block, t + 0.001, t + 0.001 + wanted);
    }
    EXPECT_EQ (fifo.underruns.load(), underruns);
}

// A stall of the microphone's side makes every later block come that much later, so a device on
// the producer's clock holds that much less ahead of the reads until the hold has made it up: on
// the PipeWire bed a stall that took 7 ms there left the stream so low that it ran dry a second
// later, the hold's gentle gain having made up 1 ms of it. Made up at 1 % slower reads instead.
TEST (AdaptiveFifo, AConsumerThatWaitsOnASharedClockMakesUpWhatAStallTookFromItsDevice)
{
    AdaptiveFifo fifo;
    fifo.targetFill = 144.0;
    constexpr int block = 480, quantum = 256;
    constexpr double rate = 48000.0, dt = 0.0001, wanted = 0.015, room = 0.030, stallAt = 20.0, stall = 0.008;
    std::vector<float> in ((size_t) block, 0.25f), out ((size_t) block);
    double queue = wanted * rate, nextPush = 0.0, nextPull = 0.0025;
    std::vector<double> aheadSum (8, 0.0);
    std::vector<int> reads (8, 0);
    int dryAfter = 0;
    for (double t = 0.0; t < stallAt + 4.0; t += dt)
    {
        if (t >= nextPush)
        {
            fifo.push (in.data(), block, t);
            nextPush += block / rate + (nextPush < stallAt && nextPush + block / rate >= stallAt ? stall : 0.0);
        }
        if (t >= nextPull)
        {
            dryAfter += queue < quantum && t > stallAt + 0.1 ? 1 : 0;
            queue = queue < quantum ? queue : queue - quantum;
            nextPull += quantum / rate;
        }
        while ((queue + block) / rate <= room && fifo.readyFor (block, t, 0.0, wanted, queue / rate))
        {
            fifo.read (out.data(), block, t, t + queue / rate);
            // Half-second windows from one before the stall on.
            if (const auto w = (int) std::floor ((t - (stallAt - 1.0)) / 0.5); w >= 0 && w < 8)
                aheadSum[(size_t) w] += queue / rate, ++reads[(size_t) w];
            queue += block;
        }
    }
    std::string windows;
    for (size_t w = 0; w < 8; ++w)
        windows += " " + std::to_string (aheadSum[w] / std::max (reads[w], 1) * 1000.0);
    EXPECT_NEAR (aheadSum[1] / reads[1], wanted, 0.002) << windows; // before the stall
    EXPECT_NEAR (aheadSum[4] / reads[4], wanted, 0.002) << windows; // a second after it
    EXPECT_EQ (dryAfter, 0);
    EXPECT_EQ (fifo.underruns.load(), 0);
}

// For a consumer that waits, a backlog its device could not take is delay: a server that stalls
// the graph when another client opens a stream (PipeWire) hands the microphone's blocks over
// 100 ms late and all at once. It goes at the next read, not over 10 s of the +-1 % correction.
TEST (AdaptiveFifo, AConsumerThatWaitsDropsABacklogItsDeviceCouldNotTake)
{
    AdaptiveFifo fifo;
    fifo.targetFill = 144.0;
    std::vector<float> in (480, 0.25f), out (480);
    double t = 0.0;
    for (int tick = 0; tick < 500; ++tick, t += 0.010)
    {
        fifo.push (in.data(), 480, t);
        if (tick == 300)
            for (int late = 0; late < 10; ++late)
                fifo.push (in.data(), 480, t); // 100 ms more at once
        if (fifo.readyFor (480, t + 0.005))
            fifo.read (out.data(), 480, t + 0.005);
        if (tick == 302)
            EXPECT_LT (fifo.available(), 480 + 144 + 2 * 480 + 2048);
    }
    EXPECT_EQ (fifo.underruns.load(), 0);
    EXPECT_LT (fifo.available(), 480 + 144 + 480);
}

TEST (AdaptiveFifo, ServerQuantaLargerThanTheBlockDoNotKeepRunningItDry)
{
    // On PipeWire both streams are served once per graph quantum (1024 samples by default, or
    // what the busiest client asked for), and each side then handles two or three 480-sample
    // blocks back to back: the output reads blocks in bursts the producer does not fill in
    // between. Phases of the two quanta drift against each other, clocks differ by 0.3 %.
    struct Case
    {
        const char* name;
        int inQuantum, outQuantum;
        double producerSpeed, jitter;
    };
    for (const auto& c : { Case { "1024/1024", 1024, 1024, 1.0, 0.0 }, Case { "1024/1024 jitter", 1024, 1024, 1.003, 0.002 },
                           Case { "512/1024", 512, 1024, 0.997, 0.001 }, Case { "1024/256", 1024, 256, 1.003, 0.002 },
                           Case { "0/1024", 0, 1024, 0.997, 0.002 }, Case { "1024/0", 1024, 0, 1.003, 0.002 } })
    {
        SCOPED_TRACE (c.name);
        Simulation sim;
        sim.inQuantum = c.inQuantum;
        sim.outQuantum = c.outQuantum;
        sim.producerSpeed = c.producerSpeed;
        sim.jitter = c.jitter;
        sim.seconds = 120.0;
        sim.run();
        // The first bursts may catch the FIFO short once or twice, and what the start taught
        // is no first time for what comes after it has settled: the schedule is learned again
        // from its second dry read after that (512/1024: dry at 0.09 s, 7.2 s and 10.6 s).
        // After that it keeps the margin.
        EXPECT_LE (sim.fifo.underruns.load(), 3);
        EXPECT_EQ (sim.underrunsAfterRead[sim.underrunsAfterRead.size() / 10], sim.fifo.underruns.load());
        // ... and no more latency than the bursts can need: both quanta on top of the need, and
        // the read that a dry read at the start added.
        double meanFill = 0.0;
        const size_t from = sim.fillLevelAfterRead.size() / 2;
        for (size_t i = from; i < sim.fillLevelAfterRead.size(); ++i)
            meanFill += sim.fillLevelAfterRead[i] / (double) (sim.fillLevelAfterRead.size() - from);
        EXPECT_LT (meanFill, sim.need() + c.inQuantum + c.outQuantum + 2 * sim.outBlock);
    }
}

TEST (AdaptiveFifo, FastInputIntoSlowOutputRunsDryCleanly)
{
    // 192 kHz microphone into a 44.1 kHz cable: the step is about 4.35 samples, so the read
    // point can jump past the newest sample. Whether it does depends on how many samples the
    // last push brought, hence the sweep.
    for (int extra = 0; extra < 8; ++extra)
    {
        SCOPED_TRACE (extra);
        AdaptiveFifo fifo;
        fifo.inputRate = 192000.0;
        fifo.outputRate = 44100.0;
        fifo.targetFill = 576.0;

        std::vector<float> in (1920 + 8), out (441);
        int64_t produced = 0;
        double now = 0.0;
        auto pushBlock = [&] (int count)
        {
            for (int i = 0; i < count; ++i)
                in[(size_t) i] = (float) (0.5 * std::sin (twoPi * 440.0 * (double) produced++ / 192000.0));
            fifo.push (in.data(), count, now);
        };

        // Long enough for the ring to wrap, so that stale samples sit behind the write index.
        for (int block = 0; block < 100; ++block, now += 0.01)
        {
            pushBlock (1920);
            fifo.read (out.data(), 441, now);
        }
        pushBlock (extra);
        ASSERT_EQ (fifo.underruns.load(), 0);

        // The microphone stops. What follows the buffered samples must be silence, never old
        // ring content, and the consumer's index must not pass the producer's.
        for (int block = 0; block < 10; ++block, now += 0.01)
        {
            const bool wasDry = fifo.underruns.load() > 0;
            fifo.read (out.data(), 441, now);
            ASSERT_GE (fifo.available(), 0);
            size_t firstSilent = 0;
            if (! wasDry)
                while (firstSilent < out.size() && out[firstSilent] != 0.0f)
                    ++firstSilent;
            for (size_t i = firstSilent; i < out.size(); ++i)
                ASSERT_EQ (out[i], 0.0f) << "block " << block << " sample " << i;
        }
        EXPECT_EQ (fifo.underruns.load(), 1);

        // It comes back: the producer sees no phantom full ring, and the FIFO primes and plays.
        for (int block = 0; block < 20; ++block, now += 0.01)
        {
            pushBlock (1920);
            fifo.read (out.data(), 441, now);
        }
        EXPECT_EQ (fifo.overflows.load(), 0);
        EXPECT_FALSE (fifo.isPriming());
        EXPECT_EQ (fifo.underruns.load(), 1);
    }
}

struct LateStartCase
{
    const char* name;
    double firstCallback, stallAfterFirst;
};

// ctest names the cases by this text instead of their raw bytes.
void PrintTo (const LateStartCase& c, std::ostream* os) { *os << c.name; }

class AdaptiveFifoLateOutput : public ::testing::TestWithParam<LateStartCase>
{
};

TEST_P (AdaptiveFifoLateOutput, KeepsOnlyWhatItNeeds)
{
    // The input runs from time 0; the output device starts at once but its callbacks begin
    // late or pause after the first one (ALSA's pulse plugin: about 2 s).
    const auto& c = GetParam();
    Simulation sim;
    sim.seconds = 6.0;
    sim.outputStart = c.firstCallback;
    sim.stallAfterFirst = c.stallAfterFirst;
    sim.run();

    const double limit = sim.need() + 2 * sim.inBlock;
    size_t read = 0;
    while (read < sim.readTimes.size() && sim.readTimes[read] < c.firstCallback + c.stallAfterFirst + 0.05)
        ++read;
    for (; read < sim.availableAfterRead.size(); ++read)
        ASSERT_LT ((double) sim.availableAfterRead[read], limit) << "read at " << sim.readTimes[read] << " s";
    EXPECT_EQ (sim.fifo.underruns.load(), 0);
}

TEST (AdaptiveFifo, OutputStallThatFillsTheRingKeepsOnlyWhatItNeeds)
{
    // A 192 kHz microphone into a 48 kHz cable with 16384-sample blocks: the need (about
    // 68000 samples) is so large that a full ring (262143) is less than four needs, so only
    // the overflow itself shows that the backlog is stale.
    Simulation sim;
    sim.inRate = 192000;
    sim.outRate = 48000;
    sim.inBlock = 1920;
    sim.outBlock = 16384;
    sim.target = 576;
    sim.seconds = 12.0;
    sim.stallAt = 3.0;
    sim.stallFor = 2.0;
    sim.run();

    EXPECT_GT (sim.fifo.overflows.load(), 0);
    const double limit = sim.need() + 2 * sim.inBlock;
    size_t read = 0;
    while (read < sim.readTimes.size() && sim.readTimes[read] < 5.5)
        ++read;
    for (; read < sim.availableAfterRead.size(); ++read)
        ASSERT_LT ((double) sim.availableAfterRead[read], limit) << "read at " << sim.readTimes[read] << " s";
}

INSTANTIATE_TEST_SUITE_P (Starts,
                          AdaptiveFifoLateOutput,
                          ::testing::Values (LateStartCase { "first_call_after_0_15s", 0.15, 0.0 },
                                             LateStartCase { "first_call_after_2s", 2.0, 0.0 },
                                             LateStartCase { "stall_0_15s_after_first_call", 0.0, 0.15 },
                                             LateStartCase { "stall_0_5s_after_first_call", 0.0, 0.5 },
                                             LateStartCase { "stall_2s_after_first_call", 0.0, 2.0 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });
} // namespace
