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

namespace
{
/** Strict UTF-8 (RFC 3629: no overlong forms, surrogates or values beyond U+10FFFF) without NUL.
    JUCE's own check stops at a NUL and its decoder reads stray bytes as characters, so what it
    parses could differ from what was checked. */
bool isStrictUtf8WithoutNul (const unsigned char* s, size_t size)
{
    size_t i = 0;
    while (i < size)
    {
        const unsigned c = s[i];
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        int extra;
        unsigned value, minimum;
        if ((c & 0xe0) == 0xc0)
        {
            extra = 1;
            value = c & 0x1f;
            minimum = 0x80;
        }
        else if ((c & 0xf0) == 0xe0)
        {
            extra = 2;
            value = c & 0x0f;
            minimum = 0x800;
        }
        else if ((c & 0xf8) == 0xf0)
        {
            extra = 3;
            value = c & 0x07;
            minimum = 0x10000;
        }
        else
            return false;
        if (i + (size_t) extra >= size)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned next = s[i + (size_t) k];
            if ((next & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3f);
        }
        if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}
} // namespace

juce::String textFromUntrustedBytes (const void* data, size_t size)
{
    auto* bytes = static_cast<const unsigned char*> (data);
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max() || ! isStrictUtf8WithoutNul (bytes, size))
        return {};
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) size);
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
    // JUCE's parser recurses per nesting level and sums number digits in plain integers; this
    // pass refuses what would exhaust the stack or overflow. Strings may be quoted with " or '.
    int depth = 0;
    juce::juce_wchar quote = 0; // the open string's quote character, 0 outside strings
    int digitRun = 0; // consecutive digits outside strings
    bool exponentRun = false;
    juce::juce_wchar previous = 0, beforePrevious = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (quote != 0)
        {
            if (c == '\\')
            {
                ++p;
                if (p.isEmpty())
                    break;
            }
            else if (c == quote)
                quote = 0;
            previous = beforePrevious = 0;
            continue;
        }

        if (c >= '0' && c <= '9')
        {
            if (digitRun++ == 0)
            {
                const auto before = (previous == '+' || previous == '-') ? beforePrevious : previous;
                exponentRun = before == 'e' || before == 'E';
            }
            // Integer digits go into a 64-bit integer, exponent digits into an int. Nothing the
            // program writes has more than 17 digits in a row.
            if ((exponentRun && digitRun > 4) || digitRun > 18)
                return {};
        }
        else
        {
            digitRun = 0;
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '[' || c == '{')
            {
                if (++depth > maxJsonNesting)
                    return {};
            }
            else if (c == ']' || c == '}')
                --depth;
            else if (c == '-')
            {
                // The parser takes whatever follows a minus sign (after blanks) as the first
                // digit of a number.
                auto next = p + 1;
                while (next.isWhitespace())
                    ++next;
                if (*next < '0' || *next > '9')
                    return {};
            }
        }
        beforePrevious = previous;
        previous = c;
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
