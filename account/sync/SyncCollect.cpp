/*
 * Turns the local sources into one list of hashed items and records separately what exists but
 * does not parse. collectItems runs first: it parses the sources, hands readable content to
 * ItemList, which cleans the name, refuses repeats and hashes the data, and enters unreadable
 * presets and profiles in the damaged lists. markDamagedStateKeys needs those lists filled, as it
 * translates them into item keys by walking the saved state. DamagedLocal::covers answers from the
 * result; asked before that step, it does not recognise a damaged profile.
 */
#include "account/sync/SyncCollect.h"

#include "account/sync/SyncState.h"

#include <set>

namespace tvx::account
{
bool DamagedLocal::covers (const juce::String& kind, const juce::String& name) const
{
    if (itemKeys.contains (itemKey (kind, name)))
        return true;
    // A damaged file cannot tell which name it held, so the file stem decides: with an unreadable
    // Bass.tvxpreset both "Bass" and "~Bass" count as damaged.
    return kind == itemKinds::preset && presetFileStems.contains (presetFileStem (name));
}

namespace
{
// Writes into the collection by reference, so the collection must outlive it. The kind is part of
// the key, so a preset and a profile may share a name.
class ItemList
{
public:
    explicit ItemList (LocalCollection& c)
        : collection (c) {}

    void add (const juce::String& kind, const juce::String& rawName, juce::var data, const juce::String& what,
              const juce::String& fileName = {})
    {
        const auto name = sanitizeItemName (rawName);
        // Sanitising leaves "." and ".." as they are, so the second test is needed to keep them
        // out of request paths.
        if (name.isEmpty() || ! isUsableItemName (name))
        {
            collection.notes.add ("Cloud-Sicherung: " + what + " \"" + rawName + juce::String::fromUTF8 ("\" übergangen (ungültiger Name)"));
            return;
        }
        // insert reports false for a key already present. The first item added keeps the name, so
        // the order of the add calls decides which one is backed up.
        if (! keys.insert (itemKey (kind, name)).second)
        {
            collection.notes.add ("Cloud-Sicherung: " + what + " \"" + rawName + juce::String::fromUTF8 ("\" übergangen (gleicher Name wie ein anderes: ")
                                  + name + ")");
            return;
        }
        SyncItem item { kind, name, std::move (data), {}, fileName };
        // Hashed from the item, as the parameter has been moved from by now.
        item.hash = itemHash (item.data);
        collection.items.push_back (std::move (item));
    }

private:
    LocalCollection& collection;
    std::set<juce::String> keys;
};
} // namespace

LocalCollection collectItems (const LocalSources& sources)
{
    LocalCollection collection;
    ItemList list (collection);

    juce::Array<juce::File> listedFiles;
    for (const auto& preset : sources.presets)
    {
        // Entered before the parse, so that the folder scan below does not note an unreadable file
        // a second time.
        listedFiles.add (preset.file);
        const auto data = parseUntrustedJson (loadUntrustedTextFile (preset.file));
        if (! isJsonObject (data))
        {
            collection.damaged.presetFileStems.addIfNotAlreadyThere (preset.file.getFileNameWithoutExtension());
            collection.notes.add (juce::String::fromUTF8 ("Cloud-Sicherung: Preset-Datei nicht lesbar, bleibt unverändert: ")
                                  + preset.file.getFullPathName());
            continue;
        }
        list.add (itemKinds::preset, preset.name, data, "Preset", preset.file.getFileName());
    }

    if (sources.presetsFolder != juce::File())
    {
        for (const auto& file : sources.presetsFolder.findChildFiles (juce::File::findFiles, false, "*.tvxpreset"))
        {
            collection.presetFileStems.addIfNotAlreadyThere (file.getFileNameWithoutExtension());
            if (listedFiles.contains (file))
                continue;
            // The preset list skips files that do not parse; they still stand for a preset the
            // user had, so their server copy must survive.
            if (! isJsonObject (parseUntrustedJson (loadUntrustedTextFile (file))))
            {
                collection.damaged.presetFileStems.addIfNotAlreadyThere (file.getFileNameWithoutExtension());
                collection.notes.add (juce::String::fromUTF8 ("Cloud-Sicherung: Preset-Datei nicht lesbar, bleibt unverändert: ")
                                      + file.getFullPathName());
            }
        }
    }
    // Adds listed files that the scan did not meet, for example when no presets folder was given.
    for (const auto& preset : sources.presets)
        collection.presetFileStems.addIfNotAlreadyThere (preset.file.getFileNameWithoutExtension());

    for (const auto& [key, value] : sources.profileSettings)
    {
        const auto data = parseUntrustedJson (value);
        if (! isJsonObject (data))
        {
            collection.damaged.profileSettingKeys.addIfNotAlreadyThere (key);
            collection.notes.add (juce::String::fromUTF8 ("Cloud-Sicherung: Mikrofonprofil nicht lesbar, bleibt unverändert: ") + key);
            continue;
        }
        // The name comes from the content, not from the settings key; without a "mic" member it is
        // empty and add leaves the profile out with a note.
        list.add (itemKinds::profile, data.getProperty ("mic", {}).toString(), data, "Mikrofonprofil");
    }

    {
        // The var built below takes ownership of the object. Properties are written as JSON in the
        // order they were set, so swapping these calls would change the item's hash.
        auto* rules = new juce::DynamicObject();
        rules->setProperty ("rules", parseUntrustedJson (sources.appRulesText));
        rules->setProperty ("autoSwitch", sources.appAutoSwitch);
        list.add (itemKinds::appRules, "main", juce::var (rules), "Programmregeln");
    }
    {
        auto* settings = new juce::DynamicObject();
        settings->setProperty ("uiMode", sources.uiMode);
        // Single precision, as the slider keeps it, so that a value read back from the settings
        // hashes the same.
        settings->setProperty ("monitorVolume", (double) (float) sources.monitorVolume);
        settings->setProperty ("monitorProcessed", sources.monitorProcessed);
        settings->setProperty ("closeToTray", sources.closeToTray);
        list.add (itemKinds::settings, "main", juce::var (settings), "Einstellungen");
    }

    return collection;
}

void markDamagedStateKeys (LocalCollection& collection, const juce::var& savedState,
                           const std::function<juce::String (const juce::String&)>& profileKeyFor)
{
    auto* object = savedState.getDynamicObject();
    if (object == nullptr)
        return;

    const juce::String profilePrefix = juce::String (itemKinds::profile) + "/";
    const juce::String presetPrefix = juce::String (itemKinds::preset) + "/";
    for (const auto& property : object->getProperties())
    {
        const auto key = property.name.toString();
        if (key.startsWith (profilePrefix) && profileKeyFor != nullptr)
        {
            // The lookup runs from name to settings key: "profile/Desk" gives "Desk",
            // profileKeyFor gives its settings key, and that is searched among the damaged ones.
            if (collection.damaged.profileSettingKeys.contains (profileKeyFor (key.substring (profilePrefix.length()))))
                collection.damaged.itemKeys.addIfNotAlreadyThere (key);
        }
        else if (key.startsWith (presetPrefix))
        {
            // The preset may have been in agreement under a file name that is not its name's
            // ("~Bass" in Bass2.tvxpreset, as Bass.tvxpreset held "Bass"): that file stands for it.
            const auto recordedFile = readStateEntry (savedState, key).fileName;
            // A recorded "Bass2.tvxpreset" is cut to "Bass2" to match the stored stems. Without a
            // recorded file, the name's own file decides alone.
            if (collection.damaged.covers (itemKinds::preset, key.substring (presetPrefix.length()))
                || (recordedFile.isNotEmpty()
                    && collection.damaged.presetFileStems.contains (recordedFile.upToLastOccurrenceOf (".", false, false))))
                collection.damaged.itemKeys.addIfNotAlreadyThere (key);
        }
    }
}
} // namespace tvx::account
