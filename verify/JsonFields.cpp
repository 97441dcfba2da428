/*
 * Finds and reads single members in JSON text without parsing the whole of it into a structure.
 * findJsonKey searches for the quoted name with its colon and uses JsonScanner to tell whether the
 * hit lies at the top level. jsonIntField starts from the position it returns, while
 * jsonStringField reads at a position given by its caller and moves it on. Input that does not fit
 * yields npos or an empty optional.
 */
#include "verify/JsonFields.h"

#include <charconv>

namespace tvx
{
namespace
{
/** Tracks string and nesting state while the text is scanned from its start. */
struct JsonScanner
{
    std::size_t next = 0; // first character not yet scanned
    std::int64_t depth = 0;
    bool inString = false;
    bool escaped = false;

    // end must not lie beyond the text; the state then describes the place just before text[end].
    void scanTo (std::string_view text, std::size_t end)
    {
        for (; next < end; ++next)
        {
            const auto c = text[next];

            if (inString)
            {
                // In "a\"b" the middle quote follows a backslash and does not end the string.
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
            }
            else if (c == '"')
                inString = true;
            else if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
                --depth;
        }
    }
};

void appendUtf8 (std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80)
    {
        out.push_back (static_cast<char> (codePoint));
    }
    else if (codePoint < 0x800)
    {
        // Example: 0xe9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
        out.push_back (static_cast<char> (0xc0 | (codePoint >> 6)));
        out.push_back (static_cast<char> (0x80 | (codePoint & 0x3f)));
    }
    else
    {
        out.push_back (static_cast<char> (0xe0 | (codePoint >> 12)));
        out.push_back (static_cast<char> (0x80 | ((codePoint >> 6) & 0x3f)));
        out.push_back (static_cast<char> (0x80 | (codePoint & 0x3f)));
    }
}
} // namespace

std::size_t findJsonKey (std::string_view json, std::string_view key)
{
    std::string needle;
    needle.reserve (key.size() + 3);
    needle += '"';
    needle += key;
    needle += "\":";

    // The scanner only ever moves forward, so one pass over the text serves every candidate.
    JsonScanner scanner;

    for (auto p = json.find (needle); p != std::string_view::npos; p = json.find (needle, p + needle.size()))
    {
        // A member name needs the object's brace before it.
        if (p == 0)
            continue;

        scanner.scanTo (json, p);

        // In {"a":{"size":1},"size":2} the first hit for size is at depth 2 and skipped, the
        // second at depth 1 and returned.
        if (scanner.depth == 1 && ! scanner.inString)
            return p + needle.size();
    }

    return std::string::npos;
}

std::optional<std::int64_t> jsonIntField (std::string_view json, std::string_view key)
{
    const auto p = findJsonKey (json, key);

    if (p == std::string::npos)
        return std::nullopt;

    auto i = p;

    if (i < json.size() && json[i] == '-')
        ++i;

    while (i < json.size() && json[i] >= '0' && json[i] <= '9')
        ++i;

    // Neither sign nor digit stands here, as for a string or true.
    if (i == p)
        return std::nullopt;

    // from_chars neither throws nor wraps: a lone '-' and values beyond 64 bits give no value.
    std::int64_t value = 0;
    const auto* first = json.data() + p;
    const auto* last = json.data() + i;
    const auto result = std::from_chars (first, last, value);

    if (result.ec != std::errc() || result.ptr != last)
        return std::nullopt;

    return value;
}

std::optional<std::string> jsonStringField (std::string_view json, std::size_t& pos)
{
    if (pos >= json.size() || json[pos] != '"')
        return std::nullopt;

    std::string value;

    for (auto i = pos + 1; i < json.size(); ++i)
    {
        const auto c = json[i];

        if (c == '"')
        {
            // Written only on success, so a failed read leaves the caller's position alone.
            pos = i + 1;
            return value;
        }

        // A backslash as the last character is kept as it is; the loop then ends without a closing
        // quote and gives no value.
        if (c != '\\' || i + 1 >= json.size())
        {
            value.push_back (c);
            continue;
        }

        const auto escapedChar = json[++i];

        if (escapedChar == 'n')
            value.push_back ('\n');
        else if (escapedChar == 'r')
            value.push_back ('\r');
        else if (escapedChar == 't')
            value.push_back ('\t');
        else if (escapedChar == 'u')
        {
            if (json.size() - (i + 1) < 4)
                return std::nullopt;

            // Exactly four hex digits: no sign, no "0x", nothing shorter.
            std::uint32_t codePoint = 0;
            const auto* first = json.data() + i + 1;
            const auto* last = first + 4;
            const auto result = std::from_chars (first, last, codePoint, 16);

            if (result.ec != std::errc() || result.ptr != last)
                return std::nullopt;

            appendUtf8 (value, codePoint);
            // With the u at index 10 the digits fill 11 to 14; i becomes 14 and the loop goes on
            // at 15.
            i += 4;
        }
        else
            value.push_back (escapedChar);
    }

    return std::nullopt;
}
} // namespace tvx
