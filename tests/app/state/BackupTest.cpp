#include "app/presets/PresetFile.h"
#include "app/state/BackupFile.h"
#include "app/state/MicProfile.h"
#include "app/state/ReceivedData.h"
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
    juce::StringArray leftOut;
    ASSERT_EQ (state->restoreBackup (backupFile(), &leftOut), "");
    EXPECT_EQ (settings().getValue ("uiMode"), "2");
    EXPECT_EQ (settings().getValue ("closeToTray"), "0");
    EXPECT_EQ (settings().getValue ("appAutoSwitch"), "1");
    EXPECT_FALSE (settings().containsKey ("Theme")) << "no key the program writes: keys are case-sensitive";
    EXPECT_EQ (settings().getValue ("theme", "none"), "none");
    EXPECT_EQ (leftOut, juce::StringArray ("Theme"));

    const auto folder = AppState::getPresetsFolder();
    EXPECT_TRUE (folder.getChildFile ("Abend spaet.tvxpreset").existsAsFile()) << "the name made legal";
    // An element without a name goes to "Preset", as a preset file of the program's own form;
    // what is no object (a preset file that did not parse was backed up as null) is no preset.
    EXPECT_EQ (juce::JSON::parse (folder.getChildFile ("Preset.tvxpreset")).getProperty ("params", 0).getDynamicObject()->getProperties().size(), 111);
    EXPECT_FALSE (folder.getChildFile ("Preset2.tvxpreset").exists());
    EXPECT_EQ (state->getPresets().size(), 14);
}

// A shared backup file went into the settings whole: any key, any size (a value of 300 000
// "&quot;" in the file held every later start for a minute). A restore now takes only the keys
// the program writes, each record rebuilt from its own members and within its sizes, and says
// what it left out; the file it leaves reads back at the next start.
TEST_F (BackupTest, AHostileBackupIsTakenOnlyAsTheProgramWritesItRegression)
{
    start();
    ASSERT_EQ (state->saveUserPreset ("Mine", "hier"), "");
    auto* settingsObject = new juce::DynamicObject();
    settingsObject->setProperty ("theme", "dark");
    settingsObject->setProperty ("junk", juce::String::repeatedString ("\"", 300000));
    settingsObject->setProperty ("recordingsFolder", "/" + juce::String::repeatedString ("d", tvx::maxReceivedSettingLength));
    settingsObject->setProperty ("state", R"({"params": {"gate.thresholdDb": -41}, "preset": "Podcast", "modified": false, "junk": ")"
                                              + juce::String::repeatedString ("<", 100000) + "\"}");
    // A profile under a key that is not its microphone's, with a member of its own.
    settingsObject->setProperty ("profile_0000000000000001", R"({"mic": "Headset Mic", "preset": "Podcast", "junk": ")"
                                                                 + juce::String::repeatedString ("&", 100000) + "\"}");
    settingsObject->setProperty ("profile_0000000000000002", R"({"preset": "no microphone"})");
    for (int i = 0; i < tvx::maxMicProfiles + 5; ++i)
        settingsObject->setProperty ("profile_x" + juce::String (i), "{\"mic\": \"Mic " + juce::String (i) + "\"}");
    juce::Array<juce::var> rules;
    for (int i = 0; i < tvx::maxAppRules + 1; ++i)
        rules.add (juce::JSON::parse ("{\"process\": \"p" + juce::String (i) + "\", \"preset\": \"Podcast\"}"));
    settingsObject->setProperty ("appRules", juce::JSON::toString (rules, true));

    juce::Array<juce::var> presets;
    auto junkPreset = tvx::makePresetFileObject ("Junk", "", ChainParams::defaults());
    junkPreset.getDynamicObject()->setProperty ("junk", juce::String::repeatedString ("\"", 100000));
    presets.add (junkPreset);
    presets.add (tvx::makePresetFileObject ("Described", juce::String::repeatedString ("x", tvx::maxReceivedDescriptionLength + 1), ChainParams::defaults()));
    for (int i = 0; i < tvx::maxUserPresetFiles + 3; ++i)
        presets.add (juce::JSON::parse ("{\"name\": \"Many " + juce::String (i) + "\"}"));

    auto* rootObject = new juce::DynamicObject();
    rootObject->setProperty ("format", "TessavoxPro-Backup");
    rootObject->setProperty ("settings", juce::var (settingsObject));
    rootObject->setProperty ("presets", presets);
    ASSERT_TRUE (backupFile().replaceWithText (juce::JSON::toString (juce::var (rootObject))));

    juce::StringArray leftOut;
    ASSERT_EQ (state->restoreBackup (backupFile(), &leftOut), "");

    EXPECT_EQ (settings().getValue ("theme"), "dark");
    for (const char* refused : { "junk", "recordingsFolder", "profile_0000000000000002", "appRules", "Preset: Described" })
        EXPECT_TRUE (leftOut.contains (refused)) << refused;
    EXPECT_FALSE (settings().containsKey ("junk"));
    EXPECT_FALSE (settings().containsKey ("recordingsFolder"));
    EXPECT_EQ (state->getAppRules().size(), tvx::maxAppRules);

    const auto stateText = settings().getValue ("state");
    EXPECT_FALSE (stateText.contains ("junk"));
    EXPECT_TRUE (stateText.contains ("\"preset\": \"Podcast\""));
    const auto headset = settings().getValue (tvx::profileKeyFor ("Headset Mic"));
    EXPECT_TRUE (headset.contains ("\"preset\": \"Podcast\"")) << "under the key of its microphone";
    EXPECT_FALSE (headset.contains ("junk"));
    EXPECT_FALSE (settings().containsKey ("profile_0000000000000001"));
    EXPECT_EQ (tvx::countMicProfiles (settings()), tvx::maxMicProfiles);

    const auto folder = AppState::getPresetsFolder();
    EXPECT_FALSE (folder.getChildFile ("Junk.tvxpreset").loadFileAsString().contains ("junk"));
    EXPECT_FALSE (folder.getChildFile ("Described.tvxpreset").exists());
    EXPECT_EQ (tvx::countPresetFiles (folder), tvx::maxUserPresetFiles);
    EXPECT_TRUE (folder.getChildFile ("Mine.tvxpreset").existsAsFile());

    // The file the restore saved is the program's size and reads back.
    EXPECT_LT (tvx::getSettingsFile().getSize(), 2 * 1000 * 1000);
    restartProgram();
    EXPECT_TRUE (state->getStartNotice().isEmpty());
    EXPECT_EQ (state->getPresetName(), "Podcast");
    EXPECT_EQ (state->getParams().gate.thresholdDb, -41.0f);
}

// A backup whose 100 rules have names of 1 000 "<" passed the count and length checks and was
// announced as restored; the save then removed "appRules" (each "<" an entity: past the file's
// bound), and the rules the user had were gone. What the save would not keep is not taken: it is
// said, and the user's own stays.
TEST_F (BackupTest, WhatTheSaveWouldDropIsNotRestoredAndTheUsersOwnStaysRegression)
{
    start();
    state->setAppRules ({ { true, "obs", "Podcast" } });
    const auto angles = juce::String::repeatedString ("<", tvx::maxReceivedNameLength);
    const struct
    {
        const char* label;
        int rules;
        int nameLength;
    } cases[] = { { "too costly for the file", tvx::maxAppRules, tvx::maxReceivedNameLength }, { "every rule too long", 3, tvx::maxReceivedNameLength + 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::Array<tvx::AppRule> rules;
        for (int i = 0; i < c.rules; ++i)
            rules.add ({ true, juce::String::repeatedString ("<", c.nameLength - 3) + juce::String (i).paddedLeft ('0', 3), angles });
        auto* settingsObject = new juce::DynamicObject();
        settingsObject->setProperty ("theme", "dark");
        settingsObject->setProperty ("appRules", tvx::appRulesToJsonText (rules));
        auto* rootObject = new juce::DynamicObject();
        rootObject->setProperty ("format", "TessavoxPro-Backup");
        rootObject->setProperty ("settings", juce::var (settingsObject));
        ASSERT_TRUE (backupFile().replaceWithText (juce::JSON::toString (juce::var (rootObject))));

        juce::StringArray leftOut;
        ASSERT_EQ (state->restoreBackup (backupFile(), &leftOut), "");
        EXPECT_EQ (leftOut, juce::StringArray ("appRules")) << "the box names it";
        EXPECT_EQ (settings().getValue ("theme"), "dark");
        ASSERT_TRUE (state->saveSettings());
        ASSERT_EQ (state->getAppRules().size(), 1);
        EXPECT_EQ (state->getAppRules()[0].process, "obs");
    }
    restartProgram();
    ASSERT_EQ (state->getAppRules().size(), 1);
    EXPECT_EQ (state->getAppRules()[0].process, "obs");
}

// A backup may hold presets whose names make one file name ("Bass", "~Bass" and ".Bass" all give
// Bass.tvxpreset): the restore wrote each over the one before and kept only the last, and an
// element without a name replaced a preset really named "Preset". Each element keeps its own
// file; only the preset of the element's own name is replaced, so a second restore changes
// nothing.
TEST_F (BackupTest, PresetsWhoseNamesMakeOneFileNameAreAllRestoredRegression)
{
    start();
    const auto folder = AppState::getPresetsFolder();
    state->updateParams ([] (ChainParams& p)
                         { p.comp.ratio = 9.0f; });
    ASSERT_EQ (state->saveUserPreset ("Bass", "hier"), "");
    ASSERT_EQ (state->saveUserPreset ("Preset", "hier"), "");

    const struct
    {
        const char* name; // nullptr: an element without "name"
        float ratio;
        const char* listedAs; // the name in the preset list after the restore
        const char* description;
        float listedRatio;
    } rows[] = {
        { "Bass", 2.0f, "Bass", "aus der Sicherung", 2.0f }, // the same name: replaced
        { "~Bass", 3.0f, "~Bass", "aus der Sicherung", 3.0f },
        { ".Bass", 4.0f, ".Bass", "aus der Sicherung", 4.0f },
        { nullptr, 5.0f, "", "aus der Sicherung", 5.0f },
        { "Preset", -1.0f, "Preset", "hier", 9.0f }, // not in the backup: kept as it was
    };
    juce::Array<juce::var> elements;
    for (const auto& row : rows)
    {
        if (row.ratio < 0.0f)
            continue;
        ChainParams params;
        params.comp.ratio = row.ratio;
        auto element = tvx::makePresetFileObject (row.name != nullptr ? row.name : "", "aus der Sicherung", params);
        if (row.name == nullptr)
            element.getDynamicObject()->removeProperty ("name");
        elements.add (element);
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("format", "TessavoxPro-Backup");
    root->setProperty ("presets", elements);
    backupFile().replaceWithText (juce::JSON::toString (juce::var (root)));

    const auto snapshot = [&folder]
    {
        juce::StringArray files;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
            files.add (file.getFileName() + "=" + file.loadFileAsString());
        files.sort (false);
        return files;
    };
    ASSERT_EQ (state->restoreBackup (backupFile()), "");
    const auto afterFirst = snapshot();
    EXPECT_EQ (afterFirst.size(), 5) << afterFirst.joinIntoString ("\n");
    const auto list = state->getPresets();
    EXPECT_EQ (list.size(), 12 + 5);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.listedAs);
        int found = 0;
        for (const auto& entry : list)
        {
            if (entry.builtIn || entry.name != row.listedAs)
                continue;
            ++found;
            EXPECT_EQ (entry.description, row.description);
            EXPECT_EQ (entry.params.comp.ratio, row.listedRatio);
        }
        EXPECT_EQ (found, 1);
    }
    EXPECT_EQ (juce::JSON::parse (folder.getChildFile ("Bass.tvxpreset"))["name"].toString(), "Bass") << "the same name keeps its file";

    ASSERT_EQ (state->restoreBackup (backupFile()), "");
    EXPECT_EQ (snapshot(), afterFirst) << "a second restore replaces each preset by itself";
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
