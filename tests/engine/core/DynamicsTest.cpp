#include "engine/core/Dynamics.h"
#include "engine/core/DspPrimitives.h"
#include "engine/core/ToneProcessors.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ScanLimiter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace tvx;

namespace
{
using tvx::test::pi;
using tvx::test::sineAt;
constexpr double rate = 48000.0;

// 1 kHz square wave: its magnitude is constant, so both detectors read a level without ripple.
float squareAt (int n, float amplitude)
{
    return (n / 24) % 2 == 0 ? amplitude : -amplitude;
}

CompressorParams compressorSection (int style, float threshold = -30.0f, float ratio = 4.0f, float knee = 6.0f)
{
    CompressorParams p;
    p.style = style;
    p.thresholdDb = threshold;
    p.ratio = ratio;
    p.kneeDb = knee;
    return p;
}

float styleKnee (const CompressorParams& p)
{
    return p.style == 5 ? std::max (p.kneeDb, 10.0f) : p.kneeDb;
}

bool isPeakStyle (int style) { return style == 2 || style == 3; }
} // namespace

//==============================================================================
TEST (CompressorCurve, KnownPoints)
{
    struct Case
    {
        float in, threshold, ratio, knee, expected;
    };
    const Case cases[] = {
        { -30.0f, -22.0f, 3.0f, 6.0f, -30.0f }, // below the knee
        { -10.0f, -22.0f, 3.0f, 6.0f, -18.0f }, // above it: T + d / R
        { -22.0f, -22.0f, 3.0f, 6.0f, -22.5f }, // at the threshold the knee lowers by 0.5 dB
        { -10.0f, -22.0f, 0.5f, 6.0f, -10.0f }, // a ratio below 1 acts as 1
        { -40.0f, -22.0f, 0.5f, 6.0f, -40.0f },
        { -21.0f, -22.0f, 2.0f, -4.0f, -21.5f }, // a negative knee is a hard knee
        { -23.0f, -22.0f, 2.0f, 0.0f, -23.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (compressorCurveDb (c.in, c.threshold, c.ratio, c.knee), c.expected, 1e-5f)
            << c.in << " " << c.threshold << " " << c.ratio << " " << c.knee;
}

TEST (CompressorCurve, ContinuousAndMonotonicAcrossTheKnee)
{
    for (float knee : { 0.0f, 6.0f, 24.0f })
        for (float ratio : { 1.0f, 3.0f, 20.0f })
        {
            float previous = compressorCurveDb (-100.0f, -30.0f, ratio, knee);
            for (float x = -99.99f; x < 10.0f; x += 0.01f)
            {
                const float y = compressorCurveDb (x, -30.0f, ratio, knee);
                ASSERT_GE (y, previous - 1e-4f) << x;
                ASSERT_LT (y - previous, 0.011f) << x; // no jump at either knee edge
                ASSERT_LE (y, x + 1e-5f);
                previous = y;
            }
        }
}

TEST (CompressorParams, AutoMakeupIsSeventyPercentOfTheReductionAtMinus14)
{
    CompressorParams p; // threshold -22, ratio 3, knee 6
    EXPECT_NEAR (p.autoMakeupDb(), (-14.0f - (-22.0f + 8.0f / 3.0f)) * 0.7f, 1e-4f);
    EXPECT_NEAR (p.autoMakeupDb(), 3.7333f, 1e-3f);

    p.thresholdDb = 0.0f; // -14 dB is not compressed at all
    EXPECT_EQ (p.autoMakeupDb(), 0.0f);

    p.thresholdDb = -60.0f;
    p.ratio = 20.0f; // 30.6 dB would be made up: limited to 18
    EXPECT_EQ (p.autoMakeupDb(), 18.0f);
}

//==============================================================================
// The settled gain reduction of every style equals the static curve at the level its
// detector reads: RMS + 3 dB (a sine's peak level) or the instantaneous peak.
TEST (Compressor, SettledReductionOfEveryStyleFollowsTheCurve)
{
    for (int style : { 0, 1, 2, 3, 4, 5, 9 })
        for (float amplitudeDb : { -40.0f, -24.0f, -6.0f })
            for (float knee : { 0.0f, 6.0f })
            {
                const auto p = compressorSection (style, -30.0f, 4.0f, knee);
                const float amplitude = decibelsToGain (amplitudeDb);

                Compressor comp;
                comp.prepare (rate);
                comp.setParams (p);
                for (int n = 0; n < 96000; ++n)
                    comp.process (squareAt (n, amplitude));

                const float level = isPeakStyle (style) ? amplitudeDb : amplitudeDb + 3.0f;
                const float expected = compressorCurveDb (level, p.thresholdDb, p.ratio, styleKnee (p)) - level;
                EXPECT_NEAR (comp.gainReductionDb, expected, 0.01f) << "style " << style << " at " << amplitudeDb << " dB, knee " << knee;
            }
}

TEST (Compressor, RmsStylesReadASineAtItsPeakLevel)
{
    for (int style : { 0, 1, 4, 5 })
    {
        const auto p = compressorSection (style, -30.0f, 4.0f, 6.0f);
        Compressor comp;
        comp.prepare (rate);
        comp.setParams (p);

        // 3 kHz: far above the 5 ms detector, so the ripple of x^2 hardly reaches the level.
        double reductionSum = 0.0;
        for (int n = 0; n < 96000 + 4800; ++n)
        {
            comp.process (sineAt (3000.0, rate, n, 0.25));
            if (n >= 96000)
                reductionSum += comp.gainReductionDb;
        }
        const float level = 20.0f * std::log10 (0.25f); // RMS + 3 dB of a sine
        const float expected = compressorCurveDb (level, p.thresholdDb, p.ratio, styleKnee (p)) - level;
        EXPECT_NEAR (reductionSum / 4800.0, expected, 0.05) << "style " << style;
    }
}

TEST (Compressor, PeakStylesOnASineSitBetweenNoReductionAndThePeakReduction)
{
    for (int style : { 2, 3 })
    {
        const auto p = compressorSection (style);
        Compressor comp;
        comp.prepare (rate);
        comp.setParams (p);
        for (int n = 0; n < 96000; ++n)
        {
            comp.process (sineAt (1000.0, rate, n, 0.25));
            if (n > 48000)
            {
                const float atPeak = compressorCurveDb (-12.04f, p.thresholdDb, p.ratio, p.kneeDb) + 12.04f;
                ASSERT_LE (comp.gainReductionDb, 0.0f);
                ASSERT_GE (comp.gainReductionDb, atPeak - 0.01f);
                ASSERT_LT (comp.gainReductionDb, 0.8f * atPeak); // it does hold most of it
            }
        }
    }
}

// The output is the input times the gain change and the make-up, then soft-clipped by the
// style's saturation amount: y + (tanh(k y) / k - y) * 2g with k = 1 + 2g.
TEST (Compressor, OutputCarriesTheReductionMakeupAndStyleSaturation)
{
    const float saturation[] = { 0.0f, 0.04f, 0.0f, 0.12f, 0.03f, 0.1f };
    for (int style = 0; style < 6; ++style)
        for (bool automatic : { false, true })
        {
            auto p = compressorSection (style, -20.0f, 2.0f, 6.0f);
            p.makeupDb = 10.0f;
            p.autoMakeup = automatic;
            Compressor comp;
            comp.prepare (rate);
            comp.setParams (p);

            const float amplitude = 0.5f;
            float y = 0.0f;
            for (int n = 0; n < 96000; ++n)
                y = comp.process (squareAt (n, amplitude));

            const float makeupDb = automatic ? p.autoMakeupDb() : 10.0f;
            const float g = saturation[style];
            const double k = 1.0 + 2.0 * g;
            const double linear = -amplitude * std::pow (10.0, (comp.gainReductionDb + makeupDb) / 20.0);
            const double expected = linear + (std::tanh (k * linear) / k - linear) * 2.0 * g;
            EXPECT_NEAR (y, expected, 1e-6 * std::abs (expected)) << "style " << style << (automatic ? ", automatic make-up" : "");
        }
}

TEST (Compressor, DisabledPassesAndReportsNoReduction)
{
    auto p = compressorSection (3);
    Compressor comp;
    comp.prepare (rate);
    comp.setParams (p);
    for (int n = 0; n < 4800; ++n)
        comp.process (squareAt (n, 0.9f));
    ASSERT_LT (comp.gainReductionDb, -1.0f);

    p.enabled = false;
    comp.setParams (p);
    for (int n = 0; n < 480; ++n)
    {
        const float x = sineAt (440.0, rate, n, 1.5);
        ASSERT_EQ (comp.process (x), x);
        ASSERT_EQ (comp.gainReductionDb, 0.0f);
    }
}

// The attack reaches 1 - 1/e of a step after the attack time. Style 3 quarters it: 8 ms -> 2 ms.
TEST (Compressor, AttackTimeOfAFastStyle)
{
    Compressor comp;
    comp.prepare (rate);
    comp.setParams (compressorSection (3));
    const float target = compressorCurveDb (0.0f, -30.0f, 4.0f, 6.0f);
    for (int n = 0; n < 96; ++n) // 2 ms
        comp.process (squareAt (n, 1.0f));
    EXPECT_NEAR (comp.gainReductionDb / target, 1.0 - std::exp (-1.0), 2e-3);
}

// The RMS detector's mean square follows a step with a 5 ms time constant: 5 ms after a square
// wave starts it reads 10 log10(1 - 1/e) dB below its settled level. A hard knee with a very fast
// attack makes the reduction show that level directly: t = -(level - T) (1 - 1/R).
TEST (Compressor, RmsDetectorTimeConstant)
{
    auto p = compressorSection (0, -60.0f, 2.0f, 0.0f);
    p.attackMs = 0.05f;
    Compressor comp;
    comp.prepare (rate);
    comp.setParams (p);
    for (int n = 0; n < 240; ++n) // 5 ms
        comp.process (squareAt (n, 0.5f));
    const double level = p.thresholdDb - comp.gainReductionDb / (1.0 - 1.0 / p.ratio);
    const double settled = 20.0 * std::log10 (0.5) + 3.0;
    EXPECT_NEAR (level - settled, 10.0 * std::log10 (1.0 - std::exp (-1.0)), 0.1);
}

// Each style's settings, seen through the gain reduction it produces for the same signal:
// a style equals the transparent or vocal style with the adjusted times or knee.
TEST (Compressor, StylesEqualTheirAdjustedPlainCounterparts)
{
    struct Case
    {
        const char* name;
        CompressorParams style, plain;
    };
    auto with = [] (int style, float attack, float release, float knee)
    {
        auto p = compressorSection (style, -36.0f, 6.0f, knee);
        p.attackMs = attack;
        p.releaseMs = release;
        return p;
    };
    const Case cases[] = {
        { "broadcast is transparent", with (1, 8, 120, 6), with (0, 8, 120, 6) },
        { "fast quarters the attack and takes 0.6 of the release", with (3, 8, 120, 6), with (2, 2, 72, 6) },
        { "vintage widens the knee to 10 dB", with (5, 8, 120, 0), with (0, 8, 120, 10) },
        { "vintage keeps a wider knee", with (5, 8, 120, 16), with (0, 8, 120, 16) },
        { "unknown styles are transparent", with (7, 8, 120, 6), with (0, 8, 120, 6) },
    };

    // Bursts of 1 kHz at changing levels with pauses, so attack and release both work.
    std::vector<float> signal;
    for (int n = 0; n < 96000; ++n)
    {
        const int segment = n / 9600;
        const double level = segment % 3 == 2 ? 0.0 : 0.05 + 0.2 * segment;
        signal.push_back (sineAt (1000.0, rate, n, level));
    }

    for (const auto& c : cases)
    {
        Compressor a, b;
        a.prepare (rate);
        b.prepare (rate);
        a.setParams (c.style);
        b.setParams (c.plain);
        float deepest = 0.0f;
        for (size_t n = 0; n < signal.size(); ++n)
        {
            a.process (signal[n]);
            b.process (signal[n]);
            ASSERT_EQ (a.gainReductionDb, b.gainReductionDb) << c.name << " at " << n;
            deepest = std::min (deepest, a.gainReductionDb);
        }
        EXPECT_LT (deepest, -10.0f) << c.name;
    }
}

// The soft style doubles the attack; its release is four times as long while the reduction is
// 10 dB or deeper.
TEST (Compressor, SoftStyleDoublesAttackAndStretchesDeepRelease)
{
    auto soft = compressorSection (4, -40.0f, 20.0f, 6.0f);
    auto plain = compressorSection (0, -40.0f, 20.0f, 6.0f);
    plain.attackMs = 2.0f * soft.attackMs;
    plain.releaseMs = 4.0f * soft.releaseMs;

    Compressor a, b;
    a.prepare (rate);
    b.prepare (rate);
    a.setParams (soft);
    b.setParams (plain);

    for (int n = 0; n < 9600; ++n) // constant level: the reduction only deepens, by the attack
    {
        a.process (0.5f);
        b.process (0.5f);
        ASSERT_EQ (a.gainReductionDb, b.gainReductionDb) << n;
    }
    ASSERT_LT (a.gainReductionDb, -30.0f);

    int deepSamples = 0;
    for (int n = 0; n < 96000 && a.gainReductionDb <= -10.0f; ++n, ++deepSamples)
    {
        a.process (0.0f);
        b.process (0.0f);
        ASSERT_EQ (a.gainReductionDb, b.gainReductionDb) << n;
    }
    EXPECT_GT (deepSamples, 1000);

    // Near the end of the release the soft style recovers faster than four times the release.
    for (int n = 0; n < 48000; ++n)
    {
        a.process (0.0f);
        b.process (0.0f);
    }
    EXPECT_GT (a.gainReductionDb, b.gainReductionDb);
}

//==============================================================================
namespace
{
LimiterParams limiterSection (float lookaheadMs = 1.5f, float ceilingDb = -1.0f, float releaseMs = 60.0f)
{
    LimiterParams p;
    p.lookaheadMs = lookaheadMs;
    p.ceilingDb = ceilingDb;
    p.releaseMs = releaseMs;
    return p;
}
} // namespace

TEST (Limiter, RingAndLookaheadSizes)
{
    Limiter limiter;
    EXPECT_EQ (limiter.getMaxLookahead(), 241);
    EXPECT_EQ (limiter.lookaheadSamples, 72); // default 1.5 ms at 48000 Hz

    limiter.prepare (192000.0, 5.0f);
    EXPECT_EQ (limiter.getMaxLookahead(), 961);
    EXPECT_EQ (limiter.lookaheadSamples, 72); // kept until the next setParams
    limiter.setParams (limiterSection (5.0f));
    EXPECT_EQ (limiter.lookaheadSamples, 960);

    limiter.prepare (48000.0, 1.0f); // the look-ahead shrinks to the new maximum
    EXPECT_EQ (limiter.getMaxLookahead(), 49);
    EXPECT_EQ (limiter.lookaheadSamples, 49);

    limiter.prepare (48000.0, 0.0f);
    EXPECT_EQ (limiter.getMaxLookahead(), 2);

    limiter.prepare (48000.0, 5.0f);
    limiter.setParams (limiterSection (0.01f)); // 0.48 samples rounds to 0: at least 1
    EXPECT_EQ (limiter.lookaheadSamples, 1);
    limiter.setParams (limiterSection (1.01f)); // 48.48 samples
    EXPECT_EQ (limiter.lookaheadSamples, 48);
}

// The limiter guards its ceiling with the range `sanitize` clamps to (-12 .. 0 dBFS), so a record
// that skipped `sanitize` cannot push the ceiling lower than the slider allows.
TEST (Limiter, CeilingGuardIsTheParameterRange)
{
    for (const float asked : { -20.0f, -12.0f, -6.0f, 3.0f })
    {
        Limiter limiter;
        limiter.prepare (48000.0, 5.0f);
        limiter.setParams (limiterSection (1.5f, asked));
        float peak = 0.0f;
        for (int n = 0; n < 9600; ++n)
            peak = std::max (peak, std::abs (limiter.process (sineAt (1000.0, rate, n, 1.0))));
        ChainParams p;
        p.limiter.ceilingDb = asked;
        p.sanitize();
        EXPECT_NEAR (20.0f * std::log10 (peak), p.limiter.ceilingDb, 1.0e-3f) << asked;
        EXPECT_FLOAT_EQ (p.limiter.ceilingDb, tvx::ranges::limiterCeilingDb.clamp (asked));
    }
}

// A lone peak leaves L - 1 samples later exactly at the ceiling; the gain has ramped down over
// the samples before it and everything else is silent.
TEST (Limiter, LonePeakLeavesAtTheCeilingAfterTheLookahead)
{
    for (float lookaheadMs : { 1.5f, 0.02f, 5.0f })
    {
        Limiter limiter;
        limiter.prepare (rate, 5.0f);
        limiter.setParams (limiterSection (lookaheadMs, -1.0f));
        const int lookahead = limiter.lookaheadSamples;
        const float ceiling = decibelsToGain (-1.0f);

        for (int n = 0; n < 500; ++n)
            ASSERT_EQ (limiter.process (0.0f), 0.0f);

        float previousGain = 1.0f;
        for (int n = 0; n < 2 * lookahead + 10; ++n)
        {
            const float y = limiter.process (n == 0 ? 2.0f : 0.0f);
            if (n == lookahead - 1)
                EXPECT_NEAR (y, ceiling, 1e-6f) << "L " << lookahead;
            else
                ASSERT_EQ (y, 0.0f) << n;
            if (n < lookahead)
            {
                ASSERT_LE (limiter.gain, previousGain);
                previousGain = limiter.gain;
            }
        }
        EXPECT_NEAR (previousGain, ceiling / 2.0f, 1e-6f);
    }
}

TEST (Limiter, QuietSignalIsOnlyDelayed)
{
    Limiter limiter;
    limiter.prepare (rate, 5.0f);
    limiter.setParams (limiterSection (1.5f, -1.0f));
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-0.89f, 0.89f);
    std::vector<float> in;
    for (int n = 0; n < 5000; ++n)
    {
        in.push_back (dist (rng));
        const float y = limiter.process (in.back());
        ASSERT_EQ (y, n >= 71 ? in[static_cast<size_t> (n - 71)] : 0.0f) << n;
    }
}

TEST (Limiter, DisabledAddsNoDelayAndPassesEverything)
{
    Limiter limiter;
    auto p = limiterSection();
    p.enabled = false;
    limiter.setParams (p);
    for (float x : { 0.5f, 3.0f, -7.0f, 1.0e6f })
        EXPECT_EQ (limiter.process (x), x);
    EXPECT_EQ (limiter.clipEvents, 0);
}

TEST (Limiter, OutputNeverExceedsTheCeiling)
{
    std::mt19937 rng (42);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);

    const std::vector<std::pair<const char*, std::function<float (int)>>> signals = {
        { "loud noise", [&] (int)
          { return 8.0f * noise (rng); } },
        { "impulse trains", [&] (int n)
          { return n % 37 == 0 ? 50.0f : (n % 101 == 0 ? -3.0f : 0.01f); } },
        { "random spikes", [&] (int)
          { return uniform (rng) < 0.02f ? std::pow (10.0f, 6.0f * uniform (rng)) * (uniform (rng) < 0.5f ? -1.0f : 1.0f) : noise (rng) * 0.3f; } },
        { "loud sine", [&] (int n)
          { return sineAt (997.0, rate, n, 20.0); } },
    };

    for (float ceilingDb : { -1.0f, -12.0f, 0.0f })
        for (float lookaheadMs : { 0.1f, 1.5f, 5.0f })
            for (const auto& [name, signal] : signals)
            {
                Limiter limiter;
                limiter.prepare (rate, 5.0f);
                limiter.setParams (limiterSection (lookaheadMs, ceilingDb, 20.0f));
                const float ceiling = decibelsToGain (ceilingDb);
                const int count = 48000;
                float peak = 0.0f;
                for (int n = 0; n < count; ++n)
                    peak = std::max (peak, std::abs (limiter.process (signal (n))));
                EXPECT_LE (peak, ceiling) << name;
                EXPECT_GT (peak, 0.9f * ceiling) << name;
                // The gain ramp does the work; the final clip only catches the rounding of the
                // window average (a ramp one sample late would clip most peaks).
                EXPECT_LT (limiter.clipEvents, count / 100) << name << " ceiling " << ceilingDb << " L " << limiter.lookaheadSamples;
            }
}

TEST (Limiter, ChangingCeilingOrReleaseKeepsStateLookaheadResets)
{
    Limiter limiter;
    limiter.prepare (rate, 5.0f);
    limiter.setParams (limiterSection());
    for (int n = 0; n < 10; ++n)
        limiter.process (0.5f);

    limiter.setParams (limiterSection (1.5f, -3.0f, 200.0f));
    for (int n = 10; n < 71; ++n)
        ASSERT_EQ (limiter.process (0.0f), 0.0f);
    EXPECT_EQ (limiter.process (0.0f), 0.5f); // the first sample is still in the delay

    limiter.process (2.0f);
    limiter.setParams (limiterSection (2.0f, -3.0f, 200.0f));
    EXPECT_EQ (limiter.gain, 1.0f);
    for (int n = 0; n < 300; ++n)
        ASSERT_EQ (limiter.process (0.0f), 0.0f) << n;
}

// The ascending-queue window minimum gives the same minima as a plain scan: the outputs are
// bit-identical over long runs with changing look-ahead, ceiling and extreme values.
TEST (Limiter, QueueMinimumEqualsPlainScanBitForBit)
{
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);

    for (double sampleRate : { 48000.0, 192000.0 })
    {
        Limiter fast;
        test::ScanLimiter scan;
        fast.prepare (sampleRate, 5.0f);
        scan.prepare (sampleRate, 5.0f);

        for (int block = 0; block < 40; ++block)
        {
            const float lookaheadMs = block % 5 == 0 ? 5.0f : 0.1f + 4.9f * uniform (rng);
            const auto p = limiterSection (lookaheadMs, -12.0f * uniform (rng), 5.0f + 100.0f * uniform (rng));
            fast.setParams (p);
            scan.setParams (p);
            ASSERT_EQ (fast.lookaheadSamples, scan.lookahead);

            for (int n = 0; n < 6000; ++n)
            {
                // Runs of equal values, ramps and spikes over 12 decades exercise ties and
                // long-lived minima.
                const float r = uniform (rng);
                const float x = r < 0.3f ? 1.5f : (r < 0.6f ? std::pow (10.0f, 12.0f * uniform (rng) - 4.0f) : 2.0f * (uniform (rng) - 0.5f) * (n % 200));
                const float a = fast.process (x);
                const float b = scan.process (x);
                ASSERT_EQ (a, b) << "rate " << sampleRate << " block " << block << " n " << n;
                ASSERT_EQ (fast.gain, scan.gain);
            }
        }
    }
}

// The running sum is rebuilt once per ring cycle, so after any history a window full of 1s
// sums to exactly L again.
TEST (Limiter, RunningSumStaysExactAfterLongRuns)
{
    Limiter limiter;
    limiter.prepare (rate, 5.0f);
    limiter.setParams (limiterSection (3.3f));
    const int lookahead = limiter.lookaheadSamples;

    std::mt19937 rng (99);
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
    for (int n = 0; n < 4000000; ++n)
    {
        // Window minima around 0.74 with rare far smaller ones: adding and removing those
        // from a sum near 100 rounds every time.
        const float x = uniform (rng) < 0.002f ? std::pow (10.0f, 10.0f * uniform (rng)) : 1.2f;
        limiter.process (x);
    }
    // Long enough for the window to hold only silence and for a rebuild to follow.
    for (int n = 0; n < 4 * (limiter.getMaxLookahead() + 1); ++n)
        limiter.process (0.0f);
    EXPECT_EQ (limiter.getRunningSum(), static_cast<double> (lookahead));
}

//==============================================================================
// Every dynamics and tone stage: silence stays exactly silent, a non-finite or absurd input
// leaves the output finite afterwards, and processing after prepare allocates nothing.
namespace
{
struct Stage
{
    std::string name;
    std::function<void()> prepare;
    std::function<void()> retune;
    std::function<float (float)> process;
};

std::vector<Stage> allStages()
{
    std::vector<Stage> stages;

    for (int style = 0; style < 6; ++style)
    {
        auto comp = std::make_shared<Compressor>();
        auto p = compressorSection (style);
        p.autoMakeup = style % 2 == 0;
        stages.push_back ({ "compressor style " + std::to_string (style),
                            [comp, p]
                            { comp->prepare (rate); comp->setParams (p); },
                            [comp, p]
                            { auto q = p; q.thresholdDb -= 3.0f; q.releaseMs = 300.0f; comp->setParams (q); },
                            [comp] (float x)
                            { return comp->process (x); } });
    }

    for (float lookaheadMs : { 1.5f, 5.0f })
    {
        auto limiter = std::make_shared<Limiter>();
        stages.push_back ({ "limiter " + std::to_string (lookaheadMs) + " ms",
                            [limiter, lookaheadMs]
                            { limiter->prepare (rate, 5.0f); limiter->setParams (limiterSection (lookaheadMs)); },
                            [limiter, lookaheadMs]
                            { limiter->setParams (limiterSection (lookaheadMs * 0.5f, -3.0f)); },
                            [limiter] (float x)
                            { return limiter->process (x); } });
    }

    {
        auto eq = std::make_shared<ParametricEq>();
        auto p = ChainParams::defaults().eq;
        for (int i = 0; i < EqParams::numBands; ++i)
            p.bands[static_cast<size_t> (i)].gainDb = (i % 2 == 0 ? 18.0f : -18.0f);
        p.bands[3].type = 6;
        p.bands[4].type = 3;
        stages.push_back ({ "equaliser",
                            [eq, p]
                            { eq->prepare (rate); eq->setParams (p, false); },
                            [eq, p]
                            { auto q = p; q.bands[1].freq = 260.0f; q.bands[2].enabled = false; eq->setParams (q, false); },
                            [eq] (float x)
                            { return eq->process (x); } });
    }

    for (int mode : { 0, 1 })
    {
        auto deEsser = std::make_shared<DeEsser>();
        DeEsserParams p;
        p.mode = mode;
        p.thresholdDb = -50.0f;
        stages.push_back ({ "de-esser mode " + std::to_string (mode),
                            [deEsser, p]
                            { deEsser->prepare (rate); deEsser->setParams (p); },
                            [deEsser, p]
                            { auto q = p; q.freq = 8000.0f; deEsser->setParams (q); },
                            [deEsser] (float x)
                            { return deEsser->process (x); } });
    }

    for (int satType : { 0, 1 })
    {
        auto enhancer = std::make_shared<Enhancer>();
        EnhancerParams p;
        p.bassDb = 12.0f;
        p.airDb = 12.0f;
        p.exciter = 1.0f;
        p.saturation = 1.0f;
        p.satType = satType;
        stages.push_back ({ "enhancer saturation type " + std::to_string (satType),
                            [enhancer, p]
                            { enhancer->prepare (rate); enhancer->setParams (p, false); },
                            [enhancer, p]
                            { auto q = p; q.presenceDb = -6.0f; q.saturation = 0.3f; enhancer->setParams (q, false); },
                            [enhancer] (float x)
                            { return enhancer->process (x); } });
    }
    return stages;
}

float speechLike (std::mt19937& rng, int n)
{
    std::normal_distribution<float> noise (0.0f, 0.05f);
    return sineAt (180.0, rate, n, 0.3) + sineAt (6500.0, rate, n, 0.2) + noise (rng);
}
} // namespace

TEST (StageSafety, SilenceStaysExactlySilent)
{
    for (auto& stage : allStages())
    {
        stage.prepare();
        for (int n = 0; n < 9600; ++n)
        {
            if (n == 4800)
                stage.retune();
            ASSERT_EQ (stage.process (0.0f), 0.0f) << stage.name << " at " << n;
        }
    }
}

// A non-finite sample must not leave a detector, envelope or filter broken: after a short
// settling time the stage behaves as if the bad samples had been silence. An absurdly large
// finite spike may hold a detector down for a while, but the output stays finite.
TEST (StageSafety, NonFiniteInputRecoversToFiniteOutput)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1.0e30f, -3.0e38f };
    auto stages = allStages();
    auto twins = allStages();
    for (size_t i = 0; i < stages.size(); ++i)
        for (float value : bad)
        {
            auto& stage = stages[i];
            auto& twin = twins[i];
            const bool nonFinite = ! std::isfinite (value);
            std::mt19937 rng (5);
            stage.prepare();
            twin.prepare();
            double energyAfter = 0.0;
            const int length = 168000; // 3.5 s: detectors come back even from a 3e38 spike
            for (int n = 0; n < length; ++n)
            {
                const bool inBurst = n >= 4800 && n < 4803;
                const float x = speechLike (rng, n);
                const float y = stage.process (inBurst ? value : x);
                const float reference = twin.process (inBurst ? 0.0f : x);
                // A filter ringing from a spike at the float limit may exceed that limit for a
                // few samples; it must be back within 100 ms.
                if (n >= (nonFinite ? 4803 : 4800 + 4800))
                {
                    ASSERT_TRUE (std::isfinite (y)) << stage.name << " after " << value << " at " << n;
                    if (nonFinite && n >= 4800 + 48000)
                        ASSERT_NEAR (y, reference, 1e-4f) << stage.name << " after " << value << " at " << n;
                    if (n >= length - 24000)
                        energyAfter += static_cast<double> (y) * y;
                }
            }
            // Still processing sound, not stuck at silence.
            EXPECT_GT (energyAfter / 24000.0, 1e-3) << stage.name << " after " << value;
        }
}

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
TEST (StageSafety, ProcessingAfterPrepareAllocatesNothing)
{
    for (auto& stage : allStages())
    {
        std::mt19937 rng (3);
        stage.prepare();
        test::AllocationScope scope;
        for (int n = 0; n < 9600; ++n)
        {
            if (n == 4800)
                stage.retune();
            stage.process (speechLike (rng, n));
        }
        EXPECT_EQ (scope.allocations(), 0u) << stage.name;
    }
}
#endif
