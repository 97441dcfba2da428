#pragma once

// The largest settings file the program itself writes, for the test that keeps the settings
// file's bounds far above it and for the benchmark of the start: every key at its longest, the
// 100 microphone profiles a sync or restore may bring (each with a full noise profile) and the 100
// program rules, names with umlauts (each an entity in the file) and parameters with every digit
// JUCE writes.

#include "app/rules/AppRules.h"
#include "app/state/MicProfile.h"
#include "app/state/ParamsJson.h"
#include "app/state/ReceivedData.h"
#include "engine/core/ParamKeys.h"

#include <juce_data_structures/juce_data_structures.h>

namespace tvx::test
{
/** Parameters whose every value has all the digits JUCE writes for a double. */
inline ChainParams longestParams()
{
    auto values = paramsToMap (ChainParams::defaults());
    for (auto& [key, value] : values)
        value = value * 0.999999 + 1.0e-7;
    return paramsFromMap (values, ChainParams::defaults());
}

/** A German device or preset name of `length` characters, every tenth an umlaut. */
inline juce::String longestName (const juce::String& stem, int length)
{
    auto name = stem;
    while (name.length() < length)
        name << (name.length() % 10 == 9 ? juce::String::fromUTF8 ("\xc3\xa4") : juce::String ("x"));
    return name;
}

inline void fillLargestProgramSettings (juce::PropertySet& settings)
{
    // Device names as the sound server describes them, a path as long as a deep home folder.
    const auto device = longestName ("Mikrofon ", 120);
    settings.setValue ("inputDevice", device);
    settings.setValue ("cableDevice", longestName ("CABLE Input ", 120));
    settings.setValue ("monitorDevice", longestName ("Kopfhörer ", 120));
    settings.setValue ("prevDefaultMicId", longestName ("alsa_input.usb-", 200));
    settings.setValue ("prevDefaultMicName", device);
    settings.setValue ("deviceType", "PulseAudio");
    settings.setValue ("recordingsFolder", "/" + longestName ("home/", 250));
    settings.setValue ("windowState", "fs 10000 10000 10000 10000");
    for (const char* key : { "sampleRate", "bufferSize", "monitorVolume", "monitorProcessed", "cableRouting", "cablePairKept", "uiMode",
                             "appAutoSwitch", "language", "theme", "accentColour", "closeToTray", "trayHintShown",
                             "autostartDefaultApplied", "cloudLastSync" })
        settings.setValue (key, "1234567890123");

    const auto params = longestParams();
    const auto preset = longestName ("Preset ", 120);
    settings.setValue ("state", stateRecordToJsonText (params, preset, true));

    juce::Random random (1);
    for (int i = 0; i < maxMicProfiles; ++i)
    {
        MicProfile profile;
        profile.mic = longestName ("Mikrofon " + juce::String (i) + " ", 120);
        profile.params = params;
        profile.preset = preset;
        profile.modified = true;
        profile.noiseFloor = -61.2345678f;
        profile.noiseRate = 48000.0;
        // Noise power of a full-scale 2048-point transform reaches 4.2e6 per bin.
        for (int bin = 0; bin < maxNoiseProfileBins; ++bin)
            profile.noiseProfile.push_back (4.0e6f * random.nextFloat());
        settings.setValue (profileKeyFor (profile.mic), profile.toJsonText());
    }

    juce::Array<AppRule> rules;
    for (int i = 0; i < maxAppRules; ++i)
        rules.add ({ true, "ts3client_linux_amd64_" + juce::String (i), preset });
    settings.setValue ("appRules", appRulesToJsonText (rules));
}
} // namespace tvx::test
