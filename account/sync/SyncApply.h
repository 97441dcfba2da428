#pragma once

#include "account/sync/SyncItems.h"

#include <vector>

namespace tvx::account
{
/** The settings group of a downloaded "settings" item, limited where the backup limits it. */
struct RemoteSettings
{
    int uiMode = 0; ///< 0..2
    double monitorVolume = 0.8; ///< 0..1
    bool monitorProcessed = true;
    bool closeToTray = true;
};

RemoteSettings readRemoteSettings (const juce::var& data);

struct RemoteRule
{
    bool enabled = true;
    juce::String process;
    juce::String preset;
};

struct RemoteRules
{
    std::vector<RemoteRule> rules;
    bool autoSwitch = false;
};

RemoteRules readRemoteRules (const juce::var& data);

/** Outcome of writing one downloaded preset. */
struct PresetWrite
{
    juce::File file; ///< the file written; empty when nothing was written
    juce::String error; ///< German text when the write failed: the download is not recorded
    juce::String note; ///< German log line when the preset was left alone on purpose
    bool localFileInTheWay = false; ///< left alone because the user's damaged file is in its place
};

/** Writes a downloaded preset into the presets folder, named by its "name" member (default: the
    item name), replacing the preset of that item (the file whose "name" sanitises to the item
    name) and no other: names that give one file name ("Bass", "~Bass") keep their own files, a
    new one takes the first free file name (presetFileForName). A preset whose sanitised "name" is
    not its item name is left alone: it would replace another item's preset. A file in the name's
    place that does not parse is the user's damaged preset and is kept. A conflict copy (isCopy)
    never replaces anything: when its file appeared in the meantime it takes the next free copy
    name. PresetWrite::file is the file actually written. */
PresetWrite writeDownloadedPreset (const juce::File& presetsFolder, const juce::String& itemName, juce::var data,
                                   bool isCopy);

/** The "mic" member of a downloaded profile; empty when it has none or when its sanitised form
    is not the item name (it would replace another microphone's profile). */
juce::String remoteProfileMic (const juce::var& data, const juce::String& itemName);
} // namespace tvx::account
