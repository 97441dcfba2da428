/*
 * Checks how the updates folder follows from two environment variables: an absolute XDG_DATA_HOME
 * wins, otherwise an absolute HOME gets .local/share appended, and with neither there is no
 * folder. Each row sets both variables through ScopedEnv before asking for the path.
 */
#include "verify/UpdatesFolder.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
TEST (UpdatesFolder, DataHomeThenHomeAndNeverARelativeFolder)
{
    const struct
    {
        const char* dataHome;
        const char* home;
        const char* expected; // nullptr: no folder
    } cases[] = {
        { "/data", "/home/u", "/data/Tessavox Pro/updates" },
        { "/data/", "/home/u", "/data/Tessavox Pro/updates" },
        { nullptr, "/home/u", "/home/u/.local/share/Tessavox Pro/updates" },
        { "", "/home/u", "/home/u/.local/share/Tessavox Pro/updates" },
        { "relative/data", "/home/u", "/home/u/.local/share/Tessavox Pro/updates" },
        { "relative/data", nullptr, nullptr },
        { nullptr, "", nullptr },
        { nullptr, "home/u", nullptr },
    };

    for (const auto& c : cases)
    {
        tvx::test::ScopedEnv dataHome ("XDG_DATA_HOME", c.dataHome);
        tvx::test::ScopedEnv home ("HOME", c.home);
        const auto folder = tvx::updatesFolderPath();

        // The two kinds of row are told apart here; value_or turns a missing folder into a
        // readable mismatch instead of reading an empty optional.
        if (c.expected == nullptr)
            EXPECT_FALSE (folder.has_value()) << (c.dataHome ? c.dataHome : "-") << " " << (c.home ? c.home : "-");
        else
            EXPECT_EQ (folder.value_or ("none"), c.expected);
    }
}
} // namespace
