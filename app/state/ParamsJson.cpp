/*
 * Converts chain parameters to and from JSON objects and produces the JSON text for settings and
 * files. Both directions pass through a key-to-value map, so the key names come from the engine's
 * map functions. Reading starts from the defaults, and values given as text go through
 * numberFromText, which shortens long exponents before JUCE parses them.
 */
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

juce::String stateRecordToJsonText (const ChainParams& params, const juce::String& preset, bool modified)
{
    auto* object = new juce::DynamicObject();
    // The var takes a reference at once, so the object is freed when holder goes out of scope.
    juce::var holder (object);
    object->setProperty ("params", paramsToJson (params));
    object->setProperty ("preset", preset);
    object->setProperty ("modified", modified);
    return toSingleLineJson (holder);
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
    // Without an exponent there is nothing to shorten; "nan" and "inf" also leave here.
    if (*p != 'e' && *p != 'E')
        return trimmed.getDoubleValue();

    const juce::String mantissa (start, p);
    ++p;
    juce::String sign;
    if (*p == '+' || *p == '-')
        sign = juce::String::charToString (p.getAndAdvance());
    // Leading zeros must not count towards the four digits: "1e00012" is read as 1e12, not as an
    // overflow.
    while (*p == '0')
        ++p;
    auto digits = p;
    int count = 0;
    while (digits.isDigit())
    {
        ++digits;
        ++count;
    }
    // "2e-123456" has six digits and becomes "2e-9999", which underflows to 0; "3e" has none and
    // becomes "3e0", which is 3.
    const auto exponent = count == 0 ? juce::String ("0") : count > 4 ? juce::String ("9999")
                                                                      : juce::String (p, digits);
    return (mantissa + "e" + sign + exponent).getDoubleValue();
}

juce::String toSingleLineJson (const juce::var& value) { return juce::JSON::toString (value, true, 15); }

juce::String toMultiLineJson (const juce::var& value) { return juce::JSON::toString (value, false, 15); }

bool writeJsonFile (const juce::File& target, const juce::String& text)
{
    // replaceWithText writes UTF-8 without a byte-order mark through a hidden temporary file.
    return target.replaceWithText (text, false, false, "\r\n");
}
} // namespace tvx
