#include "engine/core/Macros.h"

#include <cmath>
#include <cstdint>

namespace tvx
{
namespace
{
// 0 .. 100 with 50 neutral -> -1 .. 1. NaN (and -inf) count as the lowest setting.
float normalise (float m) noexcept
{
    const float t = (m - 50.0f) / 50.0f;

    if (! (t >= -1.0f))
        return -1.0f;

    return t > 1.0f ? 1.0f : t;
}

// Adds in 64 bits so that an unsanitized base level cannot overflow.
int addLimited (int value, int delta, int lo, int hi) noexcept
{
    const auto sum = (std::int64_t) value + delta;
    return (int) (sum < lo ? lo : (sum > hi ? hi : sum));
}
} // namespace

ChainParams applyMacros (const ChainParams& base, const Macros& macros)
{
    ChainParams r = base;
    r.macros = macros;

    const float w = normalise (macros.warmth);
    const float b = normalise (macros.bass);
    const float c = normalise (macros.clarity);
    const float p = normalise (macros.presence);
    const float k = normalise (macros.compression);
    const float n = normalise (macros.noise);
    const float e = normalise (macros.naturalness);
    const float o = normalise (macros.output);

    // Warmth
    r.enhancer.warmthDb += 4.0f * w;
    r.enhancer.saturation += 0.25f * std::fmax (w, 0.0f);

    // Bass. The high-pass is kept within 40..200 Hz even at the neutral setting, so the
    // processed corner never leaves the range where it still sounds like a voice filter.
    r.enhancer.bassDb += 5.0f * b;
    {
        const float hp = r.highPass.freq * std::pow (2.0f, -0.6f * b);
        r.highPass.freq = std::isfinite (hp) ? std::fmin (std::fmax (hp, 40.0f), 200.0f) : 40.0f;
    }

    // Clarity
    r.enhancer.warmthDb -= 2.0f * c;
    r.enhancer.airDb += 3.0f * c;
    r.enhancer.exciter += 0.3f * std::fmax (c, 0.0f);

    // Presence
    r.enhancer.presenceDb += 4.0f * p;
    r.deEsser.thresholdDb -= 3.0f * std::fmax (p, 0.0f);

    // Compression
    r.comp.thresholdDb -= 10.0f * k;
    r.comp.ratio = std::fmax (r.comp.ratio * std::pow (1.6f, k), 1.0f);
    r.comp.makeupDb += 3.0f * k;

    // Noise
    {
        int delta = 0;

        if (n <= -0.6f)
            delta = -2;
        else if (n <= -0.2f)
            delta = -1;
        else if (n >= 0.6f)
            delta = 2;
        else if (n >= 0.2f)
            delta = 1;

        r.noise.level = addLimited (r.noise.level, delta, 0, 3);
        r.gate.thresholdDb += 6.0f * n;
        r.gate.rangeDb = r.gate.rangeDb * (1.0f + 0.6f * n);
    }

    // Naturalness: above neutral it softens every effect; below neutral it adds a little
    // excitement and compression.
    if (e > 0.0f)
    {
        r.gate.ratio = 1.0f + (r.gate.ratio - 1.0f) * (1.0f - 0.5f * e);
        r.enhancer.exciter = r.enhancer.exciter * (1.0f - e);
        r.enhancer.saturation = r.enhancer.saturation * (1.0f - e);
        r.comp.ratio = 1.0f + (r.comp.ratio - 1.0f) * (1.0f - 0.4f * e);

        if (e > 0.6f && r.noise.level > NoiseLevel::light)
            r.noise.level -= 1;
    }
    else
    {
        r.enhancer.exciter -= 0.2f * e;
        r.comp.ratio = r.comp.ratio * (1.0f - 0.3f * e);
    }

    // Output
    r.output.gainDb += 10.0f * o;

    r.sanitize();
    return r;
}

void applyQuickTweak (ChainParams& params, int kind)
{
    auto& p = params;

    switch (kind)
    {
        case KeepNatural:
            p.enhancer.exciter *= 0.5f;
            p.enhancer.saturation *= 0.5f;
            p.comp.ratio = 1.0f + (p.comp.ratio - 1.0f) * 0.7f;
            break;

        case Warmer:
            p.enhancer.warmthDb += 1.5f;
            p.enhancer.airDb -= 0.5f;
            p.enhancer.saturation += 0.1f;
            break;

        case Punchier:
            p.comp.thresholdDb -= 3.0f;
            p.comp.ratio += 0.5f;
            p.comp.makeupDb += 1.5f;
            p.enhancer.presenceDb += 1.0f;
            break;

        case Clearer:
            p.enhancer.presenceDb += 1.5f;
            p.enhancer.airDb += 1.0f;
            p.eq.bands[2].gainDb -= 1.0f;
            break;

        case MoreBass:
            p.enhancer.bassDb += 2.0f;
            // The 50 Hz floor applies even where it raises the frequency (NaN also lands on it).
            p.highPass.freq = std::fmax (p.highPass.freq - 15.0f, 50.0f);
            break;

        case LessNoise:
            if (p.noise.level < NoiseLevel::strong)
                p.noise.level += 1;
            p.gate.rangeDb += 6.0f;
            p.gate.thresholdDb += 3.0f;
            break;

        default:
            break;
    }

    p.sanitize();
}

} // namespace tvx
