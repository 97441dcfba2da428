/*
 * Checks listRunningProcesses against processes known to run: two sleep children and the test
 * program itself. The children are forked, awaited until they really run sleep, and listed once;
 * they are killed and reaped before the list is checked, so a failed expectation on it leaves none
 * behind.
 */
#include "app/platform/Processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace
{
// The file name behind /proc/self/exe in lower case, the form the list is expected to use:
// "/opt/App" gives "app". readlink writes no terminating zero, hence the explicit length; if it
// fails, the result is empty.
std::string ownExecutableName()
{
    char path[PATH_MAX] = {};
    const auto n = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
    std::string name (path, n > 0 ? (size_t) n : 0);
    name = name.substr (name.rfind ('/') + 1);
    std::transform (name.begin(), name.end(), name.begin(), [] (unsigned char c)
                    { return (char) std::tolower (c); });
    return name;
}

pid_t startSleeper()
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::execlp ("sleep", "sleep", "30", (char*) nullptr);
        ::_exit (127);
    }
    return child;
}

// Between fork and exec the child's link still names the test program, so a list taken too early
// would lack sleep. Gives up silently after five seconds.
void waitUntilRunningSleep (pid_t child)
{
    const auto link = "/proc/" + std::to_string (child) + "/exe";
    for (int i = 0; i < 500; ++i)
    {
        char target[PATH_MAX] = {};
        const auto n = ::readlink (link.c_str(), target, sizeof (target) - 1);
        if (n > 0 && std::string (target, (size_t) n).find ("sleep") != std::string::npos)
            return;
        ::usleep (10 * 1000);
    }
}

TEST (RunningProcesses, SortedUniqueLowerCaseAndHoldsTwoCopiesOfOneProgramOnce)
{
    const pid_t first = startSleeper();
    const pid_t second = startSleeper();
    ASSERT_GT (first, 0);
    ASSERT_GT (second, 0);
    waitUntilRunningSleep (first);
    waitUntilRunningSleep (second);

    const auto names = tvx::listRunningProcesses();

    ::kill (first, SIGKILL);
    ::kill (second, SIGKILL);
    ::waitpid (first, nullptr, 0);
    ::waitpid (second, nullptr, 0);

    EXPECT_TRUE (std::is_sorted (names.begin(), names.end()));
    // Looks at neighbours only, which finds every duplicate because equal names stand together in
    // a sorted list.
    EXPECT_EQ (std::adjacent_find (names.begin(), names.end()), names.end()) << "duplicates";
    for (const auto& name : names)
    {
        EXPECT_FALSE (name.empty());
        EXPECT_TRUE (std::none_of (name.begin(), name.end(), [] (char c)
                                   { return c >= 'A' && c <= 'Z'; }))
            << name;
    }
    EXPECT_EQ (std::count (names.begin(), names.end(), "sleep"), 1);
    EXPECT_EQ (std::count (names.begin(), names.end(), ownExecutableName()), 1) << ownExecutableName();
}
} // namespace
