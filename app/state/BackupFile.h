#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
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

/** The names of the preset files in a folder, each file read once: a restore of many presets
    looks each up here instead of reading the whole folder again per preset. */
class PresetFolderIndex
{
public:
    explicit PresetFolderIndex (const juce::File& presetsFolder);

    /** presetFileForName over the files read (and those added since). */
    juce::File fileFor (const juce::File& wanted, const std::function<bool (const juce::String&)>& isSameName) const;

    /** A file written since, holding a preset of that name. */
    void add (const juce::File& file, const juce::String& storedName);

    int countFiles() const noexcept { return (int) files.size(); }

private:
    std::vector<std::pair<juce::File, std::optional<juce::String>>> files; ///< sorted; no name: not an object
};

/** The file in `presetsFolder` (read into `index`) a restored preset element is written to: the
    file of the preset of the element's own "name" (trimmed) when there is one, else
    backupPresetFileName when it is free, else the first free name after it. A backup may hold
    presets whose names give one file name ("Bass", "~Bass", ".Bass"); each keeps its own file. An
    element that is no object matches no file and never replaces one. */
juce::File restoredPresetFile (const PresetFolderIndex& index, const juce::File& presetsFolder, const juce::var& element);
} // namespace tvx
