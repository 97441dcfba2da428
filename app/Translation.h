#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>
#include <vector>

namespace tvx
{

/** Every UI text is written in German and passed through here when it is drawn. While English is
    active the English form is returned: from the text table when the whole text is a key, else
    assembled piece by piece (lines, bullets, numbers, trailing full stops, known prefixes and
    separated parts). Texts that nothing matches come back unchanged. */
juce::String translateUi (const juce::String& text);

/** English becomes active exactly for "en" (case-sensitive); any other code selects German.
    JUCE's own texts (juceTextPairs: an empty list's entry, a text field's menu, its file dialog)
    follow: components made from now on show them in the program's words of that language. */
void setUiLanguage (const juce::String& code);
bool isUiEnglish();

/** A number as the interface writes it in the active language: `decimals` places after a
    decimal comma while German is active, a decimal point while English is (0 places: the nearest
    whole number). The one number format of every text the user sees. */
juce::String formatUiNumber (double value, int decimals);

/** Reads a number typed in either language: a decimal comma counts as a point. */
double parseUiNumber (const juce::String& text);

/** "de" when the system's display language is German, else "en". */
juce::String detectSystemLanguage();

/** The German-to-English table as a hash map, built at first use. */
const std::unordered_map<juce::String, juce::String>& getTranslationTable();

/** Table keys that may begin a longer text (longer than 3 characters, ending in ": " or " ",
    without "#"), longest first. */
const std::vector<juce::String>& getPrefixKeys();

//==============================================================================
// The steps behind translateUi, open for tests.

/** Whole text: splits lines (keeping "•  " bullets), then tries the piece itself, then its
    parts separated by "  ·  ", " · " or ", ". */
juce::String translateText (const juce::String& text, int depth);

/** One piece: table key, surrounding white space, number template, trailing full stop, prefix. */
juce::String translatePiece (const juce::String& text, int depth);

/** Replaces every number by "#" and appends the numbers (decimal comma as point, U+2212 as "-")
    to the list. */
juce::String makeNumberTemplate (const juce::String& text, juce::StringArray& numbers);

/** Puts the numbers back into the "#" places in order; surplus "#" stay, surplus numbers drop. */
juce::String fillNumberTemplate (const juce::String& numberTemplate, const juce::StringArray& numbers);

/** An ASCII digit, or a sign ("+", "-", U+2212) directly in front of one. */
bool isNumberStart (juce::juce_wchar character, juce::juce_wchar nextCharacter);

/** Entries in the result cache, and a way to empty it (diagnostics and tests). */
size_t getTranslationCacheSize();
void clearTranslationCache();

} // namespace tvx
