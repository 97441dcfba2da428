/*
 * Turns a backup's text into plain lists and picks the file each restored preset is written to.
 * readBackup only fills the caller's BackupContent; storing is left to the caller. For a preset,
 * restoredPresetFile joins the wanted path and a name test and hands both to
 * PresetFolderIndex::fileFor. The index reads the folder once, when built, so each file written
 * afterwards must be passed to add, or later name lookups and the count miss it.
 */
#include "app/state/BackupFile.h"

#include "app/presets/PresetFile.h"
#include "app/state/ParamsJson.h"

#include <algorithm>

namespace tvx
{
bool isKeyExcludedFromRestore (const juce::String& key) { return key == "serverUrl"; }

bool readBackup (const juce::String& text, BackupContent& content)
{
    const auto parsed = parseUntrustedJson (text);
    if (! isJsonObject (parsed) || parsed["format"].toString() != backupFileFormat)
        return false;

    // A missing or mistyped section only leaves its flag false: a backup holding presets alone is
    // still accepted.
    if (auto* settings = parsed["settings"].getDynamicObject())
    {
        content.hasSettings = true;
        for (const auto& property : settings->getProperties())
        {
            const auto& value = property.value;
            // A hand-edited bool is stored the way the program writes bools.
            const auto textValue = value.isBool() ? juce::String ((bool) value ? "1" : "0") : value.toString();
            content.settings.emplace_back (property.name.toString(), textValue);
        }
    }
    if (const auto* presets = parsed["presets"].getArray())
    {
        content.hasPresets = true;
        // Appended unfiltered, nulls included, so the caller has to check each element and start
        // with an empty content.
        content.presets.addArray (*presets);
    }
    return true;
}

juce::String backupPresetFileName (const juce::var& element)
{
    juce::String name = "Preset";
    if (const auto* object = element.getDynamicObject())
        if (object->hasProperty ("name"))
            name = element["name"].toString();
    // A name can be present and still leave no usable stem, hence the second fallback.
    auto stem = childFileStem (name);
    if (stem.isEmpty())
        stem = "Preset";
    return stem + presetFileExtension;
}

PresetFolderIndex::PresetFolderIndex (const juce::File& presetsFolder)
{
    auto found = presetsFolder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + presetFileExtension);
    found.sort();
    for (const auto& file : found)
    {
        const auto parsed = parseUntrustedJson (loadUntrustedTextFile (file));
        // An unreadable file keeps an entry without a name: it counts towards the total but
        // matches no preset.
        files.emplace_back (file, isJsonObject (parsed) ? std::optional<juce::String> (parsed["name"].toString()) : std::nullopt);
    }
}

juce::File PresetFolderIndex::fileFor (const juce::File& wanted, const std::function<bool (const juce::String&)>& isSameName) const
{
    // The rule of presetFileForName: the wanted file when it holds the name, else the first
    // other file that does, else a free name.
    const auto holds = [&isSameName] (const std::pair<juce::File, std::optional<juce::String>>& entry)
    { return entry.second.has_value() && isSameName (*entry.second); };
    // Two passes, so order cannot win over the wanted file: with A and Bass both holding "Bass"
    // and Bass wanted, Bass is returned although A sorts first.
    for (const auto& entry : files)
        if (entry.first == wanted && holds (entry))
            return wanted;
    for (const auto& entry : files)
        if (entry.first != wanted && holds (entry))
            return entry.first;
    return firstFreePresetFile (wanted);
}

void PresetFolderIndex::add (const juce::File& file, const juce::String& storedName)
{
    for (auto& entry : files)
    {
        // An overwritten file only changes its name here; a second entry would inflate countFiles.
        if (entry.first == file)
        {
            entry.second = storedName;
            return;
        }
    }
    // Inserting in sorted position keeps "first other file" in fileFor the same as after a fresh
    // read.
    const auto at = std::upper_bound (files.begin(), files.end(), file, [] (const juce::File& f, const auto& entry)
                                      { return f < entry.first; });
    files.emplace (at, file, storedName);
}

namespace
{
std::function<bool (const juce::String&)> sameNameAs (const juce::var& element)
{
    const bool isObject = isJsonObject (element);
    const auto name = isObject ? element["name"].toString().trim() : juce::String();
    // Captures copies, so the test does not depend on the element's lifetime.
    return [isObject, name] (const juce::String& stored)
    { return isObject && stored.trim() == name; };
}
} // namespace

juce::File restoredPresetFile (const PresetFolderIndex& index, const juce::File& presetsFolder, const juce::var& element)
{
    return index.fileFor (presetsFolder.getChildFile (backupPresetFileName (element)), sameNameAs (element));
}
} // namespace tvx
