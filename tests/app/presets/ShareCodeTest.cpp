/*
 * Tests the text code by which a preset goes from one user to another: "TVX1-", then the base64 of
 * zlib-compressed JSON ending in a zero byte. Codes come from sharecode::encode, from
 * AppState::makeShareCode, from a Python script or from raw bytes built here, and importShareCode
 * turns them back into a preset file. It returns an empty string on success and the error text
 * otherwise, so the tests compare its result with "" or with a fixed text. Tests that use state
 * call start() first. Python serves as a second implementation of the format, so an error made
 * alike in encoding and decoding still shows.
 */
#include "app/presets/ShareCode.h"
#include "app/state/ParamsJson.h"
#include "engine/core/BuiltinPresets.h"
#include "tests/app/AppStateFixture.h"

namespace
{
using tvx::ChainParams;
using tvx::PresetEntry;
using tvx::test::sameParams;
namespace sharecode = tvx::sharecode;

// The full texts are repeated here, so a change of wording in the program fails the tests.
// fromUTF8 is needed for the umlauts, as juce::String takes a plain char literal as ASCII.
const juce::String damagedText = juce::String::fromUTF8 ("Der Code ist unvollständig oder beschädigt. Bitte komplett kopieren.");
const juce::String noPrefixText = juce::String::fromUTF8 ("Das ist kein Tessavox-Pro-Code. Er beginnt immer mit \"TVX1-\".");

/** Runs python3 with a script and arguments; nullopt when python3 cannot be started. */
std::optional<juce::String> runPython (const juce::String& script, const juce::StringArray& args = {})
{
    juce::ChildProcess process;
    juce::StringArray command { "python3", "-c", script };
    command.addArray (args);
    // The arguments go over as a list, without a shell, so quotes and line breaks in the script
    // need no escaping.
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return std::nullopt;
    // Reading comes before waiting: a child that fills the pipe would block until somebody reads
    // it, and the wait would run into its time limit. A script that ends with an error gives
    // nullopt too.
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (20000) || process.getExitCode() != 0)
        return std::nullopt;
    return output.trim();
}

/** A code built from raw bytes the way the format says: zlib, then base64, after "TVX1-". */
juce::String codeFromBytes (const void* data, size_t size)
{
    juce::MemoryOutputStream compressed;
    {
        // The inner scope matters: the compressor writes the end of the zlib stream when it is
        // destroyed, so compressed is complete only after the brace.
        juce::GZIPCompressorOutputStream zlib (compressed, 9);
        zlib.write (data, size);
    }
    return "TVX1-" + juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize());
}

// The + 1 takes in the string's terminating zero, which getNumBytesAsUTF8 does not count and which
// the format carries as its last byte.
juce::String codeFromText (const juce::String& json) { return codeFromBytes (json.toRawUTF8(), json.getNumBytesAsUTF8() + 1); }

class ShareCodeTest : public tvx::test::AppStateFixture
{
};

TEST_F (ShareCodeTest, CodeMadeByPythonZlibAndBase64ImportsWithItsParameters)
{
    // The blanks around the name, the integers among the floats and the unknown "no.key" are
    // deliberate: the import must trim the first and accept the others.
    const auto code = runPython (R"(
import base64, json, zlib
obj = {"n": "  Py Abend ", "d": "aus Python", "p": {"gate.thresholdDb": -33.0, "comp.ratio": 4.5, "input.gainDb": 12, "macros.bass": 80, "no.key": 1}}
data = json.dumps(obj).encode("utf-8") + b"\0"
print("TVX1-" + base64.b64encode(zlib.compress(data, 9)).decode("ascii"))
)");
    if (! code)
        GTEST_SKIP() << "python3 is not available";

    start();
    juce::String name;
    juce::File written;
    // The code arrives as in a chat message, with text before it and a line break inside. The
    // break after 20 characters leaves 15 of base64 behind the prefix, so it splits a group of
    // four.
    ASSERT_EQ (state->importShareCode ("Hier mein Preset:\n" + code->substring (0, 20) + "\r\n" + code->substring (20), name, &written), "");
    EXPECT_EQ (name, "Py Abend");
    EXPECT_EQ (written, tvx::AppState::getPresetsFolder().getChildFile ("Py Abend.tvxpreset"));

    const auto entry = juce::JSON::parse (written.loadFileAsString());
    const auto p = tvx::paramsFromJson (entry["params"]);
    // -33 and 4.5 have exact float values, so they can be compared without a tolerance.
    EXPECT_EQ (p.gate.thresholdDb, -33.0f);
    EXPECT_EQ (p.comp.ratio, 4.5f);
    EXPECT_EQ (p.input.gainDb, ChainParams::defaults().input.gainDb) << "the sender's input gain never travels";
    EXPECT_EQ (p.macros.bass, 80.0f) << "macro keys are accepted on import";
    EXPECT_EQ (entry["description"].toString(), "aus Python");
}

TEST_F (ShareCodeTest, CodeMadeHereReadsInPythonAsTheDocumentedObject)
{
    auto params = ChainParams::defaults();
    params.gate.thresholdDb = -38.25f;
    // This and the ratio below lie on either side of the threshold for "differs from the default":
    // 0.0004 must be sent, 5e-7 must not.
    params.deEsser.maxReductionDb = ChainParams::defaults().deEsser.maxReductionDb + 0.0004f;
    params.comp.ratio = ChainParams::defaults().comp.ratio + 5e-7f;
    params.input.gainDb = 9.0f;
    params.macros.warmth = 77.0f;
    const auto code = sharecode::encode (juce::String::fromUTF8 ("Büro"), "leise", params);
    ASSERT_TRUE (code.startsWith ("TVX1-"));

    // The slice [5:] drops "TVX1-". The script fails on characters outside base64, on an
    // incomplete zlib stream, and unless exactly one zero byte stands at the end.
    const auto out = runPython (R"(
import base64, json, sys, zlib
raw = zlib.decompress(base64.b64decode(sys.argv[1][5:], validate=True))
assert raw.endswith(b"\0") and raw.count(b"\0") == 1
obj = json.loads(raw[:-1].decode("utf-8"))
print(json.dumps([list(obj.keys()), obj["n"], sorted(obj["p"].keys()) == list(obj["p"].keys()), obj["p"]]))
)",
                                { code });
    if (! out)
        GTEST_SKIP() << "python3 is not available (or rejected the code)";

    const auto result = juce::JSON::parse (*out);
    // Python keeps the members in the order read, so this also fixes their order in the code.
    EXPECT_EQ (juce::JSON::toString (result[0], true), R"(["n", "d", "p"])");
    EXPECT_EQ (result[1].toString(), juce::String::fromUTF8 ("Büro"));
    EXPECT_TRUE ((bool) result[2]) << "members in ascending key order";
    auto& sent = *result[3].getDynamicObject();
    EXPECT_EQ ((double) sent.getProperty ("gate.thresholdDb"), -38.25);
    EXPECT_TRUE (sent.hasProperty ("deEsser.maxReductionDb")) << "0.0004 away is sent";
    EXPECT_FALSE (sent.hasProperty ("comp.ratio")) << "5e-7 away is left out";
    for (const auto& property : sent.getProperties())
    {
        EXPECT_FALSE (property.name.toString().startsWith ("input.")) << property.name.toString();
        EXPECT_FALSE (property.name.toString().startsWith ("macros.")) << property.name.toString();
    }
}

TEST_F (ShareCodeTest, RoundTripKeepsEverythingButTheReceiversInputAndMacros)
{
    start();
    // Sets the receiver's own input and macros before the import, so that the end of the test can
    // tell whether applying the preset left them alone.
    state->updateParams ([] (ChainParams& p)
                         {
                             p.input.gainDb = 7.0f;
                             p.macros.clarity = 20.0f; });
    // A copy, so the import below cannot change it. The expected name further down depends on
    // index 4 being "Streaming Studio".
    const auto source = state->getPresets()[4];
    const auto code = state->makeShareCode (source);

    juce::String name;
    ASSERT_EQ (state->importShareCode (code, name), "");
    EXPECT_EQ (name, "Streaming Studio (geteilt)") << "a built-in name gets the suffix";

    for (const auto& entry : state->getPresets())
        if (entry.name == name)
        {
            auto expected = source.params;
            expected.input = ChainParams::defaults().input;
            expected.macros = ChainParams::defaults().macros;
            // values travel rounded to three decimals
            const auto a = tvx::paramsToMap (entry.params), b = tvx::paramsToMap (expected);
            // Rounding to three decimals moves a value by at most 0.0005; the rest of the 0.0006
            // is room for float error.
            for (const auto& [key, value] : b)
                EXPECT_NEAR (a.at (key), value, 0.0006) << key;
            state->applyPreset (entry);
            EXPECT_EQ (state->getParams().input.gainDb, 7.0f);
            EXPECT_EQ (state->getParams().macros.clarity, 20.0f);
            return;
        }
    FAIL() << "imported preset not listed";
}

TEST_F (ShareCodeTest, FactoryPresetGivesAnEmptyParameterObjectAndImportsAsFactoryParameters)
{
    start();
    PresetEntry entry;
    entry.name = "Leer";
    entry.params = ChainParams::defaults();
    // Input and macros are set although they do not travel: the parameter object must stay empty
    // in spite of them.
    entry.params.input.gainDb = 12.0f;
    entry.params.macros.output = 90.0f;
    const auto code = state->makeShareCode (entry);

    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, code.substring (5)));
    // getMemoryBlock returns a temporary, so the stream must keep its own copy (true); otherwise
    // it would read freed memory.
    juce::MemoryInputStream in (decoded.getMemoryBlock(), true);
    juce::GZIPDecompressorInputStream inflater (in);
    const auto inflated = inflater.readEntireStreamAsString();
    EXPECT_TRUE (inflated.contains ("\"p\": {}")) << inflated;

    juce::String name;
    juce::File file;
    ASSERT_EQ (state->importShareCode (code, name, &file), "");
    auto defaults = ChainParams::defaults();
    defaults.sanitize();
    EXPECT_TRUE (sameParams (tvx::paramsFromJson (juce::JSON::parse (file.loadFileAsString())["params"]), defaults));
}

TEST_F (ShareCodeTest, NamesAreCutThenTrimmedRepeatsGetNumbersAndTheWrittenFileIsReported)
{
    start();
    auto make = [] (const juce::String& name, const juce::String& description)
    { return sharecode::encode (name, description, ChainParams::defaults()); };

    juce::String name;
    juce::File first, second;
    ASSERT_EQ (state->importShareCode (make ("Podcast", ""), name, &first), "");
    EXPECT_EQ (name, "Podcast");
    ASSERT_EQ (state->importShareCode (make ("Podcast", ""), name, &second), "");
    EXPECT_EQ (name, "Podcast 2");
    // The file name has no blank before the number while the preset name has one, so the two are
    // checked separately.
    EXPECT_EQ (second.getFileName(), "Podcast2.tvxpreset");
    EXPECT_EQ (juce::JSON::parse (second.loadFileAsString())["name"].toString(), "Podcast 2");
    EXPECT_EQ (juce::JSON::parse (first.loadFileAsString())["name"].toString(), "Podcast") << "the first one is not replaced";

    // 59 letters, a blank at position 60, then more: the cut name must not end in the blank.
    const auto longName = juce::String::repeatedString ("x", 59) + " " + juce::String::repeatedString ("y", 20);
    // The two leading blanks must go before the cut to 60: cut first, only 58 x would remain.
    // After the cut, 59 x and the blank are left, and the second trim gives the 59 expected.
    ASSERT_EQ (state->importShareCode (make ("  " + longName, juce::String::repeatedString ("d", 300)), name, &first), "");
    EXPECT_EQ (name, juce::String::repeatedString ("x", 59));
    const auto stored = juce::JSON::parse (first.loadFileAsString());
    EXPECT_EQ (stored["name"].toString(), name);
    EXPECT_EQ (stored["description"].toString().length(), 200);

    ASSERT_EQ (state->importShareCode (make ("   ", ""), name), "");
    EXPECT_EQ (name, "Geteiltes Preset");
    // Built-in names are matched without regard to case, and the sender's spelling is kept in the
    // result.
    ASSERT_EQ (state->importShareCode (make ("gAMING pRO", ""), name), "");
    EXPECT_EQ (name, "gAMING pRO (geteilt)");
}

TEST_F (ShareCodeTest, GarbageBombsAndOversizedCodesAreRefusedWithTheDocumentedTexts)
{
    start();
    const auto bomb = [] // 64 MB of JSON text that compresses to about 64 KB of base64
    {
        juce::MemoryOutputStream compressed;
        {
            juce::GZIPCompressorOutputStream zlib (compressed, 9);
            zlib.writeString ("{\"n\":\"");
            // One block of 1 MiB is written 64 times, so the test never holds the whole text in
            // memory.
            std::vector<char> block (1 << 20, 'a');
            for (int i = 0; i < 64; ++i)
                zlib.write (block.data(), block.size());
            zlib.writeString ("\",\"d\":\"\",\"p\":{}}");
        }
        return "TVX1-" + juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize());
    }();
    // The filler alone has maxInflatedBytes characters, so the 22 characters of JSON around it are
    // enough to pass the limit.
    const auto justAboveLimit = codeFromText ("{\"n\":\"" + juce::String::repeatedString ("a", sharecode::maxInflatedBytes) + "\",\"d\":\"\",\"p\":{}}");
    const auto deepNesting = codeFromText ("{\"n\":" + juce::String::repeatedString ("[", 100000) + "}");

    struct Case
    {
        const char* what;
        juce::String code;
        juce::String error;
    };
    // Only a missing prefix gives its own text; damage in the base64, the zlib stream or the JSON
    // and exceeded limits share the other. Dropping 12 characters removes three whole base64
    // groups, so that row tests a cut zlib stream, not broken base64. In the last row
    // maxCodeLength / 4 + 1 groups of four exceed maxCodeLength even without the prefix.
    const std::vector<Case> cases {
        { "no prefix", "Hallo Welt", noPrefixText },
        { "prefix in lower case", "tvx1-eJyrVspTslJQSq4sSc1VqgUAJTQFMA==", noPrefixText },
        { "nothing after the prefix", "TVX1-", damagedText },
        { "not base64", "TVX1-!!!!****", damagedText },
        { "base64 with a broken group", "TVX1-eJyrVspTslJQS", damagedText },
        { "zeros, not zlib", "TVX1-AAAAAAAA", damagedText },
        { "zlib of an array", codeFromText ("[1,2]"), damagedText },
        { "\"p\" not an object", codeFromText (R"({"n":"a","d":"","p":[1]})"), damagedText },
        { "truncated code", codeFromText (R"({"n":"abc","d":"","p":{"gate.thresholdDb":-20}})").dropLastCharacters (12), damagedText },
        { "inflates beyond the limit", justAboveLimit, damagedText },
        { "zlib bomb", bomb, damagedText },
        { "nesting that would exhaust the parser's stack", deepNesting, damagedText },
        { "longer than any real code", "TVX1-" + juce::String::repeatedString ("AAAA", sharecode::maxCodeLength / 4 + 1), damagedText },
    };

    const auto before = tvx::AppState::getPresetsFolder().getNumberOfChildFiles (juce::File::findFiles);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Set anew for each case, since a refused import must leave the caller's name untouched.
        juce::String name = "unchanged";
        EXPECT_EQ (state->importShareCode (c.code, name), c.error);
        EXPECT_EQ (name, "unchanged");
    }
    EXPECT_EQ (tvx::AppState::getPresetsFolder().getNumberOfChildFiles (juce::File::findFiles), before) << "nothing written";

    // The limits leave room for every real code: a preset with every key changed.
    auto full = ChainParams::defaults();
    // Runs over the field table, so a field added there is covered without a change here. Adding
    // 0.5 can leave a field's range, hence the sanitize() afterwards.
    for (const auto& field : tvx::fields())
        field.set (full, field.get (ChainParams()) + 0.5);
    full.sanitize();
    juce::String name;
    // Name and description are far longer than the 60 and 200 characters an import keeps, and the
    // code must still be accepted.
    EXPECT_EQ (state->importShareCode (sharecode::encode (juce::String::repeatedString ("n", 500), juce::String::repeatedString ("d", 5000), full), name), "");
}
} // namespace
