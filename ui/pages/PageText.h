#pragma once

#include "app/Translation.h"

#include <juce_core/juce_core.h>

namespace tvx::ui
{

/** A German UTF-8 literal of the tool pages as a juce::String (JUCE reads a plain char pointer
    as Latin-1, which would garble every umlaut). */
inline juce::String de (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** A sentence around a name the user chose (a preset, a program): the German template, whose
    "%1" stands for the name, is translated as a whole first and the name put in afterwards, so the
    name is never translated and the English sentence keeps its own word order. */
inline juce::String sentenceWithName (const char* germanTemplate, const juce::String& name)
{
    const auto german = de (germanTemplate);
    auto text = german;
    if (isUiEnglish())
    {
        // Looked up in the table directly: a template with line feeds is one key, which the
        // line-by-line translation of translateUi would never find.
        const auto& table = getTranslationTable();
        if (const auto found = table.find (german); found != table.end())
            text = found->second;
    }
    return text.replaceFirstOccurrenceOf ("%1", name);
}

} // namespace tvx::ui
