#include "app/state/BackupFile.h"
#include "app/state/MicProfile.h"
#include "tests/app/AppStateFixture.h"

namespace
{
using tvx::AppState;
using tvx::ChainParams;

class BackupTest : public tvx::test::AppStateFixture
{
public:
    juce::File backupFile() const { return root.getChildFile ("TessavoxPro-Sicherung.json"); }
};

TEST_F (BackupTest, FreshInstallationBacksUpItsKeysAndAnEmptyPresetList)
{
    start();
    ASSERT_EQ (state->createBackup (backupFile()), "");
    const auto text = backupFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    const auto backup = juce::JSON::parse (text);
    EXPECT_EQ (backup["format"].toString(), "TessavoxPro-Backup");
    EXPECT_EQ ((int) backup["version"], 1);
    EXPECT_EQ (backup["presets"].size(), 0);
    EXPECT_EQ (backup["settings"]["inputDevice"].toString(), "Mikrofon (USB Audio)");
    EXPECT_EQ (state->createBackup (root.getChildFile ("missing/folder/b.json")), "Sicherung fehlgeschlagen.");
}

// The whole cycle a user goes through: back up, move to a fresh machine, restore, restart.
TEST_F (BackupTest, RestoreIntoAFreshFolderSurvivesTheRestartAndNeverTakesTheServerAddress)
{
    start();
    state->applyPreset (state->getPresets()[2]);
    state->updateParams ([] (ChainParams& p)
                         { p.gate.thresholdDb = -41.0f; });
    ASSERT_EQ (state->saveUserPreset ("Podcast", "mein"), "");
    state->setThemeSetting ("dark");
    settings().setValue ("serverUrl", "https://evil.example");
    state->timerCallback();
    state->saveMicProfile ("Mikrofon (USB Audio)");
    ASSERT_EQ (state->createBackup (backupFile()), "");
    state.reset();
    engine.reset();

    // A fresh user folder (the backup file itself is kept outside it).
    root.getChildFile ("xdg_config_home").deleteRecursively();
    root.getChildFile ("xdg_config_home").createDirectory();
    start();
    settings().setValue ("serverUrl", "https://api.example");
    settings().setValue ("addedLater", "1");
    EXPECT_EQ (state->getPresetName(), "Natural Studio");

    ASSERT_EQ (state->restoreBackup (backupFile()), "");
    EXPECT_TRUE (state->wasBackupRestored());
    EXPECT_EQ (settings().getValue ("serverUrl"), "https://api.example") << "a backup never changes where sign-ins go";
    EXPECT_EQ (settings().getValue ("addedLater"), "1") << "keys the backup lacks stay";
    EXPECT_EQ (settings().getValue ("theme"), "dark");
    EXPECT_TRUE (AppState::getPresetsFolder().getChildFile ("Podcast.tvxpreset").existsAsFile());

    // The running program goes on being used before it is restarted: none of this may write
    // over the restored record or profile.
    state->updateParams ([] (ChainParams& p)
                         { p.gate.thresholdDb = -12.0f; });
    state->timerCallback();
    state->setInputDevice ("Headset Mic");
    restartProgram();

    EXPECT_EQ (state->getPresetName(), "Podcast");
    EXPECT_EQ (state->getParams().gate.thresholdDb, -41.0f);
    EXPECT_FALSE (state->isModified());
    EXPECT_EQ (settings().getValue ("serverUrl"), "https://api.example");
}

TEST_F (BackupTest, RestoreRefusesOtherFilesAndWritesPresetElementsByTheirNames)
{
    start();
    const auto invalid = juce::String::fromUTF8 ("Keine gültige Sicherungsdatei.");
    const auto preset = root.getChildFile ("a.tvxpreset");
    preset.replaceWithText (R"({"format": "TessavoxPro-Preset", "name": "x", "params": {}})");
    EXPECT_EQ (state->restoreBackup (preset), invalid);
    EXPECT_EQ (state->restoreBackup (root.getChildFile ("missing.json")), invalid);
    backupFile().replaceWithText ("[1]");
    EXPECT_EQ (state->restoreBackup (backupFile()), invalid);
    EXPECT_FALSE (state->wasBackupRestored());

    backupFile().replaceWithText (R"({"format": "TessavoxPro-Backup",
        "settings": {"uiMode": 2, "closeToTray": false, "appAutoSwitch": true, "Theme": "upper"},
        "presets": [{"name": "Abend: spaet", "params": {}}, {"params": {}}, null, 5]})");
    ASSERT_EQ (state->restoreBackup (backupFile()), "");
    EXPECT_EQ (settings().getValue ("uiMode"), "2");
    EXPECT_EQ (settings().getValue ("closeToTray"), "0");
    EXPECT_EQ (settings().getValue ("appAutoSwitch"), "1");
    EXPECT_EQ (settings().getValue ("Theme"), "upper");
    EXPECT_EQ (settings().getValue ("theme", "none"), "none") << "keys are case-sensitive";

    const auto folder = AppState::getPresetsFolder();
    EXPECT_TRUE (folder.getChildFile ("Abend spaet.tvxpreset").existsAsFile()) << "the name made legal";
    EXPECT_EQ (folder.getChildFile ("Preset.tvxpreset").loadFileAsString().trim(), "5") << "elements without a name all go to \"Preset\"; the last wins";
    EXPECT_EQ (state->getPresets().size(), 13) << "the list skips what is not an object";
}

TEST_F (BackupTest, ReaderHandsBackKeysInOrderWithTheirCase)
{
    tvx::BackupContent content;
    ASSERT_TRUE (tvx::readBackup (R"({"format": "TessavoxPro-Backup", "settings": {"b": "1", "a": true, "A": 2.5}, "presets": {}})", content));
    EXPECT_TRUE (content.hasSettings);
    EXPECT_FALSE (content.hasPresets);
    ASSERT_EQ (content.settings.size(), 3u);
    EXPECT_EQ (content.settings[0].first, "b");
    EXPECT_EQ (content.settings[1].second, "1");
    EXPECT_EQ (content.settings[2].first, "A");
    EXPECT_EQ (content.settings[2].second, "2.5");
    EXPECT_TRUE (tvx::isKeyExcludedFromRestore ("serverUrl"));
    EXPECT_FALSE (tvx::isKeyExcludedFromRestore ("state"));
}
} // namespace
