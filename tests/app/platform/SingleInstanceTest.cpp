#include "app/platform/SingleInstance.h"
#include "app/Translation.h"
#include "tests/app/platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace
{
using tvx::platform::SingleInstance;
using tvx::test::ScopedEnv;
using tvx::test::TempFolder;

/** Counts "show" requests; `waitFor` blocks until the count is reached or five seconds pass. */
struct ShowRequests
{
    void operator()()
    {
        std::lock_guard<std::mutex> lock (mutex);
        ++count;
        changed.notify_all();
    }

    int waitFor (int wanted)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, std::chrono::seconds (5), [&]
                          { return count >= wanted; });
        return count;
    }

    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

/** A second process tries to start: exit status 0 when it was told to end, 1 when it became
    the first itself, 2 on anything else. */
int startSecondProcess (const char* name)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        SingleInstance second ([] {});
        const bool primary = second.tryBecomePrimary (name);
        ::_exit (primary ? 1 : 0); // no destructors: the child shares nothing to clean up
    }
    int status = 0;
    if (child < 0 || ::waitpid (child, &status, 0) != child || ! WIFEXITED (status))
        return 2;
    return WEXITSTATUS (status);
}

class SingleInstanceTest : public ::testing::Test
{
protected:
    TempFolder runtime;
    ScopedEnv runtimeDir { "XDG_RUNTIME_DIR", runtime.path.c_str() };
    ShowRequests shows;
};

TEST_F (SingleInstanceTest, ASecondProcessEndsAndTheFirstIsAskedToShow)
{
    std::mutex postMutex;
    SingleInstance first ([this]
                          { shows(); },
                          [&] (std::function<void()> step)
                          {
                              // stands in for the message thread's queue
                              std::lock_guard<std::mutex> lock (postMutex);
                              step();
                          });
    ASSERT_TRUE (first.tryBecomePrimary ("tessavox-pro"));
    EXPECT_TRUE (first.isPrimary());

    EXPECT_EQ (startSecondProcess ("tessavox-pro"), 0);
    EXPECT_EQ (shows.waitFor (1), 1);
    EXPECT_EQ (startSecondProcess ("tessavox-pro"), 0);
    EXPECT_EQ (shows.waitFor (2), 2);

    // Another name is another program.
    SingleInstance other ([] {});
    EXPECT_TRUE (other.tryBecomePrimary ("other-program"));
    EXPECT_EQ (shows.waitFor (2), 2);
}

TEST_F (SingleInstanceTest, TheSocketGoesWithTheFirstSoTheNextStartBecomesFirst)
{
    {
        SingleInstance first ([] {});
        ASSERT_TRUE (first.tryBecomePrimary ("tessavox-pro"));
        struct stat info;
        ASSERT_EQ (::stat ((runtime / "tessavox-pro.socket").c_str(), &info), 0);
        EXPECT_TRUE (S_ISSOCK (info.st_mode));
    }
    EXPECT_FALSE (juce::File (runtime / "tessavox-pro.socket").exists());
    EXPECT_EQ (startSecondProcess ("tessavox-pro"), 1);
}

TEST_F (SingleInstanceTest, AStaleSocketFromACrashIsTakenOver)
{
    // What a crash leaves: the socket file, with nobody listening on it.
    const auto path = runtime / "tessavox-pro.socket";
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
    ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ::close (fd);
    ASSERT_TRUE (juce::File (path).exists());

    SingleInstance first ([this]
                          { shows(); });
    ASSERT_TRUE (first.tryBecomePrimary ("tessavox-pro"));

    // The taken-over socket works as a channel.
    EXPECT_EQ (startSecondProcess ("tessavox-pro"), 0);
    EXPECT_EQ (shows.waitFor (1), 1);
}

TEST_F (SingleInstanceTest, ACrashedFirstProcessLeavesTheWayFree)
{
    const pid_t crashed = ::fork();
    if (crashed == 0)
    {
        SingleInstance first ([] {});
        first.tryBecomePrimary ("tessavox-pro");
        ::raise (SIGKILL);
    }
    ASSERT_GT (crashed, 0);
    ::waitpid (crashed, nullptr, 0);
    ASSERT_TRUE (juce::File (runtime / "tessavox-pro.socket").exists());

    SingleInstance next ([] {});
    EXPECT_TRUE (next.tryBecomePrimary ("tessavox-pro"));
}

TEST_F (SingleInstanceTest, WithoutRuntimeFolderAPrivateFolderUnderTmpIsUsed)
{
    ScopedEnv noRuntime ("XDG_RUNTIME_DIR", nullptr);
    const auto path = SingleInstance::socketPathFor ("tessavox-pro");
    const auto folder = "/tmp/tessavox-pro-" + std::to_string (::getuid());
    EXPECT_EQ (path, folder + "/tessavox-pro.socket");
    struct stat info;
    ASSERT_EQ (::lstat (folder.c_str(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    EXPECT_EQ (SingleInstance::socketPathFor ("../escape"), "");
    EXPECT_EQ (SingleInstance::socketPathFor (""), "");
}
// With a folder (or a plain file) where the socket goes, every start took the place for stale,
// failed to remove it and started anyway: two copies ran. Now neither becomes the first, and
// each says why in one line.
TEST_F (SingleInstanceTest, SomethingElseInTheSocketsPlaceRefusesEveryStartRegression)
{
    const auto place = juce::File (runtime / "tessavox-pro.socket");
    for (const bool folder : { true, false })
    {
        SCOPED_TRACE (folder ? "folder" : "file");
        ASSERT_TRUE (folder ? place.createDirectory() : place.replaceWithText ("x"));

        SingleInstance first ([] {});
        EXPECT_FALSE (first.tryBecomePrimary ("tessavox-pro"));
        EXPECT_FALSE (first.isPrimary());
        EXPECT_NE (first.refusalReason().find (place.getFullPathName().toStdString()), std::string::npos);
        EXPECT_EQ (first.refusalReason().find ('\n'), std::string::npos);
        EXPECT_EQ (startSecondProcess ("tessavox-pro"), 0);
        EXPECT_TRUE (folder ? place.isDirectory() : place.existsAsFile()); // not ours to remove
        ASSERT_TRUE (place.deleteRecursively());
    }
}

// Whatever holds the place without being our program's socket (here a datagram socket: connect
// fails with EPROTOTYPE) was taken for a busy first copy: the start ended quietly with no reason
// given, and nothing showed. Now it is a refusal that says why, with the system's reason.
TEST_F (SingleInstanceTest, APlaceThatCannotBeAskedIsARefusalWithAReasonRegression)
{
    const auto path = SingleInstance::socketPathFor ("tessavox-pro");
    const int holder = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE (holder, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ (::bind (holder, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);

    SingleInstance first ([] {});
    EXPECT_FALSE (first.tryBecomePrimary ("tessavox-pro"));
    EXPECT_FALSE (first.isPrimary());
    const auto& why = first.refusalReason();
    EXPECT_NE (why.find (path), std::string::npos) << why;
    EXPECT_NE (why.find (std::strerror (EPROTOTYPE)), std::string::npos) << why;
    EXPECT_EQ (why.find ('\n'), std::string::npos);
    ::close (holder);

    // The line is a sentence the interface translates, then the path and the system's reason.
    tvx::setUiLanguage ("en");
    EXPECT_EQ (tvx::translateUi (juce::String::fromUTF8 (why.c_str())),
               juce::String::fromUTF8 (("Tessavox Pro does not start: the running copy cannot be reached: " + path + " (" + std::strerror (EPROTOTYPE) + ")").c_str()));
    tvx::setUiLanguage ("de");
}
} // namespace
