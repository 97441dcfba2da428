#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tvx
{
/** The first name for `wanted` that is not taken: the file itself, else numbers 2, 3 … appended
    as juce::File::getNonexistentSibling does without brackets. */
juce::File firstFreePresetFile (const juce::File& wanted);

/** The file a preset is written to when only the preset of its own name may be replaced. Making
    names safe maps distinct names to one file name ("~Bass", ".Bass" and "Bass" all give
    Bass.tvxpreset), so `wanted` (the name's file) is not enough: the first of `wanted` and then
    the other files with its extension in its folder (sorted) whose JSON object has a "name"
    member that isSameName accepts is the preset's own file; with none, the first free file name
    (firstFreePresetFile). A file that does not parse, a folder or a preset of another name is
    never chosen. */
juce::File presetFileForName (const juce::File& wanted, const std::function<bool (const juce::String& storedName)>& isSameName);
} // namespace tvx
