#pragma once

#include <juce_core/juce_core.h>

namespace tvx
{
/** One program rule: while `process` runs (and switching is on), `preset` is applied. */
struct AppRule
{
    bool enabled = true;
    juce::String process; ///< executable name as the process list gives it; stored trimmed, lower-case
    juce::String preset; ///< preset name, compared exactly

    bool operator== (const AppRule& other) const
    {
        return enabled == other.enabled && process == other.process && preset == other.preset;
    }
};

/** Single-line JSON array of {"enabled", "process", "preset"}; processes trimmed and
    lower-cased. */
juce::String appRulesToJsonText (const juce::Array<AppRule>& rules);

/** Rules from the stored text; not a JSON array gives none. Missing "enabled" counts as
    enabled; an element that is not an object gives an enabled rule with empty texts. */
juce::Array<AppRule> appRulesFromJsonText (const juce::String& text);

/** Executable names of the running programs: lower-case, sorted, unique. Empty when the list
    cannot be read. */
juce::StringArray getRunningProcessNames();

/** Programs offered when the user adds a rule, by the names this system's process list shows. */
juce::StringArray getSuggestedProcessNames();
} // namespace tvx
