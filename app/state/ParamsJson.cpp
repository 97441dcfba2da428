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
            values[property.name.toString().toStdString()] =
                property.value.isString() ? numberFromText (property.value.toString()) : (double) property.value;
    return paramsFromMap (values, ChainParams::defaults());
}

double numberFromText (const juce::String& text)
{
    // JUCE accumulates exponent digits in an int; keep at most four significant ones (any double
    // exponent fits) and let a longer one stand for "beyond the range".
    const auto trimmed = text.trimStart();
    auto p = trimmed.getCharPointer();
    auto start = p;
    if (*p == '+' || *p == '-')
        ++p;
    while (p.isDigit() || *p == '.')
        ++p;
    if (*p != 'e' && *p != 'E')
        return trimmed.getDoubleValue();

    const juce::String mantissa (start, p);
    ++p;
    juce::String sign;
    if (*p == '+' || *p == '-')
        sign = juce::String::charToString (p.getAndAdvance());
    while (*p == '0')
        ++p;
    auto digits = p;
    int count = 0;
    while (digits.isDigit())
    {
        ++digits;
        ++count;
    }
    const auto exponent = count == 0 ? juce::String ("0") : count > 4 ? juce::String ("9999")
                                                                      : juce::String (p, digits);
    return (mantissa + "e" + sign + exponent).getDoubleValue();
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
    int digitRun = 0; // consecutive digits outside strings
    juce::juce_wchar beforeRun = 0;
    juce::juce_wchar previous = 0, beforePrevious = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (! inString && c >= '0' && c <= '9')
        {
            if (digitRun++ == 0)
                beforeRun = (previous == '+' || previous == '-') ? beforePrevious : previous;
            const bool exponent = beforeRun == 'e' || beforeRun == 'E';
            // Fraction digits are read as a double; integer and exponent digits are summed up
            // in integers by JUCE's parser.
            if ((exponent && digitRun > 4) || (beforeRun != '.' && ! exponent && digitRun > 18))
                return {};
        }
        else
            digitRun = 0;
        beforePrevious = previous;
        previous = c;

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
