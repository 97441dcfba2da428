#include "verify/UpdatesFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
/** Sets or clears one environment variable for the life of the object. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variable, const char* value)
        : name (variable)
    {
        if (const char* old = std::getenv (name))
            previous = old;

        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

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
        ScopedEnvironment dataHome ("XDG_DATA_HOME", c.dataHome);
        ScopedEnvironment home ("HOME", c.home);
        const auto folder = tvx::updatesFolderPath();

        if (c.expected == nullptr)
            EXPECT_FALSE (folder.has_value()) << (c.dataHome ? c.dataHome : "-") << " " << (c.home ? c.home : "-");
        else
            EXPECT_EQ (folder.value_or ("none"), c.expected);
    }
}
} // namespace
