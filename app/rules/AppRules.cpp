#include "app/rules/AppRules.h"

#include "app/platform/Processes.h"
#include "app/state/ParamsJson.h"

namespace tvx
{
juce::String appRulesToJsonText (const juce::Array<AppRule>& rules)
{
    juce::Array<juce::var> array;
    for (const auto& rule : rules)
    {
        auto* object = new juce::DynamicObject();
        juce::var holder (object);
        object->setProperty ("enabled", rule.enabled);
        object->setProperty ("process", rule.process.trim().toLowerCase());
        object->setProperty ("preset", rule.preset);
        array.add (holder);
    }
    return toSingleLineJson (juce::var (array));
}

juce::Array<AppRule> appRulesFromJsonText (const juce::String& text)
{
    juce::Array<AppRule> rules;
    const auto parsed = parseUntrustedJson (text);
    if (const auto* array = parsed.getArray())
    {
        for (const auto& element : *array)
        {
            AppRule rule;
            if (isJsonObject (element))
            {
                const auto* object = element.getDynamicObject();
                rule.enabled = object->hasProperty ("enabled") ? (bool) element["enabled"] : true;
                rule.process = element["process"].toString();
                rule.preset = element["preset"].toString();
            }
            rules.add (rule);
        }
    }
    return rules;
}

juce::StringArray getRunningProcessNames()
{
    juce::StringArray names;
    for (const auto& name : listRunningProcesses())
        names.add (juce::String::fromUTF8 (name.c_str()));
    return names;
}

juce::StringArray getSuggestedProcessNames()
{
#if JUCE_WINDOWS
    return { "discord.exe", "obs64.exe", "tiktok live studio.exe", "ts3client_win64.exe", "teamspeak.exe", "fivem.exe",
             "javaw.exe", "minecraft.windows.exe", "steam.exe", "zoom.exe", "ms-teams.exe", "chrome.exe", "msedge.exe",
             "streamlabs obs.exe", "valorant.exe", "cs2.exe", "fortniteclient-win64-shipping.exe" };
#else
    // The same programs as their Linux executables appear in /proc (the base name of the "exe"
    // link, lower-case). Programs without a Linux build (TikTok Live Studio, FiveM, Valorant,
    // Streamlabs, Fortnite, the Minecraft store edition) have no entry; Counter-Strike 2 runs
    // natively as "cs2", Minecraft Java as "java", the new Teams only in a browser.
    return { "discord", "obs", "ts3client_linux_amd64", "teamspeak", "java", "steam", "zoom",
             "chrome", "chromium", "msedge", "cs2" };
#endif
}
} // namespace tvx
