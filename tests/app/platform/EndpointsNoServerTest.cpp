/*
 * Runs the capture endpoint functions against a sound server that is absent, then against one that
 * accepts connections but stays silent. Both tests first isolate the client's environment, then
 * point PULSE_SERVER at a socket path in the temporary folder and walk the same table of calls.
 * Each call must return its exact failure result within the time limit, so the two kinds of
 * failure look alike to the caller.
 */
#include "app/platform/Endpoints.h"
#include "tests/app/platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

namespace
{
using tvx::test::ScopedEnv;
using tvx::test::TempFolder;

// Every call has a two-second budget; anything far beyond it means a call waited for a server
// that never answers.
constexpr double limitSeconds = 4.0;

struct Call
{
    const char* name;
    std::function<std::string()> run;
    // Compared exactly: empty where a query finds nothing, the user-visible message where a change
    // fails.
    std::string expected;
};

std::vector<Call> everyCall()
{
    // Reduces the list to text so it fits the table: an empty list gives "", any entry gives
    // "endpoints" and fails the comparison.
    auto joined = [] (const std::vector<tvx::CaptureEndpoint>& list)
    { return list.empty() ? std::string() : std::string ("endpoints"); };
    return {
        { "listCaptureEndpoints", [=]
          { return joined (tvx::listCaptureEndpoints()); },
          "" },
        { "getDefaultCaptureDeviceId", []
          { return tvx::getDefaultCaptureDeviceId(); },
          "" },
        { "getDefaultCaptureDeviceName", []
          { return tvx::getDefaultCaptureDeviceName(); },
          "" },
        { "setDefaultCaptureDevice", []
          { return tvx::setDefaultCaptureDevice ("cable_out"); },
          "Die Audioeinstellungen des Soundservers konnten nicht geöffnet werden." },
        { "setDefaultCaptureByName", []
          { return tvx::setDefaultCaptureByName ({ "CABLE Output" }); },
          "Die Audiogeräte des Soundservers konnten nicht gelesen werden." },
        { "createCablePair", []
          { return tvx::createCablePair(); },
          tvx::cablePairNoServerMessage },
        { "cableSinkExists", []
          { return std::string (tvx::cableSinkExists() ? "yes" : ""); },
          "" },
    };
}

/** Private client settings, so the user's own client.conf or cookie play no part. */
struct IsolatedClient
{
    // Must stay the first member: members are initialised in declaration order, and the variables
    // below take their value from its path.
    TempFolder folder;
    ScopedEnv home { "HOME", folder.path.c_str() };
    ScopedEnv runtime { "XDG_RUNTIME_DIR", folder.path.c_str() };
    ScopedEnv config { "XDG_CONFIG_HOME", folder.path.c_str() };
    ScopedEnv display { "DISPLAY", nullptr };
};

void expectEveryCallFailsInTime()
{
    for (const auto& call : everyCall())
    {
        SCOPED_TRACE (call.name);
        const auto start = std::chrono::steady_clock::now();
        const auto result = call.run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ (result, call.expected);
        EXPECT_LT (took.count(), limitSeconds);
    }
}

TEST (EndpointsWithoutServer, NoSocketAnswersAtOnceWithTheFailureResults)
{
    IsolatedClient client;
    // Nothing creates this path, so connecting fails straight away instead of running into the
    // time-out.
    const auto socket = client.folder / "nobody-here";
    ScopedEnv server ("PULSE_SERVER", ("unix:" + socket).c_str());
    expectEveryCallFailsInTime();
}

TEST (EndpointsWithoutServer, ASocketNobodyServesCostsOneTimeOutPerCall)
{
    IsolatedClient client;
    const auto socketPath = client.folder / "silent";

    // Listens, so connecting succeeds, but never accepts or answers.
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed address keeps the terminating
    // null.
    std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);
    ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    // The kernel completes connections into this queue without an accept; 16 places exceed the
    // seven calls in the table.
    ASSERT_EQ (::listen (fd, 16), 0);

    // Set once the socket listens; before that a connection would be refused and the time-out
    // never exercised.
    ScopedEnv server ("PULSE_SERVER", ("unix:" + socketPath).c_str());
    expectEveryCallFailsInTime();
    ::close (fd);
}
} // namespace
