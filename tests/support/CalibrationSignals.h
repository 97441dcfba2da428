#pragma once

// Synthetic calibration takes for tests and benchmarks: a gliding harmonic voice in syllables,
// sibilant bursts between them, and white room noise. Deterministic (own generator, no
// library distributions).

#include "engine/core/DspPrimitives.h"
#include "tests/support/Signals.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace tvx::test
{
struct Rng
{
    std::uint64_t state;
    explicit Rng (std::uint64_t seed)
        : state (seed * 6364136223846793005ull + 1442695040888963407ull) {}

    /** Uniform in [0, 1). */
    double next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (double) (state >> 11) * (1.0 / 9007199254740992.0);
    }

    /** Uniform in [-1, 1) scaled to the given RMS. */
    float noise (double rms) { return (float) ((next() * 2.0 - 1.0) * std::sqrt (3.0) * rms); }
};

inline double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

struct VoiceSpec
{
    double sampleRate = 48000.0;
    double seconds = 6.0;
    double levelDb = -24.0; // RMS of the voiced parts
    double sibilanceDb = -14.0; // sibilant bursts relative to the voice
    double spreadDb = 3.0; // random syllable level variation (+-)
    std::uint64_t seed = 1;
};

/** A voice-like signal: polyBLEP sawtooth (harmonics falling 6 dB per octave) with a pitch
    gliding between about 110 and 205 Hz, cut into syllables of 180-300 ms with 60-150 ms gaps,
    some gaps filled with a short sibilant (band-passed noise near 6.5 kHz). */
inline std::vector<float> makeVoice (const VoiceSpec& spec)
{
    const double fs = spec.sampleRate;
    const auto n = (std::size_t) (spec.seconds * fs);
    std::vector<float> out (n, 0.0f);
    Rng rng (spec.seed);

    Biquad sib;
    sib.setCoefficients (designBiquad (biquadBandPass, fs, std::min (6500.0, 0.4 * fs), 1.5, 0.0));

    double phase = 0.0;
    std::size_t pos = 0;
    const double sibGain = dbToGain (spec.sibilanceDb);

    while (pos < n)
    {
        const auto syllable = (std::size_t) ((0.18 + 0.12 * rng.next()) * fs);
        const auto gap = (std::size_t) ((0.06 + 0.09 * rng.next()) * fs);
        const double level = dbToGain ((rng.next() * 2.0 - 1.0) * spec.spreadDb);
        const auto ramp = (std::size_t) (0.02 * fs);

        for (std::size_t i = 0; i < syllable && pos < n; ++i, ++pos)
        {
            const double t = (double) pos / fs;
            const double f0 = 157.0 + 40.0 * std::sin (twoPi * 0.7 * t) + 8.0 * std::sin (twoPi * 3.1 * t);
            const double dt = f0 / fs;
            phase += dt;
            if (phase >= 1.0)
                phase -= 1.0;

            double saw = 2.0 * phase - 1.0;
            // polyBLEP: smooths the jump so the harmonics stay band-limited.
            if (phase < dt)
            {
                const double x = phase / dt;
                saw -= x + x - x * x - 1.0;
            }
            else if (phase > 1.0 - dt)
            {
                const double x = (phase - 1.0) / dt;
                saw -= x * x + x + x + 1.0;
            }

            double env = 1.0;
            if (i < ramp)
                env = 0.5 - 0.5 * std::cos (pi * (double) i / (double) ramp);
            else if (syllable - i < ramp)
                env = 0.5 - 0.5 * std::cos (pi * (double) (syllable - i) / (double) ramp);

            out[pos] = (float) (saw * env * level);
        }

        const bool sibilant = rng.next() < 0.5;
        for (std::size_t i = 0; i < gap && pos < n; ++i, ++pos)
        {
            const double env = sibilant ? std::sin (pi * (double) i / (double) gap) : 0.0;
            out[pos] = sib.process (rng.noise (1.0)) * (float) (env * sibGain * 3.0);
        }
    }

    // Scale so that the syllables (the loud part) sit at the requested RMS.
    double sum = 0.0;
    std::size_t count = 0;
    for (const float s : out)
        if (std::abs (s) > 1e-3f)
        {
            sum += (double) s * s;
            ++count;
        }
    const double rms = count > 0 ? std::sqrt (sum / (double) count) : 1.0;
    const auto g = (float) (dbToGain (spec.levelDb) / rms);
    for (auto& s : out)
        s *= g;

    return out;
}

inline std::vector<float> makeNoise (double sampleRate, double seconds, double levelDb, std::uint64_t seed)
{
    Rng rng (seed);
    std::vector<float> out ((std::size_t) (seconds * sampleRate));
    const double rms = dbToGain (levelDb);
    for (auto& s : out)
        s = rng.noise (rms);
    return out;
}

inline void addInto (std::vector<float>& target, const std::vector<float>& source)
{
    for (std::size_t i = 0; i < target.size() && i < source.size(); ++i)
        target[i] += source[i];
}

inline void addSine (std::vector<float>& target, double sampleRate, double freq, double levelDb)
{
    const double a = dbToGain (levelDb) * std::sqrt (2.0);
    for (std::size_t i = 0; i < target.size(); ++i)
        target[i] += (float) (a * std::sin (twoPi * freq * (double) i / sampleRate));
}

/** Runs a whole take through one biquad design (several times for steeper slopes). */
inline void filterTake (std::vector<float>& x, const BiquadCoeffs& c, int times = 1)
{
    for (int t = 0; t < times; ++t)
    {
        Biquad b;
        b.setCoefficients (c);
        for (auto& s : x)
            s = b.process (s);
    }
}

/** The three takes of one calibration. */
struct Takes
{
    std::vector<float> silence, speech, loud;
};

inline Takes makeTakes (const VoiceSpec& voice, double noiseDb, double silenceSeconds = 2.0, double loudSeconds = 2.0,
                        double loudBoostDb = 8.0)
{
    Takes t;
    t.silence = makeNoise (voice.sampleRate, silenceSeconds, noiseDb, voice.seed + 100);
    t.speech = makeVoice (voice);
    addInto (t.speech, makeNoise (voice.sampleRate, voice.seconds, noiseDb, voice.seed + 200));

    VoiceSpec loudSpec = voice;
    loudSpec.seconds = loudSeconds;
    loudSpec.levelDb += loudBoostDb;
    loudSpec.seed += 7;
    t.loud = makeVoice (loudSpec);
    addInto (t.loud, makeNoise (voice.sampleRate, loudSeconds, noiseDb, voice.seed + 300));
    return t;
}
} // namespace tvx::test
