#pragma once

#include "base/PresetFileNames.h"
#include "engine/audio/PresetEntry.h"
#include "engine/core/ChainParams.h"

#include <juce_core/juce_core.h>

namespace tvx
{
constexpr const char* presetFileFormat = "TessavoxPro-Preset";
constexpr const char* presetFileExtension = ".tvxpreset";

/** The preset file object: "format", "version" 1, "name", "description", "params". */
juce::var makePresetFileObject (const juce::String& name, const juce::String& description, const ChainParams& params);

/** A list entry from a preset file's text; false when the text is not a JSON object. */
bool readPresetEntry (const juce::String& fileText, PresetEntry& entry);

/** A preset file to import: the parsed object with "params" normalised to all 111 keys; a void
    var when the text is not an object with "format" "TessavoxPro-Preset". */
juce::var readImportablePreset (const juce::String& fileText);
} // namespace tvx
