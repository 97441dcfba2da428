/*
 * The signal-processing building blocks are checked here against references computed another way.
 * Filter designs are compared with analogue prototypes, the running filter with the magnitude of
 * its own design, the FFT with a direct double-precision transform, and the level and smoothing
 * helpers with closed-form values. The filter tests build on each other: the running-filter tests
 * take their coefficients from designBiquad, so a design error can show up there as well. Random
 * input comes from fixed seeds, so a failure can be repeated. Exact equality is used where a
 * result must not round at all, and tolerances elsewhere.
 */
#include "engine/core/DspPrimitives.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using tvx::BiquadCoeffs;
using tvx::designBiquad;

using tvx::test::pi;

// The analogue prototypes of the cookbook, evaluated at the bilinear-mapped frequency: the
// digital response at f equals the prototype at s = j tan(pi f / fs) / tan(pi f0 / fs).
double prototypeMagnitude (int type, double fs, double f0, double q, double gainDb, double f)
{
    // At f = f0 the ratio is 1 and s = j, whatever the sample rate, which makes the design
    // frequency easy to check by hand. The tangent grows without bound towards fs / 2, so f has to
    // stay below it.
    const std::complex<double> s (0.0, std::tan (pi * f / fs) / std::tan (pi * f0 / fs));
    // A is the square root of the linear gain, hence 40 and not 20. For 6 dB, A is about 1.413; at
    // s = j the peak formula reduces to A squared, about 1.995, which is 6 dB again.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double sa = std::sqrt (A);
    std::complex<double> h;
    switch (type)
    {
        case 0:
            h = (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0);
            break;
        // At s = 0 this gives A squared, the full gain, and for large s it gives 1. At s = j
        // numerator and denominator have equal magnitude apart from the leading A, so the response
        // there is half the gain in dB.
        case 1:
            h = A * (s * s + (sa / q) * s + A) / (A * s * s + (sa / q) * s + 1.0);
            break;
        // The mirror image of the low shelf: 1 at s = 0 and A squared for large s.
        case 2:
            h = A * (A * s * s + (sa / q) * s + 1.0) / (s * s + (sa / q) * s + A);
            break;
        // From here on the gain is not used. At s = j the denominator is j / q, so high-pass and
        // low-pass have magnitude q there, the band-pass 1 and the notch 0.
        case 3:
            h = s * s / (s * s + s / q + 1.0);
            break;
        case 4:
            h = 1.0 / (s * s + s / q + 1.0);
            break;
        case 5:
            h = (s / q) / (s * s + s / q + 1.0);
            break;
        case 6:
            h = (s * s + 1.0) / (s * s + s / q + 1.0);
            break;
        // An unknown type is flat, matching what ClampsQFrequencyAndType requires of designBiquad.
        default:
            h = 1.0;
            break;
    }
    return std::abs (h);
}

struct DesignCase
{
    int type;
    double fs, f0, q, gainDb;
};

class DesignBiquadResponse : public ::testing::TestWithParam<DesignCase>
{
};

TEST_P (DesignBiquadResponse, MatchesAnaloguePrototypeEverywhere)
{
    const auto c = GetParam();
    const auto coeffs = designBiquad (c.type, c.fs, c.f0, c.q, c.gainDb);
    for (const double ratio : { 0.01, 0.1, 0.5, 0.9, 1.0, 1.1, 2.0, 5.0, 10.0 })
    {
        const double f = c.f0 * ratio;
        // Points near or above half the sample rate are skipped, where the mapping diverges or no
        // longer applies. With f0 = 12000 at 48000, ratio 2.0 gives 24000, above the limit of
        // 23520.
        if (f >= 0.49 * c.fs)
            continue;
        const double expected = prototypeMagnitude (c.type, c.fs, c.f0, c.q, c.gainDb, f);
        const double measured = tvx::biquadMagnitude (coeffs, f, c.fs);
        // The tolerance is relative for magnitudes above 1 and absolute below, so the near-zero
        // values inside a notch are not held to a relative error.
        EXPECT_NEAR (measured, expected, 1e-9 * std::max (1.0, expected)) << "f = " << f;
    }
}

// Readable, stable test names and printed values: without them gtest prints the raw bytes of
// each case (padding included), which ctest then takes into its test names.
std::string describe (const DesignCase& c)
{
    // The order must follow the type numbers in prototypeMagnitude. The index is not checked, so
    // each case needs a type from 0 to 6.
    static const char* const typeNames[] = { "peak", "lowShelf", "highShelf", "highPass", "lowPass", "bandPass", "notch" };
    // The high-pass case at 80 Hz becomes highPass_80Hz_at_48000. Q and gain are not part of the
    // name, and gtest requires unique names, so two cases may not differ in those alone.
    return std::string (typeNames[c.type]) + "_" + std::to_string ((int) c.f0) + "Hz_at_" + std::to_string ((int) c.fs);
}

// gtest finds this overload by argument-dependent lookup, so it has to stay in the same namespace
// as DesignCase.
void PrintTo (const DesignCase& c, std::ostream* os)
{
    *os << describe (c);
}

std::string designCaseName (const ::testing::TestParamInfo<DesignCase>& info)
{
    return describe (info.param);
}

INSTANTIATE_TEST_SUITE_P (AllTypes, DesignBiquadResponse,
                          ::testing::Values (DesignCase { 0, 48000, 1000, 1.0, 6.0 }, DesignCase { 0, 48000, 3000, 4.0, -12.0 },
                                             DesignCase { 1, 48000, 100, 0.7, 6.0 }, DesignCase { 1, 44100, 250, 1.0, -9.0 },
                                             DesignCase { 2, 48000, 12000, 0.7, 4.0 }, DesignCase { 2, 96000, 5000, 1.2, -6.0 },
                                             DesignCase { 3, 48000, 80, 0.7071, 0.0 }, DesignCase { 3, 16000, 500, 2.0, 0.0 },
                                             DesignCase { 4, 48000, 3800, 0.7071, 0.0 }, DesignCase { 4, 48000, 200, 5.0, 0.0 },
                                             DesignCase { 5, 48000, 6500, 1.4, 0.0 }, DesignCase { 5, 22050, 1000, 0.3, 0.0 },
                                             DesignCase { 6, 48000, 50, 12.0, 0.0 }, DesignCase { 6, 48000, 2000, 0.5, 0.0 }),
                          designCaseName);

// Landmark values that the cookbook promises, in dB: at DC, at the design frequency, near Nyquist.
TEST (DesignBiquad, LandmarkGains)
{
    const double fs = 48000.0, f0 = 1000.0, g = 9.0;
    const auto db = [&] (const BiquadCoeffs& c, double f)
    { return 20.0 * std::log10 (tvx::biquadMagnitude (c, f, fs)); };
    // Just below half the sample rate, the shelves have only approached their end value, so the
    // checks here allow 1e-3 dB instead of 1e-9.
    const double nyq = 0.4999 * fs;

    const auto peak = designBiquad (0, fs, f0, 2.0, g);
    EXPECT_NEAR (db (peak, f0), g, 1e-9);
    EXPECT_NEAR (db (peak, 0.0), 0.0, 1e-9);

    const auto lowShelf = designBiquad (1, fs, f0, 0.7, g);
    EXPECT_NEAR (db (lowShelf, 0.0), g, 1e-9);
    // A shelf reaches half its gain in dB at the design frequency: 4.5 of 9 dB.
    EXPECT_NEAR (db (lowShelf, f0), g / 2.0, 1e-9);
    EXPECT_NEAR (db (lowShelf, nyq), 0.0, 1e-3);

    const auto highShelf = designBiquad (2, fs, f0, 0.7, g);
    EXPECT_NEAR (db (highShelf, 0.0), 0.0, 1e-9);
    EXPECT_NEAR (db (highShelf, f0), g / 2.0, 1e-9);
    EXPECT_NEAR (db (highShelf, nyq), g, 1e-3);

    // Second-order high- and low-pass have |H| = Q at the design frequency.
    EXPECT_NEAR (tvx::biquadMagnitude (designBiquad (3, fs, f0, 3.0, 0.0), f0, fs), 3.0, 1e-9);
    EXPECT_NEAR (tvx::biquadMagnitude (designBiquad (4, fs, f0, 3.0, 0.0), f0, fs), 3.0, 1e-9);
    EXPECT_NEAR (tvx::biquadMagnitude (designBiquad (3, fs, f0, 0.7, 0.0), 0.0, fs), 0.0, 1e-12);
    EXPECT_NEAR (tvx::biquadMagnitude (designBiquad (4, fs, f0, 0.7, 0.0), 0.0, fs), 1.0, 1e-12);
    EXPECT_NEAR (tvx::biquadMagnitude (designBiquad (5, fs, f0, 0.7, 0.0), f0, fs), 1.0, 1e-12);
    EXPECT_NEAR (tvx::biquadMagnitude (designBiquad (6, fs, f0, 0.7, 0.0), f0, fs), 0.0, 1e-9);
}

TEST (DesignBiquad, FlatPeakHasEqualNumeratorAndDenominator)
{
    // At 0 dB the numerator and denominator formulas coincide. Exact equality is asked for, so
    // that a flat band cancels completely and not just to within rounding.
    const auto c = designBiquad (0, 48000, 1000, 1, 0);
    EXPECT_EQ (c.b0, 1.0);
    EXPECT_EQ (c.b1, c.a1);
    EXPECT_EQ (c.b2, c.a2);
}

// With the default tolerance of 0 the values must be equal. A NaN in either set makes its
// comparison false, so broken coefficients never count as the same.
bool sameCoeffs (const BiquadCoeffs& a, const BiquadCoeffs& b, double tol = 0.0)
{
    return std::abs (a.b0 - b.b0) <= tol && std::abs (a.b1 - b.b1) <= tol && std::abs (a.b2 - b.b2) <= tol
           && std::abs (a.a1 - b.a1) <= tol && std::abs (a.a2 - b.a2) <= tol;
}

TEST (DesignBiquad, ClampsQFrequencyAndType)
{
    for (int type = 0; type <= 6; ++type)
    {
        SCOPED_TRACE (type);
        // Q has a floor of 0.05, which zero and negative values also take. The frequency is held
        // between 5 Hz and 0.49 times the sample rate, 23520 Hz at 48000; the small tolerance
        // there allows for that product rounding differently from the literal.
        EXPECT_TRUE (sameCoeffs (designBiquad (type, 48000, 1000, 0.0, 3.0), designBiquad (type, 48000, 1000, 0.05, 3.0)));
        EXPECT_TRUE (sameCoeffs (designBiquad (type, 48000, 1000, -4.0, 3.0), designBiquad (type, 48000, 1000, 0.05, 3.0)));
        EXPECT_TRUE (sameCoeffs (designBiquad (type, 48000, 30000, 1.0, 3.0), designBiquad (type, 48000, 23520, 1.0, 3.0), 1e-12));
        EXPECT_TRUE (sameCoeffs (designBiquad (type, 48000, 1, 1.0, 3.0), designBiquad (type, 48000, 5, 1.0, 3.0)));
        EXPECT_TRUE (sameCoeffs (designBiquad (type, 48000, -100, 1.0, 3.0), designBiquad (type, 48000, 5, 1.0, 3.0)));
    }
    // Types outside 0 to 6 give the default coefficients, which pass the signal through unchanged.
    for (const int type : { 7, -1, 100 })
        EXPECT_TRUE (sameCoeffs (designBiquad (type, 48000, 1000, 1.0, 6.0), BiquadCoeffs {})) << type;
    EXPECT_EQ (BiquadCoeffs {}.b0, 1.0);
}

//==============================================================================
// A steady sine through a section comes out scaled by the designed magnitude.
TEST (Biquad, SteadySineFollowsDesignedMagnitude)
{
    const double fs = 48000.0;
    tvx::Biquad bq;
    bq.setCoefficients (designBiquad (0, fs, 1000, 1.5, 8.0));
    for (const double f : { 300.0, 1000.0, 3000.0 })
    {
        bq.reset();
        // The chosen frequencies divide the sample rate evenly, giving periods of 160, 48 and 16
        // samples with nothing lost in the cast.
        const int period = static_cast<int> (fs / f);
        double inSum = 0.0, outSum = 0.0;
        for (int n = 0; n < 48000 + 100 * period; ++n)
        {
            const float x = static_cast<float> (0.5 * std::sin (2.0 * pi * f * n / fs));
            const float y = bq.process (x);
            // The first second lets the start-up transient die away. Exactly 100 whole periods are
            // then summed, so no partial cycle biases the ratio.
            if (n >= 48000)
            {
                inSum += double (x) * x;
                outSum += double (y) * y;
            }
        }
        // These are sums of squares, hence a factor of 10 here and of 20 for the magnitude below.
        const double measuredDb = 10.0 * std::log10 (outSum / inSum);
        EXPECT_NEAR (measuredDb, 20.0 * std::log10 (tvx::biquadMagnitude (bq.coefficients(), f, fs)), 0.01) << f;
    }
}

TEST (Biquad, NewSectionPassesThroughAndCoefficientsKeepState)
{
    tvx::Biquad bq;
    for (const float x : { 0.25f, -1.0f, 3.5f })
        EXPECT_EQ (bq.process (x), x);

    bq.setCoefficients (designBiquad (4, 48000, 500, 0.7, 0));
    for (int i = 0; i < 10; ++i)
        bq.process (1.0f);
    const double s1 = bq.s1, s2 = bq.s2;
    // Replacing the coefficients must leave s1 and s2 exactly as they were, so a filter can be
    // retuned while it runs without restarting from zero.
    bq.setCoefficients (designBiquad (4, 48000, 900, 0.7, 0));
    EXPECT_EQ (bq.s1, s1);
    EXPECT_EQ (bq.s2, s2);
}

TEST (Biquad, SilenceAfterLoudInputReachesExactZeroWithoutSubnormals)
{
    tvx::Biquad bq;
    bq.setCoefficients (designBiquad (3, 48000, 20, 0.7071, 0)); // slow decay: worst case
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int i = 0; i < 4800; ++i)
        bq.process (u (rng));

    bool reachedZero = false;
    // The limit of 20 seconds, 960000 samples, only ends the test if the decay never finishes; the
    // loop normally leaves as soon as both values are exactly zero.
    for (int i = 0; i < 48000 * 20; ++i)
    {
        const float y = bq.process (0.0f);
        ASSERT_FALSE (std::fpclassify (bq.s1) == FP_SUBNORMAL || std::fpclassify (bq.s2) == FP_SUBNORMAL);
        // Values this small must already have been replaced by zero, well before they could become
        // subnormal. The threshold fits the flushBiquadState checks at the end, where 1e-26 is
        // flushed and 2e-25 is kept.
        ASSERT_FALSE (bq.s1 != 0.0 && std::abs (bq.s1) < 1e-25);
        ASSERT_FALSE (std::fpclassify (y) == FP_SUBNORMAL);
        if (bq.s1 == 0.0 && bq.s2 == 0.0)
        {
            reachedZero = true;
            break;
        }
    }
    EXPECT_TRUE (reachedZero);
    EXPECT_EQ (bq.process (0.0f), 0.0f);
}

TEST (Biquad, RecoversFromNonFiniteInput)
{
    for (const float bad : { NAN, INFINITY, -INFINITY })
    {
        tvx::Biquad bq;
        bq.setCoefficients (designBiquad (0, 48000, 1000, 1, 6));
        // An ordinary sample first, so the bad one meets a filter that is already running. What
        // process returns for the bad sample is not checked, only that the state and the next 100
        // outputs are finite.
        bq.process (0.5f);
        bq.process (bad);
        EXPECT_TRUE (std::isfinite (bq.s1) && std::isfinite (bq.s2));
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE (std::isfinite (bq.process (0.1f)));
    }
}

//==============================================================================
TEST (Fft, SizeIsNextPowerOfTwo)
{
    // Anything up to 1, negative values included, gives size 1; 513 rounds up to 1024. One object
    // goes through all the sizes, so each call must replace the previous one.
    const std::pair<int, int> cases[] = { { -5, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 512, 512 }, { 513, 1024 } };
    tvx::Fft fft;
    EXPECT_EQ (fft.getSize(), 1);
    for (const auto& [n, size] : cases)
    {
        fft.setSize (n);
        EXPECT_EQ (fft.getSize(), size) << n;
    }
}

std::vector<std::complex<double>> naiveDft (const std::vector<std::complex<float>>& x, bool inverse)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> out (n);
    // Forward uses the negative exponent and inverse the positive one, and neither divides by n.
    // The FFT has to follow the same convention to match.
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n; ++k)
    {
        std::complex<double> acc;
        // For n = 8, k = 5 and i = 7 the product 35 reduces to 3, the same angle after four full
        // turns.
        for (size_t i = 0; i < n; ++i)
        {
            // The index product is reduced first so the angle stays small and exact.
            const double angle = sign * 2.0 * pi * static_cast<double> ((k * i) % n) / static_cast<double> (n);
            acc += std::complex<double> (x[i]) * std::polar (1.0, angle);
        }
        out[k] = acc;
    }
    return out;
}

TEST (Fft, MatchesNaiveDftAndRoundTripsScaledBySize)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int n = 1; n <= 2048; n *= 2)
    {
        SCOPED_TRACE (n);
        tvx::Fft fft (n);
        std::vector<std::complex<float>> x (static_cast<size_t> (n));
        for (auto& v : x)
            v = { u (rng), u (rng) };

        for (const bool inverse : { false, true })
        {
            // perform works in place, so each direction gets its own copy and x stays intact for
            // the reference.
            auto data = x;
            fft.perform (data.data(), inverse);
            const auto ref = naiveDft (x, inverse);
            // Single-precision error grows with sqrt(n) log2(n) times the signal's RMS bin size.
            const double tol = 2e-6 * std::sqrt (static_cast<double> (n)) * (1.0 + std::log2 (static_cast<double> (n)));
            double worst = 0.0;
            for (size_t k = 0; k < data.size(); ++k)
                worst = std::max (worst, std::abs (std::complex<double> (data[k]) - ref[k]));
            EXPECT_LT (worst, tol) << (inverse ? "inverse" : "forward");
        }

        auto data = x;
        fft.perform (data.data(), false);
        fft.perform (data.data(), true);
        // Without scaling, forward followed by inverse returns n times the input, and so the
        // tolerance grows with n too. For n = 1024 it is about 0.045, against values of up to
        // about 1024 in each component.
        double worst = 0.0;
        for (size_t i = 0; i < data.size(); ++i)
            worst = std::max (worst, std::abs (std::complex<double> (data[i]) - double (n) * std::complex<double> (x[i])));
        EXPECT_LT (worst, 4e-6 * n * (1.0 + std::log2 (static_cast<double> (n))));
    }
}

TEST (Fft, UnitImpulseGivesExactlyOneInEveryBin)
{
    tvx::Fft fft (256);
    std::vector<std::complex<float>> data (256);
    data[0] = 1.0f;
    fft.perform (data.data(), false);
    // With only sample 0 non-zero, each bin is that sample alone, so even the last bit must be
    // right.
    for (const auto& v : data)
        ASSERT_EQ (v, std::complex<float> (1.0f, 0.0f));
}

TEST (Fft, PureToneLandsInItsBin)
{
    // A real cosine with 37 whole cycles splits evenly between bins 37 and 475, each holding n / 2
    // = 256. Because the cycles are whole, nothing leaks into the neighbouring bin.
    const int n = 512, bin = 37;
    tvx::Fft fft (n);
    std::vector<std::complex<float>> data (n);
    for (int i = 0; i < n; ++i)
        data[static_cast<size_t> (i)] = static_cast<float> (std::cos (2.0 * pi * bin * i / n));
    fft.perform (data.data(), false);
    EXPECT_NEAR (data[bin].real(), n / 2.0, 1e-3);
    EXPECT_NEAR (data[n - bin].real(), n / 2.0, 1e-3);
    EXPECT_LT (std::abs (data[bin + 1]), 1e-3);
}

//==============================================================================
TEST (Levels, DecibelsToGain)
{
    EXPECT_EQ (tvx::decibelsToGain (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (tvx::decibelsToGain (-6.0f), static_cast<float> (std::pow (10.0, -0.3)));
    EXPECT_FLOAT_EQ (tvx::decibelsToGain (20.0f), 10.0f);
}

TEST (Levels, RmsLevelDb)
{
    // An empty block has no mean and silence has no logarithm, yet both must report the floor of
    // -120 dB.
    EXPECT_EQ (tvx::rmsLevelDb ({}), -120.0f);
    EXPECT_EQ (tvx::rmsLevelDb (std::vector<float> (1000, 0.0f)), -120.0f);

    std::vector<float> square (4800);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 24) % 2 == 0 ? 1.0f : -1.0f;
    EXPECT_NEAR (tvx::rmsLevelDb (square), 0.0f, 1e-5);

    std::vector<float> sine (48000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float> (0.1 * std::sin (2.0 * pi * 1000.0 * i / 48000.0));
    // A sine's RMS lies 3.01 dB below its peak, so an amplitude of 0.1 gives about -23.01 dB. The
    // buffer holds 1000 whole cycles, which keeps the mean exact.
    EXPECT_NEAR (tvx::rmsLevelDb (sine), -20.0 - 10.0 * std::log10 (2.0), 1e-3);
}

TEST (Levels, AmplitudeToDbIsFlooredAt120)
{
    EXPECT_EQ (tvx::amplitudeToDb (0.0f), -120.0f);
    // NaN must end up at the floor and not pass through to the caller. The next value, 1e-7, would
    // be -140 dB without the floor.
    EXPECT_EQ (tvx::amplitudeToDb (NAN), -120.0f);
    EXPECT_EQ (tvx::amplitudeToDb (1e-7f), -120.0f);
    EXPECT_EQ (tvx::amplitudeToDb (1.0f), 0.0f);
    EXPECT_NEAR (tvx::amplitudeToDb (0.1f), -20.0f, 1e-5);
}

TEST (Conventions, OnePoleCoefficientAndFlushes)
{
    // 0.01 s at 48000 Hz is 480 samples, and the coefficient is exp(-1 / 480). The Ms variant
    // takes the same time as 10.
    EXPECT_FLOAT_EQ (tvx::onePoleCoefficient (48000.0, 0.01), static_cast<float> (std::exp (-1.0 / 480.0)));
    EXPECT_FLOAT_EQ (tvx::onePoleCoefficientMs (48000.0, 10.0), static_cast<float> (std::exp (-1.0 / 480.0)));
    // A rate or time that is not positive yields 0 instead of a division by zero or a coefficient
    // above 1.
    EXPECT_EQ (tvx::onePoleCoefficient (0.0, 0.01), 0.0f);
    EXPECT_EQ (tvx::onePoleCoefficient (-48000.0, 0.01), 0.0f);
    EXPECT_EQ (tvx::onePoleCoefficient (48000.0, 0.0), 0.0f);

    // A one-pole smoother reaches 1 - 1/e of a step after one time constant.
    float y = 0.0f;
    const float c = tvx::onePoleCoefficientMs (48000.0, 10.0);
    for (int i = 0; i < 480; ++i)
        tvx::onePoleStep (y, 1.0f, c);
    // After 480 steps the value should be about 0.632.
    EXPECT_NEAR (y, 1.0 - std::exp (-1.0), 1e-4);

    // Besides non-finite samples, tiny ones become zero: 1e-21 is flushed while 1e-19 survives
    // with its sign. The limit for the double-precision filter state is far lower, between 1e-26
    // and 2e-25.
    for (const float bad : { NAN, INFINITY, -INFINITY, 1e-21f, -1e-21f })
        EXPECT_EQ (tvx::flushSample (bad), 0.0f);
    EXPECT_EQ (tvx::flushSample (0.5f), 0.5f);
    EXPECT_EQ (tvx::flushSample (-1e-19f), -1e-19f);
    EXPECT_EQ (tvx::flushBiquadState (1e-26), 0.0);
    EXPECT_EQ (tvx::flushBiquadState (-2e-25), -2e-25);
}
} // namespace
