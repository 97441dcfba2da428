/*
 * Checks data that came from a sync or a backup before it is stored. Profiles, presets and state
 * records are read into the program's own types and built anew, so unknown members fall away; an
 * over-long name refuses the whole record, while surplus rules are dropped and counted. The reason
 * text is written only on refusal, so the returned value tells whether it means anything. Two
 * counters report how many profiles and preset files exist already.
 */
#include "app/state/ReceivedData.h"

#include "app/presets/PresetFile.h"
#include "app/state/ParamsJson.h"

namespace tvx
{
namespace
{
const char* const tooLong = "zu lang";
} // namespace

std::optional<MicProfile> receivedMicProfile (const juce::var& data, juce::String& reason)
{
    auto profile = MicProfile::fromJson (data);
    // The test for no profile comes first because the later branches dereference it.
    if (! profile)
        reason = "kein Objekt";
    else if (profile->mic.trim().isEmpty())
        reason = "ohne Mikrofon";
    else if (profile->mic.length() > maxReceivedNameLength || profile->preset.length() > maxReceivedNameLength)
        reason = tooLong;
    else
        return profile;
    return std::nullopt;
}

juce::Array<AppRule> receivedAppRules (const juce::Array<AppRule>& rules, int& dropped)
{
    juce::Array<AppRule> kept;
    dropped = 0;
    for (const auto& rule : rules)
    {
        // An over-long rule takes up no place: of 103 rules with one over-long, the first 100 of
        // the others stay and dropped ends at 3.
        if (kept.size() < maxAppRules && rule.process.length() <= maxReceivedNameLength && rule.preset.length() <= maxReceivedNameLength)
            kept.add (rule);
        else
            ++dropped;
    }
    return kept;
}

juce::var receivedPresetFile (const juce::var& element, const juce::String& fallbackName, juce::String& reason)
{
    if (! isJsonObject (element))
    {
        reason = "kein Objekt";
        return {};
    }
    // The fallback serves only a missing name; one that is present but empty stays empty.
    const auto name = element.getDynamicObject()->hasProperty ("name") ? element["name"].toString() : fallbackName;
    const auto description = element["description"].toString();
    if (name.length() > maxReceivedNameLength || description.length() > maxReceivedDescriptionLength)
    {
        reason = tooLong;
        return {};
    }
    return makePresetFileObject (name, description, paramsFromJson (element["params"]));
}

std::optional<juce::String> receivedStateRecord (const juce::String& text, juce::String& reason)
{
    const auto state = parseUntrustedJson (text);
    if (! isJsonObject (state))
    {
        reason = "kein Objekt";
        return std::nullopt;
    }
    const auto preset = state["preset"].toString();
    if (preset.length() > maxReceivedNameLength)
    {
        reason = tooLong;
        return std::nullopt;
    }
    return stateRecordToJsonText (paramsFromJson (state["params"]), preset, (bool) state["modified"]);
}

int countMicProfiles (juce::PropertySet& settings)
{
    int count = 0;
    for (const auto& key : settings.getAllProperties().getAllKeys())
        count += key.startsWith ("profile_") ? 1 : 0;
    return count;
}

int countPresetFiles (const juce::File& presetsFolder)
{
    // Counts files directly in the folder, not those in subfolders.
    return presetsFolder.getNumberOfChildFiles (juce::File::findFiles, juce::String ("*") + presetFileExtension);
}
} // namespace tvx
