/*
 * Packs a preset into one line of pasteable text and reads it back. encode goes from the parameter
 * map to the differences, then JSON, zlib and base64; decode walks the same steps backwards and
 * checks each stage before the next one sees the data. Both start from ChainParams::defaults(), so
 * a key absent from a code means the default of the program that reads it.
 */
#include "app/presets/ShareCode.h"

#include "app/state/ParamsJson.h"
#include "engine/core/ParamKeys.h"

#include <cmath>

namespace tvx::sharecode
{
namespace
{
bool isSenderSpecificKey (const std::string& key)
{
    // Input gain, channel and mute belong to the sender's microphone, macros to the sender's taste.
    return key.rfind ("input.", 0) == 0 || key.rfind ("macros.", 0) == 0;
}

/** Inflates a zlib stream, refusing output beyond `limit` bytes. */
bool inflateLimited (const juce::MemoryBlock& compressed, int limit, juce::MemoryBlock& out)
{
    // Neither stream copies or owns its input: `compressed` must outlive `source`, and `source`
    // must outlive `inflater`, which the declaration order ensures.
    juce::MemoryInputStream source (compressed, false);
    juce::GZIPDecompressorInputStream inflater (&source, false, juce::GZIPDecompressorInputStream::zlibFormat);
    char buffer[4096];
    for (;;)
    {
        const int got = inflater.read (buffer, (int) sizeof (buffer));
        if (got <= 0)
            break;
        // Tested before the append, so `out` never passes the limit: with 262144 bytes gathered
        // under maxInflatedBytes, one more is refused.
        if ((int) out.getSize() + got > limit)
            return false;
        out.append (buffer, (size_t) got);
    }
    return ! out.isEmpty();
}
} // namespace

juce::String encode (const juce::String& name, const juce::String& description, const ChainParams& params)
{
    const auto defaults = paramsToMap (ChainParams::defaults());
    auto* changed = new juce::DynamicObject();
    juce::var changedHolder (changed);
    for (const auto& [key, value] : paramsToMap (params))
    {
        if (isSenderSpecificKey (key))
            continue;
        const auto it = defaults.find (key);
        // The tolerance keeps rounding noise from counting as a change. Stored values have three
        // decimals: 0.12345 becomes 123.45, then 123, then 0.123.
        if (it == defaults.end() || std::abs (value - it->second) > 1e-6)
            changed->setProperty (juce::Identifier (juce::String (key)), std::round (value * 1000.0) / 1000.0);
    }

    auto* object = new juce::DynamicObject();
    juce::var holder (object);
    object->setProperty ("n", name);
    object->setProperty ("d", description);
    object->setProperty ("p", changedHolder);
    const auto json = toSingleLineJson (holder);

    juce::MemoryOutputStream compressed;
    {
        // The inner scope ends the compressor before `compressed` is read, so the whole stream is
        // there to encode.
        juce::GZIPCompressorOutputStream zlib (compressed, 9);
        zlib.write (json.toRawUTF8(), json.getNumBytesAsUTF8() + 1); // with the terminating zero byte
        zlib.flush();
    }
    return juce::String (prefix) + juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize());
}

DecodeError decode (const juce::String& pastedText, Decoded& result)
{
    // Blanks go first, so a code wrapped over several lines joins up again, even if a break falls
    // inside the prefix.
    const auto text = pastedText.removeCharacters (" \t\r\n");
    const int start = text.indexOf (prefix);
    if (start < 0)
        return DecodeError::noPrefix;
    const auto base64 = text.substring (start + juce::String (prefix).length());
    if (base64.isEmpty() || base64.length() > maxCodeLength)
        return DecodeError::damaged;

    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, base64) || decoded.getDataSize() == 0)
        return DecodeError::damaged;

    juce::MemoryBlock inflated;
    if (! inflateLimited (decoded.getMemoryBlock(), maxInflatedBytes, inflated))
        return DecodeError::damaged;

    // The text ends at the zero byte the encoder appends.
    const auto* bytes = static_cast<const char*> (inflated.getData());
    size_t length = 0;
    while (length < inflated.getSize() && bytes[length] != 0)
        ++length;
    // Checked before fromUTF8, which expects valid UTF-8.
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) length))
        return DecodeError::damaged;
    const auto parsed = parseUntrustedJson (juce::String::fromUTF8 (bytes, (int) length));
    if (! isJsonObject (parsed) || ! isJsonObject (parsed["p"]))
        return DecodeError::damaged;

    auto values = paramsToMap (ChainParams::defaults());
    for (const auto& property : parsed["p"].getDynamicObject()->getProperties())
    {
        // Input keys are dropped on this side as well, since pasted text need not come from
        // encode.
        const auto key = property.name.toString().toStdString();
        if (key.rfind ("input.", 0) != 0)
            values[key] = (double) property.value;
    }
    // `result` is written only after the last check, so a refused code leaves it unchanged.
    result.params = paramsFromMap (values, ChainParams::defaults());
    result.name = parsed["n"].toString();
    result.description = parsed["d"].toString();
    return DecodeError::none;
}

juce::String errorText (DecodeError error)
{
    switch (error)
    {
        case DecodeError::none:
            return {};
        case DecodeError::noPrefix:
            return juce::String::fromUTF8 ("Das ist kein Tessavox-Pro-Code. Er beginnt immer mit \"") + prefix + "\".";
        case DecodeError::damaged:
            break;
    }
    return juce::String::fromUTF8 ("Der Code ist unvollständig oder beschädigt. Bitte komplett kopieren.");
}
} // namespace tvx::sharecode
