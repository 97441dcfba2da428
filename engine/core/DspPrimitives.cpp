/*
 * Measures signal level, designs second-order filter sections and runs an in-place power-of-two
 * Fourier transform. A design yields coefficients with a0 divided out, which the magnitude
 * calculation and the header's filter section both use directly. The transform is split in two:
 * sizing it builds the twiddle, paired-twiddle and bit-reversal tables, and performing it only
 * reads them, first reordering the data and then combining it stage by stage. Sizing therefore
 * must not overlap a transform on the same object.
 */
#include "engine/core/DspPrimitives.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tvx
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
} // namespace

float rmsLevelDb (const std::vector<float>& samples)
{
    // Without this exit the mean below would be 0 / 0.
    if (samples.empty())
        return minLevelDb;

    double sum = 0.0;
    for (const float s : samples)
        sum += static_cast<double> (s) * static_cast<double> (s);

    // A vector holding only 0.5 has a mean square of 0.25 and reads about -6.02 dB.
    const double meanSquare = sum / static_cast<double> (samples.size());
    // The 1e-14 floor alone would give -140; the level floor keeps silence at -120.
    return static_cast<float> (std::max (10.0 * std::log10 (std::max (meanSquare, 1e-14)), static_cast<double> (minLevelDb)));
}

BiquadCoeffs designBiquad (int type, double sampleRate, double freq, double q, double gainDb) noexcept
{
    // Unknown types leave here, so the switch's default label is reached only by the notch.
    if (type < biquadPeak || type > biquadNotch)
        return {};

    // At 48000 Hz a request for 30000 Hz becomes 23520 Hz. Staying under half the rate keeps
    // sin(w0), and with it alpha, above 0.
    const double f = clampDesignFrequency (freq, sampleRate);
    const double w0 = twoPi * f / sampleRate;
    const double c = std::cos (w0);
    const double s = std::sin (w0);
    const double alpha = s / (2.0 * std::max (q, 0.05));
    // A is the square root of the linear gain, hence 40 and not 20: a peak reaches A * A at its
    // centre. For +12 dB, A is about 1.995 and the centre gain about 3.98.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double sqrtA = std::sqrt (A);

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;

    switch (type)
    {
        case biquadPeak:
            // At 0 dB A is exactly 1, so numerator and denominator match term by term;
            // Biquad::isPassThrough relies on that equality.
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * c;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha / A;
            break;

        case biquadLowShelf:
            b0 = A * ((A + 1.0) - (A - 1.0) * c + 2.0 * sqrtA * alpha);
            b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
            b2 = A * ((A + 1.0) - (A - 1.0) * c - 2.0 * sqrtA * alpha);
            a0 = (A + 1.0) + (A - 1.0) * c + 2.0 * sqrtA * alpha;
            a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
            a2 = (A + 1.0) + (A - 1.0) * c - 2.0 * sqrtA * alpha;
            break;

        case biquadHighShelf:
            // The low shelf with the sign of c flipped and b1 and a1 negated, which mirrors the
            // response between 0 Hz and half the rate.
            b0 = A * ((A + 1.0) + (A - 1.0) * c + 2.0 * sqrtA * alpha);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
            b2 = A * ((A + 1.0) + (A - 1.0) * c - 2.0 * sqrtA * alpha);
            a0 = (A + 1.0) - (A - 1.0) * c + 2.0 * sqrtA * alpha;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
            a2 = (A + 1.0) - (A - 1.0) * c - 2.0 * sqrtA * alpha;
            break;

        case biquadHighPass:
            // b0 + b1 + b2 is 0, so a constant input is fully rejected.
            b0 = (1.0 + c) / 2.0;
            b1 = -(1.0 + c);
            b2 = (1.0 + c) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;

        case biquadLowPass:
            // The numerator and denominator sums are both 2 - 2c, giving a gain of 1 at 0 Hz.
            b0 = (1.0 - c) / 2.0;
            b1 = 1.0 - c;
            b2 = (1.0 - c) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;

        case biquadBandPass:
            b0 = alpha;
            b1 = 0.0;
            b2 = -alpha;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;

        case biquadNotch:
        default:
            // This numerator has its zeros on the unit circle at w0, so the centre frequency
            // cancels completely.
            b0 = 1.0;
            b1 = -2.0 * c;
            b2 = 1.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
    }

    // Biquad::process has no a0 term, so all the others must be scaled by it here.
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

double biquadMagnitude (const BiquadCoeffs& c, double freq, double sampleRate) noexcept
{
    const double w = twoPi * freq / sampleRate;
    // Evaluates H on the unit circle. The frequency is used as given, without the clamp applied in
    // the design.
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const double num = std::abs (c.b0 + c.b1 * z1 + c.b2 * z2);
    const double den = std::abs (1.0 + c.a1 * z1 + c.a2 * z2);
    return num / den;
}

void Fft::setSize (int n)
{
    int newSize = 1;
    int bits = 0;
    // 1000 gives a size of 1024 with 10 bits. The second condition stops at 2^30, since one more
    // shift would overflow int.
    while (newSize < n && newSize < (1 << 30))
    {
        newSize <<= 1;
        ++bits;
    }
    size = newSize;

    twiddles.resize (static_cast<size_t> (size / 2));
    for (int i = 0; i < size / 2; ++i)
    {
        // The angle is rounded to single precision before the single-precision sine and
        // cosine, so every user of a given size sees exactly the same table.
        const auto theta = static_cast<float> (-twoPi * i / size);
        twiddles[static_cast<size_t> (i)] = { std::cos (theta), std::sin (theta) };
    }

    // The stages are appended below, so a repeated call must start from empty tables.
    pairedRe.clear();
    pairedImForward.clear();
    pairedImInverse.clear();
    for (int len = 4; len <= size; len <<= 1)
    {
        // A stage of len points uses every stride-th entry of the full-size table. Stages lie back
        // to back with len floats each, the order in which perform walks them: size 8 stores 4 + 8
        // = 12 floats.
        const int stride = size / len;
        for (int k = 0; k < len / 2; ++k)
        {
            const auto& w = twiddles[static_cast<size_t> (k * stride)];
            pairedRe.insert (pairedRe.end(), { w.real(), w.real() });
            pairedImForward.insert (pairedImForward.end(), { -w.imag(), w.imag() });
            pairedImInverse.insert (pairedImInverse.end(), { w.imag(), -w.imag() });
        }
    }

    bitReverse.resize (static_cast<size_t> (size));
    for (int j = 0; j < size; ++j)
    {
        int r = 0;
        // Mirrors the low bits of j: for size 8, 3 (011) becomes 6 (110).
        for (int b = 0; b < bits; ++b)
            r |= ((j >> b) & 1) << (bits - 1 - b);
        bitReverse[static_cast<size_t> (j)] = r;
    }
}

void Fft::perform (std::complex<float>* data, bool inverse) const noexcept
{
    for (int i = 0; i < size; ++i)
    {
        const int r = bitReverse[static_cast<size_t> (i)];
        // Reversal is its own inverse, so swapping only when i < r handles each pair once; a
        // second swap would undo the first.
        if (i < r)
            std::swap (data[i], data[r]);
    }

#if defined(__SSE2__)
    // The same butterflies as the plain loop below, two at a time; every lane does the same
    // operations in the same order (wr hr + (-wi) hi is wr hr - wi hi exactly), so the result
    // is the same bit for bit.
    auto* d = reinterpret_cast<float*> (data); // std::complex<float> is laid out as float[2]

    // Sizes 1 and 2 have too few values for these registers and use the plain loop.
    if (size >= 4)
    {
        // Two-point stage, two blocks at a time: (lo, hi) pairs at b and b + 2.
        const auto& w = twiddles[0];
        const float wi = inverse ? -w.imag() : w.imag();
        const __m128 wr2 = _mm_set1_ps (w.real());
        const __m128 wi2 = _mm_setr_ps (-wi, wi, -wi, wi);
        for (int b = 0; b < size; b += 4)
        {
            const __m128 first = _mm_loadu_ps (d + 2 * b); // lo0 hi0
            const __m128 second = _mm_loadu_ps (d + 2 * b + 4); // lo1 hi1
            // Regroups to lo0 lo1 here and hi0 hi1 below, so one butterfly fills each half of a
            // register.
            const __m128 lo = _mm_movelh_ps (first, second);
            const __m128 hi = _mm_movehl_ps (second, first);
            // Exchanges the real and imaginary parts within each value, ready for the cross terms
            // of the complex product.
            const __m128 swapped = _mm_shuffle_ps (hi, hi, _MM_SHUFFLE (2, 3, 0, 1));
            const __m128 t = _mm_add_ps (_mm_mul_ps (wr2, hi), _mm_mul_ps (wi2, swapped));
            const __m128 newLo = _mm_add_ps (lo, t);
            const __m128 newHi = _mm_sub_ps (lo, t);
            // Undoes the regrouping, so block 0 and then block 1 return to their places.
            _mm_storeu_ps (d + 2 * b, _mm_movelh_ps (newLo, newHi));
            _mm_storeu_ps (d + 2 * b + 4, _mm_movehl_ps (newHi, newLo));
        }

        const float* re = pairedRe.data();
        const float* im = (inverse ? pairedImInverse : pairedImForward).data();
        for (int len = 4; len <= size; len <<= 1)
        {
            const int half = len / 2;
            for (int b = 0; b < size; b += len)
            {
                float* lo = d + 2 * b;
                float* hi = lo + 2 * half;
                // k counts floats, two per complex value, and indexes data and tables alike. 2 *
                // half equals len, a multiple of 4, so no remainder is left.
                for (int k = 0; k < 2 * half; k += 4)
                {
                    const __m128 h = _mm_loadu_ps (hi + k);
                    const __m128 l = _mm_loadu_ps (lo + k);
                    const __m128 swapped = _mm_shuffle_ps (h, h, _MM_SHUFFLE (2, 3, 0, 1));
                    const __m128 t = _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (re + k), h), _mm_mul_ps (_mm_loadu_ps (im + k), swapped));
                    _mm_storeu_ps (hi + k, _mm_sub_ps (l, t));
                    _mm_storeu_ps (lo + k, _mm_add_ps (l, t));
                }
            }
            re += len;
            im += len;
        }
        // All stages are done; falling into the plain loop would transform the data again.
        return;
    }
#endif

    for (int len = 2; len <= size; len <<= 1)
    {
        const int half = len / 2;
        const int stride = size / len;
        for (int b = 0; b < size; b += len)
        {
            for (int k = 0; k < half; ++k)
            {
                // With size 8 and len 4 the stride is 2, so k = 1 reads entry 2, which is -j up to
                // rounding.
                const auto& w = twiddles[static_cast<size_t> (k * stride)];
                const float wr = w.real();
                const float wi = inverse ? -w.imag() : w.imag();
                auto& lo = data[b + k];
                auto& hi = data[b + k + half];
                // Written out: the library's complex product checks for infinities on every
                // call, which costs more than the butterfly itself.
                const std::complex<float> t { wr * hi.real() - wi * hi.imag(), wr * hi.imag() + wi * hi.real() };
                // hi has to be written first: lo is a reference, and the next line overwrites the
                // value both results need.
                hi = lo - t;
                lo = lo + t;
            }
        }
    }
}

} // namespace tvx
