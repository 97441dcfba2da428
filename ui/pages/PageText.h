#pragma once

#include <juce_core/juce_core.h>

namespace tvx::ui
{

/** A German UTF-8 literal of the tool pages as a juce::String (JUCE reads a plain char pointer
    as Latin-1, which would garble every umlaut). */
inline juce::String de (const char* utf8) { return juce::String::fromUTF8 (utf8); }

} // namespace tvx::ui
