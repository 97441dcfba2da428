// The backup file of AppState: every settings value and every user preset in one JSON file.

#include "app/presets/PresetFile.h"
#include "app/rules/AppRules.h"
#include "app/state/AppState.h"
#include "app/state/BackupFile.h"
#include "app/state/ParamsJson.h"
#include "app/state/ReceivedData.h"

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

juce::String AppState::restoreBackup (const juce::File& source, juce::StringArray* leftOut)
{
    BackupContent content;
    if (! source.existsAsFile() || ! readBackup (loadUntrustedTextFile (source), content))
        return juce::String::fromUTF8 ("Keine gültige Sicherungsdatei.");

    juce::StringArray refused;
    auto& settings = getSettings();
    // Each value is measured as the save will write it before it is taken: one the save would
    // have to remove again is refused here, and what the user had under its key stays.
    auto room = makeSettingsRoom();
    const auto take = [&] (const juce::String& key, const juce::String& value, juce::String& reason)
    {
        if (! room.take (key, value))
        {
            reason = juce::String::fromUTF8 ("zu groß für die Einstellungsdatei");
            return false;
        }
        settings.setValue (key, value);
        noteReceivedSetting (key);
        return true;
    };
    for (const auto& [key, value] : content.settings)
    {
        if (key.isEmpty() || isKeyExcludedFromRestore (key))
            continue;
        juce::String reason;
        if (key.startsWith ("profile_"))
        {
            // Under the key the program gives that microphone, as a profile it writes.
            const auto profile = receivedMicProfile (parseUntrustedJson (value), reason);
            if (profile && ! settings.containsKey (profileKeyFor (profile->mic)) && countMicProfiles (settings) >= maxMicProfiles)
                reason = "zu viele Mikrofonprofile";
            if (profile && reason.isEmpty() && take (profileKeyFor (profile->mic), profile->toJsonText(), reason))
                continue;
        }
        else if (key == "state")
        {
            if (const auto record = receivedStateRecord (value, reason))
                if (take (key, *record, reason))
                    continue;
        }
        else if (key == "appRules")
        {
            int dropped = 0;
            const auto rules = receivedAppRules (appRulesFromJsonText (value), dropped);
            // With none of them left the user's own stay.
            const bool taken = ! (rules.isEmpty() && dropped > 0) && take (key, appRulesToJsonText (rules), reason);
            if (taken && dropped == 0)
                continue;
            if (reason.isEmpty())
                reason = juce::String (dropped) + " Regeln";
        }
        else if (programSettingsKeys().contains (key) && value.length() <= maxReceivedSettingLength)
        {
            if (take (key, value, reason))
                continue;
        }
        else
            reason = programSettingsKeys().contains (key) ? "zu lang" : "unbekannt";

        refused.add (key.substring (0, 60));
        juce::Logger::writeToLog (juce::String::fromUTF8 ("Sicherung: Einstellung nicht übernommen (") + reason + "): " + key.substring (0, 200));
    }

    // A preset file that did not parse was backed up as null: there is nothing to put back.
    const auto folder = getPresetsFolder();
    PresetFolderIndex index (folder);
    int taken = 0, beyondCount = 0;
    for (const auto& element : content.presets)
    {
        if (! isJsonObject (element))
            continue;
        if (taken == maxUserPresetFiles)
        {
            ++beyondCount;
            continue;
        }
        ++taken;
        juce::String reason;
        const auto preset = receivedPresetFile (element, {}, reason);
        const auto target = restoredPresetFile (index, folder, preset);
        if (reason.isEmpty() && ! target.exists() && index.countFiles() >= maxUserPresetFiles)
            reason = "zu viele Presets";
        if (reason.isEmpty())
        {
            if (writeJsonFile (target, toMultiLineJson (preset)))
                index.add (target, preset["name"].toString());
            continue;
        }
        const auto name = element["name"].toString().substring (0, 60);
        refused.add ("Preset: " + name);
        juce::Logger::writeToLog (juce::String::fromUTF8 ("Sicherung: Preset nicht übernommen (") + reason + "): " + name);
    }
    if (beyondCount > 0)
    {
        refused.add ("Presets: " + juce::String (beyondCount));
        juce::Logger::writeToLog (juce::String::fromUTF8 ("Sicherung: weitere Presets nicht übernommen: ") + juce::String (beyondCount));
    }

    // From here on this run must not write its running values over the restored record and
    // profiles (timer, microphone switch, exit): they take effect at the next start.
    backupRestored = true;
    dirty = false;
    saveSettings();
    if (leftOut != nullptr)
        *leftOut = refused;
    return {};
}
} // namespace tvx
