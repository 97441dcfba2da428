/*
 * Keeps presets, microphone profiles, app rules and some settings in step with the account's cloud
 * copy. A timer tick, a newly enabled account or a direct call leads to syncNow, which gathers a
 * snapshot; a pool job runs the exchange through AccountManager, and handleSyncResult, back on the
 * message thread, deletes, stores and records what came of it. The job works on its own copy of
 * the input and leaves AppState alone. The running flag, set in syncNow and cleared in
 * handleSyncResult, keeps two runs from overlapping. The AccountManager must outlive this object.
 */
#include "account/CloudSync.h"

#include "account/sync/SyncApply.h"
#include "account/sync/SyncState.h"
#include "app/state/AppState.h"
#include "app/state/MicProfile.h"
#include "app/state/ReceivedData.h"

#include <optional>

namespace tvx::account
{
namespace
{
const char* const offText = "Cloud-Sicherung ist ausgeschaltet.";

void logNotes (const juce::StringArray& notes)
{
    for (const auto& note : notes)
        juce::Logger::writeToLog (note);
}
} // namespace

//==============================================================================
class CloudSync::SyncJob : public juce::ThreadPoolJob
{
public:
    // Takes the input by value, but holds owner, account manager and canceller by reference. That
    // works because the CloudSync destructor waits for the pool to be empty. The alive flag is
    // shared, since the posted answer can outlast both job and owner.
    SyncJob (CloudSync& owner, SyncInput syncInput, DoneCallback done)
        : juce::ThreadPoolJob ("Cloud-Abgleich"), sync (owner), accounts (owner.accountManager), canceller (owner.canceller), alive (owner.alive), input (std::move (syncInput)), onDone (std::move (done))
    {
    }

    JobStatus runJob() override
    {
        // At shutdown the run ends before its next request instead of being killed.
        auto result = std::make_shared<SyncResult> (
            CloudSync::runSync (input, accounts, canceller, [this]
                                { return shouldExit() || ! alive->load() || canceller.isCancelled(); }));

        // The result is applied on the message thread, as it changes settings and presets. It
        // travels in a shared pointer, so queueing the call does not copy it, and the flag is
        // checked before the owner is touched.
        juce::MessageManager::callAsync ([owner = &sync, flag = alive, result, done = onDone]
                                         {
            if (flag->load())
                owner->handleSyncResult (std::move (*result), done); });
        return jobHasFinished;
    }

private:
    CloudSync& sync;
    AccountManager& accounts;
    HttpCanceller& canceller;
    std::shared_ptr<std::atomic<bool>> alive;
    SyncInput input;
    DoneCallback onDone;
};

//==============================================================================
SyncResult CloudSync::runSync (const SyncInput& input, AccountManager& accounts, HttpCanceller& canceller,
                               const std::function<bool()>& shouldStop)
{
    // Adapts the account manager to the plain request function the sync procedure expects, so
    // token renewal stays out of that procedure. Passing this service's own canceller lets
    // CloudSync end its request without cancelling those of the manager. The error text is empty
    // exactly when the request succeeded.
    const auto request = [&accounts, &canceller] (const juce::String& method, const juce::String& path, const juce::var& body)
    {
        const auto response = accounts.authorisedRequest (method, path, body, &canceller);
        return SyncReply { response.status, response.json, response.isSuccess() ? juce::String() : response.errorMessage() };
    };
    return runSyncProcedure (input, request, shouldStop);
}

CloudSync::CloudSync (AccountManager& manager, AppState& state)
    : accountManager (manager), appState (state)
{
    accountManager.addListener (this);
    // Kept as text because milliseconds since 1970 do not fit a 32-bit int. Without a stored value
    // the time is 0.
    lastSyncMs = appState.getSettings().getValue ("cloudLastSync", "0").getLargeIntValue();
    startTimer (syncIntervalMs);
}

CloudSync::~CloudSync()
{
    // Timer and listener go first, so that neither can start another run while the destructor
    // waits for the present one.
    stopTimer();
    accountManager.removeListener (this);
    alive->store (false);
    // The request under way ends within about a second once cancelled, even one whose answer
    // never ends, and the job stops before its next request, so no thread is killed. The
    // account manager it talks to outlives this object.
    canceller.cancel();
    while (! pool.removeAllJobs (true, 20000))
        juce::Logger::writeToLog ("Cloud-Sicherung: warte auf das Ende des laufenden Abgleichs");
}

juce::File CloudSync::syncStateFile()
{
    return getAppDataFolder().getChildFile (syncStateFileName);
}

bool CloudSync::isEnabled() const
{
    // Until the account has been fetched the user object is empty and the default false applies.
    // After a start the backup therefore counts as off until that answer arrives, and
    // accountChanged then sees it switch on.
    return accountManager.isSignedIn() && (bool) accountManager.getUser().getProperty ("cloud_sync", false);
}

void CloudSync::accountChanged()
{
    const bool enabled = isEnabled();
    // accountChanged comes at the start and end of every account request, so only the step from
    // off to on schedules a sync. If a run is already under way, nothing extra is planned and the
    // timer carries on as usual.
    if (enabled && ! wasEnabled && ! running)
    {
        syncAfterEnable.callAfter (delayAfterEnableMs,
                                   [this]
                                   {
                                       // Asked again because the user may have signed out or
                                       // switched the backup off during the delay.
                                       if (isEnabled())
                                           syncNow ({});
                                   });
    }
    wasEnabled = enabled;
}

void CloudSync::timerCallback()
{
    if (isEnabled() && ! running)
        syncNow ({});
}

void CloudSync::syncNow (DoneCallback onDone)
{
    if (running)
        return;
    if (! isEnabled())
    {
        if (onDone != nullptr)
            onDone (offText);
        return;
    }

    // Stays set until handleSyncResult has applied everything, not just until the job ends, so no
    // new snapshot is taken of half-applied data.
    running = true;
    statusText = juce::String::fromUTF8 ("Abgleich l\xc3\xa4uft \xe2\x80\xa6");

    SyncInput input;
    input.local = collect (true);
    input.savedState = loadSyncState (syncStateFile(), accountManager.getEmail());
    markDamagedStateKeys (input.local, input.savedState, [] (const juce::String& mic)
                          { return profileKeyFor (mic); });
    input.deviceName = accountManager.getDeviceName();
    // New items beyond what this computer keeps are not even fetched.
    input.profileRoom = juce::jmax (0, maxMicProfiles - countMicProfiles (appState.getSettings()));
    // Never below 0: with three presets more than the limit the room is 0, not -3.
    input.presetRoom = juce::jmax (0, maxUserPresetFiles - countPresetFiles (AppState::getPresetsFolder()));
    logNotes (input.local.notes);

    // The pool owns the job and deletes it when it is finished, hence the bare new.
    pool.addJob (new SyncJob (*this, std::move (input), std::move (onDone)), true);
    listeners.call ([] (Listener& l)
                    { l.syncStateChanged(); });
}

LocalCollection CloudSync::collectLocalItems()
{
    return collect (true);
}

LocalCollection CloudSync::collect (bool storeCurrentProfile)
{
    LocalSources sources;
    for (const auto& entry : appState.getPresets())
        if (! entry.builtIn)
            sources.presets.push_back ({ entry.name, entry.file });
    sources.presetsFolder = AppState::getPresetsFolder();

    // Done before the settings are read, so that the profile of the microphone in use is collected
    // with its present values. handleSyncResult passes false, because there the stored profile may
    // be newer than the one in use.
    if (storeCurrentProfile)
    {
        const auto device = appState.getInputDeviceSetting();
        if (device.isNotEmpty())
            appState.saveMicProfile (device);
    }

    auto& settings = appState.getSettings();
    const auto& all = settings.getAllProperties();
    for (int i = 0; i < all.size(); ++i)
    {
        const auto key = all.getAllKeys()[i];
        if (key.startsWith ("profile_"))
            sources.profileSettings.emplace_back (key, all.getAllValues()[i]);
    }
    // A setting that was never stored is collected with the default given here: without
    // "monitorVolume", for instance, 0.8 is collected.
    sources.appRulesText = settings.getValue ("appRules", "[]");
    sources.appAutoSwitch = settings.getBoolValue ("appAutoSwitch", false);
    sources.uiMode = settings.getIntValue ("uiMode", 0);
    sources.monitorVolume = settings.getDoubleValue ("monitorVolume", 0.8);
    sources.monitorProcessed = settings.getBoolValue ("monitorProcessed", true);
    sources.closeToTray = settings.getBoolValue ("closeToTray", true);
    return collectItems (sources);
}

CloudSync::Applied CloudSync::applyRemoteItem (const FetchedItem& item, SettingsRoom& room, juce::String& error)
{
    if (item.kind == itemKinds::preset)
    {
        // Stored as the program writes preset files: its own members, within their sizes.
        juce::String reason;
        const auto preset = receivedPresetFile (item.data, item.name, reason);
        const auto folder = AppState::getPresetsFolder();
        // Replacing a preset adds no file and is allowed at the limit. When the folder is full,
        // version 7 of a preset whose file exists passes, while a new name does not. A negative
        // version is held to the limit even if a file of that name exists.
        if (reason.isEmpty() && countPresetFiles (folder) >= maxUserPresetFiles
            && (item.version < 0 || ! presetFileFor (folder, preset["name"].toString()).existsAsFile()))
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Cloud-Sicherung: Preset übergangen (zu viele Presets): ") + item.name);
            return Applied::noRoom;
        }
        if (reason.isNotEmpty())
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Cloud-Sicherung: Preset übergangen (") + reason + "): " + item.name);
            return Applied::refused;
        }
        const auto written = writeDownloadedPreset (folder, item.name, preset, item.version < 0);
        if (written.note.isNotEmpty())
            juce::Logger::writeToLog (written.note);
        // A file in the result means the preset was taken. Without one, an error text makes it
        // failed, to be tried again; a local file in the way makes it noRoom, and anything else is
        // refused.
        error = written.error;
        if (written.file != juce::File())
            return Applied::yes;
        // A damaged file of the user's in its place keeps it out until that file is mended.
        return error.isNotEmpty() ? Applied::failed : written.localFileInTheWay ? Applied::noRoom
                                                                                : Applied::refused;
    }

    if (item.kind == itemKinds::profile)
    {
        const auto mic = remoteProfileMic (item.data, item.name);
        juce::String reason;
        const auto profile = receivedMicProfile (item.data, reason);
        if (mic.isEmpty() || ! profile)
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Cloud-Sicherung: Mikrofonprofil übergangen (")
                                      + (profile ? juce::String ("ohne passenden Namen") : reason) + "): " + item.name);
            return Applied::refused;
        }
        auto& settings = appState.getSettings();
        const auto key = profileKeyFor (mic);
        const auto existing = settings.getValue (key);
        // Answered with noRoom, not refused: the obstacle is the local entry, so handleSyncResult
        // must not mark the server's version as unwanted.
        if (existing.isNotEmpty() && ! isJsonObject (parseUntrustedJson (existing)))
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Cloud-Sicherung: beschädigtes Mikrofonprofil bleibt unverändert: ") + key);
            return Applied::noRoom;
        }
        // A profile that replaces an existing key takes no new place, so the limit only holds back
        // new microphones.
        if (! settings.containsKey (key) && countMicProfiles (settings) >= maxMicProfiles)
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Cloud-Sicherung: Mikrofonprofil übergangen (zu viele Mikrofonprofile): ") + item.name);
            return Applied::noRoom;
        }
        // Stored as the program writes profiles: its own members, within their sizes, and only
        // when the save keeps it (the user's own profile of that microphone stays otherwise).
        const auto text = profile->toJsonText();
        if (! room.take (key, text))
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Cloud-Sicherung: Mikrofonprofil übergangen (zu groß für die Einstellungsdatei): ") + item.name);
            return Applied::refused;
        }
        settings.setValue (key, text);
        appState.noteReceivedSetting (key);
        // Only noted here. Loading waits until handleSyncResult has applied every item and
        // recorded the sync state.
        if (mic == appState.getInputDeviceSetting())
            currentProfileDownloaded = true;
        return Applied::yes;
    }

    if (item.kind == itemKinds::appRules)
    {
        const auto remote = readRemoteRules (item.data);
        juce::Array<AppRule> rules;
        for (const auto& r : remote.rules)
            rules.add ({ r.enabled, r.process, r.preset });
        int dropped = 0;
        // An empty list that lost nothing is valid and clears the local rules. With five rules
        // received, two dropped leaves three to store, while five dropped means refusal.
        const auto kept = receivedAppRules (rules, dropped);
        // The rules are taken only when the save keeps them and something of them is left;
        // otherwise the user's own stay.
        if (kept.isEmpty() && dropped > 0)
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Cloud-Sicherung: Programmregeln übergangen (zu viele oder zu lang): ") + juce::String (dropped));
            return Applied::refused;
        }
        // Must come before setAppRules, and measures the shortened list, since that is the text to
        // be stored. After a refusal the auto-switch setting stays unchanged as well.
        if (! room.take ("appRules", appRulesToJsonText (kept)))
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Cloud-Sicherung: Programmregeln übergangen (zu groß für die Einstellungsdatei)"));
            return Applied::refused;
        }
        appState.setAppRules (kept);
        appState.noteReceivedSetting ("appRules");
        if (dropped > 0)
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Cloud-Sicherung: Programmregeln übergangen (zu viele oder zu lang): ") + juce::String (dropped));
        appState.setAppAutoSwitch (remote.autoSwitch);
        return Applied::yes;
    }

    if (item.kind == itemKinds::settings)
    {
        const auto s = readRemoteSettings (item.data);
        appState.setUiMode (s.uiMode);
        appState.setMonitorVolume ((float) s.monitorVolume);
        appState.setMonitorProcessed (s.monitorProcessed);
        appState.setCloseToTray (s.closeToTray);
        return Applied::yes;
    }
    // An unknown kind ends here. As refused, its version is remembered, so the same one is not
    // fetched at every run.
    return Applied::refused;
}

void CloudSync::deleteLocalItem (const juce::String& kind, const juce::String& name)
{
    // Only the first local item of that name was the synced one (the others were left out as
    // duplicates), so only it goes.
    if (kind == itemKinds::preset)
    {
        for (const auto& entry : appState.getPresets())
        {
            // The sync knows items by their sanitised name, so the local name has to go through
            // the same function before the two are compared.
            if (! entry.builtIn && sanitizeItemName (entry.name) == name)
            {
                appState.deleteUserPreset (entry);
                return;
            }
        }
    }
    else if (kind == itemKinds::profile)
    {
        auto& settings = appState.getSettings();
        // A copy, not a reference, because removeValue changes the list that is being walked.
        const auto all = settings.getAllProperties();
        for (int i = 0; i < all.size(); ++i)
        {
            const auto key = all.getAllKeys()[i];
            if (! key.startsWith ("profile_"))
                continue;
            const auto data = parseUntrustedJson (all.getAllValues()[i]);
            // A damaged entry has no readable microphone name, so it matches nothing and is never
            // deleted here.
            if (isJsonObject (data) && sanitizeItemName (data.getProperty ("mic", {}).toString()) == name)
            {
                settings.removeValue (key);
                return;
            }
        }
    }
}

void CloudSync::handleSyncResult (SyncResult result, const DoneCallback& onDone)
{
    logNotes (result.notes);
    currentProfileDownloaded = false;

    // Deletions come before downloads, so that a removed preset or profile no longer counts
    // towards the limits applyRemoteItem checks, and the settings are measured without it.
    for (const auto& [kind, name] : result.toDeleteLocally)
        deleteLocalItem (kind, name);

    std::vector<FetchedItem> applied;
    // Measured only when something came (the settings as the next save would write them).
    std::optional<SettingsRoom> room;
    // Filled exactly when the loop below has something to do, so taking *room there is valid.
    if (! result.fetched.empty())
        room.emplace (appState.makeSettingsRoom());
    for (const auto& item : result.fetched)
    {
        juce::String error;
        // Example: a run reports 3 downloads and one of them is refused, which leaves downloaded
        // at 2 and notTaken at 1. A failed item lowers downloaded as well, but shows up as the
        // message instead of in notTaken.
        const auto outcome = applyRemoteItem (item, *room, error);
        if (outcome == Applied::yes)
        {
            applied.push_back (item);
            continue;
        }
        // Counted as loaded only when it was taken.
        if (item.version >= 0)
            --result.downloaded;
        if (outcome == Applied::failed)
        {
            // Reported, and nothing recorded: the next sync fetches it again.
            juce::Logger::writeToLog ("Cloud-Sicherung: " + error);
            result.message = error;
            continue;
        }
        ++result.notTaken;
        // Not fetched again until the server holds another version. Nothing of it goes into
        // the item's own entry: the next run must neither take the local data for agreed with
        // it nor store the local data over it.
        if (outcome == Applied::refused)
            setRefusedVersion (result.state, itemKey (item.kind, item.name), item.version);
    }

    // Collected again so that the state records the items as they are now stored here. This must
    // not save the microphone profile in use: that would overwrite a profile just downloaded,
    // which is only loaded further down.
    if (! result.fetched.empty())
        recordAppliedDownloads (result.state, applied, collect (false).items);

    getAppDataFolder().createDirectory();
    saveSyncState (syncStateFile(), result.state, accountManager.getEmail());

    // Brings the downloaded profile into use, now that the stored version has been recorded.
    if (currentProfileDownloaded)
        appState.loadMicProfile (appState.getInputDeviceSetting());

    // Every listener hears paramsChanged, so the preset lists show what came down; the
    // parameters themselves are not touched (nothing marked for saving, nothing republished).
    appState.notifyParamsChanged();

    // Cleared before listeners and onDone are called, so that either may start the next sync.
    running = false;

    const auto now = juce::Time::getCurrentTime();
    lastFailed = result.message.isNotEmpty();
    // Items not taken make a run incomplete but do not hold back the time below. With one refused
    // preset and no error, lastIncomplete is true and lastSyncMs still moves on.
    lastIncomplete = ! lastFailed && (result.unfinished || result.notTaken > 0);
    // The time of the last sync that went all the way.
    if (! lastFailed && ! result.unfinished)
    {
        lastSyncMs = now.toMilliseconds();
        appState.getSettings().setValue ("cloudLastSync", juce::String (lastSyncMs));
    }
    // Set before the calls below, so that listeners and onDone get the text of this run.
    statusText = syncStatusLine (result, now);

    listeners.call ([] (Listener& l)
                    { l.syncStateChanged(); });
    if (onDone != nullptr)
        onDone (statusText);
}
} // namespace tvx::account
