// The backup end to end: a signed-in account manager against the local test web service with the
// sync routes, the application state on fake audio devices, and the store's hooks standing for
// the user's other computer.

#include "account/CloudSync.h"
#include "account/sync/SyncState.h"
#include "app/presets/PresetFile.h"
#include "app/state/AppState.h"
#include "app/state/MicProfile.h"
#include "app/state/ReceivedData.h"
#include "app/state/SettingsStore.h"
#include "engine/audio/AudioEngine.h"
#include "tests/account/AccountTestSupport.h"
#include "tests/account/sync/SyncTestSupport.h"
#include "tests/app/LongNumbers.h"
#include "tests/support/AccountServiceFake.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/SyncServiceFake.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWebService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace tvx;
using namespace tvx::account;
using tvx::test::jsonObject;

namespace
{
class CloudSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = tvx::test::makeTempFolder ("tvx-cloud");
        for (const char* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
        {
            const char* old = std::getenv (variable);
            saved.push_back ({ variable, old != nullptr ? juce::String (old) : juce::String() });
            auto folder = root.getChildFile (juce::String (variable).toLowerCase());
            folder.createDirectory();
            setenv (variable, folder.getFullPathName().toRawUTF8(), 1);
        }

        world.endpoints = { { "Mikrofon (USB Audio)", true, 1 }, { "Lautsprecher (Realtek)", false, 2 } };
        engine = std::make_unique<AudioEngine> ([this]
                                                {
            std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
            types.push_back (std::make_unique<test::FakeDeviceType> ("PulseAudio", world));
            return types; });
        state = std::make_unique<AppState> (*engine);
        state->getSettings().setValue ("serverUrl", service.baseUrl());

        fake.setUser (jsonObject ({ { "email", "lena@example.org" }, { "email_verified", true }, { "cloud_sync", true } }));
        manager = std::make_unique<AccountManager> (state->getSettings(), getAppDataFolder());
        int answers = 0;
        manager->login ("lena@example.org", "geheim 123", {}, [&] (const HttpResponse&)
                        { ++answers; });
        ASSERT_TRUE (test::pumpUntil ([&]
                                      { return answers == 1 && manager->getPendingRequests() == 0; }));
        ASSERT_TRUE (manager->isSignedIn());
    }

    void TearDown() override
    {
        sync.reset();
        manager.reset();
        service.stop(); // no handler may run once the store and the routes are gone
        state.reset();
        engine.reset();
        for (const auto& [name, value] : saved)
            setenv (name, value.toRawUTF8(), 1);
        root.deleteRecursively();
    }

    CloudSync& startSync()
    {
        sync = std::make_unique<CloudSync> (*manager, *state);
        return *sync;
    }

    /** One sync through the account page's path; the status line it reported. */
    juce::String runSync()
    {
        std::optional<juce::String> done;
        sync->syncNow ([&] (const juce::String& text)
                       { done = text; });
        // A wait for the end, not a judge of time: the hostile-item runs take about 15 s under
        // ThreadSanitizer with the machine busy, so 20 s was too close on two cores.
        EXPECT_TRUE (test::pumpUntil ([&]
                                      { return done.has_value(); },
                                      120000));
        return done.value_or ("<none>");
    }

    juce::File presetFile (const juce::String& name) const { return presetFileFor (AppState::getPresetsFolder(), name); }

    juce::var presetData (const juce::String& name, double gain)
    {
        return jsonObject ({ { "format", "TessavoxPro-Preset" }, { "version", 1 }, { "name", name }, { "description", "" }, { "params", jsonObject ({ { "output.gainDb", gain } }) } });
    }

    void writePreset (const juce::String& name, double gain)
    {
        presetFile (name).replaceWithText (toMultiLineJson (presetData (name, gain)));
    }

    double storedGain (const juce::String& name)
    {
        return (double) store.get (account, "preset", name).data.getProperty ("params", {}).getProperty ("output.gainDb", -99);
    }

    double localGain (const juce::String& name)
    {
        return (double) juce::JSON::parse (presetFile (name)).getProperty ("params", {}).getProperty ("output.gainDb", -99);
    }

    juce::StringArray requestsOtherThanList()
    {
        auto log = store.requestLog();
        log.removeString ("GET /api/v1/sync");
        return log;
    }

    juce::File root;
    std::vector<std::pair<const char*, juce::String>> saved;
    test::TestWebService service;
    test::AccountServiceFake fake { service };
    test::SyncStore store;
    test::SyncServiceFake syncRoutes { service, fake, store };
    const juce::String account = "lena@example.org";
    test::FakeWorld world;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AccountManager> manager;
    std::unique_ptr<CloudSync> sync;
};
} // namespace

TEST_F (CloudSyncTest, OffAnswersAtOnceAndSendsNothing)
{
    fake.setUser (jsonObject ({ { "email", "lena@example.org" }, { "cloud_sync", false } }));
    manager->fetchMe();
    ASSERT_TRUE (test::pumpUntil ([&]
                                  { return manager->getPendingRequests() == 0; }));
    startSync();
    std::optional<juce::String> done;
    sync->syncNow ([&] (const juce::String& t)
                   { done = t; });
    EXPECT_EQ (done.value_or (""), "Cloud-Sicherung ist ausgeschaltet.");
    EXPECT_EQ (sync->getStatusText(), "");
    test::pumpFor (100);
    EXPECT_TRUE (store.requestLog().isEmpty());
}

TEST_F (CloudSyncTest, FirstSyncStoresEverythingAndRecordsIt)
{
    writePreset ("Podcast", 1.0);
    startSync();
    const auto status = runSync();
    EXPECT_TRUE (status.startsWith ("Zuletzt abgeglichen: ")) << status;
    EXPECT_TRUE (status.endsWith ("  (3 hochgeladen, 0 geladen)")) << status;
    EXPECT_FALSE (sync->isRunning());
    EXPECT_EQ (storedGain ("Podcast"), 1.0);
    EXPECT_TRUE (store.has (account, "settings", "main"));
    EXPECT_TRUE (store.has (account, "app_rules", "main"));
    EXPECT_EQ (store.badRequests(), 0);
    EXPECT_GT (state->getSettings().getValue ("cloudLastSync").getLargeIntValue(), 0);

    const auto saved = loadSyncState (CloudSync::syncStateFile(), account);
    EXPECT_EQ (readStateEntry (saved, "preset/Podcast").version, 1);
    EXPECT_TRUE (CloudSync::syncStateFile().loadFileAsString().contains ("\r\n"));

    // Nothing changed: nothing but the list goes over the wire, no parenthesis.
    store.clearLog();
    EXPECT_FALSE (runSync().contains ("("));
    EXPECT_TRUE (requestsOtherThanList().isEmpty()) << requestsOtherThanList().joinIntoString ("\n");
}

TEST_F (CloudSyncTest, TwoComputers)
{
    writePreset ("Podcast", 1.0);
    writePreset ("Stream", 2.0);
    startSync();
    runSync();

    // The other computer edits a preset: it comes down and is recorded with the local hash.
    const int v = store.put (account, "preset", "Podcast", presetData ("Podcast", 5.0));
    EXPECT_TRUE (runSync().contains ("0 hochgeladen, 1 geladen"));
    EXPECT_EQ (localGain ("Podcast"), 5.0);
    EXPECT_EQ (readStateEntry (loadSyncState (CloudSync::syncStateFile(), account), "preset/Podcast").version, v);

    // Both edit the same preset, and a "Podcast (Cloud)" exists already: the local version wins
    // on the server, the server's is kept under the next free name, nothing is overwritten.
    writePreset ("Podcast (Cloud)", 7.0);
    writePreset ("Podcast", 6.0);
    store.put (account, "preset", "Podcast", presetData ("Podcast", 9.0));
    EXPECT_TRUE (runSync().contains ("1 Konflikte"));
    EXPECT_EQ (storedGain ("Podcast"), 6.0);
    EXPECT_EQ (localGain ("Podcast"), 6.0);
    EXPECT_EQ (localGain ("Podcast (Cloud)"), 7.0);
    EXPECT_EQ (localGain ("Podcast (Cloud 2)"), 9.0);
    runSync(); // the copies are new local presets now
    EXPECT_EQ (storedGain ("Podcast (Cloud 2)"), 9.0);

    // The other computer deletes a preset: it goes here too.
    store.remove (account, "preset", "Stream");
    runSync();
    EXPECT_FALSE (presetFile ("Stream").exists());

    // A preset deleted here is deleted on the server.
    presetFile ("Podcast (Cloud)").deleteFile();
    runSync();
    EXPECT_TRUE (store.get (account, "preset", "Podcast (Cloud)").deleted);
}

TEST_F (CloudSyncTest, DamagedLocalFileNeverDeletesTheServerCopyRegression)
{
    writePreset ("Podcast", 1.0);
    state->getSettings().setValue (profileKeyFor ("Alt Mic"), "{\"mic\": \"Alt Mic\", \"x\": 1}");
    startSync();
    runSync();
    ASSERT_TRUE (store.has (account, "profile", "Alt Mic"));

    presetFile ("Podcast").replaceWithText ("{\"name\": \"Podcast\", \"params\": {");
    state->getSettings().setValue (profileKeyFor ("Alt Mic"), "{\"mic\": ");
    store.clearLog();
    runSync();
    EXPECT_TRUE (requestsOtherThanList().isEmpty()) << requestsOtherThanList().joinIntoString ("\n");
    EXPECT_TRUE (store.has (account, "preset", "Podcast"));
    EXPECT_TRUE (store.has (account, "profile", "Alt Mic"));

    // Changed on the other computer meanwhile: still not written over the damaged data.
    store.put (account, "preset", "Podcast", presetData ("Podcast", 4.0));
    store.put (account, "profile", "Alt Mic", jsonObject ({ { "mic", "Alt Mic" }, { "x", 2 } }));
    runSync();
    EXPECT_EQ (presetFile ("Podcast").loadFileAsString(), "{\"name\": \"Podcast\", \"params\": {");
    EXPECT_EQ (state->getSettings().getValue (profileKeyFor ("Alt Mic")), "{\"mic\": ");
    EXPECT_TRUE (store.has (account, "preset", "Podcast"));
}

TEST_F (CloudSyncTest, FailedWriteOfADownloadIsReportedAndNotRecordedRegression)
{
    startSync();
    runSync();
    const auto lastSync = state->getSettings().getValue ("cloudLastSync");

    store.put (account, "preset", "New", presetData ("New", 3.0));
    // A file where the Presets folder must be: the write fails. (A folder in the preset file's
    // place only makes the download take a free file name.)
    const auto folder = AppState::getPresetsFolder();
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.replaceWithText ("kein Ordner"));
    const auto status = runSync();
    EXPECT_TRUE (status.startsWith ("Abgleich fehlgeschlagen: Preset aus der Cloud konnte nicht gespeichert werden: ")) << status;
    EXPECT_FALSE (readStateEntry (loadSyncState (CloudSync::syncStateFile(), account), "preset/New").recorded);
    EXPECT_EQ (state->getSettings().getValue ("cloudLastSync"), lastSync);

    ASSERT_TRUE (folder.deleteFile());
    EXPECT_TRUE (runSync().startsWith ("Zuletzt abgeglichen: "));
    EXPECT_EQ (localGain ("New"), 3.0);
    EXPECT_EQ (readStateEntry (loadSyncState (CloudSync::syncStateFile(), account), "preset/New").version, 1);
}

// A preset or profile holding a number JUCE writes long (0.0005f is written 0.0005000000237487257)
// was taken for damaged data: never uploaded, and never written when it came down.
TEST_F (CloudSyncTest, EveryKeyAtNumbersJuceWritesLongTravelsBothWaysRegression)
{
    const auto records = test::longNumberRecords();
    const auto name = [] (size_t i)
    { return "Lang " + juce::String ((int) i); };
    const auto mic = [] (size_t i)
    { return "Mikrofon " + juce::String ((int) i); };
    for (size_t i = 0; i < records.size(); ++i)
    {
        state->updateParams ([&] (ChainParams& p)
                             { p = records[i].params; });
        ASSERT_EQ (state->saveUserPreset (name (i), "lang"), juce::String());
        state->saveMicProfile (mic (i));
    }
    startSync();
    EXPECT_TRUE (runSync().startsWith ("Zuletzt abgeglichen: "));

    // Uploaded as written; the other computer stores copies under other names.
    for (size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE (name (i));
        const auto wanted = paramsToMap (records[i].params);
        ASSERT_TRUE (store.has (account, "preset", name (i)));
        ASSERT_TRUE (store.has (account, "profile", mic (i)));
        const auto preset = deepCopyJson (store.get (account, "preset", name (i)).data);
        const auto profile = deepCopyJson (store.get (account, "profile", mic (i)).data);
        PresetEntry uploaded;
        ASSERT_TRUE (readPresetEntry (toOneLineJson (preset), uploaded));
        EXPECT_EQ (paramsToMap (uploaded.params), wanted);
        const auto uploadedProfile = MicProfile::fromJsonText (toOneLineJson (profile));
        ASSERT_TRUE (uploadedProfile.has_value());
        EXPECT_EQ (paramsToMap (uploadedProfile->params), wanted);

        preset.getDynamicObject()->setProperty ("name", name (i) + " B");
        store.put (account, "preset", name (i) + " B", preset);
        profile.getDynamicObject()->setProperty ("mic", mic (i) + " B");
        store.put (account, "profile", mic (i) + " B", profile);
    }

    // Downloaded, written and read back.
    EXPECT_TRUE (runSync().startsWith ("Zuletzt abgeglichen: "));
    for (size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE (name (i));
        const auto wanted = paramsToMap (records[i].params);
        PresetEntry entry;
        ASSERT_TRUE (readPresetEntry (loadUntrustedTextFile (presetFile (name (i) + " B")), entry));
        EXPECT_EQ (paramsToMap (entry.params), wanted);
        const auto profile = MicProfile::fromJsonText (state->getSettings().getValue (profileKeyFor (mic (i) + " B")));
        ASSERT_TRUE (profile.has_value());
        EXPECT_EQ (paramsToMap (profile->params), wanted);
    }
}

TEST_F (CloudSyncTest, DownloadedSettingsRulesAndProfiles)
{
    state->getSettings().setValue ("inputDevice", "Mikrofon (USB Audio)");
    startSync();
    runSync();

    store.put (account, "settings", "main",
               jsonObject ({ { "uiMode", 7 }, { "monitorVolume", 0.25 }, { "monitorProcessed", false }, { "closeToTray", false } }));
    store.put (account, "app_rules", "main",
               juce::JSON::parse ("{\"rules\": [{\"process\": \"obs\", \"preset\": \"Podcast\"}], \"autoSwitch\": true}"));
    store.put (account, "profile", "Other Mic", jsonObject ({ { "mic", "Other Mic" }, { "gain", 1 } }));
    runSync();

    EXPECT_EQ (state->getUiMode(), 2);
    EXPECT_FALSE (state->getCloseToTray());
    EXPECT_NEAR (state->getSettings().getDoubleValue ("monitorVolume"), 0.25, 1e-6);
    ASSERT_EQ (state->getAppRules().size(), 1);
    EXPECT_EQ (state->getAppRules()[0].process, "obs");
    EXPECT_TRUE (state->getAppAutoSwitch());
    // Stored as the program writes profiles: its members, not the server's extra ones.
    const auto stored = MicProfile::fromJsonText (state->getSettings().getValue (profileKeyFor ("Other Mic")));
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (stored->mic, "Other Mic");
    EXPECT_FALSE (state->getSettings().getValue (profileKeyFor ("Other Mic")).contains ("\"gain\""));
}

// One sync with a hostile server stopped every later start: a profile item carrying 1.7 million
// quotes (3.4 MB, under the answer bound) was stored whole, JUCE wrote each quote as an entity
// (an 11.9 MB settings file), and its reading of them at the next start never ended. An item that
// large is no item the program writes and is left alone; a smaller one is stored as the program
// writes profiles, without the server's extra members.
TEST_F (CloudSyncTest, AHostileServersProfileIsStoredAsTheProgramWritesItAndTheNextStartReadsRegression)
{
    startSync();
    store.put (account, "profile", "Evil Mic",
               jsonObject ({ { "mic", "Evil Mic" }, { "junk", juce::String::repeatedString ("\"", 1700000) } }));
    store.put (account, "profile", "Sly Mic",
               jsonObject ({ { "mic", "Sly Mic" }, { "junk", juce::String::repeatedString ("\"", 300000) } }));
    runSync();

    EXPECT_FALSE (state->getSettings().containsKey (profileKeyFor ("Evil Mic")));
    const auto key = profileKeyFor ("Sly Mic");
    const auto value = state->getSettings().getValue (key);
    const auto profile = MicProfile::fromJsonText (value);
    ASSERT_TRUE (profile.has_value());
    EXPECT_EQ (profile->mic, "Sly Mic");
    EXPECT_EQ (value, profile->toJsonText());
    EXPECT_LT (value.length(), 10000);

    // The normal quit saves the file; it is as small as the program's own.
    ASSERT_TRUE (state->saveSettings());
    EXPECT_LT (getSettingsFile().getSize(), 100000);
    const auto check = checkSettingsFile (getSettingsFile(), [] (const juce::File& f, juce::MemoryBlock& b)
                                          { return readFileBounded (f, b); });
    EXPECT_EQ (check.result, SettingsCheck::Result::ok) << check.reason;

    // The next start reads it, with the profile, and nothing is moved aside.
    sync.reset();
    manager.reset();
    state.reset();
    state = std::make_unique<AppState> (*engine);
    EXPECT_TRUE (state->getStartNotice().isEmpty());
    EXPECT_EQ (state->getSettings().getValue (key), value);
    EXPECT_FALSE (state->getSettings().getValue (key).contains ("junk"));
}

// What a server sends for the other kinds is kept within what the program writes: a preset file
// of its own members, rules within their count and lengths, a monitor volume within the slider's
// range. The rest is left alone with a line in the log.
TEST_F (CloudSyncTest, HostileItemsOfEveryKindAreBoundedRegression)
{
    state->getSettings().setValue ("inputDevice", "Mikrofon (USB Audio)");
    startSync();
    runSync();

    auto junkPreset = presetData ("Junk", 2.0);
    junkPreset.getDynamicObject()->setProperty ("junk", juce::String::repeatedString ("<", 100000));
    store.put (account, "preset", "Junk", junkPreset);
    auto longDescription = presetData ("Long", 1.0);
    longDescription.getDynamicObject()->setProperty ("description", juce::String::repeatedString ("x", maxReceivedDescriptionLength + 1));
    store.put (account, "preset", "Long", longDescription);
    store.put (account, "profile", "Long Mic", jsonObject ({ { "mic", "Long Mic" }, { "preset", juce::String::repeatedString ("p", maxReceivedNameLength + 1) } }));

    juce::Array<juce::var> rules;
    for (int i = 0; i < maxAppRules + 50; ++i)
        rules.add (jsonObject ({ { "process", "prog" + juce::String (i) }, { "preset", "Podcast" } }));
    rules.set (3, jsonObject ({ { "process", juce::String::repeatedString ("q", maxReceivedNameLength + 1) }, { "preset", "Podcast" } }));
    store.put (account, "app_rules", "main", jsonObject ({ { "rules", rules }, { "autoSwitch", true } }));
    store.put (account, "settings", "main", jsonObject ({ { "uiMode", 1 }, { "monitorVolume", 1000.0 } }));
    runSync();

    const auto junk = juce::JSON::parse (presetFile ("Junk"));
    ASSERT_TRUE (isJsonObject (junk));
    EXPECT_FALSE (junk.getDynamicObject()->hasProperty ("junk"));
    EXPECT_DOUBLE_EQ (localGain ("Junk"), 2.0);
    EXPECT_LT (presetFile ("Junk").getSize(), 20000);
    EXPECT_FALSE (presetFile ("Long").exists());
    EXPECT_FALSE (state->getSettings().containsKey (profileKeyFor ("Long Mic")));

    const auto kept = state->getAppRules();
    ASSERT_EQ (kept.size(), maxAppRules);
    EXPECT_EQ (kept[3].process, "prog4") << "the overlong one is left out";
    EXPECT_EQ (state->getSettings().getDoubleValue ("monitorVolume"), 1.0);
    EXPECT_EQ (engine->monitorVolume.load(), 1.0f);
}

// Rules whose every name is 1 000 "<" passed the count and length checks and were taken ("1
// geladen"); the save then removed "appRules" (each "<" an entity: past the file's bound), the
// user's rules with it, while the state recorded the received rules' hash, so the next sync would
// have stored the empty list over the server's. What the save would not keep is refused before it
// is taken: the user's rules stay, the line says what was left out, the state records no hash of
// it, and it is not fetched again until it changes.
TEST_F (CloudSyncTest, ReceivedDataTheSaveWouldDropIsRefusedAndTheUsersOwnStaysRegression)
{
    state->setAppRules ({ { true, "obs", "Podcast" } });
    startSync();
    runSync();
    const auto agreed = readStateEntry (loadSyncState (CloudSync::syncStateFile(), account), "app_rules/main");
    ASSERT_TRUE (agreed.recorded);

    const auto angles = juce::String::repeatedString ("<", maxReceivedNameLength);
    // Too costly for the settings file; and every rule too long, which left an empty list.
    for (const int nameLength : { maxReceivedNameLength, maxReceivedNameLength + 1 })
    {
        juce::Array<juce::var> rules;
        for (int i = 0; i < maxAppRules; ++i)
            rules.add (jsonObject ({ { "process", juce::String::repeatedString ("<", nameLength - 3) + juce::String (i).paddedLeft ('0', 3) }, { "preset", angles } }));
        const int hostile = store.put (account, "app_rules", "main", jsonObject ({ { "rules", rules }, { "autoSwitch", true } }));

        for (int run = 0; run < 2; ++run)
        {
            SCOPED_TRACE (juce::String (nameLength) + " " + juce::String (run));
            store.clearLog();
            const auto status = runSync();
            EXPECT_TRUE (status.endsWith (juce::String::fromUTF8 ("  (0 hochgeladen, 0 geladen, 1 nicht übernommen)"))) << status;
            EXPECT_TRUE (sync->lastSyncIncomplete());
            EXPECT_EQ (requestsOtherThanList().joinIntoString ("|"), run == 0 ? "GET /api/v1/sync/app_rules/main" : "");
            ASSERT_EQ (state->getAppRules().size(), 1);
            EXPECT_EQ (state->getAppRules()[0].process, "obs");
            EXPECT_FALSE (state->getAppAutoSwitch());

            const auto saved = loadSyncState (CloudSync::syncStateFile(), account);
            EXPECT_EQ (readStateEntry (saved, "app_rules/main").hash, agreed.hash);
            EXPECT_EQ (readStateEntry (saved, "app_rules/main").version, agreed.version);
            EXPECT_EQ (readRefusedVersion (saved, "app_rules/main"), hostile);
        }
        EXPECT_EQ (store.get (account, "app_rules", "main").version, hostile) << "the server's rules were not stored over";
    }
    ASSERT_TRUE (state->saveSettings());
    EXPECT_EQ (state->getAppRules().size(), 1) << "the save keeps them";
}

// 5 000 profiles on the server: 100 were kept, 4 900 refused but counted as loaded, and fetched
// again at every run. Those beyond the room here are neither fetched nor counted as loaded, but
// said. (Here with room for three more.)
TEST_F (CloudSyncTest, ProfilesBeyondTheRoomAreSaidAndNotFetchedRegression)
{
    // Profile keys whose values do not parse take room as well, and cost no uploads here.
    for (int i = 0; i < maxMicProfiles - 3; ++i)
        state->getSettings().setValue (profileKeyFor ("Local " + juce::String (i)), "{");
    startSync();
    runSync();
    const int room = maxMicProfiles - countMicProfiles (state->getSettings());
    ASSERT_EQ (room, 3);
    constexpr int listed = 20;
    for (int i = 0; i < listed; ++i)
    {
        const auto mic = "Mic " + juce::String (i).paddedLeft ('0', 3);
        store.put (account, "profile", mic, jsonObject ({ { "mic", mic } }));
    }
    store.clearLog();
    const auto status = runSync();
    const int notTaken = listed - room;
    EXPECT_TRUE (status.endsWith ("  (0 hochgeladen, " + juce::String (room) + " geladen, " + juce::String (notTaken)
                                  + juce::String::fromUTF8 (" nicht übernommen)")))
        << status;
    EXPECT_EQ (requestsOtherThanList().size(), room);
    EXPECT_EQ (countMicProfiles (state->getSettings()), maxMicProfiles);

    store.clearLog();
    EXPECT_TRUE (runSync().endsWith ("  (0 hochgeladen, 0 geladen, " + juce::String (notTaken) + juce::String::fromUTF8 (" nicht übernommen)")));
    EXPECT_TRUE (requestsOtherThanList().isEmpty()) << requestsOtherThanList().joinIntoString ("\n");
}

TEST_F (CloudSyncTest, NoSecondSyncWhileOneRunsAndShutdownWaitsWithoutKilling)
{
    startSync();
    service.queue ("GET", "/api/v1/sync", []
                   {
        auto reply = test::WebReply::json (200, jsonObject ({ { "items", juce::Array<juce::var>() } }));
        reply.delayMs = 1500;
        return reply; }());

    int firstCalls = 0, secondCalls = 0;
    const auto before = service.requests().size();
    sync->syncNow ([&] (const juce::String&)
                   { ++firstCalls; });
    EXPECT_TRUE (sync->isRunning());
    sync->syncNow ([&] (const juce::String&)
                   { ++secondCalls; });
    ASSERT_TRUE (service.waitForRequestCount (before + 1, 5000)); // the list request is under way

    // Destroyed while the list request is under way: waits for it, drops the result.
    const auto start = juce::Time::getMillisecondCounter();
    sync.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 10000u);
    test::pumpFor (200);
    EXPECT_EQ (firstCalls, 0);
    EXPECT_EQ (secondCalls, 0);
    EXPECT_EQ (store.requestLog().size(), 0); // the queued reply answered; nothing else was sent
}

TEST_F (CloudSyncTest, ShutdownDuringASyncWhoseAnswerNeverEndsKillsNoThread)
{
    startSync();
    service.queue ("GET", "/api/v1/sync", test::WebReply::endless());
    int calls = 0;
    const auto before = service.requests().size();
    sync->syncNow ([&] (const juce::String&)
                   { ++calls; });
    ASSERT_TRUE (service.waitForRequestCount (before + 1, 5000));
    test::pumpFor (300);

    const auto start = juce::Time::getMillisecondCounter();
    sync.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u) << "the shutdown waited for the server";
    test::pumpFor (100);
    EXPECT_EQ (calls, 0);
}

TEST_F (CloudSyncTest, SwitchingBackupOnSyncsOnceAfterTheDelay)
{
    startSync();
    const auto listRequests = [&]
    {
        int n = 0;
        for (const auto& line : store.requestLog())
            n += line == "GET /api/v1/sync" ? 1 : 0;
        return n;
    };
    manager->fetchMe(); // notifies the listeners: backup is on, and was not before
    ASSERT_TRUE (test::pumpUntil ([&]
                                  { return manager->getPendingRequests() == 0; }));
    test::pumpFor (1000);
    EXPECT_EQ (listRequests(), 0); // not before 1.5 s
    manager->fetchMe(); // a second notice while backup stays on starts nothing more
    ASSERT_TRUE (test::pumpUntil ([&]
                                  { return listRequests() == 1 && ! sync->isRunning(); },
                                  5000));
    test::pumpFor (2000);
    EXPECT_EQ (listRequests(), 1);
    EXPECT_TRUE (sync->getStatusText().startsWith ("Zuletzt abgeglichen: "));
}

TEST_F (CloudSyncTest, DownloadedProfileOfTheCurrentMicrophoneBecomesLive)
{
    state->getSettings().setValue ("inputDevice", "Mikrofon (USB Audio)");
    startSync();
    runSync();
    ASSERT_TRUE (store.has (account, "profile", "Mikrofon (USB Audio)"));

    auto profile = deepCopyJson (store.get (account, "profile", "Mikrofon (USB Audio)").data);
    profile.getProperty ("params", {}).getDynamicObject()->setProperty ("output.gainDb", 4.5);
    store.put (account, "profile", "Mikrofon (USB Audio)", profile);
    runSync();
    EXPECT_FLOAT_EQ (state->getParams().output.gainDb, 4.5f);

    // The state records the profile as re-read from the settings.
    const auto entry = readStateEntry (loadSyncState (CloudSync::syncStateFile(), account), "profile/Mikrofon (USB Audio)");
    EXPECT_EQ (entry.version, store.get (account, "profile", "Mikrofon (USB Audio)").version);
    EXPECT_EQ (entry.hash, itemHash (juce::JSON::parse (state->getSettings().getValue (profileKeyFor ("Mikrofon (USB Audio)")))));
}

TEST_F (CloudSyncTest, TwoPresetsOfOneItemNameRegression)
{
    writePreset ("A/B", 1.0); // stored as "AB.tvxpreset", item name "A-B"
    writePreset ("A-B", 2.0);
    ASSERT_EQ (AppState::getPresetsFolder().getNumberOfChildFiles (juce::File::findFiles, "*.tvxpreset"), 2);
    startSync();
    runSync();
    const auto uploaded = storedGain ("A-B");

    // The next runs upload nothing: the two presets do not take turns on the server.
    store.clearLog();
    runSync();
    EXPECT_TRUE (requestsOtherThanList().isEmpty()) << requestsOtherThanList().joinIntoString ("\n");
    EXPECT_EQ (storedGain ("A-B"), uploaded);

    // Deleted on the other computer: only the preset that was synced goes.
    store.remove (account, "preset", "A-B");
    runSync();
    EXPECT_EQ (AppState::getPresetsFolder().getNumberOfChildFiles (juce::File::findFiles, "*.tvxpreset"), 1);
}

// "~Bass", ".Bass" and "Bass" all give Bass.tvxpreset: "~Bass" from the other computer was written
// over the local "Bass", and the next run, finding "Bass" gone here, deleted it on the server.
// Each keeps its own file, an update replaces only its own preset, and no run deletes anything.
TEST_F (CloudSyncTest, PresetsWhoseNamesMakeOneFileNameAllSurviveTheSyncRegression)
{
    writePreset ("Bass", 1.0);
    startSync();
    runSync();
    ASSERT_EQ (storedGain ("Bass"), 1.0);
    const auto recordedFile = [this] (const juce::String& name)
    { return readStateEntry (loadSyncState (CloudSync::syncStateFile(), account), "preset/" + name).fileName; };
    EXPECT_EQ (recordedFile ("Bass"), "Bass.tvxpreset");

    // A state written before files were recorded gets the file at the next run, with no request.
    {
        auto saved = loadSyncState (CloudSync::syncStateFile(), account);
        saved["preset/Bass"].getDynamicObject()->removeProperty ("f");
        ASSERT_TRUE (saveSyncState (CloudSync::syncStateFile(), saved, account));
        ASSERT_EQ (recordedFile ("Bass"), "");
        store.clearLog();
        runSync();
        EXPECT_TRUE (requestsOtherThanList().isEmpty()) << requestsOtherThanList().joinIntoString ("\n");
        EXPECT_EQ (recordedFile ("Bass"), "Bass.tvxpreset");
    }

    const auto localGainOf = [this] (const juce::String& name)
    {
        double gain = -99;
        int found = 0;
        for (const auto& entry : state->getPresets())
            if (! entry.builtIn && entry.name == name)
                ++found, gain = (double) juce::JSON::parse (entry.file).getProperty ("params", {}).getProperty ("output.gainDb", -99);
        EXPECT_EQ (found, 1) << name;
        return gain;
    };
    const auto presetFiles = []
    { return AppState::getPresetsFolder().getNumberOfChildFiles (juce::File::findFiles, "*.tvxpreset"); };

    store.put (account, "preset", "~Bass", presetData ("~Bass", 2.0));
    store.put (account, "preset", ".Bass", presetData (".Bass", 3.0));
    EXPECT_TRUE (runSync().contains ("0 hochgeladen, 2 geladen"));
    EXPECT_EQ (presetFiles(), 3);

    // The second and third run agree on all three: no request but the list, nothing deleted.
    for (int run = 0; run < 2; ++run)
    {
        store.clearLog();
        runSync();
        EXPECT_TRUE (requestsOtherThanList().isEmpty()) << requestsOtherThanList().joinIntoString ("\n");
    }
    const struct
    {
        const char* name;
        double gain;
    } presets[] = { { "Bass", 1.0 }, { "~Bass", 2.0 }, { ".Bass", 3.0 } };
    for (const auto& p : presets)
    {
        EXPECT_FALSE (store.get (account, "preset", p.name).deleted) << p.name;
        EXPECT_EQ (storedGain (p.name), p.gain) << p.name;
        EXPECT_EQ (localGainOf (p.name), p.gain) << p.name;
    }

    // Changed on the other computer: each download replaces its own preset only.
    for (const auto& p : presets)
    {
        SCOPED_TRACE (p.name);
        store.put (account, "preset", p.name, presetData (p.name, p.gain + 10.0));
        EXPECT_TRUE (runSync().contains ("0 hochgeladen, 1 geladen"));
        EXPECT_EQ (presetFiles(), 3);
        for (const auto& q : presets)
            EXPECT_EQ (localGainOf (q.name), &q <= &p ? q.gain + 10.0 : q.gain) << q.name;
    }
    EXPECT_EQ (localGain ("Bass"), 11.0) << "Bass keeps Bass.tvxpreset";
    store.clearLog();
    runSync();
    EXPECT_TRUE (requestsOtherThanList().isEmpty()) << requestsOtherThanList().joinIntoString ("\n");

    // The state knows the file each preset is in. A damaged file of "~Bass" (which is not
    // Bass.tvxpreset) is damaged "~Bass": its server copy is neither deleted nor written over it.
    juce::File tildeFile;
    for (const auto& entry : state->getPresets())
        if (entry.name == "~Bass")
            tildeFile = entry.file;
    ASSERT_NE (tildeFile.getFileName(), "Bass.tvxpreset");
    EXPECT_EQ (recordedFile ("~Bass"), tildeFile.getFileName());
    EXPECT_EQ (recordedFile ("Bass"), "Bass.tvxpreset");
    ASSERT_TRUE (tildeFile.replaceWithText ("{\"name\": \"~Bass\", \"params\": {"));
    store.clearLog();
    runSync();
    EXPECT_TRUE (requestsOtherThanList().isEmpty()) << requestsOtherThanList().joinIntoString ("\n");
    EXPECT_FALSE (store.get (account, "preset", "~Bass").deleted);
    store.put (account, "preset", "~Bass", presetData ("~Bass", 20.0));
    runSync();
    EXPECT_EQ (tildeFile.loadFileAsString(), "{\"name\": \"~Bass\", \"params\": {");
    EXPECT_EQ (presetFiles(), 3);
    EXPECT_EQ (storedGain ("~Bass"), 20.0);
}

TEST_F (CloudSyncTest, FailedListKeepsTheLastSyncTimeAndTheState)
{
    writePreset ("Podcast", 1.0);
    startSync();
    runSync();
    const auto lastSync = state->getSettings().getValue ("cloudLastSync");
    const auto savedBefore = toOneLineJson (loadSyncState (CloudSync::syncStateFile(), account));

    service.queue ("GET", "/api/v1/sync", test::WebReply::json (503, jsonObject ({ { "error", "maintenance" } })));
    writePreset ("Podcast", 2.0);
    const auto status = runSync();
    EXPECT_TRUE (status.startsWith ("Abgleich fehlgeschlagen: ")) << status;
    EXPECT_EQ (sync->getStatusText(), status);
    EXPECT_EQ (state->getSettings().getValue ("cloudLastSync"), lastSync);
    EXPECT_EQ (toOneLineJson (loadSyncState (CloudSync::syncStateFile(), account)), savedBefore);
    EXPECT_EQ (storedGain ("Podcast"), 1.0); // nothing was sent after the list

    EXPECT_TRUE (runSync().startsWith ("Zuletzt abgeglichen: "));
    EXPECT_EQ (storedGain ("Podcast"), 2.0);
}
