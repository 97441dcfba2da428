#pragma once

#include <cstdint>
#include <regex>
#include <string_view>
#include <vector>

namespace tvx
{
/** The release version syntax: major.minor.patch with an optional "-alpha.N", "-beta.N"
    or "-rc.N", matched against the whole text. Built once, on first use, then only read. */
const std::regex& versionPattern();

/** Whether the whole text is a version of versionPattern() whose numbers all fit in 64
    bits; the same condition under which parseVersion() gives a five-element result. */
bool isValidVersion (std::string_view text);

/** {major, minor, patch, stage, pre-release number}; stage 0 alpha, 1 beta, 2 rc, 3 release
    (pre-release number 0). An invalid version gives {-1}, which orders before every valid
    one. */
std::vector<std::int64_t> parseVersion (std::string_view text);

/** -1 when a orders before b, 1 when after, 0 when equal (two invalid versions are equal). */
int compareVersions (std::string_view a, std::string_view b);
} // namespace tvx
