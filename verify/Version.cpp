// GCC 12 with the sanitizers reports a false "may be used uninitialized" inside the std::function
// members of libstdc++'s regex compiler; the warning is about the library, not this file.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "verify/Version.h"

#include <algorithm>
#include <charconv>

namespace tvx
{
namespace
{
// The regex engine backtracks recursively, so a text of many thousand digits could exhaust
// the stack. Five 64-bit numbers with generous leading zeros stay far below this.
constexpr std::size_t maxVersionLength = 256;

bool toInt64 (const std::csub_match& group, std::int64_t& value)
{
    const auto* first = &*group.first;
    const auto* last = first + group.length();
    const auto result = std::from_chars (first, last, value);
    return result.ec == std::errc() && result.ptr == last;
}
} // namespace

const std::regex& versionPattern()
{
    static const std::regex pattern (R"(^(\d+)\.(\d+)\.(\d+)(?:-(alpha|beta|rc)\.(\d+))?$)",
                                     std::regex::ECMAScript);
    return pattern;
}

std::vector<std::int64_t> parseVersion (std::string_view text)
{
    const std::vector<std::int64_t> invalid { -1 };

    if (text.empty() || text.size() > maxVersionLength)
        return invalid;

    std::cmatch match;

    if (! std::regex_match (text.data(), text.data() + text.size(), match, versionPattern()))
        return invalid;

    std::vector<std::int64_t> version (5, 0);

    // A number group beyond 64 bits makes the whole version invalid rather than wrapping.
    for (int group = 1; group <= 3; ++group)
        if (! toInt64 (match[group], version[std::size_t (group - 1)]))
            return invalid;

    if (match[4].matched)
    {
        const auto stage = match[4].str();
        version[3] = stage == "alpha" ? 0 : (stage == "beta" ? 1 : 2);

        if (! toInt64 (match[5], version[4]))
            return invalid;
    }
    else
    {
        version[3] = 3;
    }

    return version;
}

bool isValidVersion (std::string_view text)
{
    return parseVersion (text).size() == 5;
}

int compareVersions (std::string_view a, std::string_view b)
{
    const auto va = parseVersion (a);
    const auto vb = parseVersion (b);

    if (std::lexicographical_compare (va.begin(), va.end(), vb.begin(), vb.end()))
        return -1;

    if (std::lexicographical_compare (vb.begin(), vb.end(), va.begin(), va.end()))
        return 1;

    return 0;
}
} // namespace tvx
