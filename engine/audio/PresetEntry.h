#pragma once

#include "engine/core/ChainParams.h"

#include <juce_core/juce_core.h>

namespace tvx
{
/** One entry of a preset list: a built-in preset or a user preset file. */
struct PresetEntry
{
    juce::String name;
    juce::String description;
    bool builtIn = false;
    juce::File file; // the user preset's file; empty for built-in presets
    ChainParams params;

    PresetEntry() = default;

    /** Copies share the source's reference-counted texts and path. */
    PresetEntry (const PresetEntry&) = default;
    PresetEntry& operator= (const PresetEntry&) = default;

    /** Takes over the texts and the file; the source is left with empty ones. */
    PresetEntry (PresetEntry&& other) noexcept
        : name (std::move (other.name))
        , description (std::move (other.description))
        , builtIn (other.builtIn)
        , file (std::move (other.file))
        , params (other.params)
    {
        other.name.clear();
        other.description.clear();
        other.file = juce::File();
    }

    PresetEntry& operator= (PresetEntry&& other) noexcept
    {
        if (this != &other)
        {
            name = std::move (other.name);
            description = std::move (other.description);
            builtIn = other.builtIn;
            file = std::move (other.file);
            params = other.params;
            other.name.clear();
            other.description.clear();
            other.file = juce::File();
        }

        return *this;
    }

    ~PresetEntry() = default;
};

} // namespace tvx
