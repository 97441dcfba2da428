#include "engine/core/VoiceChain.h"

#include "engine/core/BuiltinPresets.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ChainFixtures.h"
#include "tests/support/VoiceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using tvx::ChainParams;
using tvx::VoiceChain;
using tvx::test::bypassed;
using tvx::test::makeNoisyVoice;

std::vector<float> runInBlocks (VoiceChain& chain, std::vector<float> x, const std::function<int()>& nextBlock)
{
    for (size_t start = 0; start < x.size();)
    {
        const int n = (int) std::min ((size_t) nextBlock(), x.size() - start);
        chain.process (x.data() + start, n);
        start += (size_t) n;
    }
    return x;
}

std::vector<float> runWhole (VoiceChain& chain, std::vector<float> x)
{
    chain.process (x.data(), (int) x.size());
    return x;
}

//==============================================================================
struct LatencyCase
{
    const char* name;
    double rate;
    std::function<void (ChainParams&)> tweak;
    int expected;
    bool neural;
};

// gtest would print the raw bytes of the case (the name pointer and the callable included),
// which ctest takes into its test names; the case's own name is readable and stable.
void PrintTo (const LatencyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChainLatency : public ::testing::TestWithParam<LatencyCase>
{
};

// The delay measured by cross-correlating the input with the raw chain output must equal what
// the chain reports (the engine and the offline renderer compensate exactly that much).
TEST_P (ChainLatency, MeasuredDelayEqualsReportedLatency)
{
    const auto& c = GetParam();
    auto p = ChainParams::defaults();
    // The high-pass and the enhancer's tone filters shift the phase of a 130 Hz voice by
    // several samples without delaying it; they are not part of the latency.
    p.highPass.enabled = false;
    p.enhancer.enabled = false;
    c.tweak (p);
    p.sanitize();

    VoiceChain chain;
    chain.setParams (p);
    chain.prepare (c.rate, 512);
    ASSERT_EQ (chain.latencySamples(), c.expected);

    const auto in = makeNoisyVoice (c.rate, 3.0);
    const auto out = runWhole (chain, in);
    const size_t start = (size_t) (1.0 * c.rate); // inside the first phrase
    const int measured = tvx::test::bestLag (in, out, c.expected + 200, start, (size_t) (0.5 * c.rate));
    if (c.neural)
    {
        // The network filters the voice too; its phase moves the correlation peak by about a
        // sample (see the suppressor's own test).
        EXPECT_NEAR (measured, c.expected, 2);
    }
    else
    {
        EXPECT_EQ (measured, c.expected);
    }
}

// At 48 kHz: network 960 (+ N 512 at level 3), limiter L - 1 = 71 (1.5 ms), gate 480 (10 ms).
INSTANTIATE_TEST_SUITE_P (
    Table, ChainLatency,
    ::testing::Values (
        LatencyCase { "defaults48k", 48000, [] (ChainParams&) {}, 960 + 71 + 480, true },
        LatencyCase { "suppressionOff", 48000, [] (ChainParams& p)
                      { p.noise.level = 0; },
                      71 + 480, false },
        LatencyCase { "neural1", 48000, [] (ChainParams& p)
                      { p.noise.level = 1; },
                      960 + 71 + 480, true },
        LatencyCase { "neural2", 48000, [] (ChainParams& p)
                      { p.noise.level = 2; },
                      960 + 71 + 480, true },
        LatencyCase { "neural3", 48000, [] (ChainParams& p)
                      { p.noise.level = 3; },
                      1472 + 71 + 480, true },
        LatencyCase { "wienerOnly44k", 44100, [] (ChainParams& p)
                      { p.noise.engine = 0; },
                      512 + 65 + 441, false },
        LatencyCase { "wienerOnly48k", 48000, [] (ChainParams& p)
                      { p.noise.engine = 0; },
                      512 + 71 + 480, false },
        LatencyCase { "gateOff", 48000, [] (ChainParams& p)
                      { p.gate.enabled = false; },
                      960 + 71, true },
        LatencyCase { "gateMode0", 48000, [] (ChainParams& p)
                      { p.gate.mode = 0; },
                      960 + 71, true },
        LatencyCase { "gateLookahead30", 48000, [] (ChainParams& p)
                      { p.gate.lookaheadMs = 30; },
                      960 + 71 + 1440, true },
        LatencyCase { "limiterOff", 48000, [] (ChainParams& p)
                      { p.limiter.enabled = false; },
                      960 + 480, true },
        LatencyCase { "limiter5ms", 48000, [] (ChainParams& p)
                      { p.limiter.lookaheadMs = 5; },
                      960 + 239 + 480, true },
        LatencyCase { "defaults44k", 44100, [] (ChainParams&) {}, 512 + 65 + 441, false },
        LatencyCase { "defaults96k", 96000, [] (ChainParams&) {}, 1024 + 143 + 960, false }),
    [] (const auto& info)
    { return std::string (info.param.name); });

TEST (VoiceChain, FactoryDefaultsAt48kHzReport1511Samples)
{
    VoiceChain chain;
    chain.setParams (ChainParams::defaults());
    chain.prepare (48000, 512);
    EXPECT_EQ (chain.latencySamples(), 1511);
}

//==============================================================================
TEST (RenderOffline, OutputIsAlignedWithTheInputAndAsLong)
{
    for (const auto& [rate, engine] : { std::pair { 48000.0, 1 }, std::pair { 44100.0, 0 } })
    {
        auto p = ChainParams::defaults();
        p.highPass.enabled = false;
        p.enhancer.enabled = false;
        p.noise.engine = engine;
        const auto in = makeNoisyVoice (rate, 2.5);
        const auto out = tvx::renderOffline (p, in, rate, nullptr);
        ASSERT_EQ (out.size(), in.size());
        const int lag = tvx::test::bestLag (in, out, 50, (size_t) (1.0 * rate), (size_t) (0.5 * rate));
        EXPECT_LE (lag, engine == 1 ? 1 : 0) << rate; // the network's phase: see above
    }

    EXPECT_TRUE (tvx::renderOffline (ChainParams::defaults(), {}, 48000, nullptr).empty());

    // A wire stays a wire, sample for sample.
    const auto in = makeNoisyVoice (48000, 0.5);
    EXPECT_EQ (tvx::renderOffline (bypassed(), in, 48000, nullptr), in);
}

TEST (RenderOffline, UsesAFittingNoiseProfileAndIgnoresOneFromAnotherRate)
{
    auto p = ChainParams::defaults();
    p.noise.engine = 0; // the Wiener filter is what reads the profile
    const auto in = makeNoisyVoice (48000, 1.5);
    const auto plain = tvx::renderOffline (p, in, 48000, nullptr);

    const std::vector<float> other (513, 1.0f); // learned at 96 kHz
    EXPECT_EQ (tvx::renderOffline (p, in, 48000, &other), plain);

    tvx::NoiseSuppressor learner;
    learner.prepare (48000);
    const auto noise = tvx::test::makeNoise (48000, 48000, 0.01f);
    learner.learnProfile (noise.data(), (int) noise.size());
    const auto profile = learner.noiseProfile();
    EXPECT_NE (tvx::renderOffline (p, in, 48000, &profile), plain);
}

//==============================================================================
class BlockSizes : public ::testing::TestWithParam<double>
{
};

// Every stage works sample by sample, so how the samples are cut into blocks must not matter.
TEST_P (BlockSizes, OutputDoesNotDependOnTheBlockSize)
{
    const double rate = GetParam();
    auto p = ChainParams::defaults();
    p.noise.level = 3;
    p.hum.enabled = true;
    p.leveler.enabled = true;
    p.enhancer.exciter = 0.3f;
    p.enhancer.saturation = 0.2f;
    const auto in = makeNoisyVoice (rate, 2.0, 0.8f);

    VoiceChain reference;
    reference.setParams (p);
    reference.prepare (rate, 512);
    const auto expected = runWhole (reference, in);

    tvx::test::Random rng (99);
    const std::vector<std::pair<const char*, std::function<int()>>> cutters = {
        { "64", []
          { return 64; } },
        { "441", []
          { return 441; } },
        { "480", []
          { return 480; } },
        { "512", []
          { return 512; } },
        { "1024", []
          { return 1024; } },
        { "random", [&rng]
          { return (int) (rng.next() % 2000); } }, // 0 included
    };
    for (const auto& [name, cutter] : cutters)
    {
        VoiceChain chain;
        chain.setParams (p);
        chain.prepare (rate, 512);
        EXPECT_EQ (runInBlocks (chain, in, cutter), expected) << "blocks of " << name;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, BlockSizes, ::testing::Values (44100.0, 48000.0));

//==============================================================================
class Presets : public ::testing::TestWithParam<double>
{
};

// Every shipped preset on a noisy talker that also overdrives the input (peaks near 2.0):
// the output is finite and never above the limiter ceiling; a block of NaN and infinities in
// the middle leaves finite output after it and the voice comes back.
TEST_P (Presets, EveryPresetRendersFiniteOutputBelowTheCeiling)
{
    const double rate = GetParam();
    auto in = makeNoisyVoice (rate, 4.0, 0.6f);
    for (size_t i = (size_t) (0.8 * rate); i < (size_t) (1.6 * rate); ++i)
        in[i] *= 3.0f; // the first phrase's loudest syllables go well past full scale
    const size_t bad = (size_t) (2.0 * rate);
    for (size_t i = bad; i < bad + 512; ++i)
        in[i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                             : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());

    for (const auto& preset : tvx::builtinPresets())
    {
        const auto out = tvx::renderOffline (preset.params, in, rate, nullptr);
        ASSERT_EQ (out.size(), in.size());
        const float ceiling = std::pow (10.0f, preset.params.limiter.ceilingDb / 20.0f);
        float peak = 0.0f;
        for (float y : out)
        {
            ASSERT_TRUE (std::isfinite (y)) << preset.id;
            peak = std::max (peak, std::abs (y));
        }
        if (preset.params.limiter.enabled)
        {
            EXPECT_LE (peak, ceiling * (1.0f + 1.0e-6f)) << preset.id; // the rounding of 10^(dB/20)
        }

        // The second phrase (3.2 s on) comes through after the damaged block.
        double sum = 0.0;
        for (size_t i = (size_t) (3.3 * rate); i < (size_t) (3.9 * rate); ++i)
            sum += (double) out[i] * out[i];
        EXPECT_GT (std::sqrt (sum / (0.6 * rate)), 0.01) << preset.id;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, Presets, ::testing::Values (16000.0, 44100.0, 48000.0, 96000.0));

//==============================================================================
TEST (VoiceChain, WithEveryStageOffTheChainIsAWire)
{
    VoiceChain chain;
    chain.setParams (bypassed());
    chain.prepare (48000, 512);
    EXPECT_EQ (chain.latencySamples(), 0);

    auto in = makeNoisyVoice (48000, 0.3);
    in[10] = 1.0e-21f; // below 1e-20: becomes 0
    in[11] = std::numeric_limits<float>::quiet_NaN();
    in[12] = -std::numeric_limits<float>::infinity();
    auto expected = in;
    expected[10] = expected[11] = expected[12] = 0.0f;
    EXPECT_EQ (runWhole (chain, in), expected);
}

// A value no microphone or voice file can hold counts as 0 at the chain's input, exactly like
// NaN: a float file with 1e30 every 100 ms came out as an 80 Hz tone at -10.7 dBFS. Values a hot
// but real signal can reach pass.
TEST (VoiceChain, AbsurdInputSamplesCountAsSilenceLikeNaN)
{
    const double rate = 48000.0;
    const auto voice = makeNoisyVoice (rate, 3.0, 0.3f);
    auto withSpikes = [&] (float spike)
    {
        auto x = voice;
        for (size_t i = 0; i < x.size(); i += 4800)
            x[i] = spike;
        return x;
    };
    const auto params = ChainParams::defaults();
    const auto reference = tvx::renderOffline (params, withSpikes (std::numeric_limits<float>::quiet_NaN()), rate, nullptr);

    for (float spike : { 1.0e30f, -1.0e30f, 3.0e38f, 1.0e6f, -2.0e4f })
        EXPECT_EQ (tvx::renderOffline (params, withSpikes (spike), rate, nullptr), reference) << spike;

    for (float spike : { 8.0f, -100.0f })
        EXPECT_NE (tvx::renderOffline (params, withSpikes (spike), rate, nullptr), reference) << spike;
}

TEST (VoiceChain, MuteRampsTheInputGainToZeroOver30msWhileTheInputMetersStillShowTheMicrophone)
{
    VoiceChain chain;
    auto p = bypassed();
    chain.setParams (p);
    chain.prepare (48000, 512);

    p.input.mute = true;
    chain.setParams (p);
    const auto out = runWhole (chain, std::vector<float> (2000, 0.5f));
    // A linear ramp over 1440 samples: halfway at 720, exactly 0 from sample 1439 on.
    EXPECT_NEAR (out[0], 0.5f * (1.0f - 1.0f / 1440.0f), 1.0e-6f);
    EXPECT_NEAR (out[719], 0.25f, 1.0e-5f);
    for (size_t i = 1439; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
    EXPECT_NEAR (chain.rmsIn.load(), 0.5f, 1.0e-6f);
    EXPECT_FLOAT_EQ (chain.peakIn.load(), 0.5f);
}

TEST (VoiceChain, ANewGainDuringARampStartsAFreshRampFromTheCurrentValue)
{
    VoiceChain chain;
    auto p = bypassed();
    chain.setParams (p);
    chain.prepare (48000, 512);

    p.output.gainDb = -20.0f; // 1 -> 0.1
    chain.setParams (p);
    const auto first = runWhole (chain, std::vector<float> (720, 1.0f));
    const float halfway = first.back();
    EXPECT_NEAR (halfway, 0.55f, 1.0e-4f);

    p.output.gainDb = 6.0f; // -> 1.995, a fresh 1440-sample ramp from 0.55
    chain.setParams (p);
    const auto second = runWhole (chain, std::vector<float> (2000, 1.0f));
    const float target = second.back();
    EXPECT_FLOAT_EQ (target, std::pow (10.0f, 6.0f / 20.0f));
    EXPECT_NEAR (second[0], halfway + (target - halfway) / 1440.0f, 1.0e-4f);
    EXPECT_NEAR (second[719], 0.5f * (halfway + target), 1.0e-3f);
    EXPECT_NEAR (second[1438], target, 2.0e-3f); // one step short
    EXPECT_LT (second[1438], target);
    EXPECT_EQ (second[1439], target); // the ramp lands exactly

    // Re-sending the same record does not restart or disturb anything.
    chain.setParams (p);
    EXPECT_EQ (runWhole (chain, std::vector<float> (10, 1.0f)).front(), target);
}

TEST (VoiceChain, ResendingTheSameRecordDoesNotDisturbTheSignal)
{
    const auto p = ChainParams::defaults();
    const auto in = makeNoisyVoice (48000, 2.0);

    VoiceChain a, b;
    for (auto* c : { &a, &b })
    {
        c->setParams (p);
        c->prepare (48000, 512);
    }
    const auto expected = runWhole (a, in);

    auto out = in;
    for (size_t start = 0; start < out.size(); start += 480)
    {
        b.setParams (p); // as the engine does whenever a fresh record arrives
        b.process (out.data() + start, (int) std::min ((size_t) 480, out.size() - start));
    }
    EXPECT_EQ (out, expected);
}

TEST (VoiceChain, PeakMetersAreTakenOnceByExchange)
{
    VoiceChain chain;
    chain.setParams (bypassed());
    chain.prepare (48000, 512);

    auto block = [&] (float peak)
    {
        std::vector<float> x (100, 0.01f);
        x[50] = -peak;
        chain.process (x.data(), (int) x.size());
    };
    block (0.3f);
    EXPECT_EQ (chain.peakIn.exchange (0.0f), 0.3f);
    block (0.2f);
    EXPECT_EQ (chain.peakIn.exchange (0.0f), 0.2f); // not the 0.3 of the block before
    block (0.5f);
    block (0.1f);
    EXPECT_EQ (chain.peakIn.exchange (0.0f), 0.5f); // the largest since the last read
    EXPECT_EQ (chain.peakOut.exchange (0.0f), 0.5f);
    EXPECT_EQ (chain.peakIn.exchange (0.0f), 0.0f);

    // Raw input samples at or above 0.999 in magnitude are counted, block after block.
    std::vector<float> loud { 1.0f, -0.9995f, 0.998f, 0.999f, 0.5f };
    chain.process (loud.data(), (int) loud.size());
    chain.process (loud.data(), (int) loud.size());
    EXPECT_EQ (chain.clippedInputSamples.load(), 6);
    chain.peakIn.exchange (0.0f);

    // An empty block changes neither peaks nor RMS.
    const float rms = chain.rmsIn.load();
    chain.process (nullptr, 0);
    EXPECT_EQ (chain.peakIn.load(), 0.0f);
    EXPECT_EQ (chain.rmsIn.load(), rms);
}

// A reader on another thread takes the peaks while the chain runs (as the pages' tick does):
// no block's peak may be lost, and the meters are race-free (run under ThreadSanitizer too).
TEST (VoiceChain, PeaksTakenByAnotherThreadAreNeverLost)
{
    VoiceChain chain;
    chain.setParams (bypassed());
    chain.prepare (48000, 512);

    constexpr int blocks = 20000;
    std::atomic<bool> done { false };
    float largestSeen = 0.0f;
    std::thread reader ([&]
                        {
                            while (! done.load())
                            {
                                largestSeen = std::max (largestSeen, chain.peakIn.exchange (0.0f));
                                (void) chain.rmsOut.load (std::memory_order_relaxed);
                                (void) chain.gateOpen.load (std::memory_order_relaxed);
                            } });
    std::vector<float> block (64);
    for (int b = 1; b <= blocks; ++b)
    {
        std::fill (block.begin(), block.end(), 0.0f);
        block[(size_t) (b % 64)] = (float) b / blocks; // the last block holds the largest peak
        chain.process (block.data(), (int) block.size());
    }
    done.store (true);
    reader.join();
    largestSeen = std::max (largestSeen, chain.peakIn.exchange (0.0f));
    EXPECT_EQ (largestSeen, 1.0f);
}

TEST (VoiceChain, MetersFollowTheSignal)
{
    VoiceChain chain;
    EXPECT_EQ (chain.noiseFloorDb.load(), -90.0f);
    EXPECT_TRUE (chain.gateOpen.load());
    EXPECT_EQ (chain.gateLevelDb.load(), -120.0f);
    EXPECT_EQ (chain.gateThresholdDb.load(), -45.0f);

    auto p = ChainParams::defaults();
    p.gate.thresholdDb = -50.0f;
    chain.setParams (p);
    chain.prepare (48000, 512);

    // A talker over -40 dBFS noise.
    auto in = makeNoisyVoice (48000, 2.3, 0.3f); // ends inside the first phrase
    std::vector<bool> speechSeen;
    for (size_t start = 0; start + 480 <= in.size(); start += 480)
    {
        chain.process (in.data() + start, 480);
        speechSeen.push_back (chain.speechActive.load());
    }
    EXPECT_EQ (chain.gateThresholdDb.load(), -50.0f);
    EXPECT_LT (chain.compReductionDb.load(), 0.0f);
    EXPECT_LT (chain.suppressorReductionDb.load(), 0.0f);
    EXPECT_LE (chain.limiterGainDb.load(), 0.0f);
    // The noise floor settles near the -40 dBFS noise (after the suppressor it is lower).
    EXPECT_LT (chain.noiseFloorDb.load(), -40.0f);
    // Speech is seen in the phrase (0.8 .. 2.4 s) and not at the end of the first pause.
    EXPECT_TRUE (speechSeen[(size_t) (1.5 * 100)]);
    EXPECT_FALSE (speechSeen[(size_t) (0.7 * 100)]);

    // Level 0 bypasses the suppressor and the meter shows 0; so does an unsanitized level below
    // 0, which the suppressor clamps to 0.
    for (int level : { 0, -1 })
    {
        p.noise.level = level;
        chain.setParams (p);
        chain.process (in.data(), 480);
        EXPECT_EQ (chain.suppressorReductionDb.load(), 0.0f) << level;
    }
}

// The detector is built with its 48000 Hz constants, as every stage is: 30 ms power
// smoothing and a 300 ms hold, not an instantaneous detector without hold.
TEST (VoiceChain, SpeechDetectorStartsWithItsConstantsAt48kHz)
{
    VoiceChain chain;
    chain.setParams (bypassed()); // the first record sets unity gains at once
    std::vector<float> loud (480, 0.5f), quiet (4800, 0.0f), longQuiet (48000, 0.0f);
    chain.process (loud.data(), (int) loud.size());
    EXPECT_TRUE (chain.speechActive.load());
    chain.process (quiet.data(), (int) quiet.size()); // 100 ms later: still on (power decay, then hold)
    EXPECT_TRUE (chain.speechActive.load());
    chain.process (longQuiet.data(), (int) longQuiet.size()); // 1.1 s later: released
    EXPECT_FALSE (chain.speechActive.load());
}

TEST (VoiceChain, ProcessingAndRetuningAllocateNothing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "allocation counting is inactive under sanitizers";
#else
    auto p = ChainParams::defaults();
    p.hum.enabled = true;
    p.leveler.enabled = true;
    VoiceChain chain;
    chain.setParams (p);
    chain.prepare (48000, 512);
    auto in = makeNoisyVoice (48000, 0.5);

    tvx::test::AllocationScope scope;
    for (int round = 0; round < 4; ++round)
    {
        p.noise.level = round;
        p.noise.engine = round % 2;
        p.gate.lookaheadMs = 5.0f * (float) round;
        p.limiter.lookaheadMs = 1.0f + (float) round;
        p.eq.bands[3].gainDb = (float) round;
        p.input.gainDb = (float) round;
        chain.setParams (p);
        for (size_t start = 0; start < in.size(); start += 256)
            chain.process (in.data() + start, (int) std::min ((size_t) 256, in.size() - start));
        chain.reset();
    }
    EXPECT_EQ (scope.allocations(), 0u);
#endif
}
} // namespace
