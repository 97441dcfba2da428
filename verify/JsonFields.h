#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvx
{
/** A minimal reader for the top-level members of a compact JSON object, such as a signed
    update manifest. It never re-serialises and never builds a tree: the text stays the exact
    bytes that were signed. */

/** Position just behind the colon of the first member named key at the top level of the
    object, or std::string::npos. The name must be followed directly by the colon (no blank),
    and names inside nested objects, arrays or string values are never found. */
std::size_t findJsonKey (std::string_view json, std::string_view key);

/** The integer value of the top-level member key: an optional '-' and decimal digits right
    behind the colon; digits after the first non-digit are ignored (12.7 reads as 12). No
    value when the member is missing, is not a number, or does not fit in 64 bits. */
std::optional<std::int64_t> jsonIntField (std::string_view json, std::string_view key);

/** Reads the JSON string that starts exactly at pos and, on success, moves pos behind its
    closing quote. \n, \r, \t and \uXXXX (written as UTF-8) are decoded; any other escaped
    character stands for itself. No value (pos unchanged) when no string starts there, the
    closing quote is missing, or a \u is not followed by four hex digits. */
std::optional<std::string> jsonStringField (std::string_view json, std::size_t& pos);
} // namespace tvx
