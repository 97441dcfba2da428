#include "engine/core/NoiseSuppressor.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"
#include "tests/support/VoiceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using tvx::NoiseSuppressor;
using tvx::test::makeNoisyVoice;
using tvx::test::pi;
constexpr int frame = NoiseSuppressor::neuralFrame;

std::vector<float> run (NoiseSuppressor& s, const std::vector<float>& in)
{
    std::vector<float> out (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = s.process (in[i]);
    return out;
}

double db (double ratio) { return 20.0 * std::log10 (ratio); }

//==============================================================================
struct LatencyCase
{
    double rate;
    int level, engine, expected;
};

// Readable, stable test names and printed values: without them gtest prints the raw bytes of
// each case (padding included), which ctest then takes into its test names.
std::string describe (const LatencyCase& c)
{
    return std::to_string ((int) c.rate) + "Hz_level" + std::to_string (c.level) + "_engine" + std::to_string (c.engine);
}

void PrintTo (const LatencyCase& c, std::ostream* os)
{
    *os << describe (c);
}

class SuppressorLatency : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P (SuppressorLatency, MeasuredDelayEqualsReportedLatency)
{
    const auto c = GetParam();
    NoiseSuppressor s;
    s.prepare (c.rate);
    s.setEngine (c.engine);
    s.setLevel (c.level);
    s.reset();
    ASSERT_EQ (s.latencySamples(), c.expected);

    const auto in = makeNoisyVoice (c.rate, 3.0);
    const auto out = run (s, in);
    // A window inside the second phrase, clear of the start-up of the noise estimate.
    const size_t start = (size_t) (1.0 * c.rate);
    const int measured = tvx::test::bestLag (in, out, c.expected + 200, start, (size_t) (0.5 * c.rate));
    if (c.level > 0 && c.engine == 1 && c.rate == 48000)
    {
        // The network filters the voice as well as delaying it: its phase moves the correlation
        // peak of this voice by about one sample ahead of its one-frame delay.
        EXPECT_NEAR (measured, c.expected, 2);
    }
    else
    {
        EXPECT_EQ (measured, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, SuppressorLatency,
                          ::testing::Values (LatencyCase { 48000, 0, 1, 0 }, // bypassed: no delay
                                             LatencyCase { 48000, 1, 1, 960 }, // network: one frame in, one frame lag
                                             LatencyCase { 48000, 2, 1, 960 },
                                             LatencyCase { 48000, 3, 1, 1472 }, // network then Wiener (N 512)
                                             LatencyCase { 48000, 2, 0, 512 }, // Wiener only
                                             LatencyCase { 44100, 1, 1, 512 }, // no network at 44.1 kHz
                                             LatencyCase { 44100, 2, 1, 512 },
                                             LatencyCase { 44100, 3, 1, 512 },
                                             LatencyCase { 16000, 2, 1, 256 },
                                             LatencyCase { 96000, 2, 0, 1024 },
                                             LatencyCase { 192000, 2, 0, 2048 }),
                          [] (const ::testing::TestParamInfo<LatencyCase>& info)
                          { return describe (info.param); });

//==============================================================================
// With a vanishing noise estimate every Wiener gain is 1 (within float rounding), and the
// square-root Hann analysis/synthesis at 50 % overlap must then give back the input exactly,
// N samples later.
class WienerIdentity : public ::testing::TestWithParam<double>
{
};

TEST_P (WienerIdentity, UnityGainsReproduceTheInputNSamplesLater)
{
    const double rate = GetParam();
    NoiseSuppressor s;
    s.prepare (rate);
    s.setEngine (0);
    s.setLevel (1);
    const int n = s.getFftSize();
    ASSERT_EQ (s.latencySamples(), n);
    const std::vector<float> tiny ((size_t) s.getNumBins(), 0.0f);
    s.setProfile (tiny.data(), (int) tiny.size());

    tvx::test::Random rng (3);
    std::vector<float> in ((size_t) (n * 20));
    for (auto& x : in)
        x = 0.1f * rng.gaussian();
    const auto out = run (s, in);

    double maxError = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float expected = i >= (size_t) n ? in[i - (size_t) n] : 0.0f;
        maxError = std::max (maxError, (double) std::abs (out[i] - expected));
    }
    EXPECT_LT (maxError, 2.0e-6); // float rounding of the transform pair, against samples of ~0.1
}

INSTANTIATE_TEST_SUITE_P (Rates, WienerIdentity, ::testing::Values (16000.0, 44100.0, 48000.0, 96000.0));

//==============================================================================
TEST (NoiseSuppressor, FftSizeFollowsTheRate)
{
    const struct
    {
        double rate;
        int n;
    } cases[] = { { 8000, 256 }, { 16000, 256 }, { 44100, 512 }, { 48000, 512 }, { 96000, 1024 }, { 192000, 2048 }, { 384000, 2048 } };
    for (const auto& c : cases)
    {
        NoiseSuppressor s;
        s.prepare (c.rate);
        EXPECT_EQ (s.getFftSize(), c.n) << c.rate;
        EXPECT_EQ (s.getNumBins(), c.n / 2 + 1) << c.rate;
        EXPECT_EQ (s.isNeuralActive(), c.rate == 48000) << c.rate;
    }

    // A rate that is not a positive finite number sizes for 48000 Hz (Wiener path only).
    for (double bad : { 0.0, -44100.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
    {
        NoiseSuppressor s;
        s.prepare (bad);
        EXPECT_EQ (s.getSampleRate(), 48000.0) << bad;
        EXPECT_EQ (s.getFftSize(), 512) << bad;
        EXPECT_EQ (s.latencySamples(), 512) << bad;
    }
}

TEST (NoiseSuppressor, ProfileOfTheWrongLengthIsIgnoredEmptyOrPrepareDiscardsAProfile)
{
    NoiseSuppressor s;
    s.prepare (48000);
    ASSERT_EQ (s.getNumBins(), 257);
    EXPECT_FALSE (s.isNoiseReady());

    for (int count : { 256, 258, 0 })
    {
        const std::vector<float> wrong ((size_t) count + 1, 0.5f);
        s.setProfile (wrong.data(), count);
        EXPECT_FALSE (s.isNoiseReady()) << count;
        EXPECT_EQ (s.noiseProfile(), std::vector<float> (257, 1.0e-9f)) << count;
    }
    s.setProfile (nullptr, 257);
    EXPECT_FALSE (s.isNoiseReady());

    std::vector<float> right (257, 0.25f);
    right[3] = 0.0f; // floored at 1e-12
    right[4] = std::numeric_limits<float>::quiet_NaN(); // a damaged stored value cannot poison the estimate
    s.setProfile (right.data(), 257);
    EXPECT_TRUE (s.isNoiseReady());
    const auto p = s.noiseProfile();
    ASSERT_EQ (p.size(), 257u);
    EXPECT_EQ (p[0], 0.25f);
    EXPECT_EQ (p[3], 1.0e-12f);
    EXPECT_EQ (p[4], 1.0e-12f);

    // An empty profile switches a loaded one off; the filter tracks the noise afresh.
    s.setProfile (nullptr, 0);
    EXPECT_FALSE (s.isNoiseReady());
    EXPECT_EQ (s.noiseProfile(), std::vector<float> (257, 1.0e-9f));

    s.setProfile (right.data(), 257);
    s.prepare (48000);
    EXPECT_FALSE (s.isNoiseReady());
    EXPECT_EQ (s.noiseProfile(), std::vector<float> (257, 1.0e-9f));

    // A profile learned at 48 kHz does not fit the 513 bins of 96 kHz.
    s.prepare (96000);
    s.setProfile (right.data(), 257);
    EXPECT_FALSE (s.isNoiseReady());
}

TEST (NoiseSuppressor, LearnProfileAveragesWholeWindowedFrames)
{
    NoiseSuppressor s;
    s.prepare (48000);
    const int n = s.getFftSize(), hop = n / 2, bins = s.getNumBins();

    tvx::test::Random rng (11);
    std::vector<float> silence ((size_t) (n + 3 * hop));
    for (auto& x : silence)
        x = 0.01f * rng.gaussian();

    // Reference: windowed DFT power per bin in double, averaged over the frames that fit.
    auto expected = [&] (int count)
    {
        std::vector<double> sum ((size_t) bins, 0.0);
        int frames = 0;
        for (int start = 0; start + n <= count; start += hop, ++frames)
            for (int k = 0; k < bins; ++k)
            {
                std::complex<double> acc;
                for (int i = 0; i < n; ++i)
                {
                    const double w = std::sqrt (0.5 - 0.5 * std::cos (2.0 * pi * i / n));
                    acc += w * silence[(size_t) (start + i)] * std::polar (1.0, -2.0 * pi * k * i / n);
                }
                sum[(size_t) k] += std::norm (acc);
            }
        for (auto& v : sum)
            v /= frames;
        return sum;
    };

    for (int count : { n, n + hop - 1, n + hop, n + 3 * hop })
    {
        s.prepare (48000);
        s.learnProfile (silence.data(), count);
        ASSERT_TRUE (s.isNoiseReady()) << count;
        const auto learned = s.noiseProfile();
        const auto ref = expected (count);
        for (int k = 0; k < bins; ++k)
            ASSERT_NEAR (learned[(size_t) k], ref[(size_t) k], 1.0e-4 * ref[(size_t) k] + 1.0e-9) << "count " << count << " bin " << k;
    }

    s.prepare (48000);
    s.learnProfile (silence.data(), n - 1); // shorter than one frame: teaches nothing
    EXPECT_FALSE (s.isNoiseReady());
    s.learnProfile (nullptr, n);
    EXPECT_FALSE (s.isNoiseReady());
}

TEST (NoiseSuppressor, LevelZeroPassesTheInputWithoutDelayAndLeavesTheMeter)
{
    NoiseSuppressor s;
    s.prepare (48000);
    const auto in = makeNoisyVoice (48000, 1.0);
    run (s, in);
    const float meter = s.reductionDb;
    EXPECT_LT (meter, 0.0f);

    s.setLevel (0);
    s.reset();
    EXPECT_EQ (s.latencySamples(), 0);
    EXPECT_EQ (run (s, in), in);
    EXPECT_EQ (s.reductionDb, meter);
}

// A reduction meter: 0 or negative on every frame, for both engines. The network's output
// plus the dry share carries up to about 3 dB more energy than its input frame on this talker;
// the meter must not show that as a positive reduction.
TEST (NoiseSuppressor, ReductionMeterIsNeverPositive)
{
    const auto in = makeNoisyVoice (48000, 6.0);
    for (const auto& [level, engine] : { std::pair { 1, 1 }, std::pair { 2, 1 }, std::pair { 3, 1 }, std::pair { 2, 0 } })
    {
        NoiseSuppressor s;
        s.prepare (48000);
        s.setEngine (engine);
        s.setLevel (level);
        s.reset();
        float highest = -1000.0f, lowest = 0.0f;
        for (float x : in)
        {
            s.process (x);
            highest = std::max (highest, s.reductionDb);
            lowest = std::min (lowest, s.reductionDb);
        }
        EXPECT_LE (highest, 0.0f) << "level " << level << " engine " << engine;
        if (level != 3) // at level 3 the meter is the Wiener filter's, which finds little left
        {
            EXPECT_LT (lowest, -3.0f) << "level " << level << " engine " << engine; // the meter moves
        }
    }
}

//==============================================================================
// The neural path against a reference built from a second RNNoise instance fed the same
// frames: checks scaling, the one-frame alignment of dry and wet signal, the dry mix, the
// voice hold and the gain ramp.
class NeuralReference : public ::testing::TestWithParam<int>
{
};

TEST_P (NeuralReference, OutputMatchesNetworkMixedWithDelayedDryInput)
{
    const int level = GetParam();
    const float dryMix = level == 1 ? (float) std::pow (10.0, -0.7) : 0.0f;
    const float nonVoice = level == 1 ? 1.0f : (float) std::pow (10.0, -1.5);

    NoiseSuppressor s;
    s.prepare (48000);
    s.setLevel (level);
    s.reset();
    const auto in = makeNoisyVoice (48000, 5.0);
    const auto out = run (s, in);

    tvx::RnnoiseDenoiser ref;
    ASSERT_TRUE (ref.create());
    std::vector<float> scaled (frame), wet (frame), previous (frame, 0.0f);
    float gain = nonVoice;
    int hold = 0, voiceFrames = 0, mutedFrames = 0;
    double maxError = 0.0;
    for (size_t f = 0; (f + 2) * frame <= in.size(); ++f)
    {
        for (int i = 0; i < frame; ++i)
            scaled[(size_t) i] = std::clamp (in[f * frame + (size_t) i], -1.0f, 1.0f) * 32767.0f;
        const float p = ref.processFrame (scaled.data(), wet.data());
        float target = nonVoice;
        if (p > 0.7f)
        {
            hold = 20;
            target = 1.0f;
            ++voiceFrames;
        }
        else if (hold > 0 && --hold > 0)
            target = 1.0f;
        mutedFrames += target < 1.0f ? 1 : 0;
        for (int i = 0; i < frame; ++i)
        {
            const float g = gain + (float) (i + 1) * ((target - gain) / (float) frame);
            const float expected = (previous[(size_t) i] * dryMix + wet[(size_t) i] / 32767.0f) * g;
            maxError = std::max (maxError, (double) std::abs (out[(f + 1) * frame + (size_t) i] - expected));
        }
        gain = target;
        std::copy (in.begin() + (long) (f * frame), in.begin() + (long) ((f + 1) * frame), previous.begin());
    }
    EXPECT_LT (maxError, 1.0e-6);
    // The fixture must exercise both branches of the voice decision.
    EXPECT_GT (voiceFrames, 100);
    if (level == 2)
    {
        EXPECT_GT (mutedFrames, 50);
    }
}

INSTANTIATE_TEST_SUITE_P (Levels, NeuralReference, ::testing::Values (1, 2));

TEST (NoiseSuppressor, StrongLevelMutesPausesAfterTheVoiceHold)
{
    NoiseSuppressor s;
    s.prepare (48000);
    s.setLevel (3);
    s.reset();
    const int latency = s.latencySamples();
    ASSERT_EQ (latency, 1472);

    // 1.6 s of talking (from 0.8 s), then noise only.
    auto in = makeNoisyVoice (48000, 4.0);
    const auto clean = tvx::test::makeVoice (48000, 4.0);
    const size_t voiceEnd = (size_t) (2.4 * 48000);
    for (size_t i = voiceEnd; i < in.size(); ++i)
        in[i] -= clean.samples[i];
    const auto out = run (s, in);

    // Inside the 190 ms hold after the last voiced frame the output still carries sound ...
    double holdEnergy = 0.0;
    for (size_t i = voiceEnd + (size_t) latency; i < voiceEnd + (size_t) latency + 4000; ++i)
        holdEnergy += (double) out[i] * out[i];
    EXPECT_GT (holdEnergy, 0.0);
    // ... and once the hold and the ramp are over, the pause is digital silence.
    for (size_t i = voiceEnd + (size_t) latency + 24000; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
}

//==============================================================================
struct RemovalCase
{
    double rate;
    int engine;
    double minPauseReductionDb, maxSpeechChangeDb;
};

std::string describe (const RemovalCase& c)
{
    return std::to_string ((int) c.rate) + "Hz_engine" + std::to_string (c.engine);
}

void PrintTo (const RemovalCase& c, std::ostream* os)
{
    *os << describe (c);
}

class NoiseRemoval : public ::testing::TestWithParam<RemovalCase>
{
};

// Speech-like talker at about -16 dBFS RMS over steady noise at -40 dBFS. Level 2 must lower
// the noise in the pauses by a clear margin while the speech level moves by little.
// Measured: the network at 48 kHz lowers the pauses by about 53 dB with the speech within
// 0.1 dB; the Wiener filter alone (48 kHz, and 44.1 kHz where the network is not available)
// by about 16.5 dB with the speech within 0.2 dB. Required: 30 dB and 10 dB, speech within 1 dB.
TEST_P (NoiseRemoval, BalancedLevelLowersPausesNotSpeech)
{
    const auto c = GetParam();
    const double seconds = 10.0;
    const auto voice = tvx::test::makeVoice (c.rate, seconds);
    const auto noise = tvx::test::makeNoise (c.rate, (int) voice.samples.size(), 0.01f);
    std::vector<float> in (voice.samples.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = voice.samples[i] + noise[i];

    NoiseSuppressor s;
    s.prepare (c.rate);
    s.setEngine (c.engine);
    s.setLevel (2);
    s.reset();
    const int latency = s.latencySamples();
    const auto out = run (s, in);

    // Skip the first 2.4 s (first pause and phrase: the estimates settle) by masking them out.
    std::vector<bool> talking = voice.talking, pausing (voice.talking.size());
    const size_t settle = (size_t) (2.4 * c.rate);
    for (size_t i = 0; i < talking.size(); ++i)
    {
        pausing[i] = ! talking[i] && i >= settle;
        talking[i] = talking[i] && i >= settle;
    }
    const int margin = (int) (0.3 * c.rate); // past the voice hold and the transitions
    const double noiseIn = tvx::test::maskedRms (in, pausing, true, margin);
    const double noiseOut = tvx::test::maskedRms (out, pausing, true, margin, latency);
    const double speechIn = tvx::test::maskedRms (voice.samples, talking, true, 0);
    const double speechOut = tvx::test::maskedRms (out, talking, true, 0, latency);

    const double pauseReduction = db (noiseIn / std::max (noiseOut, 1.0e-12));
    const double speechChange = db (speechOut / speechIn);
    std::printf ("rate %.0f engine %d: pauses -%.1f dB, speech %+.2f dB\n", c.rate, c.engine, pauseReduction, speechChange);
    EXPECT_GT (pauseReduction, c.minPauseReductionDb);
    EXPECT_LT (std::abs (speechChange), c.maxSpeechChangeDb);
}

INSTANTIATE_TEST_SUITE_P (Engines, NoiseRemoval,
                          ::testing::Values (RemovalCase { 48000, 1, 30.0, 1.0 },
                                             RemovalCase { 48000, 0, 10.0, 1.0 },
                                             RemovalCase { 44100, 1, 10.0, 1.0 }),
                          [] (const ::testing::TestParamInfo<RemovalCase>& info)
                          { return describe (info.param); });

//==============================================================================
TEST (NoiseSuppressor, ResetClearsHistoryWithoutAllocatingOrGrowingTheNetworkHeap)
{
    const auto a = makeNoisyVoice (48000, 1.0);
    const auto b = tvx::test::makeVoice (48000, 2.0, 0.2f, 5).samples;

    NoiseSuppressor fresh;
    fresh.prepare (48000);
    const auto expected = run (fresh, b);

    NoiseSuppressor used;
    used.prepare (48000);
    run (used, a);
    {
        tvx::test::AllocationScope scope;
        for (int i = 0; i < 50; ++i)
            used.reset();
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
        EXPECT_EQ (scope.allocations(), 0u);
#endif
    }
    // Level 2 with the network runs no Wiener filter, so nothing of `a` may remain.
    EXPECT_EQ (run (used, b), expected);
}

TEST (NoiseSuppressor, ProcessingAndRetuningAllocateNothing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "allocation counting is inactive under sanitizers";
#else
    NoiseSuppressor s;
    s.prepare (48000);
    const auto in = makeNoisyVoice (48000, 0.5);
    const std::vector<float> profile (257, 1.0e-6f);
    tvx::test::AllocationScope scope;
    for (int level : { 3, 2, 1, 0, 3 })
        for (int engine : { 1, 0, 1 })
        {
            s.setLevel (level);
            s.setEngine (engine);
            s.setProfile (profile.data(), 257);
            for (float x : in)
                s.process (x);
            s.reset();
        }
    EXPECT_EQ (scope.allocations(), 0u);
#endif
}

TEST (NoiseSuppressor, RecoversFromAbsurdInput)
{
    for (const auto& [rate, level] : { std::pair { 48000.0, 3 }, std::pair { 44100.0, 2 } })
    {
        NoiseSuppressor s;
        s.prepare (rate);
        s.setLevel (level);
        s.reset();
        auto in = makeNoisyVoice (rate, 5.0);
        const size_t at = (size_t) (1.0 * rate);
        in[at] = 1.0e30f;
        in[at + 1] = -3.0e38f;
        in[at + 2] = std::numeric_limits<float>::infinity();
        in[at + 3] = std::numeric_limits<float>::quiet_NaN();
        const auto out = run (s, in);
        for (float y : out)
            ASSERT_TRUE (std::isfinite (y));
        // Two seconds later the voice comes through again.
        double tail = 0.0;
        for (size_t i = (size_t) (3.2 * rate); i < (size_t) (4.0 * rate); ++i)
            tail += (double) out[i] * out[i];
        EXPECT_GT (std::sqrt (tail / (0.8 * rate)), 0.01) << rate;
    }
}
} // namespace

namespace
{
// Calibration proposes an input gain that lets peaks reach +3 dBFS; the limiter at the end of
// the chain handles them. The network must see them whole: the same voice at half its level,
// doubled afterwards, is the reference. With the network's input clamped at full scale the
// output peak was 1.15 against 1.42 (-1.8 dB, 2018 input samples above full scale).
TEST (NoiseSuppressor, LoudVoiceAboveFullScaleReachesTheNetworkUnclipped)
{
    const double rate = 48000.0;
    const auto loud = makeNoisyVoice (rate, 3.0, 1.41f, 0.01f); // peaks at +3 dBFS
    std::vector<float> half (loud.size());
    for (size_t i = 0; i < loud.size(); ++i)
        half[i] = 0.5f * loud[i];

    auto outputPeak = [rate] (const std::vector<float>& in)
    {
        NoiseSuppressor s;
        s.prepare (rate);
        s.setEngine (1);
        s.setLevel (2);
        s.reset();
        float peak = 0.0f;
        for (float y : run (s, in))
            peak = std::max (peak, std::abs (y));
        return peak;
    };
    EXPECT_NEAR (db (outputPeak (loud) / (2.0 * outputPeak (half))), 0.0, 0.2);
}
} // namespace
