#pragma once

#include "base/UntrustedData.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace tvx::account
{
/** One local item of a backup run: a user preset, a microphone profile, the program rules or the
    small settings group. */
struct SyncItem
{
    juce::String kind; ///< "preset", "profile", "app_rules" or "settings"
    juce::String name; ///< already passed through sanitizeItemName
    juce::var data; ///< the content, an object for every kind
    juce::String hash; ///< itemHash (data)
    juce::String fileName; ///< a preset's file in the presets folder ("Bass2.tvxpreset"); empty for the other kinds
};

namespace itemKinds
{
inline const char* const preset = "preset";
inline const char* const profile = "profile";
inline const char* const appRules = "app_rules";
inline const char* const settings = "settings";
} // namespace itemKinds

/** The longest item name, in code points. */
constexpr int maxItemNameLength = 120;

using tvx::isJsonObject;
using tvx::parseUntrustedJson;

/** True for the four kinds the backup knows. Anything else the server lists is left alone: its
    kind goes straight into a request path. */
bool isKnownItemKind (const juce::String& kind);

/** "/" and "\" become "-", CR, LF and TAB go, white space is trimmed at both ends, and the result
    is cut to its first 120 code points. */
juce::String sanitizeItemName (const juce::String& name);

/** A name that may travel in a request path: not empty, not "." or ".." (those would be read as
    path steps and send the request, with its bearer token, to another address), and equal to
    its own sanitised form. */
bool isUsableItemName (const juce::String& name);

/** kind + "/" + name, unescaped: the key of the saved state and of the comparison. */
juce::String itemKey (const juce::String& kind, const juce::String& name);

/** "/api/v1/sync/" + kind + "/" + the name with every UTF-8 byte percent-encoded that is not an
    ASCII letter or digit or one of , $ _ - . * ! ' */
juce::String syncItemPath (const juce::String& kind, const juce::String& name);

/** syncItemPath + "?base_version=" + version + "&device_name=" + the device name escaped as a
    query value (letters, digits and _ - . ~ ( ) stay). */
juce::String syncDeletePath (const juce::String& kind, const juce::String& name, int baseVersion,
                             const juce::String& deviceName);

/** JSON on one line, at most 15 decimal places: the form that is hashed and sent. */
juce::String toOneLineJson (const juce::var& value);

/** Multi-line JSON with CR LF line ends, as the state file and downloaded presets are written. */
juce::String toMultiLineJson (const juce::var& value);

/** A copy that shares nothing with the original (written as JSON and parsed again). */
juce::var deepCopyJson (const juce::var& value);

/** SHA-256 of the one-line JSON's UTF-8 bytes, 64 lower-case hex digits. */
juce::String itemHash (const juce::var& data);

/** A number read from outside: ints as they are, 64-bit ints and doubles limited to the int
    range (a non-finite double gives the fallback), texts parsed, booleans 0/1, anything else
    the fallback. A plain cast of a huge double to int is undefined. */
int readIntSafely (const juce::var& value, int fallback);

/** The preset file that an item or preset name stands for: the legal file name of the name
    with ".tvxpreset", directly in the presets folder. An empty or unusable name gives no file. */
juce::File presetFileFor (const juce::File& presetsFolder, const juce::String& presetName);

/** The base name (without extension) of presetFileFor, as a key for the files on disk. */
juce::String presetFileStem (const juce::String& presetName);

/** Name for the server's version of a preset kept as a copy after a conflict: the base cut so
    that " (Cloud)" fits into 120 code points, then the first of "base (Cloud)", "base (Cloud 2)",
    "base (Cloud 3)" … that isTaken refuses. Empty when none is free (after 999 tries). */
juce::String conflictCopyName (const juce::String& baseName, const std::function<bool (const juce::String&)>& isTaken);
} // namespace tvx::account
