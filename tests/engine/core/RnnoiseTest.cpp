#include "engine/core/Rnnoise.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr int frame = tvx::RnnoiseDenoiser::frameSize;
constexpr double rate = 48000.0;
using tvx::test::pi;

// A vowel-like voice: 140 Hz fundamental with falling harmonics and slow vibrato, in the
// 16-bit range the model expects.
std::vector<float> voicedSignal (int frames, unsigned seed)
{
    std::vector<float> x (static_cast<size_t> (frames * frame));
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 30.0f);
    double phase = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double t = static_cast<double> (n) / rate;
        // Intonation glides between about 100 and 200 Hz so that no period repeats exactly.
        const double f0 = 140.0 * (1.0 + 0.3 * std::sin (2.0 * pi * 0.7 * t) + 0.03 * std::sin (2.0 * pi * 5.3 * t));
        phase += 2.0 * pi * f0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 25; ++h)
        {
            const double f = h * f0;
            // Two formant bumps around 700 and 1200 Hz on a falling slope.
            const double formant = 1.0 + 3.0 * std::exp (-std::pow ((f - 700.0) / 200.0, 2.0)) + 2.0 * std::exp (-std::pow ((f - 1200.0) / 250.0, 2.0));
            v += formant / h * std::sin (h * phase);
        }
        x[n] = static_cast<float> (2500.0 * v) + noise (rng);
    }
    return x;
}

std::vector<float> noiseSignal (int frames, unsigned seed)
{
    std::vector<float> x (static_cast<size_t> (frames * frame));
    std::mt19937 rng (seed);
    // Quiet room noise, about -60 dBFS: what a microphone hears between words.
    std::normal_distribution<float> noise (0.0f, 30.0f);
    for (auto& s : x)
        s = noise (rng);
    return x;
}

std::vector<float> run (tvx::RnnoiseDenoiser& d, const std::vector<float>& in, std::vector<float>* probabilities = nullptr)
{
    std::vector<float> out (in.size());
    for (size_t i = 0; i + frame <= in.size(); i += frame)
    {
        const float p = d.processFrame (in.data() + i, out.data() + i);
        if (probabilities != nullptr)
            probabilities->push_back (p);
    }
    return out;
}

double mean (const std::vector<float>& v, size_t from)
{
    double s = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        s += v[i];
    return s / static_cast<double> (v.size() - from);
}
} // namespace

TEST (Rnnoise, VoiceProbabilitySeparatesVoiceFromNoise)
{
    tvx::RnnoiseDenoiser d;
    ASSERT_TRUE (d.create());
    std::vector<float> pVoice, pNoise;
    run (d, voicedSignal (200, 1), &pVoice);
    d.reset();
    run (d, noiseSignal (200, 2), &pNoise);
    // Skip the first half second while the recurrent state settles.
    EXPECT_GT (mean (pVoice, 50), 0.8);
    EXPECT_LT (mean (pNoise, 50), 0.2);
}

TEST (Rnnoise, OutputIsFiniteAndLagsOneFrame)
{
    tvx::RnnoiseDenoiser d;
    ASSERT_TRUE (d.create());
    const auto in = voicedSignal (300, 3);
    const auto out = run (d, in);
    for (float s : out)
        ASSERT_TRUE (std::isfinite (s));

    // Cross-correlate over the settled part and find the lag with the largest correlation.
    int bestLag = -1;
    double best = -1.0e300;
    const size_t from = 100 * frame, to = 280 * frame;
    for (int lag = 0; lag <= 2 * frame; ++lag)
    {
        double c = 0.0;
        for (size_t n = from; n < to; ++n)
        {
            // First differences whiten the voice's falling spectrum, so the peak is sharp.
            const size_t m = n + static_cast<size_t> (lag);
            c += (static_cast<double> (in[n]) - in[n - 1]) * (static_cast<double> (out[m]) - out[m - 1]);
        }
        if (c > best)
        {
            best = c;
            bestLag = lag;
        }
    }
    EXPECT_EQ (bestLag, frame);
}

TEST (Rnnoise, ResetRestoresFreshStateWithoutGrowingTheHeap)
{
    tvx::RnnoiseDenoiser fresh, reused;
    ASSERT_TRUE (fresh.create());
    ASSERT_TRUE (reused.create());
    const auto in = voicedSignal (40, 4);
    run (reused, noiseSignal (40, 5));
    const auto heap = reused.heapBytes();
    for (int i = 0; i < 2000; ++i)
        reused.reset();
    EXPECT_EQ (reused.heapBytes(), heap);
    // After a reset the instance behaves exactly like a new one.
    EXPECT_EQ (run (reused, in), run (fresh, in));
}

TEST (Rnnoise, InstancesAreIndependent)
{
    tvx::RnnoiseDenoiser a, b;
    ASSERT_TRUE (a.create());
    ASSERT_TRUE (b.create());
    const auto in = voicedSignal (30, 6);
    const auto alone = run (a, in);
    a.reset();
    // Interleave frames of two instances: neither may see the other's state.
    std::vector<float> outA (in.size()), outB (in.size());
    const auto other = noiseSignal (30, 7);
    for (size_t i = 0; i + frame <= in.size(); i += frame)
    {
        a.processFrame (in.data() + i, outA.data() + i);
        b.processFrame (other.data() + i, outB.data() + i);
    }
    EXPECT_EQ (outA, alone);
}

// The network is compiled once per instruction set and the processor picks one at start: each
// copy must give the baseline copy's samples and voice probabilities bit for bit (a fused
// multiply-add or a reassociated sum in one copy changes the last bits first).
TEST (Rnnoise, EveryCompiledCopyMatchesTheBaselineBitForBit)
{
    using Code = tvx::RnnoiseDenoiser::Code;
    auto in = voicedSignal (150, 9);
    const auto noise = noiseSignal (100, 10);
    in.insert (in.end(), noise.begin(), noise.end());
    // Loud and clipped frames too, where the network saturates.
    for (size_t i = 0; i < 20 * frame; ++i)
        in.push_back (in[i] * 13.0f);

    tvx::RnnoiseDenoiser reference;
    ASSERT_TRUE (reference.create (Code::baseline));
    EXPECT_EQ (reference.code(), Code::baseline);
    std::vector<float> referenceProbabilities;
    const auto expected = run (reference, in, &referenceProbabilities);

    int compared = 0;
    for (const Code code : { Code::automatic, Code::x86_64_v4 })
    {
        SCOPED_TRACE (static_cast<int> (code));
        tvx::RnnoiseDenoiser d;
        if (! tvx::RnnoiseDenoiser::supports (code))
        {
            // Not built in or not runnable here: creation says so instead of running it.
            EXPECT_FALSE (d.create (code));
            EXPECT_FALSE (d.isCreated());
            continue;
        }
        ASSERT_TRUE (d.create (code));
        // automatic takes the newest copy this processor runs.
        const bool v4 = tvx::RnnoiseDenoiser::supports (Code::x86_64_v4);
        EXPECT_EQ (d.code(), code == Code::automatic && ! v4 ? Code::baseline : Code::x86_64_v4);
        std::vector<float> probabilities;
        const auto out = run (d, in, &probabilities);
        ASSERT_EQ (out.size(), expected.size());
        ASSERT_EQ (probabilities.size(), referenceProbabilities.size());
        EXPECT_EQ (std::memcmp (out.data(), expected.data(), out.size() * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (probabilities.data(), referenceProbabilities.data(), probabilities.size() * sizeof (float)), 0);
        // The reset path of the copy as well.
        d.reset();
        const auto again = run (d, in);
        EXPECT_EQ (std::memcmp (again.data(), expected.data(), again.size() * sizeof (float)), 0);
        ++compared;
    }
    if (compared < 2)
        std::printf ("[   INFO   ] the x86-64-v4 copy is not built in or this processor lacks AVX-512; compared %d\n", compared);
}

TEST (Rnnoise, WithoutInstanceOutputsSilence)
{
    tvx::RnnoiseDenoiser d;
    std::vector<float> in (frame, 1000.0f), out (frame, 1.0f);
    EXPECT_EQ (d.processFrame (in.data(), out.data()), 0.0f);
    EXPECT_EQ (out, std::vector<float> (frame, 0.0f));
}

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
#include "tests/support/AllocationCounter.h"
TEST (Rnnoise, ProcessAndResetDoNotAllocate)
{
    tvx::RnnoiseDenoiser d;
    ASSERT_TRUE (d.create());
    const auto in = voicedSignal (10, 8);
    std::vector<float> out (in.size());
    tvx::test::AllocationScope scope;
    for (size_t i = 0; i + frame <= in.size(); i += frame)
        d.processFrame (in.data() + i, out.data() + i);
    d.reset();
    EXPECT_EQ (scope.allocations(), 0u);
}
#endif
