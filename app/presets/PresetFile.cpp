/*
 * Converts between preset file text and the objects the program works with. Both readers parse the
 * text as untrusted JSON and pass the parameters through paramsFromJson; listing needs only a JSON
 * object, while importing also demands the format mark.
 */
#include "app/presets/PresetFile.h"

#include "app/state/ParamsJson.h"

namespace tvx
{
juce::var makePresetFileObject (const juce::String& name, const juce::String& description, const ChainParams& params)
{
    auto* object = new juce::DynamicObject();
    // The var holds the reference-counted object from here on, so it is freed even if a later step
    // throws.
    juce::var holder (object);
    object->setProperty ("format", presetFileFormat);
    object->setProperty ("version", 1);
    object->setProperty ("name", name);
    object->setProperty ("description", description);
    object->setProperty ("params", paramsToJson (params));
    return holder;
}

bool readPresetEntry (const juce::String& fileText, PresetEntry& entry)
{
    const auto parsed = parseUntrustedJson (fileText);
    if (! isJsonObject (parsed))
        return false;
    // `entry` is written only after the check, so a refused text leaves it as it was. Setting
    // `entry.file` is left to the caller.
    entry.name = parsed["name"].toString();
    entry.description = parsed["description"].toString();
    entry.builtIn = false;
    entry.params = paramsFromJson (parsed["params"]);
    return true;
}

juce::var readImportablePreset (const juce::String& fileText)
{
    const auto parsed = parseUntrustedJson (fileText);
    if (! isJsonObject (parsed) || parsed["format"].toString() != presetFileFormat)
        return {};
    // Every other member stays as read; the parameters become all 111 keys, clamped.
    parsed.getDynamicObject()->setProperty ("params", paramsToJson (paramsFromJson (parsed["params"])));
    return parsed;
}
} // namespace tvx
