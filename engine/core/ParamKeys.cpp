/*
 * Links the nested ChainParams record to a flat map from text keys to doubles. A table built on
 * first use holds, for each setting, its key plus a getter and a setter; paramsToMap walks it to
 * export and paramsFromMap walks the same table to import, so both directions share one list of
 * keys. Getters widen to double, while setters narrow through the paramconv functions, which
 * define a result for NaN and out-of-range input. The setters check no musical or technical
 * limits; paramsFromMap runs sanitize once after the last of them.
 */
#include "engine/core/ParamKeys.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tvx
{
namespace paramconv
{
// Exactly 0.5 gives true. NaN fails the comparison and so gives false, as do negative numbers.
bool toBool (double value) noexcept
{
    return value >= 0.5;
}

// For example, 2.5 gives 3 and -2.5 gives -3. NaN, infinities and results outside the int range
// give 0.
int toNearestInt (double value) noexcept
{
    // std::round rounds halves away from zero. The range test is written so that NaN fails
    // it; casting an out-of-range double to int would be undefined.
    const double r = std::round (value);

    // Both limits are exact as doubles. The test looks at the rounded value: 2147483647.4 rounds
    // to 2147483647 and passes, while 2147483647.5 rounds to 2147483648 and falls through to 0.
    if (r >= -2147483648.0 && r <= 2147483647.0)
        return static_cast<int> (r);

    return 0;
}

// Drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2. Unlike toNearestInt, NaN and
// out-of-range input end at the lowest int, not at 0, so the two are not interchangeable for bad
// input.
int toTruncatedInt (double value) noexcept
{
    const double t = std::trunc (value);

    if (t >= -2147483648.0 && t <= 2147483647.0)
        return static_cast<int> (t);

    return std::numeric_limits<std::int32_t>::min();
}

// Narrows as round-to-nearest would, but handles values beyond the float range by hand, because a
// plain cast of those is undefined in C++. The sign is kept, and NaN stays NaN.
float toFloat (double value) noexcept
{
    if (std::isnan (value))
        return std::numeric_limits<float>::quiet_NaN();

    constexpr double maxFloat = (double) std::numeric_limits<float>::max();
    // Half a unit in the last place above the largest float: from here on round-to-nearest
    // gives infinity. Below it, values past the largest float round down to it.
    constexpr double overflowEdge = 0x1.ffffffp127;
    const double magnitude = std::fabs (value);

    if (magnitude <= maxFloat)
        return static_cast<float> (value);

    // The comparison is strict because a value exactly on the edge is a tie, which
    // round-to-nearest resolves to infinity.
    if (magnitude < overflowEdge)
        return (float) std::copysign (maxFloat, value);

    // A finite double can end up here: 1e300 becomes infinity, so a finite input does not
    // guarantee a finite field.
    return (float) std::copysign ((double) std::numeric_limits<float>::infinity(), value);
}
} // namespace paramconv

namespace
{
// The aliases are transparent to template deduction, so Section is deduced from both pointers of a
// helper call and must agree. Pairing the gate section with a compressor member, or passing an int
// member to floatField, does not compile.
template <typename Section, typename T>
using Member = T Section::*;

template <typename Section>
using SectionOf = Section ChainParams::*;

// The lambdas capture the two member pointers by value, so they stay valid after this call
// returns. The expression p.*section.*member groups from the left: first the section inside the
// record, then the member inside that section.
template <typename Section>
Field floatField (const char* key, SectionOf<Section> section, Member<Section, float> member)
{
    return { key,
             [=] (const ChainParams& p)
             { return (double) (p.*section.*member); },
             [=] (ChainParams& p, double v)
             { p.*section.*member = paramconv::toFloat (v); } };
}

template <typename Section>
Field boolField (const char* key, SectionOf<Section> section, Member<Section, bool> member)
{
    return { key,
             [=] (const ChainParams& p)
             { return p.*section.*member ? 1.0 : 0.0; },
             [=] (ChainParams& p, double v)
             { p.*section.*member = paramconv::toBool (v); } };
}

// For ints where the closest whole number is wanted: 1.6 is stored as 2, where truncatedIntField
// would store 1.
template <typename Section>
Field nearestIntField (const char* key, SectionOf<Section> section, Member<Section, int> member)
{
    return { key,
             [=] (const ChainParams& p)
             { return (double) (p.*section.*member); },
             [=] (ChainParams& p, double v)
             { p.*section.*member = paramconv::toNearestInt (v); } };
}

template <typename Section>
Field truncatedIntField (const char* key, SectionOf<Section> section, Member<Section, int> member)
{
    return { key,
             [=] (const ChainParams& p)
             { return (double) (p.*section.*member); },
             [=] (ChainParams& p, double v)
             { p.*section.*member = paramconv::toTruncatedInt (v); } };
}

// Band settings sit in array elements, which a pointer to member cannot name, so these accessors
// capture the index instead. Keys count from zero, as in "eq.band0.freq". The index is not checked
// here; the caller must keep it below EqParams::numBands.
void addBandFields (std::vector<Field>& table, int i)
{
    const auto idx = (size_t) i;
    const std::string prefix = "eq.band" + std::to_string (i) + ".";

    table.push_back ({ prefix + "enabled",
                       [idx] (const ChainParams& p)
                       { return p.eq.bands[idx].enabled ? 1.0 : 0.0; },
                       [idx] (ChainParams& p, double v)
                       { p.eq.bands[idx].enabled = paramconv::toBool (v); } });
    table.push_back ({ prefix + "type",
                       [idx] (const ChainParams& p)
                       { return (double) p.eq.bands[idx].type; },
                       [idx] (ChainParams& p, double v)
                       { p.eq.bands[idx].type = paramconv::toNearestInt (v); } });
    table.push_back ({ prefix + "freq",
                       [idx] (const ChainParams& p)
                       { return (double) p.eq.bands[idx].freq; },
                       [idx] (ChainParams& p, double v)
                       { p.eq.bands[idx].freq = paramconv::toFloat (v); } });
    table.push_back ({ prefix + "gainDb",
                       [idx] (const ChainParams& p)
                       { return (double) p.eq.bands[idx].gainDb; },
                       [idx] (ChainParams& p, double v)
                       { p.eq.bands[idx].gainDb = paramconv::toFloat (v); } });
    table.push_back ({ prefix + "q",
                       [idx] (const ChainParams& p)
                       { return (double) p.eq.bands[idx].q; },
                       [idx] (ChainParams& p, double v)
                       { p.eq.bands[idx].q = paramconv::toFloat (v); } });
}

// A new setting needs an entry here, or it is neither exported nor imported. Keys must be unique,
// since a repeated one would overwrite the earlier value on export. Renaming a key makes import
// skip values stored under the old name without any error.
std::vector<Field> buildTable()
{
    using P = ChainParams;
    std::vector<Field> t;
    // The entries listed below number 61, and each band adds five, so 111 fits ten bands. This
    // only avoids reallocation; another total still works.
    t.reserve (111);

    t.push_back (floatField ("input.gainDb", &P::input, &InputParams::gainDb));
    t.push_back (nearestIntField ("input.channel", &P::input, &InputParams::channel));
    t.push_back (boolField ("input.mute", &P::input, &InputParams::mute));

    t.push_back (boolField ("highPass.enabled", &P::highPass, &HighPassParams::enabled));
    t.push_back (floatField ("highPass.freq", &P::highPass, &HighPassParams::freq));
    // Slope and harmonics are the two fields that truncate: 24.9 becomes 24 here, not 25.
    t.push_back (truncatedIntField ("highPass.slope", &P::highPass, &HighPassParams::slope));

    t.push_back (boolField ("hum.enabled", &P::hum, &HumParams::enabled));
    t.push_back (floatField ("hum.baseFreq", &P::hum, &HumParams::baseFreq));
    t.push_back (truncatedIntField ("hum.harmonics", &P::hum, &HumParams::harmonics));

    t.push_back (nearestIntField ("noise.level", &P::noise, &NoiseParams::level));
    t.push_back (nearestIntField ("noise.engine", &P::noise, &NoiseParams::engine));

    t.push_back (boolField ("gate.enabled", &P::gate, &GateParams::enabled));
    t.push_back (floatField ("gate.thresholdDb", &P::gate, &GateParams::thresholdDb));
    t.push_back (floatField ("gate.hysteresisDb", &P::gate, &GateParams::hysteresisDb));
    t.push_back (floatField ("gate.attackMs", &P::gate, &GateParams::attackMs));
    t.push_back (floatField ("gate.holdMs", &P::gate, &GateParams::holdMs));
    t.push_back (floatField ("gate.releaseMs", &P::gate, &GateParams::releaseMs));
    t.push_back (floatField ("gate.rangeDb", &P::gate, &GateParams::rangeDb));
    t.push_back (floatField ("gate.ratio", &P::gate, &GateParams::ratio));
    t.push_back (nearestIntField ("gate.mode", &P::gate, &GateParams::mode));
    t.push_back (floatField ("gate.minOpenMs", &P::gate, &GateParams::minOpenMs));
    t.push_back (floatField ("gate.lookaheadMs", &P::gate, &GateParams::lookaheadMs));

    t.push_back (boolField ("eq.enabled", &P::eq, &EqParams::enabled));

    t.push_back (boolField ("deEsser.enabled", &P::deEsser, &DeEsserParams::enabled));
    t.push_back (nearestIntField ("deEsser.mode", &P::deEsser, &DeEsserParams::mode));
    t.push_back (floatField ("deEsser.freq", &P::deEsser, &DeEsserParams::freq));
    t.push_back (floatField ("deEsser.thresholdDb", &P::deEsser, &DeEsserParams::thresholdDb));
    t.push_back (floatField ("deEsser.maxReductionDb", &P::deEsser, &DeEsserParams::maxReductionDb));

    t.push_back (boolField ("comp.enabled", &P::comp, &CompressorParams::enabled));
    t.push_back (nearestIntField ("comp.style", &P::comp, &CompressorParams::style));
    t.push_back (floatField ("comp.thresholdDb", &P::comp, &CompressorParams::thresholdDb));
    t.push_back (floatField ("comp.ratio", &P::comp, &CompressorParams::ratio));
    t.push_back (floatField ("comp.attackMs", &P::comp, &CompressorParams::attackMs));
    t.push_back (floatField ("comp.releaseMs", &P::comp, &CompressorParams::releaseMs));
    t.push_back (floatField ("comp.kneeDb", &P::comp, &CompressorParams::kneeDb));
    t.push_back (floatField ("comp.makeupDb", &P::comp, &CompressorParams::makeupDb));
    t.push_back (boolField ("comp.autoMakeup", &P::comp, &CompressorParams::autoMakeup));

    t.push_back (boolField ("enhancer.enabled", &P::enhancer, &EnhancerParams::enabled));
    t.push_back (floatField ("enhancer.presenceDb", &P::enhancer, &EnhancerParams::presenceDb));
    t.push_back (floatField ("enhancer.warmthDb", &P::enhancer, &EnhancerParams::warmthDb));
    t.push_back (floatField ("enhancer.bassDb", &P::enhancer, &EnhancerParams::bassDb));
    t.push_back (floatField ("enhancer.airDb", &P::enhancer, &EnhancerParams::airDb));
    t.push_back (floatField ("enhancer.exciter", &P::enhancer, &EnhancerParams::exciter));
    t.push_back (floatField ("enhancer.saturation", &P::enhancer, &EnhancerParams::saturation));
    t.push_back (nearestIntField ("enhancer.satType", &P::enhancer, &EnhancerParams::satType));

    t.push_back (boolField ("leveler.enabled", &P::leveler, &LevelerParams::enabled));
    t.push_back (floatField ("leveler.targetDb", &P::leveler, &LevelerParams::targetDb));
    t.push_back (floatField ("leveler.maxGainDb", &P::leveler, &LevelerParams::maxGainDb));

    t.push_back (boolField ("limiter.enabled", &P::limiter, &LimiterParams::enabled));
    t.push_back (floatField ("limiter.ceilingDb", &P::limiter, &LimiterParams::ceilingDb));
    t.push_back (floatField ("limiter.releaseMs", &P::limiter, &LimiterParams::releaseMs));
    t.push_back (floatField ("limiter.lookaheadMs", &P::limiter, &LimiterParams::lookaheadMs));

    t.push_back (floatField ("output.gainDb", &P::output, &OutputParams::gainDb));

    t.push_back (floatField ("macros.warmth", &P::macros, &Macros::warmth));
    t.push_back (floatField ("macros.bass", &P::macros, &Macros::bass));
    t.push_back (floatField ("macros.clarity", &P::macros, &Macros::clarity));
    t.push_back (floatField ("macros.presence", &P::macros, &Macros::presence));
    t.push_back (floatField ("macros.compression", &P::macros, &Macros::compression));
    t.push_back (floatField ("macros.noise", &P::macros, &Macros::noise));
    t.push_back (floatField ("macros.naturalness", &P::macros, &Macros::naturalness));
    t.push_back (floatField ("macros.output", &P::macros, &Macros::output));

    for (int i = 0; i < EqParams::numBands; ++i)
        addBandFields (t, i);

    return t;
}
} // namespace

// The reference stays valid until static objects are destroyed at program exit.
const std::vector<Field>& fields()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const std::vector<Field> table = buildTable();
    return table;
}

// Writes a value for each table entry, with bools as 1 or 0. Float and int both fit a double
// exactly, so finite values lose nothing on export. A NaN field is exported as it is, but
// paramsFromMap will skip it.
ParamMap paramsToMap (const ChainParams& params)
{
    ParamMap map;

    for (const auto& f : fields())
        map[f.key] = f.get (params);

    return map;
}

// Overlays the map on a copy of base: a key that is absent keeps the base value, and a key not in
// the table is ignored because the loop goes over the table, not the map.
ChainParams paramsFromMap (const ParamMap& values, const ChainParams& base)
{
    ChainParams result = base;

    for (const auto& f : fields())
    {
        const auto it = values.find (f.key);

        // NaN and infinity are treated like a missing key, so a damaged value leaves the base
        // setting in place instead of becoming 0 or the lowest int.
        if (it != values.end() && std::isfinite (it->second))
            f.set (result, it->second);
    }

    // Runs even when the map is empty, so the result can differ from base if base itself was not
    // sanitized.
    result.sanitize();
    return result;
}

} // namespace tvx
