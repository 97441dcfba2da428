/*
 * The tests feed the high-pass filter, hum notches, noise gate and leveler one sample at a time
 * and compare the result with values worked out independently. The filters are measured with
 * settled sine tones or through their coefficients, against analogue formulas. The gate is checked
 * to the exact sample, by recording its level and open state and deriving from the level when it
 * should switch. A last group wraps each stage behind a plain float-to-float function, so that
 * silence, non-finite input and allocation are tested the same way for every stage.
 */
#include "engine/core/InputCleaning.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using tvx::test::pi;
using tvx::test::sineAt;
// The sample counts written out in the tests assume this rate: 480 samples are 10 ms, 4800 are 100
// ms.
constexpr double fs = 48000.0;

// Steady-state gain in dB of a stage for a sine: settles for `settleSeconds`, then compares
// output and input energy over a whole number of periods.
template <typename Process>
double sineGainDb (Process&& process, double freq, double settleSeconds, double rate = fs)
{
    const int settle = static_cast<int> (settleSeconds * rate);
    // Measures about half a second, but at least one period. At 75 Hz this gives 38 periods, or
    // 24320 samples at 48 kHz. A window cut in mid-period would bias the two energy sums.
    const int periods = std::max (1, static_cast<int> (std::ceil (0.5 * freq)));
    const int measure = static_cast<int> (std::lround (periods * rate / freq));
    double inSum = 0.0, outSum = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        // The phase runs on from the settling part into the measurement; a restart there would set
        // off a new transient.
        const float x = sineAt (freq, rate, n, 0.25);
        const float y = process (x);
        if (n >= settle)
        {
            inSum += double (x) * x;
            outSum += double (y) * y;
        }
    }
    // The floor keeps the logarithm finite when a stage puts out exact zeros.
    return 10.0 * std::log10 (std::max (outSum, 1e-300) / inSum);
}

// Full-scale white noise, uniform in [-1, 1); the same seed gives the same samples.
std::vector<float> uniformNoise (size_t count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> noise (count);
    for (auto& v : noise)
        v = u (rng);
    return noise;
}

//==============================================================================
struct HighPassCase
{
    int slope;
    double freq;
};

// Readable, stable test names and printed values: without them gtest prints the raw bytes of
// each case (padding and pointers included), which ctest then takes into its test names.
std::string describe (const HighPassCase& c)
{
    // Gives for example "slope1_80Hz". gtest test names may contain only letters, digits and
    // underscores, hence no spaces or decimal point.
    return "slope" + std::to_string (c.slope) + "_" + std::to_string ((int) c.freq) + "Hz";
}

// gtest finds this overload by argument-dependent lookup, so it has to stay in the same namespace
// as HighPassCase.
void PrintTo (const HighPassCase& c, std::ostream* os)
{
    *os << describe (c);
}

class HighPassAttenuation : public ::testing::TestWithParam<HighPassCase>
{
};

// Butterworth of order 2 (slope 1) or 4 (slope 2): |H|^2 = 1 / (1 + (fc/f)^(2 order)).
TEST_P (HighPassAttenuation, MatchesButterworthResponse)
{
    const auto c = GetParam();
    const int order = c.slope >= 2 ? 4 : 2;
    const double fc = 80.0;
    for (const double f : { 20.0, 40.0, 80.0, 160.0, 1000.0 })
    {
        // A new filter for each tone, so that no state from the previous one rings into the
        // measurement.
        tvx::HighPassFilter hp;
        hp.prepare (fs);
        tvx::HighPassParams p;
        p.freq = static_cast<float> (fc);
        p.slope = c.slope;
        hp.setParams (p, false);
        // At 40 Hz the ratio is 2: order 2 gives 1 + 2^4 = 17, or -12.3 dB, and order 4 gives 1 +
        // 2^8 = 257, or -24.1 dB. At the 80 Hz corner both give -3.01 dB.
        const double expected = -10.0 * std::log10 (1.0 + std::pow (fc / f, 2.0 * order));
        EXPECT_NEAR (sineGainDb ([&] (float x)
                                 { return hp.process (x); },
                                 f, 0.5),
                     expected, 0.05)
            << "f = " << f << " slope " << c.slope;
    }
}

INSTANTIATE_TEST_SUITE_P (Slopes, HighPassAttenuation, ::testing::Values (HighPassCase { 1, 80 }, HighPassCase { 2, 80 }),
                          [] (const ::testing::TestParamInfo<HighPassCase>& info)
                          { return describe (info.param); });

TEST (HighPassFilter, FollowsFrequencyAndSampleRate)
{
    tvx::HighPassFilter hp;
    tvx::HighPassParams p;
    p.freq = 200.0f;
    p.slope = 1;
    hp.setParams (p, false);
    // Prepared after the parameters are set, so prepare has to redesign for the new rate.
    // Coefficients designed for 48 kHz would put the corner at 400 Hz when run at 96 kHz.
    hp.prepare (96000.0);
    // -3 dB at the corner at any rate.
    EXPECT_NEAR (sineGainDb ([&] (float x)
                             { return hp.process (x); },
                             200.0, 0.5, 96000.0),
                 -3.01, 0.05);
}

TEST (HighPassFilter, SlopeChangeKeepsTheFirstSectionState)
{
    tvx::HighPassFilter hp;
    hp.prepare (fs);
    tvx::HighPassParams p;
    p.slope = 1;
    hp.setParams (p, false);
    for (int n = 0; n < 1000; ++n)
        hp.process (sineAt (50.0, fs, n, 0.5));
    const double s1 = hp.getSection (0).s1, s2 = hp.getSection (0).s2;
    const auto before = hp.getSection (0).coefficients();
    // With a state of zero, the equality checks below would pass even if setParams cleared the
    // filter.
    ASSERT_NE (s1, 0.0);

    p.slope = 2;
    hp.setParams (p, false);
    // The state must survive exactly while the coefficients change around it; clearing it during a
    // signal would cause a jump in the output.
    EXPECT_EQ (hp.getSection (0).s1, s1);
    EXPECT_EQ (hp.getSection (0).s2, s2);
    // The first section has to change too: a fourth-order Butterworth is built from two sections
    // whose Q values both differ from that of the single second-order one.
    EXPECT_NE (hp.getSection (0).coefficients().a2, before.a2);
    EXPECT_NE (hp.getSection (1).coefficients().b0, 1.0); // second section now designed
}

TEST (HighPassFilter, DisabledIsIdentity)
{
    tvx::HighPassFilter hp;
    tvx::HighPassParams p;
    p.enabled = false;
    hp.setParams (p, false);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int n = 0; n < 1000; ++n)
    {
        const float x = u (rng);
        // Compared for exact equality, so even a rounding error from passing through the filter
        // arithmetic would fail. The filter was never prepared, so the bypass may not depend on
        // that.
        ASSERT_EQ (hp.process (x), x);
    }
}

//==============================================================================
struct HumCase
{
    float base;
    // Counts the fundamental as the first, so 1 means a single notch at the base frequency.
    int harmonics;
};

std::string describe (const HumCase& c)
{
    return std::to_string ((int) c.base) + "Hz_" + std::to_string (c.harmonics) + "harmonics";
}

void PrintTo (const HumCase& c, std::ostream* os)
{
    *os << describe (c);
}

class HumNotches : public ::testing::TestWithParam<HumCase>
{
};

tvx::HumParams humOn (float base, int harmonics)
{
    tvx::HumParams p;
    p.enabled = true;
    p.baseFreq = base;
    p.harmonics = harmonics;
    return p;
}

TEST_P (HumNotches, DeepAtEveryHarmonicAndTransparentBetween)
{
    const auto c = GetParam();
    // Builds a new filter for each tone, so every measurement starts without leftover ringing.
    // Parameters come before prepare, which then has to design the notches for the given rate.
    const auto makeFilter = [&]
    {
        tvx::HumFilter hum;
        hum.setParams (humOn (c.base, c.harmonics), false);
        hum.prepare (fs);
        return hum;
    };
    // Checked first because a notch dropped by the filter would otherwise only show up as a
    // puzzling gain further down.
    ASSERT_EQ (makeFilter().getActiveCount(), c.harmonics);

    for (int k = 1; k <= c.harmonics; ++k)
    {
        auto hum = makeFilter();
        // The notches are about base/12 wide, so they ring for a few hundred ms.
        EXPECT_LT (sineGainDb ([&] (float x)
                               { return hum.process (x); },
                               k * c.base, 1.5),
                   -40.0)
            << "harmonic " << k;
        auto between = makeFilter();
        // Halfway between two notches their skirts still cost a little. At 75 Hz with a base of
        // 50, the notches at 50 and 100 Hz take about 0.04 and 0.02 dB, which the tolerance of
        // 0.25 dB has to cover.
        EXPECT_NEAR (sineGainDb ([&] (float x)
                                 { return between.process (x); },
                                 (k + 0.5) * c.base, 1.0),
                     0.0, 0.25)
            << "above harmonic " << k;
    }
    // The first harmonic left out passes.
    if (c.harmonics < tvx::HumFilter::maxSections)
    {
        // With base 50 and 4 harmonics this tone is 250 Hz. The guard skips cases that already use
        // every section, which have no left-out harmonic to show.
        auto hum = makeFilter();
        EXPECT_NEAR (sineGainDb ([&] (float x)
                                 { return hum.process (x); },
                                 (c.harmonics + 1) * c.base, 1.0),
                     0.0, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P (Mains, HumNotches, ::testing::Values (HumCase { 50.0f, 6 }, HumCase { 60.0f, 6 }, HumCase { 50.0f, 4 }, HumCase { 60.0f, 1 }),
                          [] (const ::testing::TestParamInfo<HumCase>& info)
                          { return describe (info.param); });

// Each notch k sits at k * base with Q = 12 k, i.e. the same 3 dB width of base / 12 for all.
TEST (HumFilter, NotchWidthIsBaseOverTwelve)
{
    tvx::HumFilter hum;
    // There is no prepare call, so the design must already be for 48 kHz, the rate at which the
    // magnitudes below are evaluated.
    hum.setParams (humOn (50.0f, 6), true);
    for (int k = 1; k <= 6; ++k)
    {
        const double f0 = 50.0 * k, q = 12.0 * k;
        const auto c = hum.getSection (k - 1).coefficients();
        EXPECT_NEAR (tvx::biquadMagnitude (c, f0, fs), 0.0, 1e-9);
        // Analogue -3 dB points of a notch, mapped through the bilinear transform.
        const double w = std::tan (pi * f0 / fs);
        for (const double sign : { -1.0, 1.0 })
        {
            // Solves omega - 1/omega = sign/q, the half-power condition of a notch centred on 1.
            // For q = 12 the solutions are about 0.959 and 1.043, exactly 1/12 apart, which around
            // 50 Hz means 47.96 and 52.13 Hz.
            const double omega = (sign / q + std::sqrt (1.0 / (q * q) + 4.0)) / 2.0;
            const double f = fs / pi * std::atan (omega * w);
            EXPECT_NEAR (tvx::biquadMagnitude (c, f, fs), std::sqrt (0.5), 1e-9) << k;
        }
    }
}

TEST (HumFilter, HarmonicsStopBelowPointFourFiveOfTheRate)
{
    struct Case
    {
        double rate;
        float base;
        int harmonics, expected;
    };
    // At 600 Hz the limit is 270, so 250 fits and 300 does not, leaving 5. At 400 Hz the limit is
    // 180: base 50 keeps 150, while base 60 loses its third harmonic, which lies right on the
    // limit. Requests outside the range are clamped, 9 to 6 and 0 to 1.
    const Case cases[] = { { 48000, 50, 6, 6 }, { 600, 50, 6, 5 }, { 400, 50, 6, 3 }, { 400, 60, 6, 2 }, { 48000, 60, 4, 4 }, { 48000, 50, 9, 6 }, { 48000, 50, 0, 1 } };
    for (const auto& c : cases)
    {
        tvx::HumFilter hum;
        hum.setParams (humOn (c.base, c.harmonics), false);
        hum.prepare (c.rate);
        EXPECT_EQ (hum.getActiveCount(), c.expected) << c.rate << " Hz, base " << c.base << ", harmonics " << c.harmonics;
    }
}

//==============================================================================
tvx::GateParams voiceGateParams()
{
    tvx::GateParams p; // mode 1, threshold -45, hysteresis 4, min open 10 ms, look-ahead 10 ms
    p.enabled = true;
    p.mode = 1;
    return p;
}

// Sets the parameters before prepare, so each test begins in the state that prepare leaves for
// those settings.
tvx::NoiseGate preparedGate (const tvx::GateParams& p, double rate = fs)
{
    tvx::NoiseGate gate;
    gate.setParams (p);
    gate.prepare (rate);
    return gate;
}

TEST (NoiseGate, LookaheadInSamples)
{
    struct Case
    {
        bool enabled;
        int mode;
        float lookaheadMs;
        int expected;
    };
    // At 48 samples per ms, 10 ms are 480 and 30 ms are 1440. A setting of 60 ms would be 2880 and
    // is clamped to 2401. Expander mode and a disabled gate have no look-ahead, so they add no
    // delay.
    const Case cases[] = { { true, 1, 10.0f, 480 }, { true, 1, 30.0f, 1440 }, { true, 1, 0.0f, 0 }, { true, 1, 60.0f, 2401 }, { true, 0, 10.0f, 0 }, { false, 1, 10.0f, 0 } };
    for (const auto& c : cases)
    {
        auto p = voiceGateParams();
        p.enabled = c.enabled;
        p.mode = c.mode;
        p.lookaheadMs = c.lookaheadMs;
        auto gate = preparedGate (p);
        // The delay line has the same length for every setting, one more than the largest
        // look-ahead. That is what lets the look-ahead change later without allocating.
        EXPECT_EQ (gate.getDelayLength(), 2402);
        EXPECT_EQ (gate.lookaheadSamples(), c.expected) << c.enabled << " " << c.mode << " " << c.lookaheadMs;
    }
}

// With a range of 0 dB the gate never attenuates, so the output is the input delayed by
// exactly the look-ahead.
TEST (NoiseGate, OutputIsDelayedByExactlyTheLookahead)
{
    for (const float ms : { 0.0f, 1.0f, 10.0f, 30.0f })
    {
        auto p = voiceGateParams();
        p.rangeDb = 0.0f;
        p.lookaheadMs = ms;
        auto gate = preparedGate (p);
        const int delay = gate.lookaheadSamples();
        // Lets the gain climb to 1 before anything is measured, since a voice-mode gate can start
        // from a gain of 0.
        for (int n = 0; n < 20000; ++n)
            gate.process (0.0f);
        ASSERT_NEAR (gate.gain, 1.0f, 1e-5); // a float one-pole stops a few ulps short

        std::vector<float> out;
        // A single impulse at sample 100. The 3000 samples leave room for the longest delay of
        // 1440, and the zeros after the impulse outlast the 2402-sample line, so it holds nothing
        // but zeros when the noise begins.
        for (int n = 0; n < 3000; ++n)
            out.push_back (gate.process (n == 100 ? 1.0f : 0.0f));
        const auto peak = std::max_element (out.begin(), out.end()) - out.begin();
        EXPECT_EQ (peak, 100 + delay) << ms;
        EXPECT_NEAR (out[static_cast<size_t> (peak)], 1.0f, 1e-5);
        EXPECT_EQ (std::count (out.begin(), out.end(), 0.0f), 2999); // nothing else leaks out

        // Noise over several turns of the delay line: every sample, wrap-around included.
        const auto in = uniformNoise (8000, 17);
        float worst = 0.0f;
        for (size_t n = 0; n < in.size(); ++n)
        {
            const float y = gate.process (in[n]);
            // The first outputs still come from the zeros left in the delay line. The 8000 samples
            // go round it more than three times.
            const float expected = n >= static_cast<size_t> (delay) ? in[n - static_cast<size_t> (delay)] : 0.0f;
            worst = std::max (worst, std::abs (y - expected));
        }
        EXPECT_LT (worst, 1e-5f) << ms;
    }
}

// Runs a gate over a signal and records, per sample, whether the detector was above the
// threshold and whether the gate was open afterwards.
struct GateTrace
{
    std::vector<float> levelDb;
    std::vector<bool> open;
    std::vector<float> out;
};

GateTrace runGate (tvx::NoiseGate& gate, const std::vector<float>& input)
{
    GateTrace t;
    for (const float x : input)
    {
        // The sample has to be processed before the level and state are read, so that entry n of
        // each vector describes the gate just after sample n.
        t.out.push_back (gate.process (x));
        t.levelDb.push_back (gate.levelDb());
        t.open.push_back (gate.isOpen);
    }
    return t;
}

// The click filter: the gate opens on exactly the min-open-th consecutive sample above the
// threshold, and never for a shorter excursion.
TEST (NoiseGate, OpensAfterExactlyTheMinimumOpenTime)
{
    const auto p = voiceGateParams();
    bool sawShortExcursion = false, sawOpening = false;
    // The bursts lie on both sides of the 480 samples needed for opening, so that both outcomes
    // occur.
    for (int burst = 200; burst <= 600; burst += 20)
    {
        auto gate = preparedGate (p);
        ASSERT_EQ (gate.getOpenLength(), 480);
        std::vector<float> input (12000, 0.0f);
        for (int n = 4800; n < 4800 + burst; ++n)
            input[static_cast<size_t> (n)] = sineAt (1000.0, fs, n, 0.01); // -40 dB, 5 dB over the threshold

        const auto t = runGate (gate, input);
        int run = 0, longest = 0;
        bool opened = false;
        // Stops at the first opening, because from then on hold and hysteresis decide the state
        // and the run length no longer does.
        for (size_t n = 0; n < input.size() && ! opened; ++n)
        {
            // Counts the run from the recorded level and not from the burst length, because the
            // detector's rise and fall need not coincide with the edges of the burst. One sample
            // at or below the threshold starts the count again.
            run = t.levelDb[n] > p.thresholdDb ? run + 1 : 0;
            longest = std::max (longest, run);
            // Demands equality in both directions: open at a run of 479 is too early, closed at
            // 480 is too late.
            ASSERT_EQ (t.open[n], run >= 480) << "burst " << burst << " sample " << n;
            opened = t.open[n];
        }
        // Looks for a near miss, a run of 400 to 479 samples that left the gate shut. Without one,
        // the test would say little about short clicks.
        if (! opened && longest >= 400)
            sawShortExcursion = true;
        sawOpening |= opened;
    }
    EXPECT_TRUE (sawShortExcursion); // an excursion just below 10 ms was tried
    EXPECT_TRUE (sawOpening);
}

// After the last sample above the threshold the gate holds for exactly the hold time, then
// closes on the first sample below threshold minus hysteresis, and not while it is between.
TEST (NoiseGate, HoldsThenClosesOnlyBelowTheHysteresis)
{
    auto p = voiceGateParams();
    p.minOpenMs = 0.0f;
    p.holdMs = 100.0f; // 4800 samples
    // With the defaults this is -45 - 4 = -49 dB.
    const float closeDb = p.thresholdDb - p.hysteresisDb;

    // Loud, then level -47 dB (between -49 and -45) for 0.5 s, then -60 dB.
    std::vector<float> input (60000);
    for (int n = 0; n < 60000; ++n)
    {
        // The loud part has a peak of 0.03, about -30.5 dB, and lasts 0.2 s. One continuous phase
        // runs through all three levels, so only the amplitude steps.
        const double a = n < 9600 ? 0.03 : n < 33600 ? std::pow (10.0, -47.0 / 20.0)
                                                     : 0.001;
        input[static_cast<size_t> (n)] = sineAt (1000.0, fs, n, a);
    }
    auto gate = preparedGate (p);
    const auto t = runGate (gate, input);

    int lastAbove = -1;
    for (int n = 0; n < 33600; ++n)
        if (t.levelDb[static_cast<size_t> (n)] > p.thresholdDb)
            lastAbove = n;
    // The detector needs time to fall after the loud part, so the last crossing must come later
    // than the drop at 9600.
    ASSERT_GT (lastAbove, 9600);
    // The hold must expire while the level is still between the thresholds. Otherwise the hold,
    // and not the hysteresis, could be what keeps the gate open.
    ASSERT_LT (lastAbove + gate.getHoldLength(), 33600);

    // Between the thresholds: stays open all the way, well past the hold.
    for (int n = 1000; n < 33600; ++n)
    {
        ASSERT_TRUE (t.open[static_cast<size_t> (n)]) << n;
        // After 2000 samples the level has had time to settle near -47 dB; this confirms the
        // premise that it never falls to the closing threshold.
        if (n > lastAbove + 2000)
            ASSERT_GE (t.levelDb[static_cast<size_t> (n)], closeDb) << n;
    }

    int firstBelow = -1;
    for (int n = 33600; n < 60000 && firstBelow < 0; ++n)
        if (t.levelDb[static_cast<size_t> (n)] < closeDb)
            firstBelow = n;
    ASSERT_GT (firstBelow, 0);
    // The hold ran out long ago, so the very first sample below -49 dB must close the gate, and
    // not one sample sooner.
    EXPECT_TRUE (t.open[static_cast<size_t> (firstBelow - 1)]);
    EXPECT_FALSE (t.open[static_cast<size_t> (firstBelow)]);
}

TEST (NoiseGate, ClosesExactlyWhenTheHoldRunsOut)
{
    auto p = voiceGateParams();
    p.minOpenMs = 0.0f;
    p.holdMs = 250.0f; // 12000 samples
    std::vector<float> input (40000, 0.0f);
    for (int n = 0; n < 9600; ++n)
        input[static_cast<size_t> (n)] = sineAt (1000.0, fs, n, 0.1);
    auto gate = preparedGate (p);
    const auto t = runGate (gate, input);

    int lastAbove = -1;
    for (size_t n = 0; n < input.size(); ++n)
        if (t.levelDb[n] > p.thresholdDb)
            lastAbove = static_cast<int> (n);
    // With a hold of 12000, sample lastAbove + 12000 is the last open one and lastAbove + 12001
    // the first closed one.
    const int closing = lastAbove + gate.getHoldLength() + 1;
    // Makes sure the level is already low enough for closing, so that the hold alone determines
    // the moment.
    ASSERT_LT (t.levelDb[static_cast<size_t> (closing)], p.thresholdDb - p.hysteresisDb);
    EXPECT_TRUE (t.open[static_cast<size_t> (closing - 1)]);
    EXPECT_FALSE (t.open[static_cast<size_t> (closing)]);
}

TEST (NoiseGate, ClosedGainFollowsTheRange)
{
    // Ranges of 60 dB and more close to a gain of exactly 0; 59 sits just under that limit and
    // must still leak at -59 dB.
    for (const float range : { 30.0f, 59.0f, 60.0f, 90.0f })
    {
        auto p = voiceGateParams();
        p.rangeDb = range;
        p.minOpenMs = 0.0f;
        p.holdMs = 0.0f;
        auto gate = preparedGate (p);
        // Open with a loud tone, then feed quiet noise far below the threshold for 3 s (the
        // 120 ms release needs about 1.4 s to fall below 1e-5).
        for (int n = 0; n < 9600; ++n)
            gate.process (sineAt (1000.0, fs, n, 0.3));
        ASSERT_TRUE (gate.isOpen);
        std::mt19937 rng (5);
        // Peaks of 1e-4 are -80 dB, well under the closing threshold but not zero, so any
        // remaining gain becomes visible in the output.
        std::uniform_real_distribution<float> u (-1e-4f, 1e-4f);
        int nonZeroTail = 0;
        for (int n = 0; n < 3 * 48000; ++n)
        {
            const float y = gate.process (u (rng));
            // Only the third second counts, once the release has run its course and the loud tone
            // has left the look-ahead.
            if (n >= 2 * 48000 && y != 0.0f)
                ++nonZeroTail;
        }
        EXPECT_FALSE (gate.isOpen);
        if (range >= 60.0f)
        {
            EXPECT_EQ (gate.gain, 0.0f) << range;
            EXPECT_EQ (nonZeroTail, 0) << range; // exact silence, not just quiet
        }
        else
        {
            // The float one-pole settles within a few ulps / (1 - coefficient) of its target.
            EXPECT_NEAR (20.0 * std::log10 (gate.gain), -range, 0.01) << range;
        }
    }
}

// The expander on a constant input, whose peak envelope equals the input exactly.
TEST (NoiseGate, ExpanderAttenuatesOnlyBelowTheClosingThreshold)
{
    auto p = voiceGateParams();
    p.mode = 0;
    p.thresholdDb = -40.0f;
    p.hysteresisDb = 6.0f; // closing threshold -46
    p.ratio = 2.5f;
    p.rangeDb = 12.0f;
    p.holdMs = 0.0f;
    struct Case
    {
        float levelDb, expectedGainDb;
    };
    // Between the thresholds while closed: no attenuation; below: (ratio - 1) dB per dB, at
    // most the range.
    const Case cases[] = { { -43.0f, 0.0f }, { -46.0f, 0.0f }, { -50.0f, -6.0f }, { -60.0f, -12.0f }, { -30.0f, 0.0f } };
    for (const auto& c : cases)
    {
        auto gate = preparedGate (p);
        EXPECT_EQ (gate.lookaheadSamples(), 0);
        // An expander starts open, so silence has to close it first; otherwise the -43 dB case
        // would not test the closed state between the thresholds.
        for (int n = 0; n < 4800; ++n)
            gate.process (0.0f); // closes it
        ASSERT_FALSE (gate.isOpen);
        const float x = tvx::decibelsToGain (c.levelDb);
        float y = 0.0f;
        for (int n = 0; n < 96000; ++n)
            y = gate.process (x);
        EXPECT_NEAR (gate.levelDb(), c.levelDb, 1e-3) << c.levelDb;
        EXPECT_NEAR (20.0 * std::log10 (gate.gain), c.expectedGainDb, 0.01) << c.levelDb;
        // Without look-ahead the output belongs to the same input sample, so it is simply that
        // sample times the current gain.
        EXPECT_FLOAT_EQ (y, gate.gain * x);
        EXPECT_EQ (gate.isOpen, c.levelDb > p.thresholdDb) << c.levelDb;
    }
}

TEST (NoiseGate, DisabledPassesTheSignalUnchanged)
{
    for (const int mode : { 0, 1 })
    {
        auto p = voiceGateParams();
        p.enabled = false;
        p.mode = mode;
        auto gate = preparedGate (p);
        std::mt19937 rng (9);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        for (int n = 0; n < 5000; ++n)
        {
            // Alternates 500 loud samples with 500 at a ten-thousandth of the level, so a gate
            // that was still working would keep changing its gain.
            const float x = u (rng) * (n % 1000 < 500 ? 1.0f : 1e-4f);
            ASSERT_EQ (gate.process (x), x);
            ASSERT_EQ (gate.gain, 1.0f);
        }
    }
}

TEST (NoiseGate, ResetStartsClosedInVoiceModeAndOpenAsExpander)
{
    for (const int mode : { 0, 1 })
    {
        auto p = voiceGateParams();
        p.mode = mode;
        auto gate = preparedGate (p);
        // A loud tone first moves the gate away from its starting state, so the checks show what
        // reset itself does.
        for (int n = 0; n < 4800; ++n)
            gate.process (sineAt (500.0, fs, n, 0.5));
        gate.reset();
        EXPECT_EQ (gate.isOpen, mode == 0);
        EXPECT_EQ (gate.gain, mode == 0 ? 1.0f : 0.0f);
    }
}

//==============================================================================
tvx::Leveler enabledLeveler (float targetDb, float maxGainDb)
{
    tvx::Leveler lev;
    lev.prepare (fs);
    tvx::LevelerParams p;
    p.enabled = true;
    p.targetDb = targetDb;
    p.maxGainDb = maxGainDb;
    lev.setParams (p);
    return lev;
}

// A sine whose mean square is `levelDb` (power = a^2 / 2).
float toneAtLevel (double levelDb, int n)
{
    // Levels here are mean square, so -20 dB means an amplitude of 0.141. The gate tests quote
    // peak levels, where -20 dB is 0.1.
    return sineAt (1000.0, fs, n, std::sqrt (2.0) * std::pow (10.0, levelDb / 20.0));
}

TEST (Leveler, RisesAtThreeDbPerSecondToTheLimitAndStays)
{
    // A tone at -30 dB needs 10 dB to reach the target of -20, so the correction has to run into
    // the 9 dB limit.
    auto lev = enabledLeveler (-20.0f, 9.0f);
    int reached = -1;
    for (int n = 0; n < 5 * 48000; ++n)
    {
        const float x = toneAtLevel (-30.0, n);
        const float y = lev.process (x, true);
        // The gain is read after process, so the output must already use the correction as updated
        // by this same sample.
        ASSERT_FLOAT_EQ (y, x * tvx::decibelsToGain (lev.gainDb));
        // Exact comparison works because the limit is expected to hold the value at precisely 9
        // dB; from there on, any drift fails.
        if (reached < 0 && lev.gainDb == 9.0f)
            reached = n;
        if (reached >= 0)
            ASSERT_EQ (lev.gainDb, 9.0f) << n;
    }
    // 9 dB at 3 dB per second: 3 s.
    EXPECT_NEAR (reached / fs, 3.0, 0.05);
}

TEST (Leveler, FallsAtSixDbPerSecondAndConverges)
{
    auto lev = enabledLeveler (-20.0f, 9.0f);
    for (int n = 0; n < 3 * 48000; ++n)
        lev.process (toneAtLevel (-14.0, n), true);
    // The correction settles at target minus measured level, -20 - (-14) = -6 dB.
    EXPECT_NEAR (lev.gainDb, -6.0, 0.02);
    EXPECT_NEAR (10.0 * std::log10 (lev.getPower()), -14.0, 0.05);
}

TEST (Leveler, FreezesWithoutSpeech)
{
    auto lev = enabledLeveler (-20.0f, 9.0f);
    for (int n = 0; n < 48000; ++n)
        lev.process (toneAtLevel (-30.0, n), true);
    const float frozen = lev.gainDb;
    // One second at 3 dB per second. A value clearly off zero also makes the freeze below
    // meaningful.
    EXPECT_NEAR (frozen, 3.0, 0.05);
    for (int n = 0; n < 2 * 48000; ++n)
        lev.process (toneAtLevel (n < 48000 ? 0.0 : -80.0, n), false);
    EXPECT_EQ (lev.gainDb, frozen);

    lev.reset();
    EXPECT_EQ (lev.gainDb, 0.0f);
    EXPECT_EQ (lev.getPower(), 0.0f);
}

TEST (Leveler, DisabledIsIdentityWithZeroCorrection)
{
    tvx::Leveler lev;
    lev.prepare (fs);
    for (int n = 0; n < 48000; ++n)
    {
        const float x = toneAtLevel (-40.0, n);
        // No parameters were set, so a new leveler has to be off by itself. A tone at -40 dB would
        // otherwise call for a boost.
        ASSERT_EQ (lev.process (x, true), x);
    }
    EXPECT_EQ (lev.gainDb, 0.0f);
}

//==============================================================================
// Every stage: non-finite input recovers, silence stays silence, and processing after
// prepare allocates nothing.
struct StageCase
{
    std::string name;
    // Each call builds a new stage and returns its process function, so tests share no state. The
    // function owns the stage through a shared_ptr, which keeps it alive and makes copies of the
    // std::function work on the same stage.
    std::function<std::function<float (float)>()> make;
};

std::vector<StageCase> stageCases()
{
    std::vector<StageCase> cases;
    for (const int slope : { 1, 2 })
        cases.push_back ({ "HighPassFilter slope " + std::to_string (slope), [slope]
                           {
                               auto hp = std::make_shared<tvx::HighPassFilter>();
                               tvx::HighPassParams p;
                               p.slope = slope;
                               hp->setParams (p, false);
                               hp->prepare (fs);
                               return std::function<float (float)> ([hp] (float x)
                                                                    { return hp->process (x); });
                           } });
    cases.push_back ({ "HumFilter", []
                       {
                           auto hum = std::make_shared<tvx::HumFilter>();
                           hum->setParams (humOn (50.0f, 6), false);
                           hum->prepare (fs);
                           return std::function<float (float)> ([hum] (float x)
                                                                { return hum->process (x); });
                       } });
    for (const int mode : { 0, 1 })
        cases.push_back ({ "NoiseGate mode " + std::to_string (mode), [mode]
                           {
                               auto gate = std::make_shared<tvx::NoiseGate>();
                               auto p = voiceGateParams();
                               p.mode = mode;
                               p.rangeDb = 30.0f; // a closed gate still passes something
                               gate->setParams (p);
                               gate->prepare (fs);
                               return std::function<float (float)> ([gate] (float x)
                                                                    { return gate->process (x); });
                           } });
    cases.push_back ({ "Leveler", []
                       {
                           auto lev = std::make_shared<tvx::Leveler>();
                           lev->prepare (fs);
                           tvx::LevelerParams p;
                           p.enabled = true;
                           lev->setParams (p);
                           // Speech is always reported as present, so the leveler keeps adapting
                           // instead of freezing and its level and gain arithmetic is really
                           // exercised.
                           return std::function<float (float)> ([lev] (float x)
                                                                { return lev->process (x, true); });
                       } });
    return cases;
}

// The test name without spaces, and the same text when gtest prints the case.
std::string describe (const StageCase& c)
{
    std::string name;
    // Turns "NoiseGate mode 1" into "NoiseGatemode1". Names that differ only in dropped characters
    // would collide, so each case needs its own letters or digits. The cast is needed because
    // isalnum is undefined for negative char values.
    for (const char ch : c.name)
        if (std::isalnum (static_cast<unsigned char> (ch)))
            name += ch;
    return name;
}

void PrintTo (const StageCase& c, std::ostream* os)
{
    *os << describe (c);
}

class EveryStage : public ::testing::TestWithParam<StageCase>
{
};

TEST_P (EveryStage, SilenceStaysExactlySilent)
{
    auto process = GetParam().make();
    // The leveler is included with speech reported, so a mean square of 0 must not become a NaN
    // through its logarithm.
    for (int n = 0; n < 48000; ++n)
        ASSERT_EQ (process (0.0f), 0.0f) << n;
}

TEST_P (EveryStage, RecoversFromNonFiniteInput)
{
    auto process = GetParam().make();
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    // Half a second of noise fills the filters, envelopes and delay lines, so the bad samples hit
    // a stage in use.
    for (int n = 0; n < 24000; ++n)
        process (u (rng));
    // Besides NaN and the infinities this contains large finite values, whose squares overflow a
    // float. A NaN comes last, so no ordinary sample follows it within the burst.
    for (const float bad : { NAN, INFINITY, -INFINITY, 1e30f, -3e38f, NAN })
        process (bad);
    // Finite again at once after the bad samples have left the look-ahead ...
    for (int n = 0; n < 24000; ++n)
    {
        const float y = process (u (rng));
        // 2402 is the full length of the gate's delay line, so a bad sample still waiting there
        // has come out by then whatever the look-ahead.
        if (n >= 2402)
            ASSERT_TRUE (std::isfinite (y)) << n;
    }
    // ... and back to silence as the chain sees it (below 1e-20), even after a 1e30 spike
    // has to ring out of the narrow hum notches.
    float last = 1.0f;
    for (int n = 0; n < 10 * 48000; ++n)
        last = process (0.0f);
    EXPECT_EQ (tvx::flushSample (last), 0.0f);
}

TEST_P (EveryStage, ProcessAllocatesNothing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "allocation counting is off under sanitizers";
#else
    auto process = GetParam().make();
    const auto input = uniformNoise (8192, 13);
    float sink = 0.0f;
    // Counting starts here, so the stage and the noise buffer, which allocate, have to be created
    // above this line.
    tvx::test::AllocationScope scope;
    for (const float x : input)
        sink += process (x);
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_TRUE (std::isfinite (sink));
#endif
}

// The six cases, two each for the high-pass and the gate and one each for the others, run through
// all three EveryStage tests.
INSTANTIATE_TEST_SUITE_P (InputCleaning, EveryStage, ::testing::ValuesIn (stageCases()), [] (const auto& info)
                          { return describe (info.param); });

TEST (NoiseGate, ParameterChangesAllocateNothing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "allocation counting is off under sanitizers";
#else
    // The gate and its delay line are set up before counting begins; only later parameter changes
    // and resets are measured.
    auto gate = preparedGate (voiceGateParams());
    tvx::HighPassFilter hp;
    tvx::HumFilter hum;
    tvx::Leveler lev;
    tvx::test::AllocationScope scope;
    auto p = voiceGateParams();
    // Raises the look-ahead from 480 to 1200 samples, which still fits the delay line that is
    // already there.
    p.lookaheadMs = 25.0f;
    gate.setParams (p);
    gate.reset();
    tvx::HighPassParams hpp;
    hpp.freq = 150.0f;
    hp.setParams (hpp, false);
    tvx::HumParams hup;
    hup.harmonics = 6;
    hum.setParams (hup, true);
    lev.setParams (tvx::LevelerParams {});
    lev.reset();
    EXPECT_EQ (scope.allocations(), 0u);
#endif
}
} // namespace
