/*
 * Builds the factory settings of the voice chain, compares equaliser sections and forces parameter
 * values into their permitted ranges. The limits come from the shared constants in the header, so
 * a range is changed there and not here. `sanitize` treats each field by itself and works in
 * place, which lets callers write computed values first and tidy them up in one call.
 */
#include "engine/core/ChainParams.h"

#include <cmath>
#include <initializer_list>

namespace tvx
{
namespace
{
// A value that is not finite becomes the lower bound: a corrupted stored value must never
// push a processor to its most extreme setting (+inf would otherwise land on the upper bound).
void clampFloat (float& value, ParamRange<float> range) noexcept
{
    // The check must come first: `std::fmin` ignores a NaN operand and returns the other one, so
    // NaN would end up at the upper bound.
    if (! std::isfinite (value))
        value = range.min;
    else
        value = std::fmax (range.min, std::fmin (value, range.max));
}

void clampInt (int& value, ParamRange<int> range) noexcept
{
    value = range.clamp (value);
}
} // namespace

// Compares exactly, without tolerance, and includes disabled bands, so a change to a band that is
// switched off still counts as a difference.
bool EqParams::operator== (const EqParams& other) const
{
    if (enabled != other.enabled)
        return false;

    for (int i = 0; i < numBands; ++i)
    {
        const auto& a = bands[(size_t) i];
        const auto& b = other.bands[(size_t) i];

        // The negated `==` is true for NaN, so a section holding NaN is unequal even to its own
        // copy.
        if (a.enabled != b.enabled || a.type != b.type || ! (a.freq == b.freq)
            || ! (a.gainDb == b.gainDb) || ! (a.q == b.q))
            return false;
    }

    return true;
}

ChainParams ChainParams::defaults()
{
    // Holds just what differs between bands; the enabled flag and the 0 dB gain are the same for
    // the whole curve and set in the loop.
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

    // Table position is band index, so reordering rows moves filters to other bands. The
    // calibration relies on this when it replaces bands 3 and 4, here the bells at 500 and 800 Hz.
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
    // An input gain of 50 dB becomes 36, while NaN or infinity becomes -24. Switches such as
    // `mute` are left as they are.
    clampFloat (input.gainDb, ranges::inputGainDb);
    clampInt (input.channel, ranges::inputChannel);

    clampFloat (highPass.freq, ranges::highPassFreq);
    clampInt (highPass.slope, ranges::highPassSlope);

    // Mains hum is either 50 or 60 Hz; anything from 55 up means 60 (NaN is not >= 55).
    hum.baseFreq = hum.baseFreq >= 55.0f ? 60.0f : 50.0f;
    clampInt (hum.harmonics, ranges::humHarmonics);

    clampInt (noise.level, ranges::noiseLevel);
    clampInt (noise.engine, ranges::noiseEngine);

    clampInt (gate.mode, ranges::gateMode);
    clampFloat (gate.minOpenMs, ranges::gateMinOpenMs);
    clampFloat (gate.lookaheadMs, ranges::gateLookaheadMs);
    clampFloat (gate.thresholdDb, ranges::gateThresholdDb);
    clampFloat (gate.hysteresisDb, ranges::gateHysteresisDb);
    clampFloat (gate.attackMs, ranges::gateAttackMs);
    clampFloat (gate.holdMs, ranges::gateHoldMs);
    clampFloat (gate.releaseMs, ranges::gateReleaseMs);
    clampFloat (gate.rangeDb, ranges::gateRangeDb);
    clampFloat (gate.ratio, ranges::gateRatio);

    // Disabled bands are clamped too, so enabling one later cannot bring in a value outside its
    // range.
    for (auto& band : eq.bands)
    {
        clampInt (band.type, ranges::eqBandType);
        clampFloat (band.freq, ranges::eqBandFreq);
        clampFloat (band.gainDb, ranges::eqBandGainDb);
        clampFloat (band.q, ranges::eqBandQ);
    }

    clampInt (deEsser.mode, ranges::deEsserMode);
    clampFloat (deEsser.freq, ranges::deEsserFreq);
    clampFloat (deEsser.thresholdDb, ranges::deEsserThresholdDb);
    clampFloat (deEsser.maxReductionDb, ranges::deEsserMaxReductionDb);

    clampInt (comp.style, ranges::compStyle);
    clampFloat (comp.thresholdDb, ranges::compThresholdDb);
    clampFloat (comp.ratio, ranges::compRatio);
    clampFloat (comp.attackMs, ranges::compAttackMs);
    clampFloat (comp.releaseMs, ranges::compReleaseMs);
    clampFloat (comp.kneeDb, ranges::compKneeDb);
    clampFloat (comp.makeupDb, ranges::compMakeupDb);

    clampFloat (enhancer.presenceDb, ranges::enhancerPresenceDb);
    clampFloat (enhancer.warmthDb, ranges::enhancerWarmthDb);
    clampFloat (enhancer.bassDb, ranges::enhancerBassDb);
    clampFloat (enhancer.airDb, ranges::enhancerAirDb);
    clampFloat (enhancer.exciter, ranges::enhancerExciter);
    clampFloat (enhancer.saturation, ranges::enhancerSaturation);
    clampInt (enhancer.satType, ranges::enhancerSatType);

    clampFloat (leveler.targetDb, ranges::levelerTargetDb);
    clampFloat (leveler.maxGainDb, ranges::levelerMaxGainDb);

    clampFloat (limiter.ceilingDb, ranges::limiterCeilingDb);
    clampFloat (limiter.releaseMs, ranges::limiterReleaseMs);
    clampFloat (limiter.lookaheadMs, ranges::limiterLookaheadMs);

    clampFloat (output.gainDb, ranges::outputGainDb);

    // The list holds addresses, so the clamp writes into the struct itself. A new dial has to be
    // added here, or it stays unchecked.
    for (auto* m : { &macros.warmth, &macros.bass, &macros.clarity, &macros.presence,
                     &macros.compression, &macros.noise, &macros.naturalness, &macros.output })
        clampFloat (*m, ranges::macro);
}

} // namespace tvx
