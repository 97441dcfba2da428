#pragma once

#include "tests/support/Signals.h"

// Deterministic speech-like test signals for the noise suppressor and the chain: a voiced
// "talker" with gliding intonation, formants, syllables and pauses, and steady background
// noise. Everything is generated from a small integer generator, so the signals are the same
// on every platform and standard library.

#include <cmath>
#include <cstdint>
#include <vector>

namespace tvx::test
{
/** xorshift32: tiny, portable, deterministic. */
struct Random
{
    std::uint32_t state;

    explicit Random (std::uint32_t seed)
        : state (seed != 0 ? seed : 0x9e3779b9u) {}

    std::uint32_t next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    /** Uniform in [-1, 1). */
    float uniform() noexcept { return (float) ((double) next() / 2147483648.0 - 1.0); }

    /** Roughly Gaussian with unit variance (sum of four uniforms). */
    float gaussian() noexcept
    {
        const double s = (double) uniform() + uniform() + uniform() + uniform();
        return (float) (s * std::sqrt (3.0 / 4.0));
    }
};

struct VoiceSignal
{
    std::vector<float> samples;
    std::vector<bool> talking; ///< true inside a phrase (syllables and the short gaps between them)
};

/** A talker: phrases of about 1.6 s separated by pauses of 0.8 s. Inside a phrase, syllables of
    180 ms with 60 ms gaps; each syllable is a vowel (glottal harmonics through two formants,
    gliding fundamental around 130 Hz) with a soft attack and decay. Peak level about
    `peak` (linear). The first 0.8 s are a pause. */
inline VoiceSignal makeVoice (double rate, double seconds, float peak = 0.3f, std::uint32_t seed = 1)
{
    const int n = (int) (rate * seconds);
    VoiceSignal v;
    v.samples.assign ((size_t) n, 0.0f);
    v.talking.assign ((size_t) n, false);

    const double phraseLength = 1.6, pauseLength = 0.8, cycle = phraseLength + pauseLength;
    const double syllable = 0.18, gap = 0.06;
    // Vowel formant pairs (Hz): a, e, i, o, u.
    const double formants[5][2] = { { 730, 1090 }, { 530, 1840 }, { 300, 2200 }, { 570, 840 }, { 440, 1020 } };

    Random rng (seed);
    double phase = 0.0;
    const int maxHarmonic = 40;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double inCycle = std::fmod (t, cycle);
        if (inCycle < pauseLength)
        {
            phase = 0.0;
            continue;
        }
        const double inPhrase = inCycle - pauseLength;
        v.talking[(size_t) i] = true;
        const int syllableIndex = (int) (inPhrase / (syllable + gap));
        const double inSyllable = inPhrase - syllableIndex * (syllable + gap);
        if (inSyllable >= syllable)
            continue;

        // Soft attack (20 ms) and decay (40 ms).
        double env = 1.0;
        if (inSyllable < 0.02)
            env = inSyllable / 0.02;
        else if (inSyllable > syllable - 0.04)
            env = (syllable - inSyllable) / 0.04;

        const int phraseIndex = (int) (t / cycle);
        const double f0 = 130.0 * (1.0 + 0.15 * std::sin (2.0 * pi * (0.9 * t + 0.37 * phraseIndex)) + 0.02 * std::sin (2.0 * pi * 5.1 * t));
        phase += 2.0 * pi * f0 / rate;
        const auto& fm = formants[(syllableIndex + 2 * phraseIndex) % 5];

        double s = 0.0;
        for (int h = 1; h <= maxHarmonic; ++h)
        {
            const double f = h * f0;
            if (f > 0.45 * rate || f > 5000.0)
                break;
            const double a = std::exp (-std::pow ((f - fm[0]) / 120.0, 2.0)) * 4.0
                             + std::exp (-std::pow ((f - fm[1]) / 180.0, 2.0)) * 2.5 + 0.6;
            s += a / h * std::sin (h * phase);
        }
        // A breath of aspiration noise keeps it from being a pure tone complex.
        s += 0.02 * rng.uniform();
        v.samples[(size_t) i] = (float) (peak * 0.25 * env * s);
    }
    return v;
}

/** Steady background noise: white noise through a gentle one-pole low-pass (a fan or room
    hiss), RMS about `rms`. */
inline std::vector<float> makeNoise (double rate, int count, float rms, std::uint32_t seed = 7)
{
    std::vector<float> x ((size_t) count);
    Random rng (seed);
    const double c = std::exp (-twoPi * 3000.0 / rate);
    // Gain that brings the low-passed unit-variance noise back to unit variance.
    const double norm = std::sqrt ((1.0 + c) / (1.0 - c));
    double y = 0.0;
    for (auto& s : x)
    {
        y = (1.0 - c) * rng.gaussian() + c * y;
        s = (float) (y * norm * rms);
    }
    return x;
}

/** makeVoice with makeNoise (default seed) added: a talker in a steady background. */
inline std::vector<float> makeNoisyVoice (double rate, double seconds, float peak = 0.3f, float noiseRms = 0.01f)
{
    auto v = makeVoice (rate, seconds, peak);
    const auto n = makeNoise (rate, (int) v.samples.size(), noiseRms);
    for (size_t i = 0; i < n.size(); ++i)
        v.samples[i] += n[i];
    return v.samples;
}

/** RMS of x over the samples where `mask` equals `want`, skipping `margin` samples after every
    change of the mask (so that delays and tails do not leak into the figure). */
inline double maskedRms (const std::vector<float>& x, const std::vector<bool>& mask, bool want, int margin, int offset = 0)
{
    double sum = 0.0;
    long count = 0;
    int sinceChange = 0;
    for (size_t i = 1; i < mask.size(); ++i)
    {
        sinceChange = mask[i] != mask[i - 1] ? 0 : sinceChange + 1;
        const long j = (long) i + offset;
        if (mask[i] == want && sinceChange >= margin && j >= 0 && j < (long) x.size())
        {
            sum += (double) x[(size_t) j] * x[(size_t) j];
            ++count;
        }
    }
    return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
}

/** Lag (0 .. maxLag) at which `out` best matches `in`, by normalised cross-correlation of
    `in[start .. start + window)` against `out[start + lag ..]`. */
inline int bestLag (const std::vector<float>& in, const std::vector<float>& out, int maxLag, size_t start, size_t window)
{
    int best = -1;
    double bestScore = -1.0;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double xy = 0.0, yy = 0.0;
        for (size_t i = start; i < start + window && i < in.size() && i + (size_t) lag < out.size(); ++i)
        {
            const double y = out[i + (size_t) lag];
            xy += (double) in[i] * y;
            yy += y * y;
        }
        const double score = yy > 0.0 ? xy / std::sqrt (yy) : 0.0;
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}
} // namespace tvx::test
