/*
 * Stateless helpers that turn item names into keys, request paths and files, and JSON values into
 * text, hashes and numbers. Names are expected to pass sanitizeItemName before they enter a key or
 * path. Hashing and deep copying both go through toOneLineJson, so a change to its format changes
 * item hashes even where the data stayed the same.
 */
#include "account/sync/SyncItems.h"

#include "verify/Sha256.h"

#include <cmath>
#include <limits>

namespace tvx::account
{
bool isKnownItemKind (const juce::String& kind)
{
    return kind == itemKinds::preset || kind == itemKinds::profile || kind == itemKinds::appRules
           || kind == itemKinds::settings;
}

juce::String sanitizeItemName (const juce::String& name)
{
    auto s = name.replaceCharacter ('/', '-').replaceCharacter ('\\', '-').removeCharacters ("\r\n\t").trim();
    return s.substring (0, maxItemNameLength);
}

bool isUsableItemName (const juce::String& name)
{
    // The comparison refuses whatever sanitising would still change: a slash, outer white space, a
    // 121st code point, or a space left at the end when a long name was cut.
    return name.isNotEmpty() && name != "." && name != ".." && name == sanitizeItemName (name);
}

juce::String itemKey (const juce::String& kind, const juce::String& name)
{
    return kind + "/" + name;
}

juce::String syncItemPath (const juce::String& kind, const juce::String& name)
{
    // The kind goes in unescaped, so it must be a known one. "Bass (Cloud)" becomes
    // "Bass%20%28Cloud%29".
    return "/api/v1/sync/" + kind + "/" + juce::URL::addEscapeChars (name, false, false);
}

juce::String syncDeletePath (const juce::String& kind, const juce::String& name, int baseVersion,
                             const juce::String& deviceName)
{
    // Escaped as a query value, so that an "&" in the device name cannot start another parameter.
    return syncItemPath (kind, name) + "?base_version=" + juce::String (baseVersion)
           + "&device_name=" + juce::URL::addEscapeChars (deviceName, true, true);
}

juce::String toOneLineJson (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}

juce::String toMultiLineJson (const juce::var& value)
{
    // JUCE already ends its lines with CR LF; a bare LF (inside nothing we write, but cheap to
    // be sure of) becomes CR LF as well.
    auto text = juce::JSON::toString (value, false, 15);
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 64);
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // An existing CR LF pair stays as it is; only an LF without a CR before it gets one, also
        // at the very start.
        if (c == '\n' && previous != '\r')
            out << "\r";
        out += juce::String::charToString (c);
        previous = c;
    }
    return out;
}

juce::var deepCopyJson (const juce::var& value)
{
    if (value.isVoid())
        return {};
    // Copying a var shares its object, so a property set on the copy would show in the original;
    // the way through text separates them.
    return juce::JSON::fromString (toOneLineJson (value));
}

juce::String itemHash (const juce::var& data)
{
    // Property order counts: {"a":1,"b":2} and {"b":2,"a":1} give different hashes.
    const auto text = toOneLineJson (data);
    return juce::String (sha256Hex (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

int readIntSafely (const juce::var& value, int fallback)
{
    constexpr auto lo = (double) std::numeric_limits<int>::min();
    constexpr auto hi = (double) std::numeric_limits<int>::max();
    const auto fromDouble = [&] (double d)
    {
        // Infinities give the fallback too, not the nearest limit; a finite 3e9 is limited to
        // 2147483647 below.
        if (! std::isfinite (d))
            return fallback;
        return (int) juce::jlimit (lo, hi, d);
    };

    if (value.isInt())
        return (int) value;
    if (value.isBool())
        return (bool) value ? 1 : 0;
    if (value.isInt64())
    {
        const auto v = (juce::int64) value;
        // Limited while still 64 bits wide: narrowed first, 4294967297 would come out as 1.
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), v);
    }
    if (value.isDouble())
        return fromDouble ((double) value);
    // A text without a number, such as "abc", reads as 0 and not as the fallback.
    if (value.isString())
        return fromDouble (value.toString().trim().getDoubleValue());
    return fallback;
}

juce::String presetFileStem (const juce::String& presetName)
{
    return childFileStem (presetName);
}

juce::File presetFileFor (const juce::File& presetsFolder, const juce::String& presetName)
{
    if (presetName.isEmpty())
        return {};

    const auto stem = presetFileStem (presetName);
    if (stem.isEmpty())
        return {};

    auto file = presetsFolder.getChildFile (stem + ".tvxpreset");
    // getChildFile resolves path steps inside its argument, so a result that is not directly in
    // the folder is refused.
    if (file.getParentDirectory() != presetsFolder)
        return {};
    return file;
}

juce::String conflictCopyName (const juce::String& baseName, const std::function<bool (const juce::String&)>& isTaken)
{
    const auto base = sanitizeItemName (baseName);
    for (int n = 1; n < 1000; ++n)
    {
        const juce::String suffix = n == 1 ? juce::String (" (Cloud)") : " (Cloud " + juce::String (n) + ")";
        // Cut the base, not the whole name: cutting after the suffix would, for a long name,
        // give the original name back, and the copy would overwrite the local preset.
        const auto cut = base.substring (0, maxItemNameLength - suffix.length()).trimEnd();
        // " (Cloud)" has 8 characters and leaves 112 for the base, " (Cloud 2)" has 10 and leaves
        // 110. The trim matters for an empty base, which gives "(Cloud)".
        const auto candidate = (cut + suffix).trim();
        if (! isTaken (candidate))
            return candidate;
    }
    return {};
}
} // namespace tvx::account
