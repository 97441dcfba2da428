#pragma once

#include "account/sync/SyncCollect.h"

#include <functional>
#include <vector>

namespace tvx::account
{
/** Most items new to this computer (neither here nor agreed on before) that one run fetches; the
    rest waits for later runs. A list may name hundreds of thousands within its 4 MiB, each one a
    request. The program's own account holds up to 1 000 presets, 100 profiles and two more items.
    The items this computer has or agreed on are decided on at every run, whatever their number. */
constexpr int maxListedItems = 5000;

/** Largest item one run keeps from a download (as one-line JSON). The program's own items are
    tens of kilobytes: a microphone profile with its noise profile about 20 KB, 100 rules 10 KB. */
constexpr int maxItemDataBytes = 1024 * 1024;

/** Most downloaded data one run fetches (counted as one-line JSON; an item refused for its size
    counts in full): no fetch starts once another item of the largest size kept could take the
    run past it, and further downloads wait for the next run. */
constexpr juce::int64 maxFetchedBytesPerRun = 64 * 1024 * 1024;

/** The answer to one request as the procedure needs it. */
struct SyncReply
{
    int status = 0; ///< 0: no answer
    juce::var json;
    juce::String errorMessage; ///< the German text shown after "Abgleich fehlgeschlagen: "

    bool ok() const { return status >= 200 && status <= 299; }
};

/** Sends one signed-in request: method ("GET", "PUT", "DELETE"), path below the server, body
    (void for none). Runs on the backup's worker thread. */
using SyncRequest = std::function<SyncReply (const juce::String& method, const juce::String& path, const juce::var& body)>;

/** A downloaded item to apply on the message thread. */
struct FetchedItem
{
    int version = 0; ///< the server version; -1 for a conflict copy, which is applied but not recorded
    juce::var data;
    juce::String name;
    juce::String kind;
};

/** What one run leaves for the message thread. */
struct SyncResult
{
    juce::String message; ///< the last error of the run; empty: the run succeeded
    int uploaded = 0;
    int downloaded = 0;
    int deleted = 0;
    int conflicts = 0;
    /** Server items left out: refused for what they hold (now or at an earlier run, for the same
        version), or beyond the room for their kind here. */
    int notTaken = 0;
    /** The run stopped short of deciding every item (the cut of new items, the bound of fetched
        data, a store the server refused for a version this run did not see): what is left waits
        for the next run, and the run is no plain success. */
    bool unfinished = false;
    std::vector<std::pair<juce::String, juce::String>> toDeleteLocally; ///< (kind, name)
    std::vector<FetchedItem> fetched;
    juce::var state; ///< the state as the run leaves it
    juce::StringArray notes; ///< German log lines about items the run left alone
    bool stopped = false; ///< the run was asked to stop and ended early
};

struct SyncInput
{
    LocalCollection local;
    juce::var savedState; ///< as loaded; every look-up reads this one
    juce::String deviceName;
    /** How many more microphone profiles and preset files this computer takes (-1: no bound): a
        new item of a kind with no room left is not fetched at all. */
    int profileRoom = -1;
    int presetRoom = -1;
};

/** One sync: lists the server's items, decides item by item, sends the stores, deletions and
    fetches, and returns what the message thread must apply. Touches no file and no setting.
    shouldStop (may be empty) is asked before every request; when it answers true the run ends
    at once, so that a shutdown waits for one request at most. */
SyncResult runSyncProcedure (const SyncInput& input, const SyncRequest& request,
                             const std::function<bool()>& shouldStop = {});
/** After the downloads were applied: for every applied download with a server version (not a
    conflict copy) whose item is found again among the re-collected local items, the state
    records that version with the hash of the data as it now reads locally. A download that
    could not be written is not in `applied` and gets nothing, so the next run fetches it again
    instead of taking the old local data for agreed. */
void recordAppliedDownloads (juce::var& state, const std::vector<FetchedItem>& applied,
                             const std::vector<SyncItem>& recollected);

/** The account page's line after a run: "Abgleich fehlgeschlagen: " + the message, or
    "Zuletzt abgeglichen: " (after a run that stopped short "Teilweise abgeglichen: ") + the local
    time "%d.%m.%Y %H:%M", followed, when anything was transferred or left out, by
    "  (n hochgeladen, n geladen[, n Konflikte][, n nicht übernommen])". */
juce::String syncStatusLine (const SyncResult& result, juce::Time finished);
} // namespace tvx::account
