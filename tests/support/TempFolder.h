#pragma once

// Scratch folders for tests that ctest runs side by side in separate processes: the folder is
// created atomically by mkdtemp, so two processes can never be handed the same one (a name that
// merely did not exist yet was taken by two session tests at once, each overwriting the other's
// key file).

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace tvx::test
{
/** Creates a new, empty folder "<prefix>-XXXXXX" in the system's temporary folder. Throws when
    it cannot, so no test runs on in the current folder. */
inline juce::File makeTempFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a scratch folder " + pattern);
    return juce::File (juce::String (pattern));
}

/** A fresh, empty folder of its own that is deleted, with everything in it, with the object. */
struct ScratchFolder
{
    explicit ScratchFolder (const juce::String& prefix = "tvx-test")
        : folder (makeTempFolder (prefix))
    {
    }
    ~ScratchFolder() { folder.deleteRecursively(); }
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const juce::File folder;
};
} // namespace tvx::test
