/*
 * Tests how AppState lists, applies, saves, deletes, imports and exports presets, using real files
 * in the Presets folder. A test calls start() first, then plants files or saves through the state
 * and reads the result back with getPresets() or from the file itself. The list holds the twelve
 * built-in presets first and the user files after them, which is why the expected sizes are 12
 * plus the number of readable files. Calls that can be refused return a message for the user, with
 * an empty string for success.
 */
#include "app/state/ParamsJson.h"
#include "engine/core/BuiltinPresets.h"
#include "tests/app/AppStateFixture.h"

#include <sys/stat.h>

namespace
{
using tvx::AppState;
using tvx::ChainParams;
using tvx::PresetEntry;
using tvx::test::sameParams;

class PresetFilesTest : public tvx::test::AppStateFixture
{
public:
    juce::File presets() const { return AppState::getPresetsFolder(); }

    // Returns the first entry with exactly this name, so a built-in wins over a user file of the
    // same name, or nullptr. The pointer leads into the given list: with a temporary list it may
    // be used only within the same expression.
    const PresetEntry* find (const juce::Array<PresetEntry>& list, const juce::String& name)
    {
        for (const auto& e : list)
            if (e.name == name)
                return &e;
        return nullptr;
    }
};

TEST_F (PresetFilesTest, ListHasTheBuiltinsFirstThenReadableUserFilesOnly)
{
    start();
    // The files up to Deep must all be left out: invalid JSON, an array instead of an object,
    // another extension, and a preset in a subfolder.
    presets().getChildFile ("Broken.tvxpreset").replaceWithText ("{ not json");
    presets().getChildFile ("Array.tvxpreset").replaceWithText ("[1, 2]");
    presets().getChildFile ("Other.json").replaceWithText (R"({"name": "Other"})");
    presets().getChildFile ("sub").createDirectory();
    presets().getChildFile ("sub/Deep.tvxpreset").replaceWithText (R"({"name": "Deep"})");
    // The file name and the name inside differ on purpose: the list takes the name from the JSON.
    // "Gaming Pro" is also a built-in name, which must not hide the file.
    presets().getChildFile ("Hand.tvxpreset").replaceWithText (R"({"name": "Gaming Pro", "params": {"gate.thresholdDb": -20}})");

    const auto list = state->getPresets();
    // Twelve built-ins plus Hand.tvxpreset, which is therefore at index 12.
    ASSERT_EQ (list.size(), 13);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_TRUE (list[i].builtIn);
        EXPECT_EQ (list[i].name, juce::String::fromUTF8 (tvx::builtinPresets()[(size_t) i].name.c_str()));
    }
    EXPECT_FALSE (list[12].builtIn);
    EXPECT_EQ (list[12].name, "Gaming Pro") << "a user file with a built-in name is listed after the built-ins";
    EXPECT_EQ (list[12].params.gate.thresholdDb, -20.0f);
    EXPECT_EQ (list[12].file, presets().getChildFile ("Hand.tvxpreset"));
}

TEST_F (PresetFilesTest, ApplyingAPresetKeepsInputGainChannelMuteAndMacros)
{
    start();
    auto macros = state->getParams().macros;
    macros.presence = 10.0f;
    state->setMacros (macros);
    state->updateParams ([] (ChainParams& p)
                         {
                             p.input.gainDb = 11.0f;
                             p.input.channel = 2;
                             p.input.mute = true; });
    const auto entry = state->getPresets()[7];
    state->applyPreset (entry);

    const auto& p = state->getParams();
    EXPECT_EQ (p.input.gainDb, 11.0f);
    EXPECT_EQ (p.input.channel, 2);
    EXPECT_TRUE (p.input.mute);
    EXPECT_EQ (p.macros.presence, 10.0f);
    // Starts from the preset and takes input and macros from the result, so the comparison covers
    // everything that had to come from the preset. It says nothing about the two copied parts; the
    // checks above do that.
    auto expected = entry.params;
    expected.input = p.input;
    expected.macros = p.macros;
    EXPECT_TRUE (sameParams (p, expected));
}

TEST_F (PresetFilesTest, SavingRefusesEmptyAndBuiltinNamesAndReplacesItsOwnFile)
{
    start();
    // A name of blanks counts as empty.
    EXPECT_EQ (state->saveUserPreset ("   ", ""), "Bitte einen Namen eingeben.");
    // The comparison with the built-in names ignores case.
    EXPECT_EQ (state->saveUserPreset ("NATURAL studio", ""),
               juce::String::fromUTF8 ("Werkspresets können nicht überschrieben werden – bitte einen anderen Namen wählen."));
    // The refused saves must not have left a file.
    EXPECT_EQ (presets().getNumberOfChildFiles (juce::File::findFiles), 0);

    state->updateParams ([] (ChainParams& p)
                         { p.comp.ratio = 3.0f; });
    // The outer blanks are trimmed from the name, and the file name also loses ':' and '?'. The
    // full name "Mein: Abend?" survives inside the JSON, as checked below.
    ASSERT_EQ (state->saveUserPreset (" Mein: Abend? ", " mit Leerzeichen "), "");
    const auto file = presets().getChildFile ("Mein Abend.tvxpreset");
    ASSERT_TRUE (file.existsAsFile());
    state->updateParams ([] (ChainParams& p)
                         { p.comp.ratio = 6.0f; });
    // Without the outer blanks this is the name already stored, so the save goes to the same file;
    // the ratio 6 and the text "zweiter" below show that the second save won.
    ASSERT_EQ (state->saveUserPreset ("Mein: Abend?", "zweiter"), "");
    EXPECT_EQ (presets().getNumberOfChildFiles (juce::File::findFiles), 1) << "the same name replaces the file";

    // The file format: CR LF, no byte-order mark, the documented members in order.
    juce::MemoryBlock bytes;
    // The raw bytes are needed for the check on the mark, since loading as a string drops a
    // byte-order mark. In UTF-8 that mark starts with 0xef.
    file.loadFileAsData (bytes);
    const auto text = file.loadFileAsString();
    EXPECT_NE ((unsigned char) bytes[0], 0xef);
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the CR LF pairs taken out, any line feed left would be one without its CR.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));
    const auto object = juce::JSON::parse (text);
    const auto& props = object.getDynamicObject()->getProperties();
    ASSERT_EQ (props.size(), 5);
    const char* order[] = { "format", "version", "name", "description", "params" };
    // The property set keeps the order in which the parser met the members, so the index is the
    // position in the file.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (props.getName (i).toString(), order[i]);
    EXPECT_EQ (object["name"].toString(), "Mein: Abend?");
    EXPECT_EQ (object["description"].toString(), "zweiter");
    EXPECT_EQ ((double) object["params"]["comp.ratio"], 6.0);
    // The file holds the full set of parameters, not just the changed ratio.
    EXPECT_EQ (object["params"].getDynamicObject()->getProperties().size(), 111);
    EXPECT_EQ (state->getPresetName(), "Mein: Abend?");
}

TEST_F (PresetFilesTest, DeletingOnlyRemovesExistingUserFiles)
{
    start();
    ASSERT_EQ (state->saveUserPreset ("Weg", ""), "");
    auto list = state->getPresets();
    // The first entry is a built-in, which has no file to delete and is refused.
    EXPECT_FALSE (state->deleteUserPreset (list[0]));
    const auto* entry = find (list, "Weg");
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (state->deleteUserPreset (*entry));
    EXPECT_FALSE (entry->file.exists());
    // The entry belongs to the list taken before the deletion, so it still names the file that is
    // now gone; deleting it again reports false.
    EXPECT_FALSE (state->deleteUserPreset (*entry));
    EXPECT_EQ (state->getPresets().size(), 12);
}

TEST_F (PresetFilesTest, ImportTakesFreeNamesNormalisesParametersAndReportsTheFile)
{
    start();
    const auto outside = root.getChildFile ("outside");
    outside.createDirectory();

    const auto podcast = outside.getChildFile ("Whatever.tvxpreset");
    // Mixes what must stay (the blanks in the name, version 7, the unknown member "extra") with
    // what must be corrected: a threshold out of range and an unknown parameter key.
    podcast.replaceWithText (R"({"format": "TessavoxPro-Preset", "version": 7, "name": " Podcast ", "extra": [1, 2],
                                 "params": {"gate.thresholdDb": -500, "bogus.key": 3}})");
    juce::File written;
    ASSERT_EQ (state->importPresetFile (podcast, &written), "");
    EXPECT_EQ (written.getFileName(), "Podcast.tvxpreset");
    ASSERT_EQ (state->importPresetFile (podcast, &written), "");
    // The second import of the same source finds Podcast.tvxpreset taken and moves on to the next
    // number. The checks below read this second copy.
    EXPECT_EQ (written.getFileName(), "Podcast2.tvxpreset") << "an existing preset is never replaced";

    const auto stored = juce::JSON::parse (written.loadFileAsString());
    EXPECT_EQ (stored["name"].toString(), " Podcast ") << "members other than the parameters stay as read";
    EXPECT_EQ ((int) stored["version"], 7);
    EXPECT_EQ (stored["extra"].size(), 2);
    const auto& params = stored["params"].getDynamicObject()->getProperties();
    // The source gave one known key; the import fills in the rest up to the full 111, drops
    // bogus.key and raises -500 to the lower limit of -90.
    EXPECT_EQ (params.size(), 111);
    EXPECT_FALSE (params.contains ("bogus.key"));
    EXPECT_EQ ((double) params["gate.thresholdDb"], -90.0) << "clamped";

    // Without a name: the source's file name; one ending in a digit gets "_2".
    const auto nameless = outside.getChildFile ("Abend1.tvxpreset");
    nameless.replaceWithText (R"({"format": "TessavoxPro-Preset", "params": {}})");
    ASSERT_EQ (state->importPresetFile (nameless, &written), "");
    EXPECT_EQ (written.getFileName(), "Abend1.tvxpreset");
    ASSERT_EQ (state->importPresetFile (nameless, &written), "");
    EXPECT_EQ (written.getFileName(), "Abend1_2.tvxpreset");
    // The source has no "name" member. Its file name served only to name the copy and was not
    // written into it.
    EXPECT_NE (find (state->getPresets(), ""), nullptr) << "the list shows the file's own (empty) name";

    // Empty text, a root that is no object, another format, the right format in the wrong case and
    // text that is no JSON all get the same message. The format is thus compared exactly.
    for (const char* bad : { "", "[]", "{\"format\": \"TessavoxPro-Backup\"}", "{\"format\": \"tessavoxpro-preset\"}", "no json" })
    {
        SCOPED_TRACE (bad);
        const auto file = outside.getChildFile ("bad.tvxpreset");
        file.replaceWithText (bad);
        EXPECT_EQ (state->importPresetFile (file), juce::String::fromUTF8 ("Keine gültige Tessavox-Pro-Presetdatei."));
    }
    // A missing source is reported like an invalid one.
    EXPECT_EQ (state->importPresetFile (outside.getChildFile ("missing.tvxpreset")), juce::String::fromUTF8 ("Keine gültige Tessavox-Pro-Presetdatei."));
}

TEST_F (PresetFilesTest, ExportWritesTheEntryAndReportsAFailure)
{
    start();
    const auto target = root.getChildFile ("export/Gaming.tvxpreset");
    // Export is expected to fail where the folder does not exist, as the last check shows, so the
    // folder is made first.
    target.getParentDirectory().createDirectory();
    const auto entry = state->getPresets()[3];
    ASSERT_EQ (state->exportPreset (entry, target), "");
    const auto object = juce::JSON::parse (target.loadFileAsString());
    EXPECT_EQ (object["format"].toString(), "TessavoxPro-Preset");
    EXPECT_EQ (object["name"].toString(), "Gaming Pro");
    // Compares the parameters after the way through JSON text, so a value that did not survive
    // writing and reading would show.
    EXPECT_TRUE (sameParams (tvx::paramsFromJson (object["params"]), entry.params));

    // Exported and imported again, it lists with the same parameters.
    juce::File written;
    ASSERT_EQ (state->importPresetFile (target, &written), "");
    // The import is the only user file here and user files follow the built-ins, so it is the last
    // entry.
    EXPECT_TRUE (sameParams (state->getPresets().getLast().params, entry.params));

    // None of these folders exists, so the write must fail and be reported.
    EXPECT_EQ (state->exportPreset (entry, root.getChildFile ("no/such/folder/x.tvxpreset")), "Export fehlgeschlagen.");
}
} // namespace

// A FIFO named like a preset held the program at start until kill -9, and a link to /dev/zero
// ended it with std::bad_alloc: only regular files are read, with a bound on the opened file.
TEST_F (PresetFilesTest, SpecialFilesAmongThePresetsAreSkippedRegression)
{
    start();
    // Opening a FIFO to read normally blocks until a writer comes. None ever does here, so an
    // ordinary read would hang the test instead of failing it.
    ASSERT_EQ (::mkfifo (presets().getChildFile ("x.tvxpreset").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (presets().getChildFile ("zero.tvxpreset"), true));
    presets().getChildFile ("folder.tvxpreset").createDirectory();
    presets().getChildFile ("Hand.tvxpreset").replaceWithText (R"({"name": "Hand"})");

    const auto list = state->getPresets();
    // Of the four planted entries only Hand counts: 12 + 1.
    EXPECT_EQ (list.size(), 13);
    EXPECT_NE (find (list, "Hand"), nullptr);

    // Import gets the path directly and does not go through the list, so it has to refuse these by
    // itself.
    for (const auto* name : { "x.tvxpreset", "zero.tvxpreset", "folder.tvxpreset" })
        EXPECT_EQ (state->importPresetFile (presets().getChildFile (name)), juce::String::fromUTF8 ("Keine gültige Tessavox-Pro-Presetdatei.")) << name;

    // The bound holds on the opened file, whatever the size said before.
    juce::MemoryBlock bytes;
    // The file holds {"name": "Hand"}, 16 bytes against a limit of 4. The block must come back
    // empty, not filled with the first 4 bytes.
    EXPECT_EQ (tvx::readFileBounded (presets().getChildFile ("Hand.tvxpreset"), bytes, 4), tvx::FileRead::tooLarge);
    EXPECT_EQ (bytes.getSize(), 0u);
    EXPECT_EQ (tvx::readFileBounded (presets().getChildFile ("zero.tvxpreset"), bytes), tvx::FileRead::notRegular);
    EXPECT_EQ (tvx::readFileBounded (presets().getChildFile ("x.tvxpreset"), bytes), tvx::FileRead::notRegular);
    EXPECT_EQ (tvx::readFileBounded (presets().getChildFile ("none.tvxpreset"), bytes), tvx::FileRead::missing);
}

// JUCE reads a name that starts with "~" as the home folder, so "~Bass" was saved relative to the
// working folder (and failed); "..", "/" and "~" gave hidden or no files. A preset's file is
// always a direct child of the Presets folder, and the list shows it under its name.
TEST_F (PresetFilesTest, EveryNameGivesAFileInThePresetsFolderRegression)
{
    start();
    // Each round saves a name, finds it unchanged in the list, imports the saved file and then
    // deletes both files, so the next name starts with an empty folder and cannot collide with an
    // earlier one.
    for (const auto* name : { "~Bass", "~", "..", "/", "../Escape", "~/Home", ".Hidden", "a/b" })
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (state->saveUserPreset (name, "d"), juce::String());
        const auto list = state->getPresets();
        const auto* entry = find (list, name);
        ASSERT_NE (entry, nullptr);
        EXPECT_EQ (entry->file.getParentDirectory(), presets());
        // A leading dot would make the file hidden.
        EXPECT_FALSE (entry->file.getFileName().startsWithChar ('.'));

        juce::File written;
        // Import chooses its file name on its own, so the same rule is checked for it.
        ASSERT_EQ (state->importPresetFile (entry->file, &written), juce::String());
        EXPECT_EQ (written.getParentDirectory(), presets());
        ASSERT_TRUE (written.deleteFile());
        ASSERT_TRUE (entry->file.deleteFile());
    }
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("~Bass.tvxpreset").exists());
}

// Names that differ only in what a file name cannot hold gave one file: "Save as" with "Preset",
// "~", "Bass", "~Bass" and ".Bass" left two presets, three were replaced without a word. Each name
// keeps its own file; saving under a preset's own name replaces that file and no other.
TEST_F (PresetFilesTest, NamesThatMakeOneFileNameKeepTheirOwnFilesRegression)
{
    start();
    const juce::StringArray names { "Preset", "~", "Bass", "~Bass", ".Bass" };
    for (int i = 0; i < names.size(); ++i)
    {
        // Ratio and description differ per name: 2 and "d0" for "Preset" up to 6 and "d4" for
        // ".Bass". If one save replaced another's file, the values read back below would not
        // match.
        state->updateParams ([i] (ChainParams& p)
                             { p.comp.ratio = 2.0f + (float) i; });
        ASSERT_EQ (state->saveUserPreset (names[i], "d" + juce::String (i)), juce::String()) << names[i];
        EXPECT_EQ (state->getPresetName(), names[i]);
    }

    // Returns the file by value, because the entry disappears with the local list. An unknown name
    // gives an empty File.
    const auto fileOf = [this] (const juce::String& name)
    {
        const auto list = state->getPresets();
        const auto* entry = find (list, name);
        return entry != nullptr ? entry->file : juce::File();
    };
    // Five names must give five files, and 12 + 5 entries in the list.
    EXPECT_EQ (presets().getNumberOfChildFiles (juce::File::findFiles), names.size());
    EXPECT_EQ (state->getPresets().size(), 12 + names.size());
    for (int i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE (names[i]);
        const auto list = state->getPresets();
        const auto* entry = find (list, names[i]);
        ASSERT_NE (entry, nullptr);
        EXPECT_EQ (entry->description, "d" + juce::String (i));
        EXPECT_EQ (entry->params.comp.ratio, 2.0f + (float) i);
        EXPECT_EQ (entry->file.getParentDirectory(), presets());
    }
    EXPECT_EQ (fileOf ("Preset").getFileName(), "Preset.tvxpreset");
    EXPECT_EQ (fileOf ("Bass").getFileName(), "Bass.tvxpreset");
    // Without the '~' the file name would be Bass.tvxpreset, which "Bass" already took one round
    // earlier, so the number 2 is added.
    EXPECT_EQ (fileOf ("~Bass").getFileName(), "Bass2.tvxpreset") << "the free name an import would take";

    // The same name again replaces its own file only, also where its name was not free.
    for (const auto* name : { "Bass", "~Bass" })
    {
        SCOPED_TRACE (name);
        // Records each other file as its name and content, so that a rename, a change or a loss in
        // any of them shows in the comparison after the save.
        juce::StringArray before;
        for (const auto& file : presets().findChildFiles (juce::File::findFiles, false))
            if (file != fileOf (name))
                before.add (file.getFileName() + "=" + file.loadFileAsString());
        // Taken before the save, so the next check can tell whether the preset stayed in its file.
        const auto own = fileOf (name);
        // 9 is none of the ratios 2 to 6 given above, so finding it proves that this save arrived.
        state->updateParams ([] (ChainParams& p)
                             { p.comp.ratio = 9.0f; });
        ASSERT_EQ (state->saveUserPreset (name, "again"), juce::String());
        EXPECT_EQ (fileOf (name), own);
        EXPECT_EQ (find (state->getPresets(), name)->params.comp.ratio, 9.0f);
        EXPECT_EQ (presets().getNumberOfChildFiles (juce::File::findFiles), names.size());
        juce::StringArray after;
        for (const auto& file : presets().findChildFiles (juce::File::findFiles, false))
            if (file != own)
                after.add (file.getFileName() + "=" + file.loadFileAsString());
        // A folder listing has no promised order, so both lists are sorted before they are
        // compared.
        before.sort (false);
        after.sort (false);
        EXPECT_EQ (after, before) << "no other preset file changed";
    }

    // Deleting one of them removes its file, the others stay.
    const auto list = state->getPresets();
    // The entry is passed out of a named list, which keeps it alive during the call.
    ASSERT_TRUE (state->deleteUserPreset (*find (list, "~Bass")));
    EXPECT_NE (find (state->getPresets(), "Bass"), nullptr);
    EXPECT_NE (find (state->getPresets(), ".Bass"), nullptr);
    EXPECT_EQ (find (state->getPresets(), "~Bass"), nullptr);

    // Something that is no preset of that name where the name's file would go is not replaced.
    presets().getChildFile ("Damaged.tvxpreset").replaceWithText ("{ \"name\": \"Damaged\", ");
    // The text breaks off and cannot be read as a preset, so it does not count as this name's own
    // file. The save must succeed all the same, under the next free name, Damaged2, and leave the
    // broken text as it was.
    ASSERT_EQ (state->saveUserPreset ("Damaged", ""), juce::String());
    EXPECT_EQ (presets().getChildFile ("Damaged.tvxpreset").loadFileAsString(), "{ \"name\": \"Damaged\", ");
    EXPECT_EQ (fileOf ("Damaged").getFileName(), "Damaged2.tvxpreset");
}
