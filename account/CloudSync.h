#pragma once

#include "account/AccountManager.h"
#include "account/sync/SyncCollect.h"
#include "account/sync/SyncProcedure.h"
#include "app/state/DelayedCall.h"
#include "app/state/SettingsStore.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tvx
{
class AppState;
}

namespace tvx::account
{
/** Keeps the user's own presets, microphone profiles, program rules and a few settings in step
    with the signed-in user's copy on the web service: every five minutes, 1.5 s after backup
    is switched on, and when the account page asks. A sync collects the local data on the
    message thread, decides and transfers on its own worker thread (runSyncProcedure) and
    applies what came back on the message thread. "cloud_sync_state.json" in the data folder
    remembers, per item, the server version and content hash both sides last agreed on.

    Message thread, except the worker's job. Created after the account manager and the state,
    destroyed before them. */
class CloudSync : public juce::Timer, public AccountManager::Listener
{
public:
    using DoneCallback = std::function<void (const juce::String&)>;

    static constexpr int syncIntervalMs = 300000;
    static constexpr int delayAfterEnableMs = 1500;

    /** Joins the account manager's listeners, reads "cloudLastSync" and starts the 5-minute timer. */
    CloudSync (AccountManager& accountManager, AppState& appState);

    /** Stops the timer, leaves the listeners, drops results still on their way, ends the
        request under way and waits for the sync, which stops before its next request: no
        thread is ever killed. */
    ~CloudSync() override;

    /** Ends the request under way at once and fails later ones: the program is quitting. */
    void cancelRequests() { canceller.cancel(); }

    //==== Message thread: what the account page uses
    /** Signed in, and the account's "cloud_sync" is on. */
    bool isEnabled() const;

    /** Starts one sync; `onDone` (may be empty) gets the status line at the end, or the refusal
        text at once when backup is off. While a sync runs nothing happens and `onDone` is
        dropped. */
    void syncNow (DoneCallback onDone);

    bool isRunning() const noexcept { return running; }
    juce::String getStatusText() const { return statusText; }
    juce::int64 getLastSyncMs() const noexcept { return lastSyncMs; }
    /** The last sync that ended in this session failed (its status text says why). */
    bool lastSyncFailed() const noexcept { return lastFailed; }
    /** The last sync that ended in this session stopped short or left items out: the status
        text says so, and it is no plain success. */
    bool lastSyncIncomplete() const noexcept { return lastIncomplete; }

    /** Told when a sync starts and when it has ended, the automatic ones included (they have no
        `onDone`), before `onDone` runs. Message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void syncStateChanged() = 0;
    };
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    void timerCallback() override;
    void accountChanged() override;

    /** The local items as the next sync would send them (stores the current microphone's
        profile first). */
    LocalCollection collectLocalItems();

    static juce::File syncStateFile();

private:
    DelayedCall syncAfterEnable;
    class SyncJob;

    /** The worker's run: the sync decision with the account manager's signed-in requests. */
    static SyncResult runSync (const SyncInput& input, AccountManager& accounts, HttpCanceller& canceller,
                               const std::function<bool()>& shouldStop);

    LocalCollection collect (bool storeCurrentProfile);
    void handleSyncResult (SyncResult result, const DoneCallback& onDone);
    enum class Applied
    {
        yes,
        refused, ///< not taken for what it holds: recorded, not fetched again until it changes
        noRoom, ///< not taken for want of room here now (the counts): judged again at the next run
        failed ///< could not be written: `error` says why, and the next run fetches it again
    };
    /** Applies one download; a settings value only when `room` says the save keeps it. */
    Applied applyRemoteItem (const FetchedItem& item, SettingsRoom& room, juce::String& error);
    void deleteLocalItem (const juce::String& kind, const juce::String& name);

    AccountManager& accountManager;
    AppState& appState;
    bool running = false;
    bool lastFailed = false;
    bool lastIncomplete = false;
    juce::String statusText;
    juce::ListenerList<Listener> listeners;
    juce::int64 lastSyncMs = 0;
    bool currentProfileDownloaded = false;
    bool wasEnabled = false;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    HttpCanceller canceller;
    juce::ThreadPool pool { 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CloudSync)
};
} // namespace tvx::account
