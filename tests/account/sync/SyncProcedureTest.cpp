#include "account/sync/SyncProcedure.h"
#include "account/sync/SyncState.h"
#include "tests/account/sync/SyncTestSupport.h"

#include <gtest/gtest.h>

using namespace tvx::account;
using tvx::test::jsonObject;
using tvx::test::SyncStore;

namespace
{
const juce::String account = "a@example.org";
const juce::String device = juce::String::fromUTF8 ("B\xc3\xbcro PC (2)");
const juce::String deviceQuery = "device_name=B%C3%BCro%20PC%20(2)";

enum class Local
{
    none,
    same, ///< the data last agreed on
    edited,
    damaged ///< a preset file that no longer parses
};
enum class Server
{
    none,
    live,
    tombstone
};

struct Row
{
    const char* label;
    Local local;
    bool recorded; ///< the state holds {"v": 5, "h": hash of the agreed data}
    Server server;
    int serverVersion; ///< 5 = unchanged since the agreement
    bool serverHasLocalContent; ///< the server holds exactly the local data

    // expected
    const char* requests; ///< after the list request, "|"-separated
    int uploaded, downloaded, deleted, conflicts;
    int fetchedVersion; ///< -2: nothing fetched
    bool deletedLocally;
    int stateVersion; ///< -2: no entry afterwards
};

juce::var agreed() { return jsonObject ({ { "name", "A" }, { "x", 1 } }); }
juce::var edited() { return jsonObject ({ { "name", "A" }, { "x", 2 } }); }
juce::var elsewhere() { return jsonObject ({ { "name", "A" }, { "x", 9 } }); }

const Row rows[] = {
    // label                      local           rec    server          v  same  requests                                                      up dn de cf  fetched del state
    { "new local", Local::same, false, Server::none, 0, false, "PUT /api/v1/sync/preset/A", 1, 0, 0, 0, -2, false, 1 },
    { "recorded, gone on server", Local::same, true, Server::none, 0, false, "PUT /api/v1/sync/preset/A", 1, 0, 0, 0, -2, false, 1 },
    { "tombstone, never synced here", Local::edited, false, Server::tombstone, 6, false, "PUT /api/v1/sync/preset/A", 1, 0, 0, 0, -2, false, 7 },
    { "tombstone, edited here", Local::edited, true, Server::tombstone, 6, false, "PUT /api/v1/sync/preset/A", 1, 0, 0, 0, -2, false, 7 },
    { "tombstone, unchanged here", Local::same, true, Server::tombstone, 6, false, "", 0, 0, 1, 0, -2, true, -2 },
    { "unchanged", Local::same, true, Server::live, 5, true, "", 0, 0, 0, 0, -2, false, 5 },
    { "changed on server", Local::same, true, Server::live, 7, false, "GET /api/v1/sync/preset/A", 0, 1, 0, 0, 7, false, 5 },
    { "changed here", Local::edited, true, Server::live, 5, false, "PUT /api/v1/sync/preset/A", 1, 0, 0, 0, -2, false, 6 },
    { "both changed", Local::edited, true, Server::live, 7, false, "GET /api/v1/sync/preset/A|PUT /api/v1/sync/preset/A", 1, 0, 0, 1, -1, false, 8 },
    { "first sync, same content", Local::same, false, Server::live, 3, true, "GET /api/v1/sync/preset/A", 0, 0, 0, 0, -2, false, 3 },
    { "first sync, other content", Local::same, false, Server::live, 3, false, "GET /api/v1/sync/preset/A|PUT /api/v1/sync/preset/A", 1, 0, 0, 1, -1, false, 4 },
    { "tombstone, gone here", Local::none, true, Server::tombstone, 6, false, "", 0, 0, 0, 0, -2, false, -2 },
    { "deleted here", Local::none, true, Server::live, 5, false, "DELETE /api/v1/sync/preset/A?base_version=5&", 0, 0, 1, 0, -2, false, -2 },
    { "deleted here, changed there", Local::none, true, Server::live, 6, false, "GET /api/v1/sync/preset/A", 0, 1, 0, 0, 6, false, 5 },
    { "new on server", Local::none, false, Server::live, 2, false, "GET /api/v1/sync/preset/A", 0, 1, 0, 0, 2, false, -2 },
    // A damaged local file is seen and decided on no further: no delete of the good server
    // copy, no download over it, no local deletion.
    { "damaged, synced before", Local::damaged, true, Server::live, 5, false, "", 0, 0, 0, 0, -2, false, 5 },
    { "damaged, changed there", Local::damaged, true, Server::live, 6, false, "", 0, 0, 0, 0, -2, false, 5 },
    { "damaged, never synced", Local::damaged, false, Server::live, 2, false, "", 0, 0, 0, 0, -2, false, -2 },
    { "damaged, tombstone", Local::damaged, true, Server::tombstone, 6, false, "", 0, 0, 0, 0, -2, false, 5 },
};

SyncInput inputFor (const Row& row)
{
    SyncInput input;
    input.deviceName = device;
    if (row.local == Local::same || row.local == Local::edited)
        input.local.items.push_back (tvx::test::makeItem ("preset", "A", row.local == Local::same ? agreed() : edited()));
    if (row.local == Local::damaged)
        input.local.damaged.presetFileStems.add ("A");
    if (row.local != Local::none)
        input.local.presetFileStems.add ("A");

    input.savedState = jsonObject ({ { "account", account } });
    if (row.recorded)
        input.savedState.getDynamicObject()->setProperty ("preset/A", jsonObject ({ { "v", 5 }, { "h", itemHash (agreed()) } }));
    return input;
}
} // namespace

TEST (SyncProcedure, DecisionTable)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        SyncStore store;
        const auto local = row.local == Local::edited ? edited() : agreed();
        const auto serverData = row.serverHasLocalContent ? local : elsewhere();
        if (row.server != Server::none)
            tvx::test::putAtVersion (store, account, "preset", "A", serverData,
                                     row.server == Server::tombstone ? row.serverVersion - 1 : row.serverVersion);
        if (row.server == Server::tombstone)
            store.remove (account, "preset", "A");
        ASSERT_EQ (store.get (account, "preset", "A").version, row.server == Server::none ? 0 : row.serverVersion);
        store.clearLog();

        const auto input = inputFor (row);
        const auto result = runSyncProcedure (input, tvx::test::storeRequest (store, account));

        juce::StringArray expected;
        expected.add ("GET /api/v1/sync");
        expected.addTokens (row.requests, "|", {});
        expected.removeEmptyStrings();
        for (auto& e : expected)
            if (e.endsWith ("&"))
                e << deviceQuery;
        EXPECT_EQ (store.requestLog().joinIntoString ("\n"), expected.joinIntoString ("\n"));
        EXPECT_EQ (store.badRequests(), 0);
        EXPECT_EQ (result.message, "");

        EXPECT_EQ (result.uploaded, row.uploaded);
        EXPECT_EQ (result.downloaded, row.downloaded);
        EXPECT_EQ (result.deleted, row.deleted);
        EXPECT_EQ (result.conflicts, row.conflicts);

        if (row.fetchedVersion == -2)
            EXPECT_TRUE (result.fetched.empty());
        else
        {
            ASSERT_EQ (result.fetched.size(), 1u);
            EXPECT_EQ (result.fetched[0].version, row.fetchedVersion);
            EXPECT_EQ (result.fetched[0].kind, "preset");
            if (row.fetchedVersion == -1)
            {
                EXPECT_EQ (result.fetched[0].name, "A (Cloud)");
                EXPECT_EQ (result.fetched[0].data.getProperty ("name", {}).toString(), "A (Cloud)");
                EXPECT_EQ ((int) result.fetched[0].data.getProperty ("x", 0), 9);
            }
            else
                EXPECT_EQ (result.fetched[0].name, "A");
        }
        EXPECT_EQ (result.toDeleteLocally.size(), row.deletedLocally ? 1u : 0u);

        const auto entry = readStateEntry (result.state, "preset/A");
        EXPECT_EQ (entry.recorded, row.stateVersion != -2);
        if (entry.recorded)
        {
            EXPECT_EQ (entry.version, row.stateVersion);
            if (row.uploaded > 0)
                EXPECT_EQ (entry.hash, itemHash (local));
        }
        if (row.uploaded > 0)
            EXPECT_EQ (tvx::test::toJsonText (store.get (account, "preset", "A").data), tvx::test::toJsonText (local));
        // The loaded state is read, never changed.
        EXPECT_EQ (readStateEntry (input.savedState, "preset/A").recorded, row.recorded);
    }
}

TEST (SyncProcedure, UploadBodyAndFirstRunOnEmptyServer)
{
    SyncStore store;
    SyncInput input;
    input.deviceName = device;
    input.savedState = jsonObject ({});
    input.local.items = { tvx::test::makeItem ("preset", "A", agreed()), tvx::test::makeItem ("app_rules", "main", jsonObject ({ { "rules", juce::Array<juce::var>() }, { "autoSwitch", false } })),
                          tvx::test::makeItem ("settings", "main", jsonObject ({ { "uiMode", 0 } })) };

    juce::Array<juce::var> bodies;
    auto request = tvx::test::storeRequest (store, account);
    const auto result = runSyncProcedure (input, [&] (const juce::String& m, const juce::String& p, const juce::var& b)
                                          {
        if (m == "PUT")
            bodies.add (b);
        return request (m, p, b); });

    EXPECT_EQ (result.uploaded, 3);
    ASSERT_EQ (bodies.size(), 3);
    EXPECT_EQ (tvx::test::toJsonText (bodies[0]),
               "{\"base_version\": 0, \"data\": {\"name\": \"A\", \"x\": 1}, \"device_name\": \"B\\u00fcro PC (2)\"}");
    EXPECT_EQ (juce::JSON::parse (tvx::test::toJsonText (bodies[0])).getProperty ("device_name", {}).toString(), device);
    for (auto key : { "preset/A", "app_rules/main", "settings/main" })
        EXPECT_EQ (readStateEntry (result.state, key).version, 1) << key;
}

TEST (SyncProcedure, FailuresAndOddAnswers)
{
    SyncInput input;
    input.deviceName = device;
    input.savedState = jsonObject ({});
    input.local.items = { tvx::test::makeItem ("preset", "A", agreed()) };

    juce::StringArray sent;
    // The list fails: nothing else is sent, the state stays as loaded.
    auto result = runSyncProcedure (input, [&] (const juce::String& m, const juce::String& p, const juce::var&)
                                    {
        sent.add (m + " " + p);
        return SyncReply { 0, {}, "Keine Verbindung" }; });
    EXPECT_EQ (result.message, "Keine Verbindung");
    EXPECT_EQ (sent.size(), 1);

    // No "items" array: every local item is stored with base version 0.
    sent.clear();
    result = runSyncProcedure (input, [&] (const juce::String& m, const juce::String& p, const juce::var& b)
                               {
        sent.add (m + " " + p + " " + b.getProperty ("base_version", "-").toString());
        return SyncReply { 200, jsonObject ({ { "version", 1 } }), {} }; });
    EXPECT_EQ (sent.joinIntoString ("|"), "GET /api/v1/sync -|PUT /api/v1/sync/preset/A 0");
    EXPECT_EQ (result.uploaded, 1);

    // A store answered 409 changes nothing and reports nothing; another failure is reported.
    for (int status : { 409, 500 })
    {
        result = runSyncProcedure (input, [&] (const juce::String& m, const juce::String&, const juce::var&)
                                   {
            if (m == "GET")
                return SyncReply { 200, jsonObject ({ { "items", juce::Array<juce::var>() } }), {} };
            return SyncReply { status, {}, "Fehler " + juce::String (status) }; });
        EXPECT_EQ (result.uploaded, 0);
        EXPECT_EQ (result.message, status == 409 ? "" : "Fehler 500");
        EXPECT_FALSE (readStateEntry (result.state, "preset/A").recorded);
    }
}

TEST (SyncProcedure, ServerListIsCheckedBeforeAnyNameReachesAPathRegression)
{
    SyncStore store;
    SyncInput input;
    input.deviceName = device;
    input.savedState = jsonObject ({});

    juce::Array<juce::var> list;
    const auto add = [&] (juce::var kind, juce::var name, int version)
    {
        list.add (jsonObject ({ { "kind", kind }, { "name", name }, { "version", version } }));
    };
    add ("preset", "..", 1);
    add ("preset", ".", 1);
    add ("../auth", "x", 1);
    add ("feedback", "x", 1);
    add ("preset", "a/../../auth/logout", 1);
    add ("preset", " padded ", 1);
    add (5, "x", 1);
    add ("preset", juce::var(), 1);
    add ("settings", "other", 1); // the rules and the settings are "main" only
    add ("app_rules", "x", 1);
    add ("profile", "Good Mic", 1);
    add ("profile", "Good Mic", 4); // a later element with the same key wins

    juce::StringArray sent;
    const auto result = runSyncProcedure (input, [&] (const juce::String& m, const juce::String& p, const juce::var&)
                                          {
        sent.add (m + " " + p);
        if (p == "/api/v1/sync")
            return SyncReply { 200, jsonObject ({ { "items", list } }), {} };
        return SyncReply { 200, jsonObject ({ { "data", jsonObject ({ { "mic", "Good Mic" } }) } }), {} }; });
    EXPECT_EQ (sent.joinIntoString ("|"), "GET /api/v1/sync|GET /api/v1/sync/profile/Good%20Mic");
    ASSERT_EQ (result.fetched.size(), 1u);
    EXPECT_EQ (result.fetched[0].version, 4);
    EXPECT_EQ (result.notes.size(), 10);
}

TEST (SyncProcedure, FetchedDataMustBeAnObject)
{
    SyncInput input;
    input.savedState = jsonObject ({});
    for (auto data : { juce::var ("text"), juce::var (5), juce::var (juce::Array<juce::var>()), juce::var() })
    {
        const auto result = runSyncProcedure (input, [&] (const juce::String&, const juce::String& p, const juce::var&)
                                              {
            if (p == "/api/v1/sync")
                return SyncReply { 200, jsonObject ({ { "items", juce::Array<juce::var> { jsonObject ({ { "kind", "preset" }, { "name", "A" }, { "version", 1 } }) } } }), {} };
            return SyncReply { 200, jsonObject ({ { "data", data } }), {} }; });
        EXPECT_TRUE (result.fetched.empty());
        EXPECT_EQ (result.downloaded, 0);
    }
}

TEST (SyncProcedure, ConflictCopyTakesAFreeNameRegression)
{
    SyncStore store;
    const auto long120 = juce::String::repeatedString ("L", 120);
    const auto localLong = jsonObject ({ { "name", long120 }, { "x", 1 } });
    const auto localA = jsonObject ({ { "name", "A" }, { "x", 1 } });
    store.put (account, "preset", long120, jsonObject ({ { "name", long120 }, { "x", 2 } }));
    store.put (account, "preset", "A", jsonObject ({ { "name", "A" }, { "x", 2 } }));

    SyncInput input;
    input.savedState = jsonObject ({});
    input.local.items = { tvx::test::makeItem ("preset", long120, localLong), tvx::test::makeItem ("preset", "A", localA),
                          tvx::test::makeItem ("preset", "A (Cloud)", jsonObject ({ { "name", "A (Cloud)" } })) };
    input.local.presetFileStems = { long120, "A", "A (Cloud)", "A (Cloud 2)" }; // "A (Cloud 2)" is a damaged file

    const auto result = runSyncProcedure (input, tvx::test::storeRequest (store, account));
    EXPECT_EQ (result.conflicts, 2);
    ASSERT_EQ (result.fetched.size(), 2u);
    EXPECT_EQ (result.fetched[0].name, long120.substring (0, 112) + " (Cloud)");
    EXPECT_EQ (result.fetched[1].name, "A (Cloud 3)");
    for (const auto& f : result.fetched)
    {
        EXPECT_EQ (f.version, -1);
        EXPECT_EQ (f.data.getProperty ("name", {}).toString(), f.name);
        EXPECT_EQ ((int) f.data.getProperty ("x", 0), 2);
    }
}

TEST (SyncProcedure, StopsBeforeTheNextRequestWhenAsked)
{
    SyncStore store;
    SyncInput input;
    input.savedState = jsonObject ({});
    for (int i = 0; i < 5; ++i)
        input.local.items.push_back (tvx::test::makeItem ("preset", "P" + juce::String (i), jsonObject ({ { "i", i } })));

    int calls = 0;
    auto request = tvx::test::storeRequest (store, account);
    const auto result = runSyncProcedure (
        input, [&] (const juce::String& m, const juce::String& p, const juce::var& b)
        { ++calls; return request (m, p, b); },
        [&]
        { return calls >= 2; });
    EXPECT_TRUE (result.stopped);
    EXPECT_TRUE (result.unfinished);
    EXPECT_EQ (calls, 2);
}

TEST (SyncProcedure, StatusLine)
{
    const juce::Time when (2026, 0, 5, 9, 7); // 5 January 2026, 09:07 local time
    SyncResult r;
    EXPECT_EQ (syncStatusLine (r, when), "Zuletzt abgeglichen: 05.01.2026 09:07");
    r.conflicts = 1; // only conflicts whose uploads were refused: no parenthesis
    EXPECT_EQ (syncStatusLine (r, when), "Zuletzt abgeglichen: 05.01.2026 09:07");
    r.uploaded = 2;
    r.downloaded = 1;
    EXPECT_EQ (syncStatusLine (r, when), "Zuletzt abgeglichen: 05.01.2026 09:07  (2 hochgeladen, 1 geladen, 1 Konflikte)");
    r.conflicts = 0;
    EXPECT_EQ (syncStatusLine (r, when), "Zuletzt abgeglichen: 05.01.2026 09:07  (2 hochgeladen, 1 geladen)");
    // Items left out are said, and a run that stopped short is no plain success.
    r.notTaken = 4900;
    EXPECT_EQ (syncStatusLine (r, when), juce::String::fromUTF8 ("Zuletzt abgeglichen: 05.01.2026 09:07  (2 hochgeladen, 1 geladen, 4900 nicht übernommen)"));
    r.unfinished = true;
    r.uploaded = r.downloaded = 0;
    EXPECT_EQ (syncStatusLine (r, when), juce::String::fromUTF8 ("Teilweise abgeglichen: 05.01.2026 09:07  (0 hochgeladen, 0 geladen, 4900 nicht übernommen)"));
    r.notTaken = 0;
    EXPECT_EQ (syncStatusLine (r, when), "Teilweise abgeglichen: 05.01.2026 09:07");
    r.message = "Keine Verbindung";
    EXPECT_EQ (syncStatusLine (r, when), "Abgleich fehlgeschlagen: Keine Verbindung");
}

namespace
{
/** Runs one after the other, each from the state the one before left, as the backup saves it. */
struct Runs
{
    SyncStore store;
    SyncInput input;

    Runs()
    {
        input.deviceName = device;
        input.savedState = jsonObject ({});
    }

    SyncResult run()
    {
        store.clearLog();
        auto result = runSyncProcedure (input, tvx::test::storeRequest (store, account));
        input.savedState = result.state;
        return result;
    }

    int fetches() const
    {
        int count = 0;
        for (const auto& line : store.requestLog())
            count += line.startsWith ("GET /api/v1/sync/") ? 1 : 0;
        return count;
    }
};

juce::var paddedItem (int bytes) { return jsonObject ({ { "name", "x" }, { "junk", juce::String::repeatedString ("a", bytes) } }); }
} // namespace

// An item refused for what it holds was fetched again at every run (4 900 of them: 8.5 minutes of
// a core every five minutes). It is recorded as refused with its version and not fetched again
// until the server holds another one; it is counted as not taken at every run, never as loaded.
TEST (SyncProcedure, RefusedItemsAreFetchedAgainOnlyWhenTheyChangeRegression)
{
    const struct
    {
        const char* label;
        juce::var data;
    } cases[] = { { "not an object", juce::var ("text") }, { "too large", paddedItem (maxItemDataBytes) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Runs runs;
        runs.store.put (account, "profile", "Evil", c.data);
        for (int run = 0; run < 2; ++run)
        {
            const auto result = runs.run();
            EXPECT_EQ (runs.fetches(), run == 0 ? 1 : 0) << run;
            EXPECT_EQ (result.notTaken, 1);
            EXPECT_EQ (result.downloaded, 0);
            EXPECT_FALSE (readStateEntry (result.state, "profile/Evil").recorded) << "no agreement with what was not taken";
            EXPECT_EQ (readRefusedVersion (result.state, "profile/Evil"), 1);
        }
        // Changed on the server: fetched and judged again.
        runs.store.put (account, "profile", "Evil", jsonObject ({ { "mic", "Evil" } }));
        const auto result = runs.run();
        EXPECT_EQ (runs.fetches(), 1);
        EXPECT_EQ (result.downloaded, 1);
        EXPECT_EQ (result.notTaken, 0);
        EXPECT_EQ (readRefusedVersion (result.state, "profile/Evil"), -1);
    }
}

// Edited here after the server's version was refused: the local version wins as in any conflict
// (the server's cannot be kept here anyway), except over a preset, which stays as it is.
TEST (SyncProcedure, ALocalEditOverARefusedServerVersion)
{
    const struct
    {
        const char* kind;
        const char* requests;
        int conflicts;
    } cases[] = { { "app_rules", "PUT /api/v1/sync/app_rules/main", 1 }, { "preset", "", 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        Runs runs;
        const juce::String name = juce::String (c.kind) == "preset" ? "A" : "main";
        const auto key = juce::String (c.kind) + "/" + name;
        tvx::test::putAtVersion (runs.store, account, c.kind, name, juce::var ("unusable"), 2);
        runs.input.savedState = jsonObject ({ { key.toRawUTF8(), jsonObject ({ { "v", 1 }, { "h", itemHash (agreed()) } }) },
                                              { "refused", jsonObject ({ { key.toRawUTF8(), 2 } }) } });
        runs.input.local.items = { tvx::test::makeItem (c.kind, name, edited()) };
        const auto result = runs.run();
        auto log = runs.store.requestLog();
        log.removeString ("GET /api/v1/sync");
        EXPECT_EQ (log.joinIntoString ("|"), c.requests);
        EXPECT_EQ (result.conflicts, c.conflicts);
        EXPECT_EQ (result.notTaken, 1);
        EXPECT_EQ (readRefusedVersion (result.state, key), c.conflicts == 1 ? -1 : 2);
    }
}

// New items of a kind this computer has no room for are not fetched at all.
TEST (SyncProcedure, NewItemsBeyondTheRoomHereAreNotFetched)
{
    const struct
    {
        const char* kind;
        int room, listed, fetched;
    } cases[] = { { "profile", 100, 150, 100 }, { "preset", 2, 5, 2 }, { "profile", 0, 3, 0 }, { "preset", -1, 3, 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + " " + juce::String (c.room));
        Runs runs;
        (juce::String (c.kind) == "profile" ? runs.input.profileRoom : runs.input.presetRoom) = c.room;
        for (int i = 0; i < c.listed; ++i)
            runs.store.put (account, c.kind, "N" + juce::String (i), jsonObject ({ { "mic", "N" + juce::String (i) } }));
        const auto result = runs.run();
        EXPECT_EQ (runs.fetches(), c.fetched);
        EXPECT_EQ (result.downloaded, c.fetched);
        EXPECT_EQ (result.notTaken, c.listed - c.fetched);
        EXPECT_FALSE (result.unfinished);
    }
}

// Items past the cut of a long list were never reached, not even at later runs (the first ones
// took the places again), and a local item among them went up with base version 0 and came back
// 409 at every run. Every item this computer has is judged whatever the list's length; the cut
// counts new items only, and the next run goes on after those the last one recorded. A run that
// stopped short says so.
TEST (SyncProcedure, ItemsPastTheCutAreReachedAndLocalOnesAlwaysJudgedRegression)
{
    Runs runs;
    for (int i = 0; i < maxListedItems + 20; ++i)
        runs.store.put (account, "preset", "N" + juce::String (i).paddedLeft ('0', 5), juce::var ("not a preset"));
    const auto local = jsonObject ({ { "name", "Z" }, { "x", 1 } });
    tvx::test::putAtVersion (runs.store, account, "preset", "Z", local, 3);
    runs.input.local.items = { tvx::test::makeItem ("preset", "Z", local) };

    auto result = runs.run();
    EXPECT_EQ (runs.fetches(), maxListedItems + 1);
    EXPECT_FALSE (runs.store.requestLog().joinIntoString ("\n").contains ("PUT")) << "not stored against a version it did not see";
    EXPECT_EQ (readStateEntry (result.state, "preset/Z").version, 3);
    EXPECT_TRUE (result.unfinished);
    EXPECT_EQ (result.notTaken, maxListedItems);

    result = runs.run();
    EXPECT_EQ (runs.fetches(), 20);
    EXPECT_FALSE (result.unfinished);
    EXPECT_EQ (result.notTaken, maxListedItems + 20);
    EXPECT_EQ (runs.store.badRequests(), 0);
    EXPECT_EQ (runs.store.get (account, "preset", "Z").version, 3);
}

// A store the server refuses for a version the run did not see leaves the run unfinished.
TEST (SyncProcedure, AStoreRefusedForItsVersionLeavesTheRunUnfinished)
{
    SyncInput input;
    input.savedState = jsonObject ({});
    input.local.items = { tvx::test::makeItem ("preset", "A", agreed()) };
    const auto result = runSyncProcedure (input, [] (const juce::String& m, const juce::String&, const juce::var&)
                                          { return m == "PUT" ? SyncReply { 409, jsonObject ({}), "Konflikt" }
                                                              : SyncReply { 200, jsonObject ({ { "items", juce::Array<juce::var>() } }), {} }; });
    EXPECT_EQ (result.uploaded, 0);
    EXPECT_EQ (result.message, "");
    EXPECT_TRUE (result.unfinished);
}

TEST (SyncProcedure, OnlyAppliedDownloadsAreRecordedRegression)
{
    auto state = jsonObject ({ { "preset/A", jsonObject ({ { "v", 5 }, { "h", "old" } }) } });
    const auto reread = tvx::test::makeItem ("preset", "B", jsonObject ({ { "name", "B" }, { "x", 1 } }));
    const auto oldA = tvx::test::makeItem ("preset", "A", jsonObject ({ { "name", "A" } }));
    // A's download could not be written, so only B and the copy were applied.
    const std::vector<FetchedItem> applied = { { 3, reread.data, "B", "preset" }, { -1, jsonObject ({}), "C (Cloud)", "preset" } };
    recordAppliedDownloads (state, applied, { oldA, reread, tvx::test::makeItem ("preset", "C (Cloud)", jsonObject ({})) });

    EXPECT_EQ (readStateEntry (state, "preset/A").version, 5);
    EXPECT_EQ (readStateEntry (state, "preset/A").hash, "old");
    EXPECT_EQ (readStateEntry (state, "preset/B").version, 3);
    EXPECT_EQ (readStateEntry (state, "preset/B").hash, reread.hash);
    EXPECT_FALSE (readStateEntry (state, "preset/C (Cloud)").recorded);
}

// A hostile server could list hundreds of thousands of items within its 4 MiB answer and answer
// each with 4 MiB: the run sent a request for every one and held every answer until the message
// thread applied them (out of memory long before). A run now decides on at most maxListedItems,
// keeps no item larger than the program's own come to, and holds at most maxFetchedBytesPerRun.
TEST (SyncProcedure, AHostileServersListAndAnswersAreBoundedRegression)
{
    SyncInput input;
    input.deviceName = device;
    input.savedState = jsonObject ({});
    const auto filler = [] (int bytes)
    { return jsonObject ({ { "name", "x" }, { "junk", juce::String::repeatedString ("a", bytes) } }); };

    {
        SyncStore store;
        for (int i = 0; i < maxListedItems + 20; ++i)
            store.put (account, "preset", "P" + juce::String (i), filler (10));
        const auto result = runSyncProcedure (input, tvx::test::storeRequest (store, account));
        EXPECT_EQ ((int) result.fetched.size(), maxListedItems);
        EXPECT_EQ (store.requestLog().size(), 1 + maxListedItems);
        EXPECT_TRUE (result.notes.joinIntoString ("\n").contains ("abgeschnitten"));
    }
    {
        SyncStore store;
        store.put (account, "profile", "Big", filler (maxItemDataBytes));
        store.put (account, "profile", "Small", filler (1000));
        const auto result = runSyncProcedure (input, tvx::test::storeRequest (store, account));
        ASSERT_EQ (result.fetched.size(), 1u);
        EXPECT_EQ (result.fetched[0].name, "Small");
        EXPECT_TRUE (result.notes.joinIntoString ("\n").contains ("zu groß, übergangen: profile/Big"));
        EXPECT_EQ (readStateEntry (result.state, "profile/Big").recorded, false) << "fetched again at the next run";
    }
    {
        SyncStore store;
        const int itemBytes = maxItemDataBytes - 100;
        for (int i = 0; i < 80; ++i)
            store.put (account, "preset", "P" + juce::String (i), filler (itemBytes));
        const auto result = runSyncProcedure (input, tvx::test::storeRequest (store, account));
        juce::int64 held = 0;
        for (const auto& item : result.fetched)
            held += toOneLineJson (item.data).getNumBytesAsUTF8();
        EXPECT_LE (held, maxFetchedBytesPerRun);
        EXPECT_GT (held, maxFetchedBytesPerRun - maxItemDataBytes);
        EXPECT_EQ (result.notes.size(), 1);
        // What is fetched is bounded, not only what is kept: the rest waits, and says so.
        EXPECT_EQ (store.requestLog().size(), 1 + (int) result.fetched.size());
        EXPECT_TRUE (result.unfinished);
    }
}
