// The preset list, preset files and share codes of AppState.

#include "app/presets/PresetFile.h"
#include "app/presets/ShareCode.h"
#include "app/state/AppState.h"
#include "app/state/ParamsJson.h"
#include "engine/core/BuiltinPresets.h"

namespace tvx
{
namespace
{
bool isBuiltinName (const juce::String& name)
{
    for (const auto& preset : builtinPresets())
        if (name.equalsIgnoreCase (juce::String::fromUTF8 (preset.name.c_str())))
            return true;
    return false;
}

juce::File presetFileFor (const juce::String& name)
{
    // Always a child of the Presets folder, whatever the name ("~x", "..", "/").
    auto stem = childFileStem (name);
    // A name may leave nothing usable as a file stem. All such names then share "Preset", and the
    // callers' search for an own or free file keeps them apart.
    if (stem.isEmpty())
        stem = "Preset";
    return AppState::getPresetsFolder().getChildFile (stem + presetFileExtension);
}

/** The file a preset saved under `name` goes to: its own file, never another preset's. */
juce::File saveTargetFor (const juce::String& name)
{
    // Different names can lead to the same file stem, so the name stored inside a file tells whose
    // it is. `name` must come trimmed, as only the stored side is trimmed here.
    return presetFileForName (presetFileFor (name), [&name] (const juce::String& stored)
                              { return stored.trim() == name; });
}
} // namespace

// Built-in presets come first, then the user's files, so a search by name that takes the first
// hit, as in checkAppRules, prefers the built-in one. Files that do not hold a JSON object are
// left out. The folder is read anew on each call, so a list obtained earlier does not follow later
// changes.
juce::Array<PresetEntry> AppState::getPresets()
{
    juce::Array<PresetEntry> list;
    for (const auto& preset : builtinPresets())
    {
        PresetEntry entry;
        entry.name = juce::String::fromUTF8 (preset.name.c_str());
        entry.description = juce::String::fromUTF8 (preset.description.c_str());
        entry.builtIn = true;
        entry.params = preset.params;
        list.add (std::move (entry));
    }

    for (const auto& file : getPresetsFolder().findChildFiles (juce::File::findFiles, false, juce::String ("*") + presetFileExtension))
    {
        PresetEntry entry;
        if (readPresetEntry (loadUntrustedTextFile (file), entry))
        {
            entry.file = file;
            list.add (std::move (entry));
        }
    }
    return list;
}

// Works on a copy: the kept fields are taken from the current `params` before it is replaced, and
// sanitize runs before anything is published. Name and flags are set before notifyParamsChanged,
// so whoever it reaches finds the new name and a cleared `modified`.
void AppState::applyPresetParams (const ChainParams& source, const juce::String& name)
{
    // A preset never changes the input level, channel, mute or the macro dials.
    auto next = source;
    next.input.gainDb = params.input.gainDb;
    next.input.channel = params.input.channel;
    next.input.mute = params.input.mute;
    next.macros = params.macros;
    next.sanitize();
    params = next;
    presetName = name;
    modified = false;
    dirty = true;
    publishParams();
    notifyParamsChanged();
}

void AppState::applyPreset (const PresetEntry& entry) { applyPresetParams (entry.params, entry.name); }

void AppState::setParamsAndPreset (const ChainParams& newParams, const juce::String& name) { applyPresetParams (newParams, name); }

// Returns an empty text on success, else the message to show; exportPreset and the two imports
// follow the same rule.
juce::String AppState::saveUserPreset (const juce::String& rawName, const juce::String& description)
{
    const auto name = rawName.trim();
    if (name.isEmpty())
        return juce::String::fromUTF8 ("Bitte einen Namen eingeben.");
    if (isBuiltinName (name))
        return juce::String::fromUTF8 ("Werkspresets können nicht überschrieben werden – bitte einen anderen Namen wählen.");

    const auto target = saveTargetFor (name);
    if (! writeJsonFile (target, toMultiLineJson (makePresetFileObject (name, description, params))))
        return juce::String::fromUTF8 ("Speichern fehlgeschlagen: ") + target.getFullPathName();

    // Reached only after a successful write, so a failed save leaves the preset name and the
    // `modified` mark as they were.
    presetName = name;
    modified = false;
    dirty = true;
    notifyParamsChanged();
    return {};
}

bool AppState::deleteUserPreset (const PresetEntry& entry)
{
    if (entry.builtIn || entry.file == juce::File() || ! entry.file.existsAsFile())
        return false;
    return entry.file.deleteFile();
}

juce::String AppState::exportPreset (const PresetEntry& entry, const juce::File& target)
{
    if (! writeJsonFile (target, toMultiLineJson (makePresetFileObject (entry.name, entry.description, entry.params))))
        return juce::String::fromUTF8 ("Export fehlgeschlagen.");
    return {};
}

juce::String AppState::importPresetFile (const juce::File& source, juce::File* writtenFile)
{
    const auto object = readImportablePreset (loadUntrustedTextFile (source));
    if (! isJsonObject (object))
        return juce::String::fromUTF8 ("Keine gültige Tessavox-Pro-Presetdatei.");

    auto name = object["name"].toString().trim();
    if (name.isEmpty())
        name = source.getFileNameWithoutExtension();

    // Asks for a free file, not for the one saveTargetFor would pick, so an import does not
    // overwrite a preset of the same name.
    const auto target = firstFreePresetFile (presetFileFor (name));
    if (! writeJsonFile (target, toMultiLineJson (object)))
        return juce::String::fromUTF8 ("Import fehlgeschlagen.");
    if (writtenFile != nullptr)
        *writtenFile = target;
    return {};
}

juce::String AppState::makeShareCode (const PresetEntry& entry)
{
    return sharecode::encode (entry.name, entry.description, entry.params);
}

juce::String AppState::importShareCode (const juce::String& code, juce::String& importedName, juce::File* writtenFile)
{
    sharecode::Decoded decoded;
    const auto error = sharecode::decode (code, decoded);
    if (error != sharecode::DecodeError::none)
        return sharecode::errorText (error);

    // Cut first, then trim, so a name cut inside a blank does not end in one.
    auto name = decoded.name.trim().substring (0, sharecode::maxNameLength).trim();
    if (name.isEmpty())
        name = "Geteiltes Preset";
    // Built-in names are reserved, as in saveUserPreset: if "Radio" is built in, the import
    // becomes "Radio (geteilt)".
    if (isBuiltinName (name))
        name << " (geteilt)";
    const auto description = decoded.description.substring (0, sharecode::maxDescriptionLength);

    auto target = presetFileFor (name);
    if (target.existsAsFile())
    {
        target = firstFreePresetFile (target);
        // Carries the suffix of the free file into the preset name: if "Radio" is taken and the
        // free file is "Radio (2)", the text after "Radio" is "(2)" and the name becomes "Radio
        // (2)". Where the file stem does not contain the name, indexOf gives -1 and the name
        // stays.
        const auto base = target.getFileNameWithoutExtension();
        const int at = base.indexOf (name);
        if (at >= 0)
            name = (name + " " + base.substring (at + name.length()).trim()).trim();
    }

    if (! writeJsonFile (target, toMultiLineJson (makePresetFileObject (name, description, decoded.params))))
        return juce::String::fromUTF8 ("Preset konnte nicht gespeichert werden.");

    importedName = name.trim();
    if (writtenFile != nullptr)
        *writtenFile = target;
    return {};
}
} // namespace tvx
