#pragma once

#include "app/rules/AppRules.h"
#include "app/state/MicProfile.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace tvx
{
/** What the program keeps of data it did not write itself in this run: a sync's downloads and a
    restored backup. Each kind is stored the way the program writes it, with the program's own
    members only and within the sizes below (far above what the program writes itself); whatever
    else is refused, and the caller tells the user. Without these bounds one download or one
    shared backup could fill the settings file until every later start hung in JUCE's parser. */

/** Longest name kept: a microphone's, a preset's, a program's (characters). The program's own are
    tens of characters. */
constexpr int maxReceivedNameLength = 1000;

/** Longest preset description kept (characters). */
constexpr int maxReceivedDescriptionLength = 4000;

/** Longest other settings value kept (characters): a folder, a device type, a window position. */
constexpr int maxReceivedSettingLength = 4096;

/** Most microphone profiles the settings hold after a download or restore: one for a microphone
    not yet known is refused beyond it. The program keeps one per microphone ever chosen. */
constexpr int maxMicProfiles = 100;

/** Most program rules kept from a download or restore. */
constexpr int maxAppRules = 100;

/** Most preset files the presets folder holds after a download or restore: a preset that would
    add a file beyond it is refused. */
constexpr int maxUserPresetFiles = 1000;

/** A received microphone profile as the program stores it (only its members, the parameters in
    their ranges, a noise profile only when usable: MicProfile::fromJson). Nothing, with the German
    reason, when it is no object, names no microphone or has a name longer than
    maxReceivedNameLength. */
std::optional<MicProfile> receivedMicProfile (const juce::var& data, juce::String& reason);

/** Received program rules as the program stores them: at most maxAppRules, each with a program
    and a preset name within maxReceivedNameLength; `dropped` receives how many were left out. */
juce::Array<AppRule> receivedAppRules (const juce::Array<AppRule>& rules, int& dropped);

/** A received preset as the program writes its files (makePresetFileObject: "format", "version",
    "name", "description", the parameters in their ranges). "name" is `fallbackName` when the
    element has none. A void var, with the German reason, when the element is no object or its
    name or description is too long. */
juce::var receivedPresetFile (const juce::var& element, const juce::String& fallbackName, juce::String& reason);

/** A received state record ("state") as the program writes it; nothing, with the reason, when it
    is no object or its preset name is too long. */
std::optional<juce::String> receivedStateRecord (const juce::String& text, juce::String& reason);

/** The "profile_…" keys in the settings. */
int countMicProfiles (juce::PropertySet& settings);

/** The preset files ("*.tvxpreset") in the folder. */
int countPresetFiles (const juce::File& presetsFolder);
} // namespace tvx
