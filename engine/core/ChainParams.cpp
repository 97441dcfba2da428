#include "engine/core/ChainParams.h"

#include <cmath>
#include <initializer_list>

namespace tvx
{
namespace
{
// A value that is not finite becomes the lower bound: a corrupted stored value must never
// push a processor to its most extreme setting (+inf would otherwise land on the upper bound).
void clampFloat (float& value, float lo, float hi) noexcept
{
    if (! std::isfinite (value))
        value = lo;
    else
        value = std::fmax (lo, std::fmin (value, hi));
}

void clampInt (int& value, int lo, int hi) noexcept
{
    if (value < lo)
        value = lo;
    else if (value > hi)
        value = hi;
}
} // namespace

bool EqParams::operator== (const EqParams& other) const
{
    if (enabled != other.enabled)
        return false;

    for (int i = 0; i < numBands; ++i)
    {
        const auto& a = bands[(size_t) i];
        const auto& b = other.bands[(size_t) i];

        if (a.enabled != b.enabled || a.type != b.type || ! (a.freq == b.freq)
            || ! (a.gainDb == b.gainDb) || ! (a.q == b.q))
            return false;
    }

    return true;
}

ChainParams ChainParams::defaults()
{
    struct BandDefault
    {
        int type;
        float freq;
        float q;
    };

    // The shipped curve: low shelf, eight bells, high shelf, all flat at 0 dB.
    static constexpr BandDefault curve[EqParams::numBands] = {
        { 1, 100.0f, 0.7f },
        { 0, 200.0f, 1.0f },
        { 0, 350.0f, 1.2f },
        { 0, 500.0f, 1.2f },
        { 0, 800.0f, 1.2f },
        { 0, 1500.0f, 1.2f },
        { 0, 3000.0f, 1.2f },
        { 0, 5000.0f, 1.2f },
        { 0, 8000.0f, 1.2f },
        { 2, 12000.0f, 0.7f },
    };

    ChainParams p;

    for (int i = 0; i < EqParams::numBands; ++i)
    {
        auto& band = p.eq.bands[(size_t) i];
        band.enabled = true;
        band.type = curve[i].type;
        band.freq = curve[i].freq;
        band.gainDb = 0.0f;
        band.q = curve[i].q;
    }

    return p;
}

void ChainParams::sanitize() noexcept
{
    clampFloat (input.gainDb, -24.0f, 36.0f);
    clampInt (input.channel, 0, 2);

    clampFloat (highPass.freq, 20.0f, 400.0f);
    clampInt (highPass.slope, 1, 2);

    // Mains hum is either 50 or 60 Hz; anything from 55 up means 60 (NaN is not >= 55).
    hum.baseFreq = hum.baseFreq >= 55.0f ? 60.0f : 50.0f;
    clampInt (hum.harmonics, 1, 6);

    clampInt (noise.level, 0, 3);
    clampInt (noise.engine, 0, 1);

    clampInt (gate.mode, 0, 1);
    clampFloat (gate.minOpenMs, 0.0f, 60.0f);
    clampFloat (gate.lookaheadMs, 0.0f, 30.0f);
    clampFloat (gate.thresholdDb, -90.0f, 0.0f);
    clampFloat (gate.hysteresisDb, 0.0f, 12.0f);
    clampFloat (gate.attackMs, 0.1f, 50.0f);
    clampFloat (gate.holdMs, 0.0f, 1000.0f);
    clampFloat (gate.releaseMs, 5.0f, 2000.0f);
    clampFloat (gate.rangeDb, 0.0f, 90.0f);
    clampFloat (gate.ratio, 1.0f, 20.0f);

    for (auto& band : eq.bands)
    {
        clampInt (band.type, 0, 6);
        clampFloat (band.freq, 20.0f, 20000.0f);
        clampFloat (band.gainDb, -18.0f, 18.0f);
        clampFloat (band.q, 0.1f, 18.0f);
    }

    clampInt (deEsser.mode, 0, 1);
    clampFloat (deEsser.freq, 2000.0f, 12000.0f);
    clampFloat (deEsser.thresholdDb, -60.0f, 0.0f);
    clampFloat (deEsser.maxReductionDb, 0.0f, 18.0f);

    clampInt (comp.style, 0, 5);
    clampFloat (comp.thresholdDb, -60.0f, 0.0f);
    clampFloat (comp.ratio, 1.0f, 20.0f);
    clampFloat (comp.attackMs, 0.05f, 200.0f);
    clampFloat (comp.releaseMs, 5.0f, 2000.0f);
    clampFloat (comp.kneeDb, 0.0f, 24.0f);
    clampFloat (comp.makeupDb, -12.0f, 24.0f);

    clampFloat (enhancer.presenceDb, -12.0f, 12.0f);
    clampFloat (enhancer.warmthDb, -12.0f, 12.0f);
    clampFloat (enhancer.bassDb, -12.0f, 12.0f);
    clampFloat (enhancer.airDb, -12.0f, 12.0f);
    clampFloat (enhancer.exciter, 0.0f, 1.0f);
    clampFloat (enhancer.saturation, 0.0f, 1.0f);
    clampInt (enhancer.satType, 0, 1);

    clampFloat (leveler.targetDb, -40.0f, -6.0f);
    clampFloat (leveler.maxGainDb, 0.0f, 18.0f);

    clampFloat (limiter.ceilingDb, -12.0f, 0.0f);
    clampFloat (limiter.releaseMs, 5.0f, 1000.0f);
    clampFloat (limiter.lookaheadMs, 0.1f, 5.0f);

    clampFloat (output.gainDb, -24.0f, 24.0f);

    for (auto* m : { &macros.warmth, &macros.bass, &macros.clarity, &macros.presence,
                     &macros.compression, &macros.noise, &macros.naturalness, &macros.output })
        clampFloat (*m, 0.0f, 100.0f);
}

} // namespace tvx
