// The backup file of AppState: every settings value and every user preset in one JSON file.

#include "app/presets/PresetFile.h"
#include "app/state/AppState.h"
#include "app/state/BackupFile.h"
#include "app/state/ParamsJson.h"

namespace tvx
{
juce::String AppState::createBackup (const juce::File& target)
{
    auto* root = new juce::DynamicObject();
    juce::var holder (root);
    root->setProperty ("format", backupFileFormat);
    root->setProperty ("version", 1);

    auto* settings = new juce::DynamicObject();
    juce::var settingsHolder (settings);
    const auto& values = getSettings().getAllProperties();
    for (int i = 0; i < values.size(); ++i)
        settings->setProperty (juce::Identifier (values.getAllKeys()[i]), values.getAllValues()[i]);
    root->setProperty ("settings", settingsHolder);

    juce::Array<juce::var> presets;
    for (const auto& entry : getPresets())
        if (! entry.builtIn)
            presets.add (parseUntrustedJson (loadUntrustedTextFile (entry.file)));
    root->setProperty ("presets", presets);

    if (! writeJsonFile (target, toMultiLineJson (holder)))
        return juce::String::fromUTF8 ("Sicherung fehlgeschlagen.");
    return {};
}

juce::String AppState::restoreBackup (const juce::File& source)
{
    BackupContent content;
    if (! source.existsAsFile() || ! readBackup (loadUntrustedTextFile (source), content))
        return juce::String::fromUTF8 ("Keine gültige Sicherungsdatei.");

    auto& settings = getSettings();
    for (const auto& [key, value] : content.settings)
        if (key.isNotEmpty() && ! isKeyExcludedFromRestore (key))
            settings.setValue (key, value);

    for (const auto& element : content.presets)
        writeJsonFile (restoredPresetFile (getPresetsFolder(), element), toMultiLineJson (element));

    // From here on this run must not write its running values over the restored record and
    // profiles (timer, microphone switch, exit): they take effect at the next start.
    backupRestored = true;
    dirty = false;
    saveSettings();
    return {};
}
} // namespace tvx
