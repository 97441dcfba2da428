#include "engine/core/ChainParams.h"
#include "engine/core/DspPrimitives.h"
#include "engine/core/ToneProcessors.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <set>
#include <vector>

using namespace tvx;

namespace
{
using tvx::test::pi;

/** Complex amplitude of the DFT bin at `freq` over samples [start, start + length). With a
    frequency that fits a whole number of periods into the window, other such tones do not
    leak into it. */
std::complex<double> binOf (const std::vector<float>& y, size_t start, size_t length, double freq, double rate)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double phase = 2.0 * pi * freq * static_cast<double> (start + i) / rate;
        sum += static_cast<double> (y[start + i]) * std::complex<double> (std::cos (phase), -std::sin (phase));
    }
    return sum * (2.0 / static_cast<double> (length));
}

double dB (double ratio) { return 20.0 * std::log10 (ratio); }

template <typename Process>
std::vector<float> run (const std::vector<float>& in, Process&& process)
{
    std::vector<float> out (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = process (in[i]);
    return out;
}

using tvx::test::sine;

/** Complex response of a designed section at one frequency. */
std::complex<double> responseOf (const BiquadCoeffs& c, double freq, double rate)
{
    const auto z1 = std::polar (1.0, -2.0 * pi * freq / rate);
    const auto z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

EqParams randomEqualiser (std::mt19937& rng)
{
    std::uniform_real_distribution<double> u (0.0, 1.0);
    ChainParams p;
    for (auto& band : p.eq.bands)
    {
        band.enabled = u (rng) < 0.7;
        band.type = static_cast<int> (u (rng) * 7.0);
        band.freq = static_cast<float> (20.0 * std::pow (1000.0, u (rng)));
        band.gainDb = static_cast<float> (-18.0 + 36.0 * u (rng));
        band.q = static_cast<float> (0.1 * std::pow (180.0, u (rng)));
    }
    p.sanitize();
    return p.eq;
}
} // namespace

//==============================================================================
// The curve the editor draws is the response the equaliser applies: the steady-state gain of
// ParametricEq on tones equals EqParams::magnitudeDb for random equalisers of every band type.
TEST (ParametricEq, MagnitudeMatchesMeasuredResponse)
{
    std::mt19937 rng (2024);
    for (double rate : { 48000.0, 44100.0 })
        for (int trial = 0; trial < 8; ++trial)
        {
            const EqParams params = randomEqualiser (rng);

            // Tones on exact DFT bins between 25 Hz and 20 kHz, faded in over 0.5 s so the
            // resonances start quietly, measured after 6 s.
            const size_t window = 8192;
            const size_t settle = static_cast<size_t> (6.0 * rate);
            std::set<int> bins;
            std::uniform_real_distribution<double> u (0.0, 1.0);
            while (bins.size() < 12)
                bins.insert (static_cast<int> (25.0 * std::pow (800.0, u (rng)) * window / rate));

            std::vector<float> in (settle + window);
            std::vector<double> phases;
            for (size_t n = 0; n < in.size(); ++n)
            {
                const double fade = n < static_cast<size_t> (rate / 2) ? 0.5 - 0.5 * std::cos (pi * n / (rate / 2)) : 1.0;
                double sum = 0.0;
                int index = 0;
                for (int bin : bins)
                    sum += 0.01 * std::sin (2.0 * pi * bin * static_cast<double> (n) / window + 1.7 * index++);
                in[n] = static_cast<float> (fade * sum);
            }

            ParametricEq eq;
            eq.prepare (rate);
            eq.setParams (params, false);
            const auto out = run (in, [&] (float x)
                                  { return eq.process (x); });

            for (int bin : bins)
            {
                const double freq = bin * rate / window;
                const double measured = dB (std::abs (binOf (out, settle, window, freq, rate)) / std::abs (binOf (in, settle, window, freq, rate)));
                const double expected = params.magnitudeDb (freq, rate);
                if (expected > -60.0)
                    EXPECT_NEAR (measured, expected, 0.01) << "trial " << trial << " at " << freq << " Hz, rate " << rate;
                else
                    EXPECT_LT (measured, -55.0) << "trial " << trial << " at " << freq << " Hz, rate " << rate;
            }
        }
}

TEST (ParametricEq, FlatWhenOffOrAtTheFactoryCurve)
{
    const auto factory = ChainParams::defaults().eq;
    for (double freq : { 20.0, 100.0, 1000.0, 5000.0, 12000.0, 20000.0 })
        EXPECT_NEAR (factory.magnitudeDb (freq, 48000.0), 0.0, 1e-9) << freq;

    std::mt19937 rng (11);
    auto params = randomEqualiser (rng);
    params.enabled = false;
    for (double freq : { 50.0, 3000.0 })
        EXPECT_EQ (params.magnitudeDb (freq, 48000.0), 0.0);

    ParametricEq eq;
    eq.prepare (48000.0);
    eq.setParams (params, false);
    std::uniform_real_distribution<float> u (-2.0f, 2.0f);
    for (int n = 0; n < 4800; ++n)
    {
        const float x = u (rng);
        ASSERT_EQ (eq.process (x), x);
    }
}

TEST (ParametricEq, MagnitudeIsFiniteForANotchAtTheProbeFrequency)
{
    EqParams p;
    p.bands[0] = { true, 6, 1000.0f, 0.0f, 18.0f };
    const double v = p.magnitudeDb (1000.0, 48000.0);
    EXPECT_TRUE (std::isfinite (v));
    EXPECT_LT (v, -100.0);
}

// Moving a band's frequency, gain or Q keeps its section state (no click while dragging);
// switching the band or its type starts the section from silence; the master switch only
// pauses the bands.
TEST (ParametricEq, MovingKeepsStateSwitchingClearsIt)
{
    const double rate = 48000.0;
    EqParams p;
    p.bands[2] = { true, 0, 1000.0f, 6.0f, 1.0f };

    ParametricEq eq;
    eq.prepare (rate);
    eq.setParams (p, false);

    Biquad reference;
    reference.setCoefficients (designBiquad (0, rate, 1000.0, 1.0, 6.0));

    const auto signal = sine (700.0, rate, 20000, 0.5);
    size_t n = 0;
    auto expectSame = [&] (int count, const char* what)
    {
        for (int i = 0; i < count; ++i, ++n)
            ASSERT_EQ (eq.process (signal[n]), reference.process (signal[n])) << what << " at " << n;
    };

    expectSame (1000, "start");

    p.bands[2].freq = 1200.0f;
    p.bands[2].gainDb = 9.0f;
    p.bands[2].q = 2.0f;
    eq.setParams (p, false);
    reference.setCoefficients (designBiquad (0, rate, 1200.0, 2.0, 9.0));
    expectSame (1000, "moved");

    p.enabled = false;
    eq.setParams (p, false);
    for (int i = 0; i < 500; ++i, ++n)
        ASSERT_EQ (eq.process (signal[n]), signal[n]);
    p.enabled = true;
    eq.setParams (p, false);
    expectSame (1000, "master switched back on");

    p.bands[2].enabled = false;
    eq.setParams (p, false);
    for (int i = 0; i < 500; ++i, ++n)
        ASSERT_EQ (eq.process (signal[n]), signal[n]);
    p.bands[2].enabled = true;
    eq.setParams (p, false);
    reference.reset();
    expectSame (1000, "band switched back on");

    p.bands[2].type = 1;
    eq.setParams (p, false);
    reference.reset();
    reference.setCoefficients (designBiquad (1, rate, 1200.0, 2.0, 9.0));
    expectSame (1000, "retyped");
}

//==============================================================================
// A tone at a quarter of the rate with a 45 degree phase has a constant magnitude, so the
// de-esser's envelope settles on an exact level: the reduction is 0.7 dB per dB above the
// threshold, at most the maximum, in both modes.
TEST (DeEsser, SettledReduction)
{
    struct Case
    {
        float overDb, maxReductionDb, expected;
    };
    const Case cases[] = {
        { 10.0f, 8.0f, -7.0f },
        { 20.0f, 8.0f, -8.0f },
        { 5.0f, 18.0f, -3.5f },
        { 30.0f, 18.0f, -18.0f },
        { -3.0f, 8.0f, 0.0f },
        { 10.0f, 0.0f, 0.0f },
    };
    const double rate = 48000.0;
    for (int mode : { 0, 1 })
        for (const auto& c : cases)
        {
            DeEsserParams p;
            p.mode = mode;
            p.freq = 12000.0f;
            p.thresholdDb = -40.0f;
            p.maxReductionDb = c.maxReductionDb;

            DeEsser deEsser;
            deEsser.prepare (rate);
            deEsser.setParams (p);

            const double amplitude = std::sqrt (2.0) * std::pow (10.0, (p.thresholdDb + c.overDb) / 20.0);
            const auto in = sine (12000.0, rate, 48000, amplitude, pi / 4.0);
            const auto out = run (in, [&] (float x)
                                  { return deEsser.process (x); });

            EXPECT_NEAR (deEsser.reductionDb, c.expected, 0.01f) << "mode " << mode << ", " << c.overDb << " dB over";
            const double applied = dB (std::abs (binOf (out, 38400, 9600, 12000.0, rate)) / std::abs (binOf (in, 38400, 9600, 12000.0, rate)));
            EXPECT_NEAR (applied, c.expected, 0.02) << "mode " << mode << ", " << c.overDb << " dB over";
        }
}

// In the frequency-selective mode only the band around the frequency is lowered: with the gain g
// settled at the maximum reduction every tone leaves with 1 + (g - 1) H, H the split band-pass
// (Q 0.9 at the frequency), so a low tone passes nearly unchanged while the sibilance is reduced.
TEST (DeEsser, SelectiveModeLowersOnlyTheSplitBand)
{
    const double rate = 48000.0;
    DeEsserParams p; // mode 0
    p.freq = 12000.0f;
    p.thresholdDb = -40.0f;
    p.maxReductionDb = 8.0f;
    DeEsser deEsser;
    deEsser.prepare (rate);
    deEsser.setParams (p);

    auto in = sine (12000.0, rate, 48000, 0.2, pi / 4.0);
    const auto low = sine (100.0, rate, 48000, 0.3);
    const auto edge = sine (9000.0, rate, 48000, 0.02);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] += low[i] + edge[i];
    const auto out = run (in, [&] (float x)
                          { return deEsser.process (x); });

    EXPECT_NEAR (deEsser.reductionDb, -8.0f, 0.01f);
    const double g = std::pow (10.0, -8.0 / 20.0);
    const auto split = designBiquad (biquadBandPass, rate, 12000.0, 0.9, 0.0);
    for (double f : { 100.0, 9000.0, 12000.0 })
    {
        const double measured = dB (std::abs (binOf (out, 38400, 9600, f, rate)) / std::abs (binOf (in, 38400, 9600, f, rate)));
        EXPECT_NEAR (measured, dB (std::abs (1.0 + (g - 1.0) * responseOf (split, f, rate))), 0.005) << f << " Hz";
    }
    EXPECT_GT (dB (std::abs (1.0 + (g - 1.0) * responseOf (split, 100.0, rate))), -0.05);
}

// Sibilance starting after silence, in the mode that scales the whole signal, so every output
// sample over its input is the gain applied: it must move as smoothly as the 1 ms one-pole
// moves the reduction per sample (no steps at the points where the reduction is worked out,
// which would be heard as a rattle), and reach half the settled reduction within 1 ms of the
// onset (the reduction is worked out often enough for its attack).
TEST (DeEsser, GainFollowsSibilanceSmoothlyAndPromptly)
{
    const double rate = 48000.0;
    DeEsserParams p;
    p.mode = 1;
    p.freq = 12000.0f;
    p.thresholdDb = -40.0f;
    p.maxReductionDb = 18.0f;
    const float settledDb = -7.0f; // 10 dB over the threshold
    DeEsser deEsser;
    deEsser.prepare (rate);
    deEsser.setParams (p);

    const int onset = 2400, length = 4800;
    for (int n = 0; n < onset; ++n)
        ASSERT_EQ (deEsser.process (0.0f), 0.0f);
    // A quarter of the rate at 45 degrees: every sample has the same magnitude, none is 0.
    const auto in = sine (12000.0, rate, length, std::sqrt (2.0) * std::pow (10.0, (p.thresholdDb + 10.0) / 20.0), pi / 4.0);
    std::vector<double> gainDb;
    for (const float x : in)
        gainDb.push_back (dB (deEsser.process (x) / x));

    // The per-sample one-pole's largest step: (1 - coefficient) of the distance to the target.
    const double largestStep = (1.0 - std::exp (-1.0 / (rate * 0.001))) * -settledDb;
    double steepest = 0.0;
    for (size_t n = 1; n < gainDb.size(); ++n)
        steepest = std::max (steepest, std::abs (gainDb[n] - gainDb[n - 1]));
    EXPECT_LT (steepest, 1.25 * largestStep);

    const auto half = std::find_if (gainDb.begin(), gainDb.end(), [&] (double g)
                                    { return g <= settledDb / 2.0; });
    ASSERT_NE (half, gainDb.end());
    EXPECT_LE (half - gainDb.begin(), 48);
    EXPECT_NEAR (gainDb.back(), settledDb, 0.01);
}

TEST (DeEsser, DisabledPassesAndShowsNoReduction)
{
    DeEsserParams p;
    p.thresholdDb = -60.0f;
    DeEsser deEsser;
    deEsser.prepare (48000.0);
    deEsser.setParams (p);
    for (float x : sine (6500.0, 48000.0, 4800, 0.5))
        deEsser.process (x);
    ASSERT_LT (deEsser.reductionDb, -1.0f);

    p.enabled = false;
    deEsser.setParams (p);
    for (float x : sine (6500.0, 48000.0, 480, 0.5))
    {
        ASSERT_EQ (deEsser.process (x), x);
        ASSERT_EQ (deEsser.reductionDb, 0.0f);
    }
}

// A new frequency starts both band-passes from silence (their old ringing belongs to another
// filter); any other change keeps them. Seen in silence after loud sibilance: the settled
// reduction stays, so the output is (g - 1) times the ringing of the split band-pass.
TEST (DeEsser, OnlyAFrequencyChangeClearsTheFilters)
{
    struct Case
    {
        const char* change;
        float freq, thresholdDb;
        bool cleared;
    };
    const Case cases[] = {
        { "frequency", 8000.0f, -50.0f, true },
        { "threshold", 6500.0f, -40.0f, false },
        { "nothing", 6500.0f, -50.0f, false },
    };
    for (const auto& c : cases)
    {
        DeEsserParams p;
        p.thresholdDb = -50.0f;
        DeEsser deEsser;
        deEsser.prepare (48000.0);
        deEsser.setParams (p);
        for (float x : sine (6500.0, 48000.0, 4800, 0.5))
            deEsser.process (x);
        ASSERT_LT (deEsser.reductionDb, -7.9f);

        p.freq = c.freq;
        p.thresholdDb = c.thresholdDb;
        deEsser.setParams (p);
        float ringing = 0.0f;
        for (int n = 0; n < 10; ++n)
            ringing = std::max (ringing, std::abs (deEsser.process (0.0f)));
        if (c.cleared)
            EXPECT_EQ (ringing, 0.0f) << c.change;
        else
            EXPECT_GT (ringing, 0.01f) << c.change;
    }
}

//==============================================================================
TEST (Enhancer, AllAmountsZeroIsBitExactIdentity)
{
    EnhancerParams p;
    p.presenceDb = p.warmthDb = p.bassDb = p.airDb = 0.0f;
    p.exciter = p.saturation = 0.0f;
    for (double rate : { 48000.0, 44100.0, 96000.0 })
    {
        Enhancer enhancer;
        enhancer.prepare (rate);
        enhancer.setParams (p, false);
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> u (-4.0f, 4.0f);
        for (int n = 0; n < 20000; ++n)
        {
            const float x = u (rng) * (n % 7 == 0 ? 1e-6f : 1.0f);
            ASSERT_EQ (enhancer.process (x), x) << n;
        }
    }
}

// Each tone filter is the documented design: measured at its frequency and off it, the gain
// equals the response of designBiquad (type, frequency, Q, gain limited to +-12 dB).
TEST (Enhancer, ToneFiltersAreTheirDesigns)
{
    struct Case
    {
        float EnhancerParams::*field;
        float gainDb;
        int type;
        double freq, q, probeHz;
    };
    const Case cases[] = {
        { &EnhancerParams::presenceDb, 6.0f, biquadPeak, 4000.0, 0.9, 4000.0 },
        { &EnhancerParams::presenceDb, 6.0f, biquadPeak, 4000.0, 0.9, 2600.0 },
        { &EnhancerParams::presenceDb, 20.0f, biquadPeak, 4000.0, 0.9, 4000.0 },
        { &EnhancerParams::warmthDb, -6.0f, biquadPeak, 220.0, 0.8, 220.0 },
        { &EnhancerParams::warmthDb, -6.0f, biquadPeak, 220.0, 0.8, 400.0 },
        { &EnhancerParams::bassDb, 9.0f, biquadLowShelf, 110.0, 0.7, 110.0 },
        { &EnhancerParams::bassDb, -15.0f, biquadLowShelf, 110.0, 0.7, 40.0 },
        { &EnhancerParams::airDb, -9.0f, biquadHighShelf, 11000.0, 0.7, 11000.0 },
        { &EnhancerParams::airDb, 9.0f, biquadHighShelf, 11000.0, 0.7, 6000.0 },
    };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        EnhancerParams p;
        p.presenceDb = p.warmthDb = p.bassDb = p.airDb = 0.0f;
        p.*(c.field) = c.gainDb;
        Enhancer enhancer;
        enhancer.prepare (rate);
        enhancer.setParams (p, false);

        const auto in = sine (c.probeHz, rate, 4 * 48000, 0.1);
        const auto out = run (in, [&] (float x)
                              { return enhancer.process (x); });
        const size_t start = 3 * 48000;
        const double gain = std::min (std::max (static_cast<double> (c.gainDb), -12.0), 12.0);
        const double expected = dB (std::abs (responseOf (designBiquad (c.type, rate, c.freq, c.q, gain), c.probeHz, rate)));
        EXPECT_NEAR (dB (std::abs (binOf (out, start, 48000, c.probeHz, rate)) / std::abs (binOf (in, start, 48000, c.probeHz, rate))), expected, 0.005)
            << c.gainDb << " dB at " << c.freq << " Hz, probed at " << c.probeHz;
    }
}

// New tone gains only redesign the filters: the states carry on, so the output after the
// change is exactly that of a section that got new coefficients without a reset.
TEST (Enhancer, NewGainsKeepTheFilterStates)
{
    const double rate = 48000.0;
    EnhancerParams p;
    p.presenceDb = 6.0f;
    p.warmthDb = p.bassDb = p.airDb = 0.0f;
    Enhancer enhancer;
    enhancer.prepare (rate);
    enhancer.setParams (p, false);
    Biquad reference;
    reference.setCoefficients (designBiquad (0, rate, 4000.0, 0.9, 6.0));

    const auto signal = sine (4100.0, rate, 2000, 0.5);
    for (size_t n = 0; n < signal.size(); ++n)
    {
        if (n == 1000)
        {
            p.presenceDb = -3.0f;
            enhancer.setParams (p, false);
            reference.setCoefficients (designBiquad (0, rate, 4000.0, 0.9, -3.0));
        }
        ASSERT_EQ (enhancer.process (signal[n]), reference.process (signal[n])) << n;
    }
}

// Tube saturation bends the curve asymmetrically (even harmonics, a DC offset the blocker
// removes, silence stays silence); tape is symmetric (no even harmonics).
TEST (Enhancer, SaturationKinds)
{
    const double rate = 48000.0;
    for (int satType : { 0, 1 })
    {
        EnhancerParams p;
        p.presenceDb = p.warmthDb = p.bassDb = p.airDb = 0.0f;
        p.saturation = 1.0f;
        p.satType = satType;
        Enhancer enhancer;
        enhancer.prepare (rate);
        enhancer.setParams (p, false);

        for (int n = 0; n < 4800; ++n)
            ASSERT_EQ (enhancer.process (0.0f), 0.0f);

        const auto in = sine (1000.0, rate, 48000, 0.5);
        const auto out = run (in, [&] (float x)
                              { return enhancer.process (x); });
        const double fundamental = std::abs (binOf (out, 38400, 9600, 1000.0, rate));
        const double second = std::abs (binOf (out, 38400, 9600, 2000.0, rate));
        const double third = std::abs (binOf (out, 38400, 9600, 3000.0, rate));
        EXPECT_GT (dB (third / fundamental), -40.0) << satType;
        if (satType == 0)
            EXPECT_GT (dB (second / fundamental), -40.0);
        else
            EXPECT_LT (dB (second / fundamental), -100.0);

        // A constant input leaves no offset behind after the 10 Hz blocker settles.
        float y = 0.0f;
        for (int n = 0; n < 2 * 48000; ++n)
            y = enhancer.process (0.3f);
        EXPECT_LT (std::abs (y), 1e-3f) << satType;
    }
}

// Small signals see the linear part of every curve, so each constant shows as one number:
// - tube, amount s: the slope at 0 is 1 - 0.5 s tanh^2(0.15 s), then the 10 Hz DC blocker;
// - tape: slope 1, so a 10 Hz tone shows the blocker's own response (-3 dB at its corner);
// - tape third harmonic: tanh(k x) / k = x - k^2 x^3 / 3 + ... gives k^2 A^2 / 24 of the
//   fundamental for amount 1 (k = 1 + 4 s = 5);
// - exciter e: x + 0.15 e tanh(2.5 h) = x + 0.375 e h, h the 3 kHz Butterworth high-pass.
TEST (Enhancer, SmallSignalResponses)
{
    const double rate = 48000.0;
    const double r = 1.0 - static_cast<float> (2.0 * pi * 10.0 / rate);
    const auto dcBlocker = [&] (double f)
    {
        const auto z1 = std::polar (1.0, -2.0 * pi * f / rate);
        return (1.0 - z1) / (1.0 - r * z1);
    };
    const auto highPass = designBiquad (biquadHighPass, rate, 3000.0, 1.0 / std::sqrt (2.0), 0.0);

    struct Case
    {
        const char* what;
        int satType;
        float saturation, exciter;
        double probeHz;
        std::complex<double> expected;
    };
    const double tube1 = 1.0 - 0.5 * std::pow (std::tanh (0.15), 2.0);
    const double tube05 = 1.0 - 0.25 * std::pow (std::tanh (0.075), 2.0);
    const Case cases[] = {
        { "tube 1", 0, 1.0f, 0.0f, 2000.0, tube1 * dcBlocker (2000.0) },
        { "tube 0.5", 0, 0.5f, 0.0f, 2000.0, tube05 * dcBlocker (2000.0) },
        { "blocker corner", 1, 1.0f, 0.0f, 10.0, dcBlocker (10.0) },
        { "exciter 1 kHz", 1, 0.0f, 0.5f, 1000.0, 1.0 + 0.1875 * responseOf (highPass, 1000.0, rate) },
        { "exciter 3 kHz", 1, 0.0f, 0.5f, 3000.0, 1.0 + 0.1875 * responseOf (highPass, 3000.0, rate) },
        { "exciter 8 kHz", 1, 0.0f, 1.0f, 8000.0, 1.0 + 0.375 * responseOf (highPass, 8000.0, rate) },
    };
    for (const auto& c : cases)
    {
        EnhancerParams p;
        p.presenceDb = p.warmthDb = p.bassDb = p.airDb = 0.0f;
        p.satType = c.satType;
        p.saturation = c.saturation;
        p.exciter = c.exciter;
        Enhancer enhancer;
        enhancer.prepare (rate);
        enhancer.setParams (p, false);
        const auto in = sine (c.probeHz, rate, 2 * 48000, 0.001);
        const auto out = run (in, [&] (float x)
                              { return enhancer.process (x); });
        const auto measured = binOf (out, 48000, 48000, c.probeHz, rate) / binOf (in, 48000, 48000, c.probeHz, rate);
        EXPECT_NEAR (std::abs (measured - c.expected), 0.0, 2e-5) << c.what;
    }

    EnhancerParams p;
    p.presenceDb = p.warmthDb = p.bassDb = p.airDb = 0.0f;
    p.satType = 1;
    p.saturation = 1.0f;
    Enhancer enhancer;
    enhancer.prepare (rate);
    enhancer.setParams (p, false);
    const double amplitude = 0.02;
    const auto out = run (sine (1000.0, rate, 2 * 48000, amplitude), [&] (float x)
                          { return enhancer.process (x); });
    const double third = std::abs (binOf (out, 48000, 48000, 3000.0, rate)) / std::abs (binOf (out, 48000, 48000, 1000.0, rate));
    EXPECT_NEAR (dB (third), dB (25.0 * amplitude * amplitude / 24.0), 0.1);
}

TEST (Enhancer, ExciterAddsHarmonicsAboveItsSideChain)
{
    const double rate = 48000.0;
    double thirds[2];
    for (int i = 0; i < 2; ++i)
    {
        EnhancerParams p;
        p.presenceDb = p.warmthDb = p.bassDb = p.airDb = 0.0f;
        p.exciter = i == 0 ? 0.0f : 1.0f;
        Enhancer enhancer;
        enhancer.prepare (rate);
        enhancer.setParams (p, false);
        const auto out = run (sine (4000.0, rate, 48000, 0.5), [&] (float x)
                              { return enhancer.process (x); });
        thirds[i] = std::abs (binOf (out, 38400, 9600, 12000.0, rate)) / std::abs (binOf (out, 38400, 9600, 4000.0, rate));
    }
    EXPECT_LT (dB (thirds[0] + 1e-30), -120.0);
    EXPECT_GT (dB (thirds[1]), -40.0);
}
