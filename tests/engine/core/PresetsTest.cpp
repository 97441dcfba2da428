/*
 * These tests hold the built-in preset table against a second copy, written as key and value
 * differences from the factory defaults. Each shipped record is flattened with paramsToMap and
 * compared as a whole map, so a parameter that changed without being listed fails just like a
 * wrong listed value. Table and copy are matched by index, which makes row order part of the
 * contract. The remaining tests look at properties across the whole table and at the sanitizing
 * done when a preset is built.
 */
#include "engine/core/BuiltinPresets.h"
#include "engine/core/ParamKeys.h"

#include <gtest/gtest.h>

using namespace tvx;

namespace
{
struct Row
{
    const char* id;
    const char* name;
    const char* description;
    ParamMap assignments; // on top of the factory defaults
};

// The shipped table, transcribed once by key. Fractions are floats, as the record stores them.
const std::vector<Row>& expectedRows()
{
    // Values such as 2.5 or 0.5 are exact in binary and need no suffix. A value like 0.2 is not,
    // so it is written 0.2f to round the same way as the float in the record; the maps are
    // compared without tolerance.
    static const std::vector<Row> rows = {
        { "natural-studio", "Natural Studio", "Klar, ausgewogen und natürlich.", { { "noise.level", 2 }, { "gate.thresholdDb", -48 }, { "comp.thresholdDb", -20 }, { "comp.ratio", 2.5 }, { "comp.makeupDb", 2.5 }, { "enhancer.presenceDb", 1 }, { "enhancer.airDb", 1 }, { "enhancer.warmthDb", 0.5 } } },
        { "deep-broadcast", "Deep Broadcast", "Voll, warm, kräftig und radiotauglich.", { { "highPass.freq", 70 }, { "enhancer.bassDb", 3 }, { "enhancer.warmthDb", 2.5 }, { "enhancer.presenceDb", 2 }, { "enhancer.saturation", 0.2f }, { "enhancer.satType", 0 }, { "eq.band2.gainDb", -2 }, { "eq.band2.q", 1.2f }, { "comp.style", 1 }, { "comp.thresholdDb", -24 }, { "comp.ratio", 4 }, { "comp.attackMs", 5 }, { "comp.releaseMs", 150 }, { "comp.makeupDb", 5 }, { "deEsser.thresholdDb", -32 } } },
        { "podcast-pro", "Podcast Professional", "Konstante Lautstärke und hohe Verständlichkeit.", { { "comp.thresholdDb", -24 }, { "comp.ratio", 3.5 }, { "comp.makeupDb", 4 }, { "leveler.enabled", 1 }, { "leveler.targetDb", -20 }, { "enhancer.presenceDb", 2 }, { "eq.band2.gainDb", -1.5 }, { "deEsser.maxReductionDb", 8 } } },
        { "gaming-pro", "Gaming Pro", "Deutlich, direkt, ohne starke Nebengeräusche.", { { "highPass.freq", 120 }, { "noise.level", 3 }, { "gate.thresholdDb", -40 }, { "gate.minOpenMs", 18 }, { "comp.style", 3 }, { "comp.thresholdDb", -20 }, { "comp.ratio", 4 }, { "comp.makeupDb", 4 }, { "enhancer.presenceDb", 3 }, { "enhancer.warmthDb", 0 }, { "enhancer.bassDb", -2 }, { "enhancer.airDb", 0.5 } } },
        { "streaming-studio", "Streaming Studio", "Präsente Stimme für Livestreams.", { { "enhancer.presenceDb", 2.5 }, { "enhancer.airDb", 2 }, { "enhancer.exciter", 0.3f }, { "comp.style", 1 }, { "comp.thresholdDb", -22 }, { "comp.ratio", 3.5 }, { "comp.makeupDb", 4 }, { "leveler.enabled", 1 } } },
        { "warm-voice", "Warm Voice", "Mehr Wärme und Körper.", { { "enhancer.warmthDb", 3.5 }, { "enhancer.bassDb", 2 }, { "enhancer.airDb", 0 }, { "enhancer.presenceDb", 0.5 }, { "enhancer.saturation", 0.3f }, { "enhancer.satType", 1 }, { "comp.style", 4 }, { "comp.thresholdDb", -22 }, { "comp.ratio", 3 }, { "deEsser.thresholdDb", -34 } } },
        { "crystal-clear", "Crystal Clear", "Besonders deutliche Artikulation.", { { "highPass.freq", 100 }, { "eq.band2.gainDb", -2.5 }, { "eq.band2.q", 1.0 }, { "enhancer.presenceDb", 3.5 }, { "enhancer.warmthDb", 0 }, { "enhancer.airDb", 3 }, { "enhancer.exciter", 0.4f }, { "comp.thresholdDb", -20 }, { "comp.ratio", 3 }, { "deEsser.thresholdDb", -32 }, { "deEsser.maxReductionDb", 9 } } },
        { "radio-host", "Radio Host", "Verdichteter Broadcast-Sound.", { { "comp.style", 1 }, { "comp.thresholdDb", -28 }, { "comp.ratio", 6 }, { "comp.attackMs", 3 }, { "comp.releaseMs", 100 }, { "comp.makeupDb", 7 }, { "comp.kneeDb", 4 }, { "enhancer.bassDb", 2.5 }, { "enhancer.warmthDb", 1.5 }, { "enhancer.presenceDb", 2.5 }, { "enhancer.airDb", 1.5 }, { "enhancer.saturation", 0.15f }, { "leveler.enabled", 1 } } },
        { "voiceover", "Voiceover", "Natürlich, sauber und professionell.", { { "highPass.freq", 75 }, { "noise.level", 2 }, { "gate.thresholdDb", -50 }, { "comp.style", 0 }, { "comp.thresholdDb", -22 }, { "comp.ratio", 2.5 }, { "enhancer.presenceDb", 1.5 }, { "enhancer.airDb", 1.5 }, { "eq.band2.gainDb", -1 } } },
        { "quiet-room", "Quiet Room", "Stärkere Geräuschreduzierung für laute Umgebungen.", { { "highPass.freq", 110 }, { "noise.level", 3 }, { "hum.enabled", 1 }, { "gate.thresholdDb", -38 }, { "gate.minOpenMs", 20 }, { "gate.holdMs", 220 } } },
        { "soft-vocal", "Soft Vocal", "Sanfte, wenig aggressive Dynamikbearbeitung.", { { "comp.style", 4 }, { "comp.thresholdDb", -18 }, { "comp.ratio", 2 }, { "comp.attackMs", 15 }, { "comp.releaseMs", 250 }, { "comp.kneeDb", 10 }, { "comp.makeupDb", 2 }, { "enhancer.presenceDb", 0.5 }, { "enhancer.airDb", 0.5 }, { "enhancer.warmthDb", 1.5 }, { "gate.thresholdDb", -50 }, { "gate.holdMs", 320 }, { "deEsser.maxReductionDb", 5 } } },
        { "custom-studio", "Custom Studio", "Ausgangspunkt für dein eigenes Profil.", {} },
    };
    return rows;
}
} // namespace

TEST (BuiltinPresets, EachRowIsTheFactoryDefaultsPlusItsAssignments)
{
    const auto& table = builtinPresets();
    const auto& rows = expectedRows();
    // Both sizes are asserted, not just expected, because the loop below indexes rows by the
    // table's size and must not run past its end.
    ASSERT_EQ (table.size(), 12u);
    ASSERT_EQ (rows.size(), 12u);
    // A second call must return the same object, so callers can keep references into the table.
    EXPECT_EQ (&builtinPresets(), &table);

    const auto factory = paramsToMap (ChainParams::defaults());

    for (size_t i = 0; i < table.size(); ++i)
    {
        SCOPED_TRACE (rows[i].id);
        EXPECT_EQ (table[i].id, rows[i].id);
        EXPECT_EQ (table[i].name, rows[i].name);
        EXPECT_EQ (table[i].description, rows[i].description);

        // Start from the defaults and overlay only what the row lists. For deep-broadcast,
        // highPass.freq becomes 70, while noise.level, which it does not list, must still have the
        // factory value.
        auto expected = factory;
        for (const auto& [key, value] : rows[i].assignments)
        {
            // operator[] would silently insert an unknown key. Checking first makes a mistyped key
            // fail under its own name instead of as a difference between two large maps.
            ASSERT_EQ (expected.count (key), 1u) << key;
            expected[key] = value;
        }
        EXPECT_EQ (paramsToMap (table[i].params), expected);

        // Sanitizing must leave a shipped preset unchanged, which shows that its values already
        // lie within the accepted limits. It works on a copy because the table is const.
        auto copy = table[i].params;
        copy.sanitize();
        EXPECT_EQ (paramsToMap (copy), paramsToMap (table[i].params));
    }
}

TEST (BuiltinPresets, ShapeOfTheTable)
{
    const auto& table = builtinPresets();
    EXPECT_EQ (table.front().name, "Natural Studio");
    // The last row has no assignments, so it must equal the defaults exactly.
    EXPECT_EQ (paramsToMap (table.back().params), paramsToMap (ChainParams::defaults()));

    // Ids are collected in table order, so the expected lists below depend on row order as well as
    // on content.
    std::vector<std::string> hum, leveler;
    for (const auto& row : table)
    {
        if (row.params.hum.enabled)
            hum.push_back (row.id);
        if (row.params.leveler.enabled)
            leveler.push_back (row.id);

        // Band 2 is the only equalizer band that presets adjust. A preset that starts using
        // another band needs this check changed too.
        for (size_t b = 0; b < 10; ++b)
            if (b != 2)
                EXPECT_EQ (row.params.eq.bands[b].gainDb, 0.0f) << row.id;
    }

    // Since custom-studio equals the defaults and appears in neither list, these two checks also
    // establish that hum removal and the leveler are off by default.
    EXPECT_EQ (hum, std::vector<std::string> ({ "quiet-room" }));
    EXPECT_EQ (leveler, std::vector<std::string> ({ "podcast-pro", "streaming-studio", "radio-host" }));
    // Row 1 is deep-broadcast. Reading the fields directly ties the key eq.band2 to array index 2,
    // counted from zero; the map comparison alone would not notice if paramsToMap paired that key
    // with another band.
    EXPECT_EQ (table[1].params.eq.bands[2].gainDb, -2.0f);
    EXPECT_EQ (table[1].params.eq.bands[2].q, 1.2f);
}

TEST (BuiltinPresets, MakeSanitizesTheTweak)
{
    // The tweak deliberately sets values outside the limits: a ratio of 99 must come back as 20,
    // and a hum base frequency of 58 as 60. This holds only if sanitizing runs after the tweak, so
    // that order has to stay.
    const auto p = makeBuiltinPreset ("x", "X", "d", [] (ChainParams& c)
                                      { c.comp.ratio = 99.0f; c.hum.baseFreq = 58.0f; });
    EXPECT_EQ (p.id, "x");
    EXPECT_EQ (p.params.comp.ratio, 20.0f);
    EXPECT_EQ (p.params.hum.baseFreq, 60.0f);
}
