#pragma once

// Scratch folders for tests that ctest runs side by side in separate processes: the folder is
// created atomically by mkdtemp, so two processes can never be handed the same one (a name that
// merely did not exist yet was taken by two session tests at once, each overwriting the other's
// key file).

#include <juce_core/juce_core.h>

#include <stdlib.h>
#include <string>

namespace tvx::test
{
/** Creates a new, empty folder "<prefix>-XXXXXX" in the system's temporary folder. */
inline juce::File makeTempFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String (pattern));
}
} // namespace tvx::test
