#include "app/state/ParamsJson.h"

#include "engine/core/ParamKeys.h"

#include <limits>

namespace tvx
{
juce::var paramsToJson (const ChainParams& params)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : paramsToMap (params))
        object->setProperty (juce::Identifier (juce::String (key)), value);
    return juce::var (object);
}

ChainParams paramsFromJson (const juce::var& object)
{
    ParamMap values;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            values[property.name.toString().toStdString()] = (double) property.value;
    return paramsFromMap (values, ChainParams::defaults());
}

juce::String textFromUntrustedBytes (const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    if (size >= 3 && (unsigned char) bytes[0] == 0xef && (unsigned char) bytes[1] == 0xbb && (unsigned char) bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max() || ! juce::CharPointer_UTF8::isValidString (bytes, (int) size))
        return {};
    return juce::String::fromUTF8 (bytes, (int) size);
}

juce::String loadUntrustedTextFile (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > (juce::int64) maxUntrustedFileBytes)
        return {};
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return {};
    return textFromUntrustedBytes (bytes.getData(), bytes.getSize());
}

juce::var parseUntrustedJson (const juce::String& text)
{
    int depth = 0;
    bool inString = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (c == '\\')
            {
                ++p;
                if (p.isEmpty())
                    break;
            }
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonNesting)
                return {};
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    juce::var result;
    if (juce::JSON::parse (text, result).failed())
        return {};
    return result;
}

juce::String toSingleLineJson (const juce::var& value) { return juce::JSON::toString (value, true, 15); }

juce::String toMultiLineJson (const juce::var& value) { return juce::JSON::toString (value, false, 15); }

bool writeJsonFile (const juce::File& target, const juce::String& text)
{
    // replaceWithText writes UTF-8 without a byte-order mark through a hidden temporary file.
    return target.replaceWithText (text, false, false, "\r\n");
}
} // namespace tvx
