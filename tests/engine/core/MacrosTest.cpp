/*
 * Checks how two layers of voice-chain adjustment change a ChainParams. applyMacros derives a new
 * parameter set from a base and a set of dials, leaves the base alone and stores the dials in its
 * result. applyQuickTweak edits the set it is given, so repeated calls add up. Both are mostly
 * tested by tables whose rows name a parameter by its string key, with paramsToMap reading the
 * result back under that key. The remaining tests cover limits, the order of the noise steps,
 * integer overflow and NaN.
 */
#include "engine/core/Macros.h"
#include "engine/core/ParamKeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tvx;

namespace
{
// The tests take a default-constructed Macros as the neutral position, so changing a dial's
// default also changes what they compare against.
Macros neutral()
{
    return Macros();
}

// Taking the dial as a pointer to member lets a table row choose it as data. The other dials keep
// their defaults, so a shift seen in the result comes from this one alone.
Macros with (float Macros::*member, float value)
{
    Macros m;
    m.*member = value;
    return m;
}
} // namespace

TEST (Macros, NeutralLeavesTheFactoryDefaults)
{
    const auto d = ChainParams::defaults();
    // Comparing through the map covers just the values that paramsToMap exports.
    EXPECT_EQ (paramsToMap (applyMacros (d, neutral())), paramsToMap (d));
}

// The limits act on the base value too, not just on a dial's shift, so neutral dials still turn
// 300 into 200 and 25 into 40.
TEST (Macros, HighPassIsKeptWithin40To200EvenWhenNeutral)
{
    auto p = ChainParams::defaults();
    p.highPass.freq = 300.0f;
    EXPECT_EQ (applyMacros (p, neutral()).highPass.freq, 200.0f);
    p.highPass.freq = 25.0f;
    EXPECT_EQ (applyMacros (p, neutral()).highPass.freq, 40.0f);
    EXPECT_EQ (p.highPass.freq, 25.0f); // the base is untouched
}

TEST (Macros, SingleDialShifts)
{
    struct Case
    {
        const char* name;
        float Macros::*dial;
        float value;
        const char* key;
        double expected;
        // With 0.0, EXPECT_NEAR demands exact equality, which suits results a float holds exactly,
        // such as 0.25 or -33. A value like -40.2 has no exact float form and needs some slack.
        double tolerance;
    };

    const auto d = ChainParams::defaults();
    // Bass moves the high-pass cutoff by 0.6 octave against the dial: 80 Hz falls to about 52.8 at
    // 100 and rises to about 121.3 at 0. The noise rows sit on both sides of each step: 20 gives
    // level 0 and 21 gives 1, 40 gives 1 and 41 gives 2, 59 gives 2 and 60 gives 3.
    const Case cases[] = {
        { "bass 100", &Macros::bass, 100.0f, "enhancer.bassDb", 5.0, 0.0 },
        { "bass 100", &Macros::bass, 100.0f, "highPass.freq", 80.0 * std::pow (2.0, -0.6), 1e-3 },
        { "bass 0", &Macros::bass, 0.0f, "enhancer.bassDb", -5.0, 0.0 },
        { "bass 0", &Macros::bass, 0.0f, "highPass.freq", 80.0 * std::pow (2.0, 0.6), 1e-3 },
        { "warmth 100", &Macros::warmth, 100.0f, "enhancer.warmthDb", 5.0, 0.0 },
        { "warmth 100", &Macros::warmth, 100.0f, "enhancer.saturation", 0.25, 0.0 },
        { "warmth 0", &Macros::warmth, 0.0f, "enhancer.saturation", 0.0, 0.0 },
        { "clarity 100", &Macros::clarity, 100.0f, "enhancer.warmthDb", -1.0, 0.0 },
        { "clarity 100", &Macros::clarity, 100.0f, "enhancer.airDb", 4.0, 0.0 },
        { "clarity 100", &Macros::clarity, 100.0f, "enhancer.exciter", 0.3, 1e-7 },
        { "presence 100", &Macros::presence, 100.0f, "enhancer.presenceDb", 5.5, 0.0 },
        { "presence 100", &Macros::presence, 100.0f, "deEsser.thresholdDb", -33.0, 0.0 },
        { "presence 0", &Macros::presence, 0.0f, "deEsser.thresholdDb", -30.0, 0.0 },
        { "compression 100", &Macros::compression, 100.0f, "comp.thresholdDb", -32.0, 0.0 },
        { "compression 100", &Macros::compression, 100.0f, "comp.ratio", 4.8, 1e-5 },
        { "compression 100", &Macros::compression, 100.0f, "comp.makeupDb", 6.0, 0.0 },
        { "noise 90", &Macros::noise, 90.0f, "noise.level", 3.0, 0.0 },
        { "noise 90", &Macros::noise, 90.0f, "gate.thresholdDb", -40.2, 1e-5 },
        { "noise 90", &Macros::noise, 90.0f, "gate.rangeDb", 90.0, 0.0 },
        { "noise 10", &Macros::noise, 10.0f, "noise.level", 0.0, 0.0 },
        { "noise 20", &Macros::noise, 20.0f, "noise.level", 0.0, 0.0 },
        { "noise 21", &Macros::noise, 21.0f, "noise.level", 1.0, 0.0 },
        { "noise 40", &Macros::noise, 40.0f, "noise.level", 1.0, 0.0 },
        { "noise 41", &Macros::noise, 41.0f, "noise.level", 2.0, 0.0 },
        { "noise 60", &Macros::noise, 60.0f, "noise.level", 3.0, 0.0 },
        { "noise 59", &Macros::noise, 59.0f, "noise.level", 2.0, 0.0 },
        { "noise 0", &Macros::noise, 0.0f, "gate.rangeDb", 36.0, 1e-4 },
        { "naturalness 100", &Macros::naturalness, 100.0f, "gate.ratio", 1.75, 1e-6 },
        { "naturalness 100", &Macros::naturalness, 100.0f, "comp.ratio", 2.2, 1e-6 },
        { "naturalness 100", &Macros::naturalness, 100.0f, "noise.level", 1.0, 0.0 },
        { "naturalness 80", &Macros::naturalness, 80.0f, "noise.level", 2.0, 0.0 },
        { "naturalness 0", &Macros::naturalness, 0.0f, "enhancer.exciter", 0.2, 1e-7 },
        { "naturalness 0", &Macros::naturalness, 0.0f, "comp.ratio", 3.9, 1e-5 },
        { "naturalness 0", &Macros::naturalness, 0.0f, "gate.ratio", 2.5, 0.0 },
        { "output 100", &Macros::output, 100.0f, "output.gainDb", 10.0, 0.0 },
        { "output 0", &Macros::output, 0.0f, "output.gainDb", -10.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " " + c.key);
        const auto m = with (c.dial, c.value);
        const auto map = paramsToMap (applyMacros (d, m));
        EXPECT_NEAR (map.at (c.key), c.expected, c.tolerance);
        // The result must also carry the dial position that produced it.
        EXPECT_EQ (applyMacros (d, m).macros.*c.dial, c.value);
    }
}

// Order matters here: the noise shift is limited to 3 before naturalness takes one off. Limiting
// just once at the end would give 2 + 2 - 1 = 3 instead of the expected 2.
TEST (Macros, NaturalnessAndNoiseInteract)
{
    auto p = ChainParams::defaults();
    p.noise.level = 2;
    Macros m;
    m.noise = 90.0f; // 2 + 2 -> 3
    m.naturalness = 100.0f; // 3 -> 2
    EXPECT_EQ (applyMacros (p, m).noise.level, 2);

    // Full naturalness does not push level 1 down to 0, although the noise dial on its own can
    // reach 0.
    p.noise.level = 1;
    m.noise = 50.0f;
    EXPECT_EQ (applyMacros (p, m).noise.level, 1);

    // An out-of-range base level must not overflow on the way to being limited.
    p.noise.level = std::numeric_limits<int>::max();
    // Raising the level from the largest int would be signed overflow, which is undefined
    // behaviour. Naturalness goes back to 50 so that it takes nothing off the limited 3.
    m.noise = 100.0f;
    m.naturalness = 50.0f;
    EXPECT_EQ (applyMacros (p, m).noise.level, 3);
}

TEST (Macros, CompressionAtZeroKeepsRatioAtLeastOne)
{
    auto p = ChainParams::defaults();
    // The base is this low so that dial 0 would push the ratio below 1, where a compressor would
    // expand instead.
    p.comp.ratio = 1.2f;
    EXPECT_EQ (applyMacros (p, with (&Macros::compression, 0.0f)).comp.ratio, 1.0f);
}

TEST (Macros, NanDialActsAsZeroAndIsStoredAsZero)
{
    const auto d = ChainParams::defaults();
    // NaN compares false with every number, so it can slip through a limit built from plain
    // comparisons. The expected -10 dB matches the "output 0" row above.
    const auto r = applyMacros (d, with (&Macros::output, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ (r.output.gainDb, -10.0f);
    EXPECT_EQ (r.macros.output, 0.0f);
}

TEST (QuickTweak, Table)
{
    struct Case
    {
        // A plain int, so that rows can pass 7 and -1, which select no tweak.
        int kind;
        const char* key;
        double before;
        double after;
    };

    // Several rows start near a limit: more bass takes 80 Hz down by 15 to 65, but 60 stops at 50
    // instead of 45, and 40 is raised to 50. This floor of 50 is separate from the 40 that
    // applyMacros keeps. Kind 7 still brings a ratio of 40 down to 20, so limiting happens even
    // when no tweak applies.
    const Case cases[] = {
        { KeepNatural, "enhancer.exciter", 0.4, 0.2 },
        { KeepNatural, "enhancer.saturation", 0.5, 0.25 },
        { KeepNatural, "comp.ratio", 3.0, 2.4 },
        { Warmer, "enhancer.warmthDb", 1.0, 2.5 },
        { Warmer, "enhancer.airDb", 1.0, 0.5 },
        { Warmer, "enhancer.saturation", 0.95, 1.0 },
        { Punchier, "comp.thresholdDb", -22.0, -25.0 },
        { Punchier, "comp.ratio", 3.0, 3.5 },
        { Punchier, "comp.makeupDb", 3.0, 4.5 },
        { Punchier, "enhancer.presenceDb", 1.5, 2.5 },
        { Clearer, "enhancer.presenceDb", 1.5, 3.0 },
        { Clearer, "enhancer.airDb", 1.0, 2.0 },
        { Clearer, "eq.band2.gainDb", 0.0, -1.0 },
        { Clearer, "eq.band3.gainDb", 0.0, 0.0 },
        { MoreBass, "enhancer.bassDb", 0.0, 2.0 },
        { MoreBass, "highPass.freq", 80.0, 65.0 },
        { MoreBass, "highPass.freq", 60.0, 50.0 },
        { MoreBass, "highPass.freq", 40.0, 50.0 },
        { LessNoise, "noise.level", 3.0, 3.0 },
        { LessNoise, "noise.level", 1.0, 2.0 },
        { LessNoise, "gate.rangeDb", 60.0, 66.0 },
        { LessNoise, "gate.rangeDb", 90.0, 90.0 },
        { LessNoise, "gate.thresholdDb", -45.0, -42.0 },
        { 7, "comp.ratio", 3.0, 3.0 },
        { 7, "comp.ratio", 40.0, 20.0 },
        { -1, "enhancer.bassDb", 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.kind) + " " + c.key + " " + std::to_string (c.before));
        // Overlays one key on the defaults, so each row starts from a known set.
        auto p = paramsFromMap ({ { c.key, c.before } }, ChainParams::defaults());
        // The ratio is written straight into the struct so that the limit seen afterwards is the
        // work of applyQuickTweak, not of the map conversion.
        if (c.before > 20.0 && std::string (c.key) == "comp.ratio")
            p.comp.ratio = (float) c.before; // unsanitized input
        applyQuickTweak (p, c.kind);
        EXPECT_NEAR (paramsToMap (p).at (c.key), c.after, 1e-6);
    }
}

// The cutoff goes 80, 65, 50 and so lands exactly on its floor, while the bass gain goes 0, 2, 4.
TEST (QuickTweak, PressingTwiceAccumulates)
{
    auto p = ChainParams::defaults();
    applyQuickTweak (p, MoreBass);
    applyQuickTweak (p, MoreBass);
    EXPECT_EQ (p.enhancer.bassDb, 4.0f);
    EXPECT_EQ (p.highPass.freq, 50.0f);
}
