#pragma once

#include <cmath>
#include <complex>
#include <vector>

namespace tvx
{
//==============================================================================
// Shared numeric rules of every processor.

/** Floor of every level in dB: quieter than this is shown and treated as silence. */
constexpr float minLevelDb = -120.0f;

/** Filter states smaller than this are flushed to exactly 0, so that a recursion fed with
    silence stops instead of decaying through subnormal numbers (which are very slow). */
constexpr double biquadStateFloor = 1e-25;

/** Chain samples smaller than this in magnitude are flushed to exactly 0. */
constexpr float sampleFloor = 1e-20f;

/** One-pole smoothing coefficient exp(-1 / (sampleRate * seconds)); 0 (no smoothing) when
    the rate or the time is not above 0. */
inline float onePoleCoefficient (double sampleRate, double seconds) noexcept
{
    if (! (sampleRate > 0.0) || ! (seconds > 0.0))
        return 0.0f;
    return static_cast<float> (std::exp (-1.0 / (sampleRate * seconds)));
}

/** The same for a time in milliseconds. */
inline float onePoleCoefficientMs (double sampleRate, double milliseconds) noexcept
{
    return onePoleCoefficient (sampleRate, milliseconds * 0.001);
}

/** One step of a one-pole smoother: state = (1 - coefficient) * target + coefficient * state.
    Returns the new state. */
inline float onePoleStep (float& state, float target, float coefficient) noexcept
{
    state = (1.0f - coefficient) * target + coefficient * state;
    return state;
}

/** A sample that is not finite enters a stage as silence: one bad value must not leave a
    detector, an envelope or a recursive state at NaN or infinity for ever. */
inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** v limited to lo .. hi; NaN gives lo, so a broken value can never reach a coefficient. */
inline float limitTo (float v, float lo, float hi) noexcept
{
    return v > lo ? (v < hi ? v : hi) : lo;
}

/** A chain sample that is not finite or smaller than 1e-20 in magnitude becomes 0. */
inline float flushSample (float x) noexcept
{
    // Written so that NaN fails the comparison and is flushed as well.
    const float a = std::abs (x);
    return (a >= sampleFloor && a <= 3.402823466e38f) ? x : 0.0f;
}

/** Magnitude above which a sample counts as broken, like NaN: +60 dBFS, far beyond any
    microphone and any real float file (a very hot +24 dBFS peak is 16). A float file with 1e30
    every 100 ms otherwise rang through the high-pass as an 80 Hz tone at -10.7 dBFS. */
constexpr float absurdSampleLevel = 1000.0f;

/** A sample entering the chain: 0 when it is not finite, beyond `absurdSampleLevel` or below
    1e-20 in magnitude. */
inline float flushInputSample (float x) noexcept
{
    // Written so that NaN fails the comparison and is flushed as well.
    const float a = std::abs (x);
    return (a >= sampleFloor && a <= absurdSampleLevel) ? x : 0.0f;
}

/** A filter state below 1e-25 in magnitude becomes 0. A state that is not finite becomes 0
    too: one bad input sample must not leave a recursive filter at NaN for ever. */
inline double flushBiquadState (double s) noexcept
{
    const double a = std::abs (s);
    return (a >= biquadStateFloor && a <= 1.7976931348623157e308) ? s : 0.0;
}

/** max(20 log10(amplitude), -120); -120 for 0, negative or NaN amplitudes. */
inline float amplitudeToDb (float amplitude) noexcept
{
    if (! (amplitude > 0.0f))
        return minLevelDb;
    const float db = 20.0f * std::log10 (amplitude);
    return db > minLevelDb ? db : minLevelDb;
}

/** 10^(dB/20) in single precision; 0 dB gives exactly 1. */
inline float decibelsToGain (float dB) noexcept
{
    return std::pow (10.0f, dB / 20.0f);
}

/** decibelsToGain for per-sample gains that settle towards 0 dB: within 1e-7 dB of 0 dB the
    result is 1 without calling the power function. It is the same value: 10^(1e-7 / 20) is
    1 +- 1.2e-8, under half the spacing of floats next to 1 (6e-8 below, 1.2e-7 above), and
    the library gives exactly 1 out to 2.6e-7 dB below and 5.2e-7 dB above. */
inline float decibelsToGainNearUnity (float dB) noexcept
{
    return std::abs (dB) < 1.0e-7f ? 1.0f : decibelsToGain (dB);
}

/** RMS level in dBFS: 10 log10 of the mean square (summed in double, floored at 1e-14),
    never below -120; an empty vector gives -120. */
float rmsLevelDb (const std::vector<float>& samples);

//==============================================================================
/** Normalised coefficients of one second-order section:
    H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). The default is a pass-through. */
struct BiquadCoeffs
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/** Filter types understood by designBiquad (the numbering of an equaliser band's type). */
enum BiquadType
{
    biquadPeak = 0,
    biquadLowShelf = 1,
    biquadHighShelf = 2,
    biquadHighPass = 3,
    biquadLowPass = 4,
    biquadBandPass = 5, // 0 dB peak gain
    biquadNotch = 6
};

/** The design frequency rule shared by every filter: above 0.49 * rate it is 0.49 * rate,
    otherwise below 5 Hz it is 5 Hz. */
inline double clampDesignFrequency (double freq, double sampleRate) noexcept
{
    const double upper = 0.49 * sampleRate;
    if (freq > upper)
        return upper;
    if (freq < 5.0)
        return 5.0;
    return freq;
}

/** Cookbook (Bristow-Johnson) coefficients in double precision. type: see BiquadType; any
    other value gives a pass-through. q is floored at 0.05; gainDb is used by peak and shelves
    only. Pure, any thread. */
BiquadCoeffs designBiquad (int type, double sampleRate, double freq, double q, double gainDb) noexcept;

/** |H| of a section at a frequency (numerator over denominator magnitude, no floors). */
double biquadMagnitude (const BiquadCoeffs& c, double freq, double sampleRate) noexcept;

/** One second-order section in transposed direct form II with double-precision states.
    New coefficients never touch the states; the owner decides when to clear them. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    void setCoefficients (const BiquadCoeffs& c) noexcept
    {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }

    BiquadCoeffs coefficients() const noexcept { return { b0, b1, b2, a1, a2 }; }

    /** True when the numerator equals the denominator (b0 = 1, b1 = a1, b2 = a2), as a peak or
        shelf at 0 dB is designed. From clear states such a section returns its input, with -0
        turned into +0, and its states stay exactly 0 (b1 x - a1 y and b2 x - a2 y cancel when
        y == x), so while both states are 0 an owner may skip it and get the same bits. */
    bool isPassThrough() const noexcept { return b0 == 1.0 && b1 == a1 && b2 == a2; }

    /** Clears both states (the coefficients stay). */
    void reset() noexcept { s1 = s2 = 0.0; }

    float process (float input) noexcept
    {
        const double x = input;
        const double y = b0 * x + s1;
        s1 = flushBiquadState (b1 * x - a1 * y + s2);
        s2 = flushBiquadState (b2 * x - a2 * y);
        return static_cast<float> (y);
    }
};

//==============================================================================
/** Radix-2 complex transform in single precision, in place, natural-order output, no window
    and no scaling (forward then inverse multiplies by the size). The forward transform uses
    e^(-j 2 pi i k / N). `setSize` allocates; `perform` does not. */
class Fft
{
public:
    Fft() { setSize (1); }
    explicit Fft (int n) { setSize (n); }

    /** Size becomes the smallest power of two >= n (1 when n < 2); the tables are rebuilt. */
    void setSize (int n);

    /** Transforms getSize() values of `data` in place. */
    void perform (std::complex<float>* data, bool inverse) const noexcept;

    int getSize() const noexcept { return size; }

private:
    int size = 1;
    std::vector<std::complex<float>> twiddles; // size / 2 entries
    std::vector<int> bitReverse; // size entries

    // Stages of four points and more, two butterflies at a time: per stage the twiddles of
    // k = 0 .. len / 2 - 1 as (wr, wr) and (-wi, wi) pairs, the latter also for the inverse.
    std::vector<float> pairedRe, pairedImForward, pairedImInverse; // 2 size - 4 entries each
};

} // namespace tvx
