#pragma once

#include "engine/core/ChainParams.h"

#include <juce_core/juce_core.h>

namespace tvx
{
/** The parameter object of every JSON format (state, profiles, preset files, share codes,
    backups): all 111 keys in ascending order, each value a number. */
juce::var paramsToJson (const ChainParams& params);

/** The factory defaults overwritten by the object's members (numbers, bools, numeric strings),
    sanitized. Unknown keys are ignored, non-finite values skipped; anything that is not an
    object gives the sanitized factory defaults. */
ChainParams paramsFromJson (const juce::var& object);

/** The leading number of a text, as JUCE reads it (a bare "nan" or "inf" included; 0 when there
    is none), except that an exponent too long for JUCE's integer arithmetic becomes an overflow
    or underflow instead of undefined behaviour. */
double numberFromText (const juce::String& text);

/** Deepest nesting of arrays and objects parseUntrustedJson accepts (the program's own formats
    use three levels). */
constexpr int maxJsonNesting = 64;

/** Parses JSON that came from outside (pasted codes, chosen files): invalid UTF-8, invalid JSON,
    nesting deeper than maxJsonNesting (which would exhaust the parser's stack) and numbers with
    more than 18 digits in a row or 4 exponent digits (which overflow JUCE's integer arithmetic)
    give a void var. The program's own files never hold such numbers. */
juce::var parseUntrustedJson (const juce::String& text);

/** True only for a JSON object (JUCE's var::isObject is also true for arrays). */
inline bool isJsonObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }

/** Largest file the program reads as a preset or backup (real ones are kilobytes). */
constexpr size_t maxUntrustedFileBytes = 32 * 1024 * 1024;

/** Text of bytes from outside: UTF-8 with an optional byte-order mark. Invalid UTF-8 gives an
    empty text (JSON is UTF-8; JUCE's own conversion may read past the end of a broken
    sequence). */
juce::String textFromUntrustedBytes (const void* data, size_t size);

/** A file's text as textFromUntrustedBytes reads it; empty when it is missing, larger than
    maxUntrustedFileBytes or not UTF-8. */
juce::String loadUntrustedTextFile (const juce::File& file);

/** JSON text in one line with at most 15 decimal places ("state", profiles, rules). */
juce::String toSingleLineJson (const juce::var& value);

/** JSON text in JUCE's multi-line layout with at most 15 decimal places (files). */
juce::String toMultiLineJson (const juce::var& value);

/** Writes text as UTF-8 without byte-order mark, CR LF line ends, through a hidden temporary
    file moved over the target. True when the move succeeded. */
bool writeJsonFile (const juce::File& target, const juce::String& text);
} // namespace tvx
