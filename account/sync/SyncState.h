#pragma once

#include <juce_core/juce_core.h>

namespace tvx::account
{
/** The file in the program's data folder that remembers, per item key, the server version and the
    content hash last in agreement: {"account": e-mail, "<kind>/<name>": {"v": int, "h": text}};
    a preset's entry also holds "f", the name of the file it was in agreement in (a preset whose
    name's file name was taken has another). */
inline const char* const syncStateFileName = "cloud_sync_state.json";

/** The saved state when it is an object written for this account; otherwise (missing, damaged,
    another account) a new empty object: nothing has been synced on this computer yet. */
juce::var loadSyncState (const juce::File& file, const juce::String& accountEmail);

/** Stamps the account into the state (when it is an object) and replaces the file whole, through a
    temporary file beside it, as multi-line JSON with CR LF line ends, UTF-8 without byte-order
    mark. False when it could not be written; the old file then stays. */
bool saveSyncState (const juce::File& file, const juce::var& state, const juce::String& accountEmail);

/** {"v", "h", "f"} of one key, or recorded == false when the state has no member of that name. */
struct StateEntry
{
    bool recorded = false;
    int version = -1;
    juce::String hash;
    juce::String fileName; ///< empty when not recorded (older states, kinds other than presets)
};

StateEntry readStateEntry (const juce::var& state, const juce::String& key);

/** Server items this computer refused for what they hold (too large, not what the program
    writes, no room for them in the settings file), by the server version refused: the member
    "refused" of the state, {"<kind>/<name>": version, …}. Such an item is not fetched again until
    the server holds another version of it. The name has no "/", so it is no item key. */
inline const char* const refusedStateMember = "refused";

/** The refused version of the key; -1 when it is not recorded as refused. */
int readRefusedVersion (const juce::var& state, const juce::String& key);
void setRefusedVersion (juce::var& state, const juce::String& key, int version);
void forgetRefused (juce::var& state, const juce::String& key);
} // namespace tvx::account
