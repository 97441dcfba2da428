#include "app/state/BackupFile.h"

#include "app/presets/PresetFile.h"
#include "app/state/ParamsJson.h"

namespace tvx
{
bool isKeyExcludedFromRestore (const juce::String& key) { return key == "serverUrl"; }

bool readBackup (const juce::String& text, BackupContent& content)
{
    const auto parsed = parseUntrustedJson (text);
    if (! isJsonObject (parsed) || parsed["format"].toString() != backupFileFormat)
        return false;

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
    auto stem = childFileStem (name);
    if (stem.isEmpty())
        stem = "Preset";
    return stem + presetFileExtension;
}

juce::File restoredPresetFile (const juce::File& presetsFolder, const juce::var& element)
{
    const bool isObject = isJsonObject (element);
    const auto name = isObject ? element["name"].toString().trim() : juce::String();
    return presetFileForName (presetsFolder.getChildFile (backupPresetFileName (element)),
                              [isObject, &name] (const juce::String& stored)
                              { return isObject && stored.trim() == name; });
}
} // namespace tvx
