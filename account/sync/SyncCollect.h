#pragma once

#include "account/sync/SyncItems.h"

#include <utility>
#include <vector>

namespace tvx::account
{
/** What the message thread reads for one run, before any decision: the presets' names and files,
    the profile settings and the plain settings. Filled by the backup from the application state;
    tests fill it directly. */
struct LocalSources
{
    struct Preset
    {
        juce::String name; ///< the entry's name as the preset list shows it
        juce::File file;
    };

    std::vector<Preset> presets; ///< user presets in list order
    juce::File presetsFolder; ///< for the files the preset list skipped because they do not parse
    std::vector<std::pair<juce::String, juce::String>> profileSettings; ///< "profile_…" keys and values, in key order
    juce::String appRulesText = "[]";
    bool appAutoSwitch = false;
    int uiMode = 0;
    double monitorVolume = 0.8;
    bool monitorProcessed = true;
    bool closeToTray = true;
};

/** Local data that exists but cannot be read or parsed. A sync decides nothing for it: it is not
    uploaded, and, above all, its server copy is not deleted as if it had been removed here. */
struct DamagedLocal
{
    juce::StringArray presetFileStems; ///< base names of preset files that do not parse
    juce::StringArray profileSettingKeys; ///< "profile_…" keys whose value does not parse
    juce::StringArray itemKeys; ///< item keys known to stand for damaged data (from the saved state)

    /** True when the item is damaged here: its key is listed, or, for a preset, downloading it
        would replace a file that does not parse. */
    bool covers (const juce::String& kind, const juce::String& name) const;
};

struct LocalCollection
{
    std::vector<SyncItem> items; ///< presets, profiles, "app_rules", "settings", in this order
    DamagedLocal damaged;
    juce::StringArray presetFileStems; ///< every preset file on disk, readable or not
    juce::StringArray notes; ///< German log lines about items left out
};

/** Builds the item list. Items with an empty, "." or ".." name are left out, and so is every
    item after the first that has the same kind and name (two presets "A/B" and "A-B" would
    otherwise take turns on the server, and a deletion there would remove both here); each is
    noted. */
LocalCollection collectItems (const LocalSources& sources);

/** Damaged profiles cannot name their item (their "mic" member is unreadable), so the item keys
    of the saved state are checked against them: every "profile/…" key whose settings key (given
    by profileKeyFor) is damaged, and every "preset/…" key whose file is damaged (its name's file,
    or the file the state recorded for it), is added to collection.damaged.itemKeys. */
void markDamagedStateKeys (LocalCollection& collection, const juce::var& savedState,
                           const std::function<juce::String (const juce::String&)>& profileKeyFor);
} // namespace tvx::account
