#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace tvx
{
constexpr const char* backupFileFormat = "TessavoxPro-Backup";

/** Settings keys a backup never puts back: the web service address decides where passwords and
    tokens are sent, so a foreign backup must not change it. */
bool isKeyExcludedFromRestore (const juce::String& key);

/** What a backup file holds, read without touching anything. */
struct BackupContent
{
    std::vector<std::pair<juce::String, juce::String>> settings; ///< key -> stored text, in file order (case kept)
    juce::Array<juce::var> presets; ///< the "presets" elements as read
    bool hasSettings = false, hasPresets = false;
};

/** False when the text is not a JSON object with "format" "TessavoxPro-Backup". Values that are
    not strings become their text ("1"/"0" for bools). */
bool readBackup (const juce::String& text, BackupContent& content);

/** File name a restored preset element goes to: its "name" (or "Preset") made legal + ".tvxpreset". */
juce::String backupPresetFileName (const juce::var& element);
} // namespace tvx
