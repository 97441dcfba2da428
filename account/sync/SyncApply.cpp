#include "account/sync/SyncApply.h"

#include "base/PresetFileNames.h"

#include <cmath>

namespace tvx::account
{
RemoteSettings readRemoteSettings (const juce::var& data)
{
    RemoteSettings s;
    s.uiMode = juce::jlimit (0, 2, readIntSafely (data.getProperty ("uiMode", 0), 0));
    const auto volume = data.getProperty ("monitorVolume", 0.8);
    s.monitorVolume = (volume.isDouble() || volume.isInt() || volume.isInt64()) ? (double) volume : 0.8;
    if (! std::isfinite (s.monitorVolume))
        s.monitorVolume = 0.8;
    // The volume the devices page offers, 0 to 100 %: a larger gain would be loud in headphones.
    s.monitorVolume = juce::jlimit (0.0, 1.0, s.monitorVolume);
    s.monitorProcessed = (bool) data.getProperty ("monitorProcessed", true);
    s.closeToTray = (bool) data.getProperty ("closeToTray", true);
    return s;
}

RemoteRules readRemoteRules (const juce::var& data)
{
    RemoteRules r;
    if (auto* array = data.getProperty ("rules", {}).getArray())
    {
        for (const auto& element : *array)
        {
            RemoteRule rule;
            rule.enabled = (bool) element.getProperty ("enabled", true);
            rule.process = element.getProperty ("process", {}).toString();
            rule.preset = element.getProperty ("preset", {}).toString();
            r.rules.push_back (rule);
        }
    }
    r.autoSwitch = (bool) data.getProperty ("autoSwitch", false);
    return r;
}

juce::String remoteProfileMic (const juce::var& data, const juce::String& itemName)
{
    const auto mic = data.getProperty ("mic", {}).toString();
    return sanitizeItemName (mic) == itemName ? mic : juce::String();
}

PresetWrite writeDownloadedPreset (const juce::File& presetsFolder, const juce::String& itemName, juce::var data,
                                   bool isCopy)
{
    PresetWrite out;
    if (isCopy)
        data = deepCopyJson (data);
    auto name = sanitizeItemName (data.getProperty ("name", itemName).toString());
    if (name.isEmpty() || ! isJsonObject (data))
        return out;
    // The file is named after the preset inside; one that claims another item's name would
    // replace that other preset.
    if (name != itemName)
    {
        out.note = juce::String::fromUTF8 ("Cloud-Sicherung: Preset mit fremdem Namen übergangen: ") + itemName;
        return out;
    }

    auto target = presetFileFor (presetsFolder, name);
    if (target == juce::File())
    {
        out.note = juce::String::fromUTF8 ("Cloud-Sicherung: Preset mit ungültigem Namen übergangen: ") + name;
        return out;
    }

    if (isCopy && target.exists())
    {
        name = conflictCopyName (name, [&] (const juce::String& candidate)
                                 {
            const auto file = presetFileFor (presetsFolder, candidate);
            return file == juce::File() || file.exists(); });
        if (name.isEmpty())
        {
            out.error = "Kopie aus der Cloud konnte nicht gespeichert werden: " + itemName;
            return out;
        }
        target = presetFileFor (presetsFolder, name);
        data.getDynamicObject()->setProperty ("name", name);
    }
    else if (target.existsAsFile() && ! isJsonObject (parseUntrustedJson (loadUntrustedTextFile (target))))
    {
        out.note = juce::String::fromUTF8 ("Cloud-Sicherung: beschädigte Preset-Datei bleibt unverändert: ") + target.getFullPathName();
        out.localFileInTheWay = true;
        return out;
    }
    else if (! isCopy)
    {
        // "~Bass" and "Bass" both give Bass.tvxpreset: the download replaces only the preset of
        // its own item, wherever that one is, else it takes a free file name. Written over the
        // other preset, that one would count as deleted here at the next run and be deleted on
        // the server as well.
        target = presetFileForName (target, [&name] (const juce::String& stored)
                                    { return sanitizeItemName (stored) == name; });
    }

    if (! presetsFolder.createDirectory() || ! target.replaceWithText (toMultiLineJson (data), false, false, "\r\n"))
    {
        out.error = "Preset aus der Cloud konnte nicht gespeichert werden: " + target.getFullPathName();
        return out;
    }
    out.file = target;
    return out;
}
} // namespace tvx::account
