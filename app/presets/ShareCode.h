#pragma once

#include "engine/core/ChainParams.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace tvx
{
/** Share codes: "TVX1-" + base64 of a zlib stream of the JSON object {"n", "d", "p"} and one zero
    byte; "p" holds the parameters that differ from the factory defaults, rounded to three
    decimals, never input or macro keys. */
namespace sharecode
{
constexpr const char* prefix = "TVX1-";

/** Pasted text beyond this (blanks removed) is refused; real codes are a few hundred bytes. */
constexpr int maxCodeLength = 64 * 1024;
/** Inflated text beyond this is refused; the JSON of a full preset is a few kilobytes. */
constexpr int maxInflatedBytes = 256 * 1024;

constexpr int maxNameLength = 60;
constexpr int maxDescriptionLength = 200;

juce::String encode (const juce::String& name, const juce::String& description, const ChainParams& params);

/** A decoded code: name and description as carried (not yet trimmed or cut) and the parameters
    (factory defaults overwritten by "p", input keys ignored, sanitized). */
struct Decoded
{
    juce::String name;
    juce::String description;
    ChainParams params;
};

enum class DecodeError
{
    none,
    noPrefix, ///< no "TVX1-" in the text
    damaged ///< bad base64, too long, not zlib, too large, not an object, "p" not an object
};

/** Decodes pasted text (blanks, tabs and line breaks removed; text before the prefix ignored).
    Never throws; bounded in time and memory by the two limits above. */
DecodeError decode (const juce::String& pastedText, Decoded& result);

/** The German message for an error (empty for none). */
juce::String errorText (DecodeError error);
} // namespace sharecode
} // namespace tvx
