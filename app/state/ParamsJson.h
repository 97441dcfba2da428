#pragma once

#include "base/UntrustedData.h"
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

/** The state record of the settings key "state" in one line: {"params", "preset", "modified"}. */
juce::String stateRecordToJsonText (const ChainParams& params, const juce::String& preset, bool modified);

/** The leading number of a text, as JUCE reads it (a bare "nan" or "inf" included; 0 when there
    is none), except that an exponent too long for JUCE's integer arithmetic becomes an overflow
    or underflow instead of undefined behaviour. */
double numberFromText (const juce::String& text);

/** JSON text in one line with at most 15 decimal places ("state", profiles, rules). */
juce::String toSingleLineJson (const juce::var& value);

/** JSON text in JUCE's multi-line layout with at most 15 decimal places (files). */
juce::String toMultiLineJson (const juce::var& value);

/** Writes text as UTF-8 without byte-order mark, CR LF line ends, through a hidden temporary
    file moved over the target. True when the move succeeded. */
bool writeJsonFile (const juce::File& target, const juce::String& text);
} // namespace tvx
