#include "account/sync/SyncProcedure.h"

#include "account/sync/SyncState.h"

#include <map>
#include <optional>
#include <set>

namespace tvx::account
{
namespace
{
/** {"v", "h"} and, for a preset, "f": the file the agreed data is in. */
juce::var makeStateEntry (int version, const SyncItem& item)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("v", version);
    entry->setProperty ("h", item.hash);
    if (item.fileName.isNotEmpty())
        entry->setProperty ("f", item.fileName);
    return juce::var (entry);
}

struct RemoteItem
{
    juce::String kind;
    juce::String name;
    int version = 0;
    bool deleted = false;
};

class Run
{
public:
    Run (const SyncInput& in, const SyncRequest& req, const std::function<bool()>& stop)
        : input (in), request (req), shouldStop (stop)
    {
        result.state = deepCopyJson (input.savedState);
        if (! isJsonObject (result.state))
            result.state = juce::var (new juce::DynamicObject());

        for (const auto& item : input.local.items)
        {
            localKeys.insert (itemKey (item.kind, item.name));
            if (item.kind == itemKinds::preset)
                localPresetNames.insert (item.name);
        }
    }

    SyncResult run()
    {
        if (! listServer())
            return std::move (result);

        for (const auto& item : input.local.items)
        {
            if (result.stopped)
                return std::move (result);
            decideLocal (item);
        }

        for (const auto& [key, remote] : remoteItems)
        {
            if (result.stopped)
                return std::move (result);
            if (seen.count (key) == 0)
                decideRemoteOnly (key, remote);
        }
        return std::move (result);
    }

private:
    bool stopRequested()
    {
        if (! result.stopped && shouldStop != nullptr && shouldStop())
            result.stopped = result.unfinished = true;
        return result.stopped;
    }

    std::optional<SyncReply> send (const juce::String& method, const juce::String& path, const juce::var& body)
    {
        if (stopRequested())
            return std::nullopt;
        return request (method, path, body);
    }

    bool listServer()
    {
        const auto reply = send ("GET", "/api/v1/sync", {});
        if (! reply)
            return false;
        if (! reply->ok())
        {
            result.message = reply->errorMessage;
            return false;
        }

        const auto items = reply->json.getProperty ("items", {});
        if (auto* array = items.getArray())
        {
            for (const auto& element : *array)
            {
                if (! isJsonObject (element))
                    continue;

                const auto kind = element.getProperty ("kind", {});
                const auto name = element.getProperty ("name", {});
                // Kind and name go into request paths and, for presets, into a file name: only
                // the four kinds, and only names that are their own sanitised form.
                // The rules and the settings are one item each, "main".
                if (! kind.isString() || ! name.isString() || ! isKnownItemKind (kind.toString())
                    || ! isUsableItemName (name.toString())
                    || ((kind.toString() == itemKinds::appRules || kind.toString() == itemKinds::settings)
                        && name.toString() != "main"))
                {
                    result.notes.add (juce::String::fromUTF8 ("Cloud-Sicherung: Eintrag des Servers übergangen: ")
                                      + kind.toString().substring (0, 40) + "/" + name.toString().substring (0, 200));
                    continue;
                }

                RemoteItem remote { kind.toString(), name.toString(),
                                    readIntSafely (element.getProperty ("version", 0), 0),
                                    (bool) element.getProperty ("deleted", false) };
                remoteItems[itemKey (remote.kind, remote.name)] = remote;
            }
        }
        keepRefusedStillListed();
        limitNewItems();
        return true;
    }

    /** An item refused earlier stays refused while the server lists that version; any other
        version is fetched and judged again. */
    void keepRefusedStillListed()
    {
        auto* state = result.state.getDynamicObject();
        const auto before = input.savedState.getProperty (refusedStateMember, {});
        state->removeProperty (refusedStateMember);
        if (auto* earlier = before.getDynamicObject())
        {
            for (const auto& property : earlier->getProperties())
            {
                const auto key = property.name.toString();
                const auto found = remoteItems.find (key);
                const int version = readIntSafely (property.value, -1);
                if (found != remoteItems.end() && ! found->second.deleted && found->second.version == version)
                {
                    setRefusedVersion (result.state, key, version);
                    refused[key] = version;
                }
            }
        }
    }

    bool refusedAtThisVersion (const juce::String& key, int version) const
    {
        const auto found = refused.find (key);
        return found != refused.end() && found->second == version;
    }

    /** Every item this computer has or agreed on is decided on. Of the others (new on the
        server) those refused before or without room here are left out at once, without a
        request, and at most maxListedItems of the rest are fetched in this run; refused and
        fetched ones are recorded, so the next run reaches those after them. */
    void limitNewItems()
    {
        int profileRoom = input.profileRoom, presetRoom = input.presetRoom;
        int taken = 0;
        for (auto it = remoteItems.begin(); it != remoteItems.end();)
        {
            const auto& [key, remote] = *it;
            if (localKeys.count (key) > 0 || readStateEntry (input.savedState, key).recorded || remote.deleted)
            {
                ++it;
                continue;
            }
            auto* room = remote.kind == itemKinds::profile ? &profileRoom : remote.kind == itemKinds::preset ? &presetRoom
                                                                                                             : nullptr;
            if (refusedAtThisVersion (key, remote.version) || (room != nullptr && *room == 0))
            {
                ++result.notTaken;
                it = remoteItems.erase (it);
                continue;
            }
            if (taken == maxListedItems)
            {
                if (! result.unfinished)
                    result.notes.add (juce::String::fromUTF8 ("Cloud-Sicherung: Liste des Servers nach ") + juce::String (maxListedItems)
                                      + juce::String::fromUTF8 (" neuen Einträgen abgeschnitten, der Rest folgt beim nächsten Abgleich"));
                result.unfinished = true;
                it = remoteItems.erase (it);
                continue;
            }
            ++taken;
            if (room != nullptr && *room > 0)
                --*room;
            ++it;
        }
    }

    void setStateEntry (const SyncItem& item, int version)
    {
        result.state.getDynamicObject()->setProperty (itemKey (item.kind, item.name), makeStateEntry (version, item));
        forgetRefused (result.state, itemKey (item.kind, item.name));
    }

    void removeStateEntry (const juce::String& key) { result.state.getDynamicObject()->removeProperty (key); }

    void uploadItem (const SyncItem& item, int baseVersion)
    {
        auto* body = new juce::DynamicObject();
        body->setProperty ("base_version", baseVersion);
        body->setProperty ("data", item.data);
        body->setProperty ("device_name", input.deviceName);

        const auto reply = send ("PUT", syncItemPath (item.kind, item.name), juce::var (body));
        if (! reply)
            return;
        if (reply->ok())
        {
            setStateEntry (item, readIntSafely (reply->json.getProperty ("version", 0), 0));
            ++result.uploaded;
        }
        else if (reply->status == 409)
        {
            // The server moved on since its list: the next run sees that version and decides
            // again. Not in step until then.
            result.unfinished = true;
        }
        else
        {
            result.message = reply->errorMessage;
        }
    }

    /** The item's data, or void: not there (404), failed (message set), refused for what it holds
        (recorded as refused at `version`, counted as not taken), or left for the next run (the
        run's bound of fetched data). */
    juce::var downloadItem (const juce::String& kind, const juce::String& name, int version)
    {
        const auto key = itemKey (kind, name);
        // What one run fetches is bounded, not only what it keeps: the next fetch could bring
        // the largest item kept.
        if (fetchedBytes + maxItemDataBytes > maxFetchedBytesPerRun)
        {
            if (! fetchLimitNoted)
                result.notes.add (juce::String::fromUTF8 ("Cloud-Sicherung: genug geladen für diesen Abgleich, der Rest folgt beim nächsten"));
            fetchLimitNoted = true;
            result.unfinished = true;
            return {};
        }
        const auto reply = send ("GET", syncItemPath (kind, name), {});
        if (! reply)
            return {};
        if (reply->ok())
        {
            auto data = reply->json.getProperty ("data", {});
            if (isJsonObject (data))
            {
                // Held until the message thread applies it: within what the program's own items
                // come to.
                const auto bytes = (juce::int64) toOneLineJson (data).getNumBytesAsUTF8();
                fetchedBytes += bytes;
                if (bytes > maxItemDataBytes)
                {
                    result.notes.add (juce::String::fromUTF8 ("Cloud-Sicherung: Inhalt vom Server zu groß, übergangen: ") + key);
                    refuse (key, version);
                    return {};
                }
                return data;
            }
            if (! data.isVoid())
            {
                fetchedBytes += (juce::int64) toOneLineJson (data).getNumBytesAsUTF8();
                result.notes.add (juce::String::fromUTF8 ("Cloud-Sicherung: Inhalt vom Server ist kein Objekt, übergangen: ") + key);
                refuse (key, version);
            }
            return {};
        }
        if (reply->status != 404)
            result.message = reply->errorMessage;
        return {};
    }

    void refuse (const juce::String& key, int version)
    {
        setRefusedVersion (result.state, key, version);
        refused[key] = version;
        ++result.notTaken;
    }

    void deleteOnServer (const juce::String& kind, const juce::String& name, int version)
    {
        const auto reply = send ("DELETE", syncDeletePath (kind, name, version, input.deviceName), {});
        if (reply && reply->ok())
        {
            removeStateEntry (itemKey (kind, name));
            ++result.deleted;
        }
    }

    void fetchForApply (const juce::String& kind, const juce::String& name, int version)
    {
        if (refusedAtThisVersion (itemKey (kind, name), version))
        {
            ++result.notTaken;
            return;
        }
        auto data = downloadItem (kind, name, version);
        if (data.isVoid())
            return;
        result.fetched.push_back ({ version, data, name, kind });
        ++result.downloaded;
    }

    bool presetNameTaken (const juce::String& candidate) const
    {
        return localPresetNames.count (candidate) > 0 || copyNames.count (candidate) > 0
               || remoteItems.count (itemKey (itemKinds::preset, candidate)) > 0
               || input.local.presetFileStems.contains (presetFileStem (candidate))
               || input.local.damaged.covers (itemKinds::preset, candidate);
    }

    /** Keeps the server's version of a preset under a free name before the local one replaces
        it. False when no free name exists: then the server's version must not be replaced. */
    bool addConflictCopy (const SyncItem& item, const juce::var& serverData)
    {
        auto copy = deepCopyJson (serverData);
        auto base = sanitizeItemName (copy.getProperty ("name", item.name).toString());
        if (base.isEmpty())
            base = item.name;

        const auto name = conflictCopyName (base, [this] (const juce::String& n)
                                            { return presetNameTaken (n); });
        if (name.isEmpty())
        {
            result.notes.add (juce::String::fromUTF8 ("Cloud-Sicherung: kein freier Name für die Kopie von ") + item.name);
            return false;
        }
        copyNames.insert (name);
        if (auto* object = copy.getDynamicObject())
            object->setProperty ("name", name);
        result.fetched.push_back ({ -1, copy, name, itemKinds::preset });
        return true;
    }

    void decideLocal (const SyncItem& item)
    {
        const auto key = itemKey (item.kind, item.name);
        seen.insert (key);
        if (input.local.damaged.covers (item.kind, item.name))
            return;

        const auto entry = readStateEntry (input.savedState, key);
        const auto found = remoteItems.find (key);
        if (found == remoteItems.end())
            return uploadItem (item, 0); // new here, or the server lost it

        const auto& remote = found->second;
        const bool localChange = ! entry.recorded || entry.hash != item.hash;
        const bool remoteChange = ! entry.recorded || entry.version != remote.version;

        if (remote.deleted)
        {
            if (localChange) // stored again over the deletion: the local edit wins
                return uploadItem (item, remote.version);
            // deleted on the other computer and unchanged here: it goes here too
            result.toDeleteLocally.emplace_back (item.kind, item.name);
            removeStateEntry (key);
            ++result.deleted;
            return;
        }

        if (! localChange && ! remoteChange) // in agreement
        {
            // The state follows the preset's file (a state from before files were recorded, or
            // the same preset saved again under another file name).
            if (entry.fileName != item.fileName)
                setStateEntry (item, remote.version);
            return;
        }
        if (! localChange) // changed on the server only
            return fetchForApply (item.kind, item.name, remote.version);
        if (! remoteChange) // changed here only
            return uploadItem (item, remote.version);

        // changed on both sides (or seen on both for the first time)
        if (refusedAtThisVersion (key, remote.version))
        {
            // The server's version cannot be kept here, so it differs from the local one. As in
            // every conflict the local version wins, except over a preset, which would have
            // been kept as a copy: that one is left as it is.
            ++result.notTaken;
            if (item.kind == itemKinds::preset)
                return;
            ++result.conflicts;
            return uploadItem (item, remote.version);
        }
        const auto serverData = downloadItem (item.kind, item.name, remote.version);
        if (serverData.isVoid())
            return;
        if (itemHash (serverData) == item.hash)
            return setStateEntry (item, remote.version);

        ++result.conflicts;
        if (item.kind == itemKinds::preset && ! addConflictCopy (item, serverData))
            return;
        uploadItem (item, remote.version);
    }

    void decideRemoteOnly (const juce::String& key, const RemoteItem& remote)
    {
        if (input.local.damaged.covers (remote.kind, remote.name))
            return;

        const auto entry = readStateEntry (input.savedState, key);
        if (remote.deleted) // deleted on both sides
            return removeStateEntry (key);
        // Removed here after the last agreement, and the server still holds that version.
        if (entry.recorded && entry.version == remote.version)
            return deleteOnServer (remote.kind, remote.name, remote.version);
        // New on the server, or changed there after the last agreement: it comes (back) here.
        fetchForApply (remote.kind, remote.name, remote.version);
    }

    const SyncInput& input;
    const SyncRequest& request;
    const std::function<bool()>& shouldStop;
    SyncResult result;
    std::map<juce::String, RemoteItem> remoteItems;
    std::set<juce::String> seen;
    std::set<juce::String> localKeys;
    std::map<juce::String, int> refused; ///< key -> version refused, as the working state holds them
    std::set<juce::String> localPresetNames;
    std::set<juce::String> copyNames;
    juce::int64 fetchedBytes = 0;
    bool fetchLimitNoted = false;
};
} // namespace

SyncResult runSyncProcedure (const SyncInput& input, const SyncRequest& request, const std::function<bool()>& shouldStop)
{
    return Run (input, request, shouldStop).run();
}

void recordAppliedDownloads (juce::var& state, const std::vector<FetchedItem>& applied,
                             const std::vector<SyncItem>& recollected)
{
    auto* object = state.getDynamicObject();
    if (object == nullptr)
        return;

    for (const auto& fetched : applied)
    {
        if (fetched.version < 0)
            continue;
        for (const auto& item : recollected)
        {
            if (item.kind == fetched.kind && item.name == fetched.name)
            {
                object->setProperty (itemKey (fetched.kind, fetched.name), makeStateEntry (fetched.version, item));
                forgetRefused (state, itemKey (fetched.kind, fetched.name));
            }
        }
    }
}

juce::String syncStatusLine (const SyncResult& result, juce::Time finished)
{
    if (result.message.isNotEmpty())
        return "Abgleich fehlgeschlagen: " + result.message;

    auto line = juce::String (result.unfinished ? "Teilweise abgeglichen: " : "Zuletzt abgeglichen: ") + finished.formatted ("%d.%m.%Y %H:%M");
    if (result.uploaded + result.downloaded + result.deleted + result.notTaken >= 1)
    {
        line << "  (" << result.uploaded << " hochgeladen, " << result.downloaded << " geladen";
        if (result.conflicts >= 1)
            line << ", " << result.conflicts << " Konflikte";
        if (result.notTaken >= 1)
            line << ", " << result.notTaken << juce::String::fromUTF8 (" nicht übernommen");
        line << ")";
    }
    return line;
}
} // namespace tvx::account
