/*
 * Checks that a preset entry copies by sharing its text, that moving leaves the source empty, and
 * that entries survive being shifted inside a juce::Array.
 */
#include "engine/audio/PresetEntry.h"
#include "engine/core/BuiltinPresets.h"

#include <gtest/gtest.h>

using namespace tvx;

namespace
{
PresetEntry makeEntry()
{
    PresetEntry e;
    // Index 4 has to stay the "Streaming Studio" preset, since the test compares its texts
    // literally.
    e.name = juce::String::fromUTF8 (builtinPresets()[4].name.c_str());
    e.description = juce::String::fromUTF8 (builtinPresets()[4].description.c_str());
    e.builtIn = false;
    e.file = juce::File ("/tmp/Streaming.tvxpreset");
    e.params = builtinPresets()[4].params;
    return e;
}
} // namespace

TEST (PresetEntry, CopySharesAndMoveEmptiesTheSource)
{
    const auto original = makeEntry();
    PresetEntry copy (original);
    EXPECT_EQ (copy.name, "Streaming Studio");
    EXPECT_EQ (copy.description, juce::String::fromUTF8 ("Präsente Stimme für Livestreams."));
    // Equal addresses prove that the copy shares the reference-counted text buffer instead of
    // duplicating it.
    EXPECT_EQ (copy.name.getCharPointer().getAddress(), original.name.getCharPointer().getAddress());
    EXPECT_EQ (copy.file, original.file);
    EXPECT_TRUE (copy.params.leveler.enabled);

    PresetEntry moved (std::move (copy));
    EXPECT_EQ (moved.name, "Streaming Studio");
    EXPECT_EQ (moved.file.getFileName(), "Streaming.tvxpreset");
    EXPECT_FALSE (moved.builtIn);
    // Reading the moved-from entry is intended: its strings and file must be empty, not merely
    // valid.
    EXPECT_TRUE (copy.name.isEmpty());
    EXPECT_TRUE (copy.description.isEmpty());
    EXPECT_EQ (copy.file, juce::File());

    PresetEntry assigned;
    assigned = std::move (moved);
    EXPECT_EQ (assigned.name, "Streaming Studio");
    EXPECT_TRUE (moved.name.isEmpty());
    EXPECT_EQ (moved.file, juce::File());

    juce::Array<PresetEntry> list;
    list.add (assigned);
    list.add (makeEntry());
    // Removing the first element moves the second down to index 0.
    list.remove (0);
    EXPECT_EQ (list.size(), 1);
    EXPECT_EQ (list[0].name, "Streaming Studio");
}
