/*
 * Runs the collecting, state and applying halves of the sync against real files in a scratch
 * folder. The collect tests fill a LocalSources by hand, let writePreset put the matching files on
 * disk, and compare what collectItems returns through keys. The state test saves a state file and
 * then loads it as its own account, as another account and after damage. The apply tests mostly
 * call writeDownloadedPreset several times on one folder, so a later expectation depends on the
 * files that earlier calls in the same test left behind.
 */
#include "account/sync/SyncApply.h"
#include "account/sync/SyncCollect.h"
#include "account/sync/SyncState.h"
#include "tests/account/sync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tvx::account;
using tvx::test::jsonObject;
using tvx::test::toJsonText;

namespace
{
// The file stem and the text are independent, so a test can store a preset under a stem that
// differs from its "name", or store text that is no preset at all. The file is returned so the
// call can sit directly in a presets list.
juce::File writePreset (const juce::File& folder, const juce::String& fileStem, const juce::String& text)
{
    folder.createDirectory();
    auto file = folder.getChildFile (fileStem + ".tvxpreset");
    file.replaceWithText (text);
    return file;
}

// Building the text through the JSON helpers lets names with tabs or slashes be passed in raw.
juce::String presetText (const juce::String& name)
{
    return toJsonText (jsonObject ({ { "format", "TessavoxPro-Preset" }, { "version", 1 }, { "name", name }, { "description", "" } }));
}

// The keys are joined in collection order, so one string comparison checks the order, the number
// and the identity of the items together.
juce::String keys (const LocalCollection& c)
{
    juce::StringArray k;
    for (const auto& item : c.items)
        k.add (itemKey (item.kind, item.name));
    return k.joinIntoString ("|");
}
} // namespace

TEST (SyncCollect, ItemsInOrderWithNamesSanitisedAndHashed)
{
    tvx::test::ScratchFolder scratch { "tvx-sync-test" };
    const auto presets = scratch.folder.getChildFile ("Presets");
    LocalSources sources;
    sources.presetsFolder = presets;
    // The list carries the raw name. Trimming the ends, turning "/" into "-" and dropping the tab
    // makes " Mic/Voice\tTest " the item "Mic-VoiceTest".
    sources.presets = { { " Mic/Voice\tTest ", writePreset (presets, "Mic-VoiceTest", presetText (" Mic/Voice\tTest ")) },
                        { "Podcast", writePreset (presets, "Podcast", presetText ("Podcast")) } };
    // The settings key "profile_1" does not name the item: the "mic" member does, which gives
    // "profile/USB Mic" below.
    sources.profileSettings = { { "profile_1", toJsonText (jsonObject ({ { "mic", "USB Mic" }, { "gain", 3 } })) } };
    // The rules arrive as the text of a bare array and the switch as a separate flag. Collecting
    // joins them into one object with the members "rules" and "autoSwitch".
    sources.appRulesText = "[{\"enabled\": true, \"process\": \"obs\", \"preset\": \"Podcast\"}]";
    sources.appAutoSwitch = true;

    const auto c = collectItems (sources);
    EXPECT_EQ (keys (c), "preset/Mic-VoiceTest|preset/Podcast|profile/USB Mic|app_rules/main|settings/main");
    // The hash has to match the data carried in the item, not the text of the file it came from.
    for (const auto& item : c.items)
        EXPECT_EQ (item.hash, itemHash (item.data));
    EXPECT_EQ (c.items[0].data.getProperty ("format", {}).toString(), "TessavoxPro-Preset"); // the whole file
    // Comparing the text also fixes the member order, which matters because itemHash gives another
    // hash when members change places.
    EXPECT_EQ (toJsonText (c.items[3].data),
               "{\"rules\": [{\"enabled\": true, \"process\": \"obs\", \"preset\": \"Podcast\"}], \"autoSwitch\": true}");
    // "monitorVolume" is the single-precision value widened, not the double 0.8.
    EXPECT_EQ ((double) c.items[4].data.getProperty ("monitorVolume", 0), (double) 0.8f);
    // 0.8f widened to double is about 0.800000012. Writing 0.8 instead would change the JSON that
    // is hashed, and with it the hash of unchanged settings.
    EXPECT_NE ((double) c.items[4].data.getProperty ("monitorVolume", 0), 0.8);
    // Cutting before "monitorVolume" fixes "uiMode" and "monitorVolume" as the first two members
    // without depending on how the number is printed.
    EXPECT_EQ (toJsonText (c.items[4].data).upToFirstOccurrenceOf ("\"monitorVolume\"", false, false), "{\"uiMode\": 0, ");
    EXPECT_TRUE (c.notes.isEmpty());
}

TEST (SyncCollect, DuplicatesAndDotNamesAreLeftOutAndLoggedRegression)
{
    tvx::test::ScratchFolder scratch { "tvx-sync-test" };
    const auto presets = scratch.folder.getChildFile ("Presets");
    LocalSources sources;
    sources.presetsFolder = presets;
    // "A/B" and "A-B" both sanitise to "A-B", so the second has no key of its own. "..", "." and
    // the blank name give no usable item name.
    sources.presets = { { "A/B", writePreset (presets, "AB", presetText ("A/B")) },
                        { "A-B", writePreset (presets, "A-B", presetText ("A-B")) },
                        { "..", writePreset (presets, "dots", presetText ("..")) },
                        { ".", writePreset (presets, "dot", presetText (".")) },
                        { "  ", writePreset (presets, "blank", presetText ("  ")) } };
    // The same two cases for profiles, judged by "mic": "M/1" and "M-1" meet at "M-1", and ".." is
    // unusable.
    sources.profileSettings = { { "profile_1", "{\"mic\": \"M/1\"}" }, { "profile_2", "{\"mic\": \"M-1\"}" }, { "profile_3", "{\"mic\": \"..\"}" } };

    const auto c = collectItems (sources);
    // The app rules and settings items are present although the sources set nothing for them.
    EXPECT_EQ (keys (c), "preset/A-B|profile/M-1|app_rules/main|settings/main");
    EXPECT_EQ (c.items[0].data.getProperty ("name", {}).toString(), "A/B"); // the first is kept
    // One note for each item left out: the duplicate and three unusable names among the presets,
    // then the duplicate and ".." among the profiles, 4 + 2 = 6.
    EXPECT_EQ (c.notes.size(), 6);
}

TEST (SyncCollect, DamagedFilesAreMarkedNotDroppedRegression)
{
    tvx::test::ScratchFolder scratch { "tvx-sync-test" };
    const auto presets = scratch.folder.getChildFile ("Presets");
    LocalSources sources;
    sources.presetsFolder = presets;
    sources.presets = { { "Good", writePreset (presets, "Good", presetText ("Good")) } };
    writePreset (presets, "Broken", "{\"name\": \"Broken\", \"params\": {"); // not listed by the preset list
    // Valid JSON, but an array and not an object, so it counts as damaged just like the cut-off
    // text above.
    writePreset (presets, "Array", "[1, 2]");
    sources.profileSettings = { { "profile_ok", "{\"mic\": \"Ok\"}" }, { "profile_bad", "{\"mic\": " } };

    auto c = collectItems (sources);
    EXPECT_EQ (keys (c), "preset/Good|profile/Ok|app_rules/main|settings/main");
    // Sorted first, because the order in which a folder scan meets the files is not fixed.
    c.damaged.presetFileStems.sort (false);
    EXPECT_EQ (c.damaged.presetFileStems.joinIntoString ("|"), "Array|Broken");
    EXPECT_EQ (c.damaged.profileSettingKeys.joinIntoString ("|"), "profile_bad");
    // markDamagedStateKeys has not run yet, so the file stem alone is enough for covers to
    // recognise the preset.
    EXPECT_TRUE (c.damaged.covers ("preset", "Broken"));
    EXPECT_FALSE (c.damaged.covers ("preset", "Good"));
    // All files in the folder count here, damaged ones included: Good, Broken and Array.
    EXPECT_EQ (c.presetFileStems.size(), 3);

    const auto state = jsonObject ({ { "profile/Bad Mic", jsonObject ({ { "v", 1 } }) }, { "profile/Ok", jsonObject ({ { "v", 1 } }) }, { "preset/Broken", jsonObject ({ { "v", 1 } }) } });
    // Text that cannot be parsed does not reveal its microphone, so the link is made from the
    // other side: each profile key in the state is mapped to its settings key and looked up among
    // the damaged ones. "Bad Mic" gives "profile_bad", a hit; "Ok" gives "profile_Ok", a miss.
    // "preset/Broken" is found through its file stem.
    markDamagedStateKeys (c, state, [] (const juce::String& mic)
                          { return mic == "Bad Mic" ? juce::String ("profile_bad") : "profile_" + mic; });
    c.damaged.itemKeys.sort (false);
    EXPECT_EQ (c.damaged.itemKeys.joinIntoString ("|"), "preset/Broken|profile/Bad Mic");
}

TEST (SyncState, SaveLoadAndAccountCheck)
{
    tvx::test::ScratchFolder scratch { "tvx-sync-test" };
    const auto file = scratch.folder.getChildFile (syncStateFileName);

    // A missing file, a file of another account and a damaged file all load as the same empty
    // object, so a caller cannot tell these cases apart from the result.
    EXPECT_EQ (toJsonText (loadSyncState (file, "a@x")), "{}"); // missing
    auto state = jsonObject ({ { "preset/A", jsonObject ({ { "v", 3 }, { "h", "abc" } }) } });
    ASSERT_TRUE (saveSyncState (file, state, "a@x"));

    // Read as raw bytes, since loading the file as text could swallow a byte order mark before the
    // check sees it.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = bytes.toString();
    EXPECT_FALSE (text.startsWith (juce::String::fromUTF8 ("\xef\xbb\xbf")));
    EXPECT_TRUE (text.contains ("\r\n"));
    // Once every CR LF pair is removed, a remaining "\n" would be a line end without its CR.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));

    const auto loaded = loadSyncState (file, "a@x");
    // The state built above has no "account" member; saving adds it, and loading compares it with
    // the account asked for.
    EXPECT_EQ (loaded.getProperty ("account", {}).toString(), "a@x");
    const auto entry = readStateEntry (loaded, "preset/A");
    EXPECT_TRUE (entry.recorded);
    EXPECT_EQ (entry.version, 3);
    EXPECT_EQ (entry.hash, "abc");

    EXPECT_EQ (toJsonText (loadSyncState (file, "b@x")), "{}"); // another account
    file.replaceWithText ("{\"account\": \"a@x\", ");
    EXPECT_EQ (toJsonText (loadSyncState (file, "a@x")), "{}"); // damaged

    // Entries read with their defaults.
    const auto odd = jsonObject ({ { "k", jsonObject ({ { "h", 5 } }) } });
    // The missing "v" reads as -1, and the numeric "h" reads as empty and not as "5". An entry
    // that is absent altogether is told apart by recorded.
    EXPECT_EQ (readStateEntry (odd, "k").version, -1);
    EXPECT_EQ (readStateEntry (odd, "k").hash, "");
    EXPECT_FALSE (readStateEntry (odd, "other").recorded);
}

TEST (SyncApply, RemoteSettingsAndRules)
{
    // The mode is held within 0 to 2: 7 becomes 2 and -3 becomes 0. 1e300 does not fit an int, so
    // it has to be limited before the conversion to end at 2. Text that is no number and a void
    // value fall back to 0.
    const struct
    {
        juce::var uiMode;
        int expected;
    } modes[] = { { 7, 2 }, { -3, 0 }, { 1, 1 }, { "x", 0 }, { 1e300, 2 }, { juce::var(), 0 } };
    for (const auto& m : modes)
        EXPECT_EQ (readRemoteSettings (jsonObject ({ { "uiMode", m.uiMode } })).uiMode, m.expected);

    const auto s = readRemoteSettings (jsonObject ({}));
    // The default is the double 0.8, unlike the widened 0.8f that collectItems puts into the local
    // settings item.
    EXPECT_EQ (s.monitorVolume, 0.8);
    EXPECT_TRUE (s.monitorProcessed);
    EXPECT_TRUE (s.closeToTray);

    // The first rule has no "enabled" and must come out enabled; the second shows that an explicit
    // false is kept.
    const auto r = readRemoteRules (juce::JSON::parse ("{\"rules\": [{\"process\": \"obs\"}, {\"enabled\": false, \"preset\": \"P\"}], \"autoSwitch\": true}"));
    ASSERT_EQ (r.rules.size(), 2u);
    EXPECT_TRUE (r.rules[0].enabled);
    EXPECT_EQ (r.rules[0].process, "obs");
    EXPECT_FALSE (r.rules[1].enabled);
    EXPECT_EQ (r.rules[1].preset, "P");
    EXPECT_TRUE (r.autoSwitch);
    // A "rules" member of the wrong type gives no rules instead of an error.
    EXPECT_TRUE (readRemoteRules (jsonObject ({ { "rules", "no" } })).rules.empty());
}

TEST (SyncApply, DownloadedPresetFiles)
{
    tvx::test::ScratchFolder scratch { "tvx-sync-test" };
    const auto presets = scratch.folder.getChildFile ("Presets");

    // Named by its "name" member, replacing the preset of that name, inside the folder; never a
    // hidden file (the preset list skips those).
    auto w = writeDownloadedPreset (presets, "..-A", jsonObject ({ { "name", "../A" }, { "x", 1 } }), false);
    EXPECT_EQ (w.error, "");
    EXPECT_EQ (w.file, presets.getChildFile ("-A.tvxpreset"));
    EXPECT_TRUE (w.file.loadFileAsString().contains ("\r\n"));
    // The same item again must find its own file and replace it, so "x" goes from 1 to 2.
    w = writeDownloadedPreset (presets, "..-A", jsonObject ({ { "name", "../A" }, { "x", 2 } }), false);
    EXPECT_EQ ((int) juce::JSON::parse (w.file).getProperty ("x", 0), 2);

    // A damaged file of that name is the user's and stays.
    writePreset (presets, "Broken", "{oops");
    w = writeDownloadedPreset (presets, "Broken", jsonObject ({ { "name", "Broken" } }), false);
    // A refusal shows as an empty file together with a note.
    EXPECT_EQ (w.file, juce::File());
    EXPECT_NE (w.note, "");
    EXPECT_EQ (presets.getChildFile ("Broken.tvxpreset").loadFileAsString(), "{oops");

    // A conflict copy whose file appeared meanwhile takes the next free name.
    writePreset (presets, "P (Cloud)", presetText ("P (Cloud)"));
    // The last argument marks a conflict copy, which may not replace even a preset of exactly its
    // own name. The "name" member inside the file is rewritten along with the file name, so the
    // two still agree.
    w = writeDownloadedPreset (presets, "P (Cloud)", jsonObject ({ { "name", "P (Cloud)" }, { "x", 3 } }), true);
    EXPECT_EQ (w.file.getFileName(), "P (Cloud) (Cloud).tvxpreset");
    EXPECT_EQ (juce::JSON::parse (w.file).getProperty ("name", {}).toString(), "P (Cloud) (Cloud)");
    EXPECT_EQ (juce::JSON::parse (presets.getChildFile ("P (Cloud).tvxpreset")).getProperty ("name", {}).toString(), "P (Cloud)");

    // A preset claiming another item's name would replace that preset: left alone.
    writePreset (presets, "Mine", presetText ("Mine"));
    w = writeDownloadedPreset (presets, "Theirs", jsonObject ({ { "name", "Mine" }, { "x", 4 } }), false);
    EXPECT_EQ (w.file, juce::File());
    EXPECT_NE (w.note, "");
    // The local preset was written without "x", so a void value shows that the download with x = 4
    // did not reach it.
    EXPECT_EQ (juce::JSON::parse (presets.getChildFile ("Mine.tvxpreset")).getProperty ("x", {}).isVoid(), true);
    // The microphone is accepted only if its sanitised form equals the item name. It is then
    // returned raw, spaces and slash included, as " A/B " shows for "A-B".
    EXPECT_EQ (remoteProfileMic (jsonObject ({ { "mic", "Other" } }), "Mine"), "");
    EXPECT_EQ (remoteProfileMic (jsonObject ({ { "mic", " A/B " } }), "A-B"), " A/B ");

    // Empty names and non-objects write nothing.
    EXPECT_EQ (writeDownloadedPreset (presets, "", jsonObject ({ { "name", "  " } }), false).file, juce::File());
    EXPECT_EQ (writeDownloadedPreset (presets, "S", juce::var ("text"), false).file, juce::File());
}

// "~Bass", ".Bass" and "Bass" all give Bass.tvxpreset: a download of "~Bass" was written over the
// local "Bass", which the next run then counted as deleted here and deleted on the server. A
// download replaces only its own item's file, wherever that is; anything else keeps its file.
TEST (SyncApply, DownloadReplacesOnlyThePresetOfItsOwnNameRegression)
{
    tvx::test::ScratchFolder scratch { "tvx-sync-test" };
    const auto presets = scratch.folder.getChildFile ("Presets");
    writePreset (presets, "Bass", presetText ("Bass"));
    // No row below downloads "Leer", so its x = 0 must survive to the final check.
    writePreset (presets, "Leer", "{\"name\": \"Leer\", \"x\": 0}");

    // The rows build on each other and must stay in this order. "~Bass" finds Bass.tvxpreset held
    // by "Bass" and takes Bass2; ".Bass" then finds both held and takes Bass3. In the fifth row
    // Bass.tvxpreset is gone, yet "~Bass" stays in Bass2, since moving would leave two files with
    // one name. The next row creates Bass.tvxpreset anew.
    const struct
    {
        const char* item;
        int x;
        const char* file; // the file written
        const char* removeFirst; // a file deleted before the download ("" for none)
    } rows[] = {
        { "~Bass", 1, "Bass2.tvxpreset", "" }, // Bass.tvxpreset holds "Bass"
        { ".Bass", 2, "Bass3.tvxpreset", "" },
        { "Bass", 3, "Bass.tvxpreset", "" }, // the update of that very preset
        { "~Bass", 4, "Bass2.tvxpreset", "" }, // its own file, not the next free one
        { "~Bass", 5, "Bass2.tvxpreset", "Bass.tvxpreset" }, // also when the name's file is free
        { "Bass", 6, "Bass.tvxpreset", "" },
        { "Neu", 7, "Neu.tvxpreset", "" },
    };
    for (const auto& row : rows)
    {
        // Items repeat across the rows, so the unique x is what identifies a failing row.
        SCOPED_TRACE (juce::String (row.item) + " " + juce::String (row.x));
        if (juce::String (row.removeFirst).isNotEmpty())
            ASSERT_TRUE (presets.getChildFile (row.removeFirst).deleteFile());
        const auto w = writeDownloadedPreset (presets, row.item, jsonObject ({ { "name", row.item }, { "x", row.x } }), false);
        EXPECT_EQ (w.error, "");
        EXPECT_EQ (w.file, presets.getChildFile (row.file));
        EXPECT_EQ ((int) juce::JSON::parse (w.file).getProperty ("x", -1), row.x);
    }

    // Each file holds the x of the last row that wrote it: Bass2 was written with 1, 4 and 5 and
    // ends at 5.
    const struct
    {
        const char* file;
        const char* name;
        int x;
    } files[] = { { "Bass.tvxpreset", "Bass", 6 }, { "Bass2.tvxpreset", "~Bass", 5 }, { "Bass3.tvxpreset", ".Bass", 2 }, { "Leer.tvxpreset", "Leer", 0 }, { "Neu.tvxpreset", "Neu", 7 } };
    // The count catches stray files that the checks by name would miss.
    EXPECT_EQ (presets.getNumberOfChildFiles (juce::File::findFiles), (int) std::size (files));
    for (const auto& f : files)
    {
        const auto data = juce::JSON::parse (presets.getChildFile (f.file));
        EXPECT_EQ (data.getProperty ("name", {}).toString(), f.name) << f.file;
        EXPECT_EQ ((int) data.getProperty ("x", -1), f.x) << f.file;
    }

    // A folder in the name's place is kept: the download takes a free name.
    ASSERT_TRUE (presets.getChildFile ("Ordner.tvxpreset").createDirectory());
    EXPECT_EQ (writeDownloadedPreset (presets, "Ordner", jsonObject ({ { "name", "Ordner" } }), false).file,
               presets.getChildFile ("Ordner2.tvxpreset"));
    EXPECT_TRUE (presets.getChildFile ("Ordner.tvxpreset").isDirectory());
}

TEST (SyncApply, FailedWriteIsReportedRegression)
{
    tvx::test::ScratchFolder scratch { "tvx-sync-test" };
    const auto blocker = scratch.folder.getChildFile ("Presets");
    // A regular file in the folder's place makes the write fail whatever rights the user running
    // the test has, which a read-only folder would not do for root.
    blocker.replaceWithText ("a file where the folder should be");
    const auto w = writeDownloadedPreset (blocker, "A", jsonObject ({ { "name", "A" } }), false);
    EXPECT_EQ (w.file, juce::File());
    // Only the start of the message is compared; the rest may vary.
    EXPECT_TRUE (w.error.startsWith ("Preset aus der Cloud konnte nicht gespeichert werden: "));
}

// 100 KB of "[" once ended every backup run with a stack overflow in JUCE's parser; a FIFO among
// the presets held the run for ever and a link to /dev/zero filled the memory. Each is local data
// that cannot be read: damaged, never uploaded, never a crash.
TEST (SyncCollect, DeepNestingAndSpecialFilesAreDamagedNotACrashRegression)
{
    tvx::test::ScratchFolder scratch { "tvx-sync-test" };
    const auto deep = juce::String::repeatedString ("[", 100 * 1024);

    const auto stateFile = scratch.folder.getChildFile ("cloud_sync_state.json");
    stateFile.replaceWithText (deep);
    const auto state = loadSyncState (stateFile, "a@example.com");
    // Asserted and not just expected, because the next line dereferences the object.
    ASSERT_TRUE (isJsonObject (state));
    EXPECT_EQ (state.getDynamicObject()->getProperties().size(), 0);

    const auto presets = scratch.folder.getChildFile ("Presets");
    LocalSources sources;
    sources.presetsFolder = presets;
    // This preset is in the list and its file exists, yet it must not become an item, because its
    // text cannot be read.
    sources.presets = { { "Tief", writePreset (presets, "Tief", deep) } };
    // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never reaches an
    // end, so neither may be read like an ordinary file. The writePreset call above has already
    // created the folder both need.
    ASSERT_EQ (::mkfifo (presets.getChildFile ("Fifo.tvxpreset").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (presets.getChildFile ("Null.tvxpreset"), true));
    sources.profileSettings = { { "profile_1", deep } };
    sources.appRulesText = deep;

    const auto c = collectItems (sources);
    // Unreadable rules text does not remove the app rules item, whereas the unreadable presets and
    // the profile give no item.
    EXPECT_EQ (keys (c), "app_rules/main|settings/main");
    for (const auto* stem : { "Tief", "Fifo", "Null" })
        EXPECT_TRUE (c.damaged.presetFileStems.contains (stem)) << stem;
    EXPECT_TRUE (c.damaged.profileSettingKeys.contains ("profile_1"));
}
