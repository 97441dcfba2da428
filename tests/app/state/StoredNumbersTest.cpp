// Every stored form reads back what the program wrote, with every parameter key at numbers JUCE
// writes long. Such a number made the reader refuse the whole object: the saved state fell back
// to the first preset, the preset file vanished from the list, the microphone profile, the backup
// and the preset a share code imported were lost.

#include "app/presets/PresetFile.h"
#include "app/presets/ShareCode.h"
#include "app/state/BackupFile.h"
#include "app/state/MicProfile.h"
#include "tests/app/AppStateFixture.h"
#include "tests/app/LongNumbers.h"

#include <cmath>

namespace
{
using tvx::AppState;
using tvx::ChainParams;
using tvx::test::longNumberRecords;
using tvx::test::sameParams;

class StoredNumbersTest : public tvx::test::AppStateFixture
{
public:
    /** Differences as "key: got / wanted" lines, empty when equal. */
    static juce::String differences (const ChainParams& got, const ChainParams& wanted)
    {
        juce::String text;
        const auto wantedMap = tvx::paramsToMap (wanted);
        for (const auto& [key, value] : tvx::paramsToMap (got))
            if (wantedMap.at (key) != value)
                text << key << ": " << juce::String (value, 20) << " / " << juce::String (wantedMap.at (key), 20) << "\n";
        return text;
    }

    const tvx::PresetEntry* find (const juce::Array<tvx::PresetEntry>& list, const juce::String& name)
    {
        for (const auto& e : list)
            if (e.name == name)
                return &e;
        return nullptr;
    }

    static juce::String presetName (size_t index) { return "Lang " + juce::String ((int) index); }
    static juce::String micName (size_t index) { return "Mikrofon " + juce::String ((int) index); }
};

TEST_F (StoredNumbersTest, EveryKeyAtNumbersJuceWritesLongSurvivesEveryStoredFormRegression)
{
    const auto records = longNumberRecords();
    for (const auto& record : records)
        if (std::abs (record.value) < 1.0e-3)
            EXPECT_GT (tvx::test::keysWrittenLong (record.params), 0) << record.value << " is written long by some key";

    // Each form is judged on its own, so that a form that cannot be read does not hide the others.
    start (false);
    const auto backup = root.getChildFile ("Sicherung.json");
    for (size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE ("value " + juce::String (records[i].value, 6));
        const auto& wanted = records[i].params;
        state->updateParams ([&] (ChainParams& p)
                             { p = wanted; });
        ASSERT_TRUE (sameParams (state->getParams(), wanted)) << differences (state->getParams(), wanted);

        // The preset file, as the list reads it and as readPresetEntry reads it.
        ASSERT_EQ (state->saveUserPreset (presetName (i), "lang"), juce::String());
        const auto list = state->getPresets();
        const auto* listed = find (list, presetName (i));
        EXPECT_TRUE (listed != nullptr && sameParams (listed->params, wanted)) << "listed with its values";
        tvx::PresetEntry read;
        EXPECT_TRUE (tvx::readPresetEntry (AppState::getPresetsFolder().getChildFile (presetName (i) + ".tvxpreset").loadFileAsString(), read));
        EXPECT_TRUE (sameParams (read.params, wanted)) << differences (read.params, wanted);

        // The microphone profile.
        state->saveMicProfile (micName (i));
        const auto profile = tvx::MicProfile::fromJsonText (settings().getValue (tvx::profileKeyFor (micName (i))));
        EXPECT_TRUE (profile.has_value() && sameParams (profile->params, wanted)) << "the profile reads back";

        // The share code carries three decimals; the preset its import writes reads back as decoded.
        tvx::PresetEntry entry;
        entry.name = presetName (i);
        entry.params = wanted;
        const auto code = state->makeShareCode (entry);
        tvx::sharecode::Decoded decoded;
        ASSERT_EQ (tvx::sharecode::decode (code, decoded), tvx::sharecode::DecodeError::none);
        const auto wantedMap = tvx::paramsToMap (wanted);
        for (const auto& [key, value] : tvx::paramsToMap (decoded.params))
            if (! juce::String (key).startsWith ("input.") && ! juce::String (key).startsWith ("macros."))
                EXPECT_NEAR (value, wantedMap.at (key), 0.0005 + std::abs (value) * 1.0e-6) << key;
        juce::String importedName;
        juce::File written;
        ASSERT_EQ (state->importShareCode (code, importedName, &written), juce::String());
        EXPECT_TRUE (tvx::readPresetEntry (written.loadFileAsString(), read));
        EXPECT_TRUE (sameParams (read.params, decoded.params)) << differences (read.params, decoded.params);
        ASSERT_TRUE (written.deleteFile());

        // The saved state, at the next start (no profile applied: start without the audio setup).
        restart (false);
        EXPECT_TRUE (sameParams (state->getParams(), wanted)) << differences (state->getParams(), wanted);
        EXPECT_EQ (state->getPresetName(), presetName (i));

        // The backup: all of it, taken back from the backup file into emptied places.
        ASSERT_EQ (state->createBackup (backup), juce::String());
        tvx::BackupContent content;
        EXPECT_TRUE (tvx::readBackup (backup.loadFileAsString(), content));
        for (const auto& file : AppState::getPresetsFolder().findChildFiles (juce::File::findFiles, false))
            ASSERT_TRUE (file.deleteFile());
        const auto profileKey = tvx::profileKeyFor (micName (i));
        const auto storedProfile = settings().getValue (profileKey);
        settings().removeValue ("state");
        settings().removeValue (profileKey);
        EXPECT_EQ (state->restoreBackup (backup), juce::String());
        restart (false);
        EXPECT_TRUE (sameParams (state->getParams(), wanted)) << differences (state->getParams(), wanted);
        const auto restored = state->getPresets();
        for (size_t k = 0; k <= i; ++k)
        {
            const auto* restoredEntry = find (restored, presetName (k));
            EXPECT_TRUE (restoredEntry != nullptr && sameParams (restoredEntry->params, records[k].params)) << presetName (k);
        }
        EXPECT_TRUE (state->loadMicProfile (micName (i)));
        EXPECT_TRUE (sameParams (state->getParams(), wanted)) << differences (state->getParams(), wanted);

        // Whatever the backup failed to bring back, the next value starts from what was there.
        if (settings().getValue (profileKey).isEmpty())
            settings().setValue (profileKey, storedProfile);
    }
}

// The calibration sets the input and output gain from measurements, unrounded: gains JUCE writes
// long must reach the next start and the microphone's profile.
TEST_F (StoredNumbersTest, CalibratedGainsSurviveTheRestartRegression)
{
    start();
    const auto mic = state->getInputDeviceSetting();
    ASSERT_TRUE (mic.isNotEmpty());

    tvx::CalibrationReport report;
    report.analysed = true;
    report.proposed = ChainParams::defaults();
    report.proposed.input.gainDb = 0.0005f;
    report.proposed.output.gainDb = -0.00005f;
    report.recommendedGainDb = 0.0005f;
    report.noiseFloorDb = -0.0010005f;
    report.noiseProfile.assign (257, 1.0e-6f);
    state->applyCalibration (report);
    const auto calibrated = state->getParams();
    ASSERT_EQ (calibrated.input.gainDb, 0.0005f);
    ASSERT_EQ (calibrated.output.gainDb, -0.00005f);
    const auto noiseFloor = state->getCalibratedNoiseFloorDb();

    restartProgram();
    EXPECT_EQ (state->getPresetName(), "Kalibriert");
    EXPECT_TRUE (sameParams (state->getParams(), calibrated)) << differences (state->getParams(), calibrated);
    EXPECT_EQ (state->getCalibratedNoiseFloorDb(), noiseFloor) << "the profile was read";
}
} // namespace
