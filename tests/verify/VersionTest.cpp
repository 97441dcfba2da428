/*
 * Pins down parsing, validation and ordering of version texts with tables of inputs and expected
 * results. A parsed version is five integers: the three numbers, a stage rank (alpha 0, beta 1, rc
 * 2, release 3) and the number within the stage, which is 0 for a release.
 */
#include "verify/Version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Parsed = std::vector<std::int64_t>;
const Parsed invalid { -1 };

TEST (Version, Parse)
{
    const std::vector<std::pair<std::string, Parsed>> table = {
        { "1.2.3", { 1, 2, 3, 3, 0 } },
        { "1.2.3-beta.2", { 1, 2, 3, 1, 2 } },
        { "2.0.0-alpha.0", { 2, 0, 0, 0, 0 } },
        { "1.2.0-rc.10", { 1, 2, 0, 2, 10 } },
        { "01.2.3", { 1, 2, 3, 3, 0 } },
        { "9223372036854775807.0.0", { INT64_MAX, 0, 0, 3, 0 } },
        { "1.2", invalid },
        { "v1.2.3", invalid },
        { "1.2.3-RC.1", invalid },
        { "1.2.3-beta", invalid },
        { "1.2.3 ", invalid },
        { " 1.2.3", invalid },
        { "1.2.3\n", invalid },
        { "1.2.3-gamma.1", invalid },
        { "1.-2.3", invalid },
        { "", invalid },
        // The syntax matches, but the numbers do not fit in 64 bits.
        { "9223372036854775808.0.0", invalid },
        { "1.2.3-rc.99999999999999999999", invalid },
        // Far too long to be a version; must not reach the regex engine.
        { std::string (100000, '1') + ".0.0", invalid },
    };

    for (const auto& [text, expected] : table)
    {
        EXPECT_EQ (tvx::parseVersion (text), expected) << text.substr (0, 40);
        // Five elements mark a real version, so both functions have to agree on every row.
        EXPECT_EQ (tvx::isValidVersion (text), expected.size() == 5) << text.substr (0, 40);
    }
}

TEST (Version, Compare)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };

    // Stage numbers count as numbers, not text: rc.10 against rc.9 differs only in the last
    // element, and 10 is above 9, although "10" sorts before "9" as text.
    const std::vector<Case> table = {
        { "1.10.0", "1.9.9", 1 },
        { "1.2.0-rc.1", "1.2.0", -1 },
        { "1.2.3-alpha.10", "1.2.3-beta.1", -1 },
        { "1.2.0-beta.3", "1.2.0-rc.1", -1 },
        { "1.2.0-rc.10", "1.2.0-rc.9", 1 },
        { "1.1.4", "1.1.4", 0 },
        { "01.1.4", "1.1.4", 0 },
        { "1.1.5", "1.1.4", 1 },
        { "2.0.0", "1.99.99", 1 },
        { "1.1.4", "1.1.4-rc.1", 1 },
        { "x", "0.0.0", -1 },
        { "0.0.0-alpha.0", "x", 1 },
        { "x", "y", 0 },
        { "99999999999999999999.0.0", "1.0.0", -1 }, // too large counts as invalid
    };

    for (const auto& c : table)
    {
        EXPECT_EQ (tvx::compareVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // The swapped call must give the negated result, so a row expecting 0 has to give 0 both
        // ways.
        EXPECT_EQ (tvx::compareVersions (c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST (Version, PatternIsBuiltOnce)
{
    // Equal addresses show that both calls return the same object.
    EXPECT_EQ (&tvx::versionPattern(), &tvx::versionPattern());
    EXPECT_TRUE (std::regex_match ("1.2.0-rc.1", tvx::versionPattern()));
}
} // namespace
