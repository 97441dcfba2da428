/*
 * Checks the table that ties string keys to ChainParams fields, the number conversions behind its
 * setters, and the range fixing done by sanitize(). Records are mostly compared by turning them
 * into key-to-double maps, so the first tests establish that the table is complete and that each
 * key reaches its own field. Later tests then rely on those maps to compare whole records,
 * including ones loaded from the two stored JSON fixtures. The remaining tests set struct members
 * directly and check clamping, the snapped hum frequency, the two sets of defaults and equality of
 * the EQ section.
 */
#include "engine/core/ChainParams.h"
#include "engine/core/ParamKeys.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

using namespace tvx;

namespace
{
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kFnan = std::numeric_limits<float>::quiet_NaN();
constexpr float kFinf = std::numeric_limits<float>::infinity();
// Expected from toTruncatedInt for NaN and for values whose whole part does not fit 32 bits;
// toNearestInt gives 0 for those instead.
constexpr int intMin = std::numeric_limits<std::int32_t>::min();

// Stored keys are a file format: this list is written out by hand on purpose.
// Kind: b bool, n nearest int, t truncated int, f float.
struct KeyKind
{
    const char* key;
    char kind;
};

// Rows are compared with fields() by index, so order matters as well as spelling. A new field
// needs a row here at the same position and a change to the 111 counts below. The ten EQ bands
// take five rows each, 50 in all, and come last.
const KeyKind expectedKeys[] = {
    { "input.gainDb", 'f' },
    { "input.channel", 'n' },
    { "input.mute", 'b' },
    { "highPass.enabled", 'b' },
    { "highPass.freq", 'f' },
    { "highPass.slope", 't' },
    { "hum.enabled", 'b' },
    { "hum.baseFreq", 'f' },
    { "hum.harmonics", 't' },
    { "noise.level", 'n' },
    { "noise.engine", 'n' },
    { "gate.enabled", 'b' },
    { "gate.thresholdDb", 'f' },
    { "gate.hysteresisDb", 'f' },
    { "gate.attackMs", 'f' },
    { "gate.holdMs", 'f' },
    { "gate.releaseMs", 'f' },
    { "gate.rangeDb", 'f' },
    { "gate.ratio", 'f' },
    { "gate.mode", 'n' },
    { "gate.minOpenMs", 'f' },
    { "gate.lookaheadMs", 'f' },
    { "eq.enabled", 'b' },
    { "deEsser.enabled", 'b' },
    { "deEsser.mode", 'n' },
    { "deEsser.freq", 'f' },
    { "deEsser.thresholdDb", 'f' },
    { "deEsser.maxReductionDb", 'f' },
    { "comp.enabled", 'b' },
    { "comp.style", 'n' },
    { "comp.thresholdDb", 'f' },
    { "comp.ratio", 'f' },
    { "comp.attackMs", 'f' },
    { "comp.releaseMs", 'f' },
    { "comp.kneeDb", 'f' },
    { "comp.makeupDb", 'f' },
    { "comp.autoMakeup", 'b' },
    { "enhancer.enabled", 'b' },
    { "enhancer.presenceDb", 'f' },
    { "enhancer.warmthDb", 'f' },
    { "enhancer.bassDb", 'f' },
    { "enhancer.airDb", 'f' },
    { "enhancer.exciter", 'f' },
    { "enhancer.saturation", 'f' },
    { "enhancer.satType", 'n' },
    { "leveler.enabled", 'b' },
    { "leveler.targetDb", 'f' },
    { "leveler.maxGainDb", 'f' },
    { "limiter.enabled", 'b' },
    { "limiter.ceilingDb", 'f' },
    { "limiter.releaseMs", 'f' },
    { "limiter.lookaheadMs", 'f' },
    { "output.gainDb", 'f' },
    { "macros.warmth", 'f' },
    { "macros.bass", 'f' },
    { "macros.clarity", 'f' },
    { "macros.presence", 'f' },
    { "macros.compression", 'f' },
    { "macros.noise", 'f' },
    { "macros.naturalness", 'f' },
    { "macros.output", 'f' },
    { "eq.band0.enabled", 'b' },
    { "eq.band0.type", 'n' },
    { "eq.band0.freq", 'f' },
    { "eq.band0.gainDb", 'f' },
    { "eq.band0.q", 'f' },
    { "eq.band1.enabled", 'b' },
    { "eq.band1.type", 'n' },
    { "eq.band1.freq", 'f' },
    { "eq.band1.gainDb", 'f' },
    { "eq.band1.q", 'f' },
    { "eq.band2.enabled", 'b' },
    { "eq.band2.type", 'n' },
    { "eq.band2.freq", 'f' },
    { "eq.band2.gainDb", 'f' },
    { "eq.band2.q", 'f' },
    { "eq.band3.enabled", 'b' },
    { "eq.band3.type", 'n' },
    { "eq.band3.freq", 'f' },
    { "eq.band3.gainDb", 'f' },
    { "eq.band3.q", 'f' },
    { "eq.band4.enabled", 'b' },
    { "eq.band4.type", 'n' },
    { "eq.band4.freq", 'f' },
    { "eq.band4.gainDb", 'f' },
    { "eq.band4.q", 'f' },
    { "eq.band5.enabled", 'b' },
    { "eq.band5.type", 'n' },
    { "eq.band5.freq", 'f' },
    { "eq.band5.gainDb", 'f' },
    { "eq.band5.q", 'f' },
    { "eq.band6.enabled", 'b' },
    { "eq.band6.type", 'n' },
    { "eq.band6.freq", 'f' },
    { "eq.band6.gainDb", 'f' },
    { "eq.band6.q", 'f' },
    { "eq.band7.enabled", 'b' },
    { "eq.band7.type", 'n' },
    { "eq.band7.freq", 'f' },
    { "eq.band7.gainDb", 'f' },
    { "eq.band7.q", 'f' },
    { "eq.band8.enabled", 'b' },
    { "eq.band8.type", 'n' },
    { "eq.band8.freq", 'f' },
    { "eq.band8.gainDb", 'f' },
    { "eq.band8.q", 'f' },
    { "eq.band9.enabled", 'b' },
    { "eq.band9.type", 'n' },
    { "eq.band9.freq", 'f' },
    { "eq.band9.gainDb", 'f' },
    { "eq.band9.q", 'f' },
};

// Linear search that returns a reference into the table itself. An unknown key throws, so a
// misspelt key in a test case fails at once instead of reading some other field.
const Field& fieldFor (const std::string& key)
{
    for (const auto& f : fields())
        if (f.key == key)
            return f;

    throw std::runtime_error ("no field " + key);
}

// Every field has a key, so comparing the maps compares the whole records.
void expectSameRecord (const ChainParams& a, const ChainParams& b)
{
    EXPECT_EQ (paramsToMap (a), paramsToMap (b));
}

// Minimal reader for the flat {"key": number, ...} fixtures; numbers parsed locale-free.
ParamMap readFlatJson (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    EXPECT_TRUE (in.good()) << path;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();

    ParamMap map;
    size_t pos = 0;

    // Each pass starts at the opening quote of a key and ends at the delimiter after its number.
    // For "comp.ratio": 3.5, the key is the text between the quotes, the value runs from the 3 up
    // to the comma, and the search for the next quote resumes at that comma. This relies on keys
    // without escaped quotes, values that are plain numbers, and a comma, brace or line end after
    // each number.
    while ((pos = text.find ('"', pos)) != std::string::npos)
    {
        const auto end = text.find ('"', pos + 1);
        const auto key = text.substr (pos + 1, end - pos - 1);
        auto colon = text.find (':', end);
        // from_chars does not skip leading white space, so the number has to start exactly at its
        // first character.
        auto numStart = text.find_first_not_of (" \t\r\n", colon + 1);
        auto numEnd = text.find_first_of (",}\r\n", numStart);
        double value = 0.0;
        const auto res = std::from_chars (text.data() + numStart, text.data() + numEnd, value);
        EXPECT_EQ (res.ec, std::errc()) << key;
        // If a key appears twice, the later value wins.
        map[key] = value;
        pos = numEnd;
    }

    return map;
}

// Builds a record with v in every float field, leaving bool and integer fields at their member
// defaults. The setters store v unclamped, so NaN or a huge value stays in the record until
// sanitize() is called.
ChainParams allFloats (float v)
{
    ChainParams p;
    for (const auto& f : fields())
    {
        // Float fields are exactly those whose getter returns 2.5 after setting 2.5.
        ChainParams probe;
        // The test value goes into a separate record so that integer and bool fields of p are not
        // overwritten with 3, 2 or 1.
        f.set (probe, 2.5);
        if (f.get (probe) == 2.5)
            f.set (p, (double) v);
    }
    return p;
}
} // namespace

TEST (ParamKeys, TableHasTheStoredKeysInOrderWithTheirKinds)
{
    const auto& table = fields();
    // Both sizes must be asserted before the loop, because it indexes expectedKeys with the size
    // of the other table.
    ASSERT_EQ (table.size(), 111u);
    ASSERT_EQ (std::size (expectedKeys), 111u);

    for (size_t i = 0; i < table.size(); ++i)
    {
        SCOPED_TRACE (expectedKeys[i].key);
        EXPECT_EQ (table[i].key, expectedKeys[i].key);

        // 2.5 tells the kinds apart: bool 1, nearest 3, truncated 2, float 2.5.
        ChainParams p;
        table[i].set (p, 2.5);
        const double got = table[i].get (p);
        const double expected = expectedKeys[i].kind == 'b' ? 1.0 : expectedKeys[i].kind == 'n' ? 3.0
                                                                : expectedKeys[i].kind == 't'   ? 2.0
                                                                                                : 2.5;
        EXPECT_EQ (got, expected);
    }

    // Repeated calls must give the same table object; fieldFor hands out references into it.
    EXPECT_EQ (&fields(), &table);
}

TEST (ParamKeys, EveryKeyAddressesItsOwnField)
{
    // Writing a distinctive value through one key must change that key's reading only.
    const auto base = ChainParams::defaults();
    const auto baseMap = paramsToMap (base);

    for (const auto& f : fields())
    {
        SCOPED_TRACE (f.key);
        ChainParams p = base;
        // Picks a value that is sure to differ from the current one: 0 when the field reads 0.5 to
        // 1.0, otherwise 1. A true bool goes to 0, a band q of 0.7 goes to 0, and a comp.ratio of
        // 3 goes to 1. Only 0 and 1 are written, so the change survives bool and integer fields
        // too.
        f.set (p, f.get (p) >= 0.5 && f.get (p) <= 1.0 ? 0.0 : 1.0);
        const auto map = paramsToMap (p);
        int changed = 0;
        for (const auto& [key, value] : map)
            if (value != baseMap.at (key))
            {
                ++changed;
                EXPECT_EQ (key, f.key);
            }
        // Zero would mean the setter and getter do not meet in the same field; more than one would
        // mean two keys share storage.
        EXPECT_EQ (changed, 1);
    }
}

TEST (ParamKeys, SetterConversions)
{
    struct Case
    {
        double in;
        bool b;
        int nearest;
        int truncated;
    };

    // Bool is true from 0.5 upwards, so negatives and NaN are false. Nearest rounds halves away
    // from zero and gives 0 if the rounded value does not fit: 2147483647.5 rounds to 2147483648
    // and becomes 0, while truncation still yields 2147483647. At the other end -2147483648.4
    // rounds to the minimum and is kept, but -2147483648.5 rounds past it and becomes 0.
    const Case cases[] = {
        { 0.0, false, 0, 0 },
        { 0.49, false, 0, 0 },
        { 0.5, true, 1, 0 },
        { -0.5, false, -1, 0 },
        { -1.0, false, -1, -1 },
        { 1.9, true, 2, 1 },
        { 2.5, true, 3, 2 },
        { 2.99, true, 3, 2 },
        { -2.5, false, -3, -2 },
        { 7.4, true, 7, 7 },
        { 2147483647.4, true, 2147483647, 2147483647 },
        { 2147483647.5, true, 0, 2147483647 },
        { 2147483648.0, true, 0, intMin },
        { -2147483648.4, false, intMin, intMin },
        { -2147483648.5, false, 0, intMin },
        { -2147483649.0, false, 0, intMin },
        { 1e12, true, 0, intMin },
        { -1e300, false, 0, intMin },
        { kInf, true, 0, intMin },
        { -kInf, false, 0, intMin },
        { kNan, false, 0, intMin },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        EXPECT_EQ (paramconv::toBool (c.in), c.b);
        EXPECT_EQ (paramconv::toNearestInt (c.in), c.nearest);
        EXPECT_EQ (paramconv::toTruncatedInt (c.in), c.truncated);
    }

    constexpr float maxF = std::numeric_limits<float>::max();
    EXPECT_EQ (paramconv::toFloat (0.1), 0.1f);
    EXPECT_EQ (paramconv::toFloat (-3.25), -3.25f);
    EXPECT_EQ (paramconv::toFloat ((double) maxF), maxF);
    EXPECT_EQ (paramconv::toFloat (std::nextafter ((double) maxF, kInf)), maxF);
    // This is the largest double below the midpoint between the greatest float and 2^128, so it
    // still rounds down to the greatest float. The next line is the midpoint itself, which rounds
    // to infinity, as do larger values.
    EXPECT_EQ (paramconv::toFloat (0x1.fffffefffffffp127), maxF);
    EXPECT_EQ (paramconv::toFloat (0x1.ffffffp127), kFinf);
    EXPECT_EQ (paramconv::toFloat (1e300), kFinf);
    EXPECT_EQ (paramconv::toFloat (-1e300), -kFinf);
    EXPECT_TRUE (std::isnan (paramconv::toFloat (kNan)));
}

TEST (ParamKeys, MapOfFactoryDefaults)
{
    const auto map = paramsToMap (ChainParams::defaults());
    EXPECT_EQ (map.size(), 111u);
    EXPECT_EQ (map.at ("eq.band0.type"), 1.0);
    EXPECT_EQ (map.at ("eq.band9.type"), 2.0);
    EXPECT_EQ (map.at ("eq.band0.freq"), 100.0);
    // The getter widens a float, and 0.7f widened is not the double 0.7, so the expected value
    // must take the same path.
    EXPECT_EQ (map.at ("eq.band0.q"), (double) 0.7f);
    EXPECT_EQ (map.at ("gate.mode"), 1.0);
    EXPECT_EQ (map.at ("input.mute"), 0.0);
    EXPECT_EQ (map.at ("macros.output"), 50.0);
}

TEST (ParamKeys, FromMapRules)
{
    struct Case
    {
        ParamMap values;
        const char* key;
        double expected;
    };

    // Keys must match exactly, including case and digits, so eq.band10 and eq.band01 change
    // nothing. NaN and infinity leave the base value in place, but a finite value too big for its
    // field is converted and then brought into range: 1e300 becomes a float infinity and ends at
    // 0.05, and 1e12 for hum.harmonics truncates to the minimum int and ends at 1. comp.style 7.4
    // rounds to 7 and is clamped to 5.
    const Case cases[] = {
        { {}, "comp.ratio", 3.0 },
        { { { "comp.ratio", kNan } }, "comp.ratio", 3.0 },
        { { { "comp.ratio", kInf } }, "comp.ratio", 3.0 },
        { { { "input.mute", 0.49 } }, "input.mute", 0.0 },
        { { { "input.mute", 0.5 } }, "input.mute", 1.0 },
        { { { "input.mute", -1.0 } }, "input.mute", 0.0 },
        { { { "comp.style", 2.5 } }, "comp.style", 3.0 },
        { { { "comp.style", 7.4 } }, "comp.style", 5.0 },
        { { { "highPass.slope", 1.9 } }, "highPass.slope", 1.0 },
        { { { "hum.harmonics", 6.9 } }, "hum.harmonics", 6.0 },
        { { { "hum.harmonics", 1e12 } }, "hum.harmonics", 1.0 },
        { { { "noise.level", 1e12 } }, "noise.level", 0.0 },
        { { { "gate.thresholdDb", -120.0 } }, "gate.thresholdDb", -90.0 },
        { { { "hum.baseFreq", 58.0 } }, "hum.baseFreq", 60.0 },
        { { { "comp.attackMs", 1e300 } }, "comp.attackMs", (double) 0.05f },
        { { { "eq.band10.freq", 500.0 } }, "eq.band9.freq", 12000.0 },
        { { { "eq.band01.freq", 500.0 } }, "eq.band1.freq", 200.0 },
        { { { "Comp.Ratio", 9.0 } }, "comp.ratio", 3.0 },
        { { { "eq.band1.freq", 500.0 } }, "eq.band1.freq", 500.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        const auto p = paramsFromMap (c.values, ChainParams::defaults());
        EXPECT_EQ (fieldFor (c.key).get (p), c.expected);
    }

    expectSameRecord (paramsFromMap ({}, ChainParams::defaults()), ChainParams::defaults());
    expectSameRecord (paramsFromMap ({ { "eq.band10.freq", 500.0 }, { "unknown", 1.0 } }, ChainParams::defaults()),
                      ChainParams::defaults());
}

TEST (ParamKeys, RandomSanitizedRecordsSurviveTheMap)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng (1234);
    std::uniform_real_distribution<double> any (-1e4, 1e4);
    std::uniform_int_distribution<int> coin (0, 9);

    for (int round = 0; round < 200; ++round)
    {
        ChainParams p;
        ChainParams base;
        for (const auto& f : fields())
        {
            // About one value in ten is scaled down to between -1 and 1, so that small values are
            // tried and not just ones far outside most ranges.
            f.set (p, coin (rng) == 0 ? any (rng) / 1e4 : any (rng));
            f.set (base, any (rng));
        }
        // paramsFromMap returns values in range, so p must be in range too or the round trip could
        // not reproduce it. The base is left random so that a key lost on the way shows up as a
        // difference.
        p.sanitize();

        expectSameRecord (paramsFromMap (paramsToMap (p), base), p);
    }
}

TEST (ParamKeys, FactoryDefaultsFixture)
{
    // The committed file pins every key name and every factory default.
    const auto stored = readFlatJson (std::string (TVX_TEST_DATA_DIR) + "/factory-defaults.json");
    // Exact comparison, so the file has to hold floats with enough digits to give the widened
    // value; a plain 0.7 would not equal 0.7f.
    EXPECT_EQ (stored, paramsToMap (ChainParams::defaults()));
    // Starts from the member defaults, whose EQ bands differ from the factory ones, so the bands
    // can match only if they are really read from the map.
    expectSameRecord (paramsFromMap (stored, ChainParams()), ChainParams::defaults());
}

TEST (ParamKeys, OldPartialMapFixture)
{
    // A stored map from an older version: missing keys, unknown keys, out-of-range values.
    const auto stored = readFlatJson (std::string (TVX_TEST_DATA_DIR) + "/partial-params.json");
    const auto p = paramsFromMap (stored, ChainParams::defaults());

    // Starting from the defaults means that any field changed by the stored map but not listed
    // here fails the comparison.
    ChainParams expected = ChainParams::defaults();
    expected.input.gainDb = 6.5f;
    expected.hum.enabled = true;
    expected.hum.baseFreq = 60.0f;
    expected.gate.thresholdDb = -90.0f;
    expected.comp.style = 5;
    expected.eq.bands[3].gainDb = -4.5f;
    expected.macros.noise = 100.0f;
    expectSameRecord (p, expected);
}

TEST (ChainParams, SanitizeClampsEachField)
{
    ChainParams p;
    // Non-finite input is not clamped to the nearer end: plus infinity ends at 0.05 here, the same
    // result a huge stored value gives in FromMapRules.
    p.comp.attackMs = kFinf;
    p.limiter.lookaheadMs = -kFinf;
    p.gate.attackMs = kFnan;
    p.input.channel = 7;
    p.highPass.slope = 0;
    p.hum.harmonics = 9;
    p.eq.bands[4].freq = 30000.0f;
    p.eq.bands[5].q = 0.0f;
    p.eq.bands[6].type = 9;
    p.macros.output = 150.0f;
    p.macros.bass = -5.0f;
    p.leveler.enabled = true;
    // Switches are independent of each other: turning the EQ off must not clear the enabled flag
    // of band 7.
    p.eq.enabled = false;
    p.eq.bands[7].enabled = true;
    p.sanitize();

    EXPECT_EQ (p.comp.attackMs, 0.05f);
    EXPECT_EQ (p.limiter.lookaheadMs, 0.1f);
    EXPECT_EQ (p.gate.attackMs, 0.1f);
    EXPECT_EQ (p.input.channel, 2);
    EXPECT_EQ (p.highPass.slope, 1);
    EXPECT_EQ (p.hum.harmonics, 6);
    EXPECT_EQ (p.eq.bands[4].freq, 20000.0f);
    EXPECT_EQ (p.eq.bands[5].q, 0.1f);
    EXPECT_EQ (p.eq.bands[6].type, 6);
    EXPECT_EQ (p.macros.output, 100.0f);
    EXPECT_EQ (p.macros.bass, 0.0f);
    EXPECT_TRUE (p.leveler.enabled);
    EXPECT_FALSE (p.eq.enabled);
    EXPECT_TRUE (p.eq.bands[7].enabled);

    // A second record reaches the opposite ends of two integer ranges, giving 0 to 2 for the
    // channel and 1 to 2 for the slope.
    ChainParams q;
    q.input.channel = -1;
    q.highPass.slope = 3;
    q.sanitize();
    EXPECT_EQ (q.input.channel, 0);
    EXPECT_EQ (q.highPass.slope, 2);
}

TEST (ChainParams, HumBaseIsSnapped)
{
    // The split is at 55: 54.9 goes to 50 and 55.0 goes to 60. Infinities follow their sign,
    // unlike in clamped fields, and NaN goes to 50.
    const std::pair<float, float> cases[] = { { 54.9f, 50.0f }, { 55.0f, 60.0f }, { 1000.0f, 60.0f }, { 0.0f, 50.0f }, { kFnan, 50.0f }, { kFinf, 60.0f }, { -kFinf, 50.0f } };

    for (const auto& [in, out] : cases)
    {
        ChainParams p;
        p.hum.baseFreq = in;
        p.sanitize();
        EXPECT_EQ (p.hum.baseFreq, out) << in;
    }
}

TEST (ChainParams, NanEverywhereGivesLowerBounds)
{
    auto p = allFloats (kFnan);
    p.sanitize();
    // A finite value far below every range takes the ordinary clamping path, so equal records show
    // that NaN lands on the same lower bounds.
    auto low = allFloats (-1e30f);
    low.sanitize();
    low.hum.baseFreq = 50.0f;
    expectSameRecord (p, low);
    EXPECT_EQ (p.gate.thresholdDb, -90.0f);
    EXPECT_EQ (p.eq.bands[0].freq, 20.0f);
    EXPECT_EQ (p.macros.warmth, 0.0f);
    EXPECT_EQ (p.hum.baseFreq, 50.0f);
}

TEST (ChainParams, DefaultsDifferFromMemberDefaultsOnlyInTheBands)
{
    const ChainParams member;
    const auto factory = ChainParams::defaults();
    const auto a = paramsToMap (member);
    const auto b = paramsToMap (factory);

    for (const auto& [key, value] : a)
        if (key.rfind ("eq.band", 0) != 0)
            EXPECT_EQ (value, b.at (key)) << key;

    EXPECT_FALSE (member.eq.bands[0].enabled);
    EXPECT_EQ (member.eq.bands[0].freq, 1000.0f);
    EXPECT_TRUE (member.eq.enabled);
    EXPECT_FALSE (member.eq == factory.eq);

    const float freqs[] = { 100, 200, 350, 500, 800, 1500, 3000, 5000, 8000, 12000 };
    for (int i = 0; i < 10; ++i)
    {
        const auto& band = factory.eq.bands[(size_t) i];
        EXPECT_TRUE (band.enabled);
        EXPECT_EQ (band.type, i == 0 ? 1 : i == 9 ? 2
                                                  : 0);
        EXPECT_EQ (band.freq, freqs[i]);
        EXPECT_EQ (band.gainDb, 0.0f);
        EXPECT_EQ (band.q, i == 0 || i == 9 ? 0.7f : i == 1 ? 1.0f
                                                            : 1.2f);
    }

    // Both sets of defaults must already be in range, otherwise sanitizing an untouched record
    // would alter it.
    for (auto p : { member, factory })
    {
        auto copy = p;
        copy.sanitize();
        expectSameRecord (copy, p);
        EXPECT_TRUE (copy.eq == p.eq);
    }
}

TEST (ChainParams, EqEqualityIsFieldByField)
{
    const auto a = ChainParams::defaults().eq;
    auto b = a;
    EXPECT_TRUE (a == b);
    // The last band is changed so that a comparison stopping early would be noticed.
    b.bands[9].q = 0.8f;
    EXPECT_FALSE (a == b);
    b = a;
    b.enabled = false;
    EXPECT_FALSE (a == b);
    b = a;
    b.bands[3].gainDb = kFnan;
    // Equality follows float rules, so a section holding NaN is not equal even to itself; a raw
    // memory comparison would say it is.
    EXPECT_FALSE (b == b);
}
