/*
 * Checks AppState as the holder of the current parameters, and the JSON reading beneath it. An
 * edit changes the parameters, the preset name and the modified and dirty flags, hands the
 * effective parameters to the engine's two buffers and notifies listeners; a later timerCallback()
 * writes a dirty state to the settings as the "state" record, which the next start reads. Tests
 * that look at the buffers or the dirty flag must therefore drain or tick first, or they would see
 * leftovers of the start. The last tests feed numbers and JSON text straight to the tolerant
 * readers, with no AppState involved.
 */
#include "app/state/ParamsJson.h"
#include "engine/core/BuiltinPresets.h"
#include "engine/core/Macros.h"

#include "tests/app/AppStateFixture.h"
#include <cmath>

namespace
{
using tvx::AppState;
using tvx::ChainParams;
using tvx::test::CountingListener;
using tvx::test::sameParams;

// Adds nothing to the fixture; it gives the tests their suite name and the table below a type for
// its prepare functions.
class AppStateTest : public tvx::test::AppStateFixture
{
};

TEST_F (AppStateTest, FirstStartUsesTheFirstBuiltinPresetAndWritesTheXdgSettingsFileOnlyWhenSomethingChanged)
{
    start();
    EXPECT_TRUE (sameParams (state->getParams(), tvx::builtinPresets().front().params));
    EXPECT_EQ (state->getPresetName(), "Natural Studio");
    EXPECT_FALSE (state->isModified());

    // The settings path is expected below the test's own XDG config folder inside `root`, so a run
    // leaves the real user's settings alone.
    const auto expected = root.getChildFile ("xdg_config_home/Tessavox Pro/Tessavox Pro.settings");
    EXPECT_EQ (tvx::getSettingsFile(), expected);
    EXPECT_EQ (state->getSettings().getFile(), expected);
    EXPECT_TRUE (root.getChildFile ("xdg_config_home/Tessavox Pro/Presets").isDirectory());

    // The file is looked for only after the destructor has run, since that is what saves it.
    state.reset(); // exit writes what is unsaved
    EXPECT_TRUE (expected.existsAsFile());
    EXPECT_FALSE (root.getChildFile ("home/.Tessavox Pro").exists()) << "JUCE's dot-folder default must not be used";
}

// Every path that changes the current parameters: what it does to the preset name and the two
// flags, whether the engine's two hand-over buffers get the effective parameters, and how many
// paramsChanged notifications go out.
TEST_F (AppStateTest, EveryChangePathSetsNameFlagsEngineAndNotificationsAsDocumented)
{
    // One way of changing the parameters and all it should cause. The functions get the fixture or
    // the state as an argument because the loop replaces `state` for every row, so a captured one
    // would dangle.
    struct Row
    {
        const char* path;
        // May be empty; the loop tests for that before calling it.
        std::function<void (AppStateTest&)> prepare;
        std::function<void (AppState&)> act;
        juce::String preset;
        // `publishes` means that both hand-over buffers received new parameters, not just one.
        bool modified, dirty, publishes;
        int notifications;
    };

    // A complete report, the counterpart of the empty one in the "incomplete report" row, which
    // must change, publish and notify nothing.
    auto analysedReport = []
    {
        tvx::CalibrationReport report;
        report.analysed = true;
        report.proposed = tvx::builtinPresets()[3].params;
        report.noiseFloorDb = -70.0f;
        report.recommendedGainDb = 6.0f;
        report.noiseProfile.assign (257, 1.0e-6f);
        return report;
    };

    // Rows that differ from the usual pattern carry the rules: macros do not mark the preset as
    // modified, saving a preset makes the state dirty but publishes nothing because the sound
    // stays the same, and loading a profile publishes without making it dirty.
    const std::vector<Row> rows {
        { "updateParams", {}, [] (AppState& s)
          { s.updateParams ([] (ChainParams& p)
                            { p.gate.thresholdDb = -30.0f; }); },
          "Natural Studio",
          true,
          true,
          true,
          1 },
        { "setMuted", {}, [] (AppState& s)
          { s.setMuted (true); },
          "Natural Studio",
          true,
          true,
          true,
          1 },
        { "setMacros", {}, [] (AppState& s)
          {
              // Starts from the current dials so that warmth is the only difference.
              auto m = s.getParams().macros;
              m.warmth = 90.0f;
              s.setMacros (m);
          },
          "Natural Studio",
          false,
          true,
          true,
          1 },
        { "applyPreset", {}, [] (AppState& s)
          { s.applyPreset (s.getPresets()[3]); },
          "Gaming Pro",
          false,
          true,
          true,
          1 },
        { "saveUserPreset", [] (AppStateTest& t)
          { t.state->updateParams ([] (ChainParams& p)
                                   { p.gate.thresholdDb = -31.0f; }); },
          [] (AppState& s)
          { EXPECT_EQ (s.saveUserPreset ("  Mein Abend  ", "d"), ""); },
          "Mein Abend", false, true, false, 1 },
        { "applyCalibration", {}, [analysedReport] (AppState& s)
          { s.applyCalibration (analysedReport()); },
          "Kalibriert",
          false,
          true,
          true,
          1 },
        { "applyCalibration, incomplete report", {}, [] (AppState& s)
          { s.applyCalibration ({}); },
          "Natural Studio",
          false,
          false,
          false,
          0 },
        { "loadMicProfile", [] (AppStateTest& t)
          {
              // Stores Warm Voice with 3 dB output gain as the headset's profile, then moves to
              // another preset, so that name, flag and parameters can only come from the load. The
              // closing tick lets the row prove that loading leaves the state clean.
              t.state->setParamsAndPreset (tvx::builtinPresets()[5].params, "Warm Voice");
              t.state->updateParams ([] (ChainParams& p) { p.output.gainDb = 3.0f; });
              t.state->saveMicProfile ("Headset Mic");
              t.state->applyPreset (t.state->getPresets()[0]);
              t.state->timerCallback(); /* clears dirty */ },
          [] (AppState& s)
          { EXPECT_TRUE (s.loadMicProfile ("Headset Mic")); },
          "Warm Voice", true, false, true, 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        // Run by hand so that every row gets a fresh environment. GoogleTest's own SetUp() before
        // the body and TearDown() after it complete the pairs.
        TearDown();
        SetUp();
        start();
        if (row.prepare)
            row.prepare (*this);
        // Leaves out loadMicProfile, whose preparation already ended with a tick. For
        // saveUserPreset the tick clears the prepared edit, so a dirty flag afterwards comes from
        // the saving.
        if (! row.prepare || juce::String (row.path) != "loadMicProfile")
            state->timerCallback(); // a clean dirty flag before the step
        // Starting and preparing may have published already; emptied here, the buffers can only
        // hold what the row's own action sends.
        drainPublished();
        CountingListener listener;
        state->addListener (&listener);

        row.act (*state);

        EXPECT_EQ (state->getPresetName(), row.preset);
        EXPECT_EQ (state->isModified(), row.modified);
        EXPECT_EQ (state->isDirty(), row.dirty);
        ChainParams live, playback;
        EXPECT_EQ (takePublished (live, playback), row.publishes);
        if (row.publishes)
        {
            // The engine must get the parameters with the macros applied, not the plain record
            // that getParams() returns.
            EXPECT_TRUE (sameParams (live, state->effectiveParams()));
            EXPECT_TRUE (sameParams (playback, state->effectiveParams()));
        }
        EXPECT_EQ (listener.params, row.notifications);
        // The listener is a local of this pass and must be gone from the state before it is
        // destroyed.
        state->removeListener (&listener);
    }

    // The constructor: the record's values, clean, nothing published, nobody notified.
    TearDown();
    SetUp();
    start();
    state->setParamsAndPreset (tvx::builtinPresets()[2].params, "Podcast Professional");
    state->setMuted (true);
    state->timerCallback();
    state.reset();
    // Removes what the first session published, so that the last check sees only what the new
    // start does.
    drainPublished();
    start (false);
    EXPECT_EQ (state->getPresetName(), "Podcast Professional");
    EXPECT_TRUE (state->isModified());
    EXPECT_FALSE (state->isDirty());
    ChainParams live, playback;
    EXPECT_FALSE (takePublished (live, playback));
}

TEST_F (AppStateTest, StateRecordSurvivesARestartWithMacrosPresetAndFlag)
{
    start();
    // Copied before applyPreset() and set again as the last edit, so the two changed dials are in
    // the final record whatever the preset does to the macros.
    auto macros = state->getParams().macros;
    macros.bass = 71.5f;
    macros.noise = 12.0f;
    state->applyPreset (state->getPresets()[1]);
    // This edit is what makes the modified flag true; setMacros() leaves it alone.
    state->updateParams ([] (ChainParams& p)
                         { p.comp.ratio = 5.5f; });
    state->setMacros (macros);
    const auto before = state->getParams();

    restartProgram();
    EXPECT_TRUE (sameParams (state->getParams(), before));
    EXPECT_EQ (state->getParams().macros.bass, 71.5f);
    EXPECT_EQ (state->getPresetName(), "Deep Broadcast");
    EXPECT_TRUE (state->isModified());

    // What runs is the effective record: the macros applied.
    ChainParams live, playback;
    takePublished (live, playback);
    // The record keeps plain parameters and dials apart, and the macros are applied on the way to
    // the engine. Storing the effective values instead would apply them a second time after each
    // restart.
    EXPECT_TRUE (sameParams (live, tvx::applyMacros (before, before.macros)));
}

TEST_F (AppStateTest, TenEditsWithinOneTickWriteTheStateOnce)
{
    start();
    // Clears what the start left dirty. With the key then removed, its presence later proves a new
    // write.
    state->timerCallback();
    settings().removeValue ("state");
    for (int i = 0; i < 10; ++i)
        state->updateParams ([i] (ChainParams& p)
                             { p.gate.thresholdDb = -50.0f + (float) i; });
    EXPECT_FALSE (settings().containsKey ("state")) << "an edit alone never writes";

    state->timerCallback();
    const auto written = juce::JSON::parse (settings().getValue ("state"));
    // The last of the ten edits wins: i = 9 gives -50 + 9 = -41.
    EXPECT_EQ ((double) written["params"]["gate.thresholdDb"], -41.0);

    settings().removeValue ("state");
    state->timerCallback();
    EXPECT_FALSE (settings().containsKey ("state")) << "a second tick without edits writes again";
}

TEST_F (AppStateTest, StateRecordIsOneLineWithAll111KeysInOrder)
{
    start();
    // Makes the state dirty, so that the tick has something to write.
    state->setMuted (true);
    state->timerCallback();
    const auto text = settings().getValue ("state");
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    const auto parsed = juce::JSON::parse (text);
    const auto& props = parsed.getDynamicObject()->getProperties();
    // JUCE keeps properties in the order they were added, so the index checks test the written
    // order.
    ASSERT_EQ (props.size(), 3);
    EXPECT_EQ (props.getName (0).toString(), "params");
    EXPECT_EQ (props.getName (1).toString(), "preset");
    EXPECT_EQ (props.getName (2).toString(), "modified");
    const auto& keys = parsed["params"].getDynamicObject()->getProperties();
    ASSERT_EQ (keys.size(), 111);
    // Strictly less for each neighbouring pair: the keys are sorted and none occurs twice.
    for (int i = 1; i < keys.size(); ++i)
        EXPECT_LT (keys.getName (i - 1).toString().toStdString(), keys.getName (i).toString().toStdString());
}

TEST_F (AppStateTest, DamagedStateRecordsStartFromTheFirstPreset)
{
    // Text that is no JSON, then valid JSON that is an array or a string: none of them is the
    // object the record has to be.
    for (const char* stored : { "not json", "[1,2]", "\"text\"" })
    {
        SCOPED_TRACE (stored);
        TearDown();
        SetUp();
        {
            // In a block of its own because PropertiesFile saves when it is destroyed; the damaged
            // record must be on disk before the program starts.
            tvx::getSettingsFile().getParentDirectory().createDirectory();
            juce::PropertiesFile file (tvx::getSettingsFile(), {});
            file.setValue ("state", stored);
        }
        start (false);
        EXPECT_EQ (state->getPresetName(), "Natural Studio");
        EXPECT_FALSE (state->isModified());
    }
}

TEST_F (AppStateTest, ParamsFromJsonTakesNumbersBoolsAndNumericStringsIgnoresTheRest)
{
    // One key for each case: a number with a unit, a bool, an unknown key, a value that overflows
    // to infinity, one beyond its range and a plain number. The infinite ratio keeps its default,
    // while the gain of 99 is clamped to 18 at most.
    auto object = juce::JSON::parse (R"({"gate.thresholdDb": "-33.5 dB", "input.mute": true, "noSuchKey": 5,
                                         "comp.ratio": 1e999, "eq.band3.gainDb": 99, "hum.baseFreq": 60})");
    const auto p = tvx::paramsFromJson (object);
    const auto defaults = ChainParams::defaults();
    EXPECT_EQ (p.gate.thresholdDb, -33.5f);
    EXPECT_TRUE (p.input.mute);
    EXPECT_EQ (p.comp.ratio, defaults.comp.ratio) << "a non-finite value is skipped";
    EXPECT_EQ (p.hum.baseFreq, 60.0f);
    EXPECT_LE (p.eq.bands[3].gainDb, 18.0f) << "clamped";

    // The reader returns clamped parameters even when it found nothing to read, so the defaults go
    // through sanitize() before they are compared.
    auto sanitizedDefaults = defaults;
    sanitizedDefaults.sanitize();
    for (const auto& notAnObject : { juce::var(), juce::var (3), juce::var ("x"), juce::JSON::parse ("[1]") })
        EXPECT_TRUE (sameParams (tvx::paramsFromJson (notAnObject), sanitizedDefaults));
}

TEST_F (AppStateTest, UiModeNotifiesEvenWhenUnchangedAndSettingsAccessorsKeepTheirDefaults)
{
    start();
    CountingListener listener;
    state->addListener (&listener);
    state->setUiMode (0);
    state->setUiMode (0);
    // Two calls with the same mode give two notifications: the second changes nothing and is still
    // announced.
    EXPECT_EQ (listener.uiMode, 2);
    EXPECT_EQ (state->getUiMode(), 0);
    state->removeListener (&listener);

    EXPECT_EQ (state->getThemeSetting(), "light");
    state->setThemeSetting ("dark");
    EXPECT_EQ (settings().getValue ("theme"), "dark");
    EXPECT_TRUE (state->getCloseToTray());
    state->setCloseToTray (false);
    // The bool is stored as text, "0" for false.
    EXPECT_EQ (settings().getValue ("closeToTray"), "0");
    EXPECT_EQ (state->getAccentSetting(), "");
}

TEST_F (AppStateTest, RecordingsFolderTakesOnlyAnAbsolutePath)
{
    start();
    const auto fallback = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Tessavox Pro Aufnahmen");
    EXPECT_EQ (state->getRecordingsFolder(), fallback);
    // A relative path is passed over in favour of the default folder, not resolved against the
    // current directory.
    settings().setValue ("recordingsFolder", "Aufnahmen");
    EXPECT_EQ (state->getRecordingsFolder(), fallback);
    const auto absolute = root.getChildFile ("my recordings");
    settings().setValue ("recordingsFolder", absolute.getFullPathName());
    EXPECT_EQ (state->getRecordingsFolder(), absolute);
    EXPECT_TRUE (fallback.isAChildOf (root)) << "Documents resolves inside the test's HOME";
}
} // namespace

namespace
{
TEST (UntrustedNumbers, LongExponentsAndIntegerRunsNeverReachJucesIntegerArithmetic)
{
    // Leading blanks are skipped and reading stops at the first character that no longer fits, so
    // "x" and " dB" do no harm; text without a number gives 0.
    EXPECT_EQ (tvx::numberFromText (" -2.5e2x"), -250.0);
    EXPECT_EQ (tvx::numberFromText ("7 dB"), 7.0);
    EXPECT_EQ (tvx::numberFromText ("abc"), 0.0);
    // Leading zeros do not make an exponent large: this is 1e3. Exponents that really are too
    // large end in infinity, or in 0 when negative, without overflowing an integer on the way.
    EXPECT_EQ (tvx::numberFromText ("1e0000000000000000000003"), 1000.0);
    EXPECT_TRUE (std::isinf (tvx::numberFromText ("1e99999999999999999999")));
    EXPECT_EQ (tvx::numberFromText ("1e-99999999999999999999"), 0.0);
    EXPECT_TRUE (std::isnan (tvx::numberFromText ("nan")));

    // Long but acceptable: an integer of 18 digits, a 17-digit fraction, a large exponent, and a
    // digit run inside a string, which is no number at all.
    EXPECT_TRUE (tvx::isJsonObject (tvx::parseUntrustedJson (R"({"a": 123456789012345678, "b": -0.30000000000000004, "c": 1e+300, "s": "55555555555555555555555"})")));
    // Refused as a whole are integers of 19 or more digits, overlong exponents even if mostly
    // zeros, and malformed numbers. The last two texts hide a double quote in a single-quoted
    // string: a scan that took it for the start of a string would miss the number behind it.
    for (const char* overflowing : { R"({"a": 5555555555555555555})", R"({"a": -5555555555555555555.5})", R"({"a": 1e12345})", R"([1E-00000000001])", R"([-.9999])", R"([- x])", R"(['\"', -99999999999999999999])", R"(['"', -99999999999999999999])" })
        EXPECT_TRUE (tvx::parseUntrustedJson (overflowing).isVoid()) << overflowing;
}

// JUCE writes a double between 1e-5 and 1e-3 with 19 or 20 decimals, whatever the decimal places
// asked for: the reader took those for an overflowing integer and refused the whole object.
TEST (UntrustedNumbers, FractionDigitsAsJuceWritesThemAreReadRegression)
{
    // Float parameters as doubles: 16 or 17 significant digits, enough for the float.
    for (const float value : { 0.0005f, 5.0e-5f, -0.0005f, 0.00099999f, 1.00001e-5f, -9.87654e-4f })
    {
        const auto text = juce::JSON::toString (juce::var (value), true, 15);
        const auto parsed = tvx::parseUntrustedJson ("{\"a\": " + text + "}");
        ASSERT_TRUE (tvx::isJsonObject (parsed)) << text;
        // The text must bring back exactly the same float, since parameters are floats that are
        // stored as doubles.
        EXPECT_EQ ((float) (double) parsed["a"], value) << text;
    }
    // Pins the JUCE output this test relies on: 19 decimals, three zeros and then 16 significant
    // digits. Should JUCE write it differently, this line tells that the loop above no longer
    // covers the case.
    EXPECT_EQ (juce::JSON::toString (juce::var ((double) 0.0005f), true, 15), "0.0005000000237487257");

    // Any number of fraction digits: they never reach an integer, the reader keeps 18 digits.
    const juce::String longFractions ("[0.000000000000000000000000000000000000000000000000000012345, 1.99999999999999999999999999999999999, -2.5e-0005]");
    const auto ours = tvx::parseUntrustedJson (longFractions);
    // JUCE's own parser is the reference: these texts are harmless to it, so both readers must
    // agree on every value.
    const auto juces = juce::JSON::parse (longFractions);
    ASSERT_EQ (ours.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ ((double) ours[i], (double) juces[i]);
    // Cutting the fraction to 18 digits costs nothing here: 1.999999999999999999 is 1e-18 below 2,
    // far less than the spacing of doubles there, so it rounds to 2.
    EXPECT_EQ ((double) ours[1], 2.0);
    EXPECT_EQ ((double) ours[2], -2.5e-5);

    // What overflows stays refused after a long fraction as well.
    for (const char* overflowing : { "[0.00000000000000000000001e12345]", "[1.5, 12345678901234567890]", "[-1234567890123456789.000000000000000000001]" })
        EXPECT_TRUE (tvx::parseUntrustedJson (overflowing).isVoid()) << overflowing;
}

// JUCE's JSON parser pools every member name and files each member by searching the members before
// it, so distinct names cost their square (100 000 took 6.7 s of one core; a backup may be 32 MiB,
// a server answer 4 MiB). Distinct names are bounded; repeated names and text that only looks
// like names are not counted.
TEST (UntrustedJson, DistinctMemberNamesAreBoundedRegression)
{
    // Writes one object with n different names. The quote can be varied because JUCE accepts both
    // kinds, and the prefix keeps the names of two objects apart.
    const auto distinctNames = [] (int n, const char* quote, const char* prefix = "k")
    {
        juce::MemoryOutputStream text;
        text << "{";
        for (int i = 0; i < n; ++i)
            text << (i > 0 ? ", " : "") << quote << prefix << i << quote << " : " << i;
        text << "}";
        return text.toString();
    };
    // Exactly the bound is still read, with every member present; one name more makes the whole
    // text void.
    const auto atBound = tvx::parseUntrustedJson (distinctNames (tvx::maxJsonNames, "\""));
    ASSERT_TRUE (tvx::isJsonObject (atBound));
    EXPECT_EQ (atBound.getDynamicObject()->getProperties().size(), tvx::maxJsonNames);
    EXPECT_TRUE (tvx::parseUntrustedJson (distinctNames (tvx::maxJsonNames + 1, "\"")).isVoid());
    EXPECT_TRUE (tvx::parseUntrustedJson (distinctNames (tvx::maxJsonNames + 1, "'")).isVoid()) << "JUCE takes single quotes too";
    // Neither object exceeds the bound alone. Their names differ by prefix, and with "x" the total
    // is one above an even bound, so counting per object would let this pass.
    EXPECT_TRUE (tvx::parseUntrustedJson ("[" + distinctNames (tvx::maxJsonNames / 2, "\"") + ", {\"x\": " + distinctNames (tvx::maxJsonNames / 2, "\"", "m") + "}]").isVoid())
        << "counted over the whole text";

    // 200 000 objects of the same two names, and strings holding name-like text.
    juce::MemoryOutputStream repeated;
    // 400 000 members but only two names. Each string value contains an escaped quote, a name and
    // a colon, such as "k5": 1; a scan that ignored the backslash would count 200 000 more names
    // and refuse the text.
    repeated << "[";
    for (int i = 0; i < 200000; ++i)
        repeated << (i > 0 ? "," : "") << "{\"a\": " << i << ", \"b\": \"\\\"k" << i << "\\\": 1\"}";
    repeated << "]";
    const auto parsed = tvx::parseUntrustedJson (repeated.toString());
    ASSERT_EQ (parsed.size(), 200000);
    // The last object is intact, so the text was read to its end.
    EXPECT_EQ ((int) parsed[199999]["a"], 199999);
}
} // namespace
