#include "updater/Processes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tvx::updater
{
namespace
{
using Clock = std::chrono::steady_clock;

int openPidFd (pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int> (::syscall (SYS_pidfd_open, pid, 0));
#else
    (void) pid;
    errno = ENOSYS;
    return -1;
#endif
}

/** Polls a pidfd until the process has ended or the time is up. */
bool pollPidFd (int fd, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        pollfd entry { fd, POLLIN, 0 };
        const int ready = ::poll (&entry, 1, static_cast<int> (std::max<long long> (left, 0)));

        if (ready > 0)
            return true;

        if (ready == 0)
            return false;

        if (errno != EINTR)
            return false;
    }
}

/** Whether our child has ended, without reaping it: while it is a zombie its pid (and so its
    process group id) cannot be taken by another process. */
bool childHasEnded (pid_t child)
{
    siginfo_t info {};
    return ::waitid (P_PID, static_cast<id_t> (child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

bool waitForChildEnd (pid_t child, int timeoutMs)
{
    const int fd = openPidFd (child);

    if (fd >= 0)
    {
        const bool ended = pollPidFd (fd, timeoutMs);
        ::close (fd);
        return ended;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! childHasEnded (child))
    {
        if (Clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}

/** Members of the process group that are not zombies, read from /proc (field 5 of "stat" is
    the group, field 3 the state). Zombies do no harm; our unreaped leader is one of them. */
int livingMembers (pid_t group)
{
    int living = 0;
    std::error_code error;

    for (std::filesystem::directory_iterator it ("/proc", error), end; ! error && it != end; it.increment (error))
    {
        const auto name = it->path().filename().string();

        if (name.empty() || name.find_first_not_of ("0123456789") != std::string::npos)
            continue;

        std::ifstream stream (it->path() / "stat");
        std::string stat;
        std::getline (stream, stat);

        // The command name in field 2 may hold blanks and parentheses: read behind its last ')'.
        const auto close = stat.rfind (')');

        if (close == std::string::npos)
            continue;

        std::istringstream fields (stat.substr (close + 1));
        char state = 0;
        long long parent = 0, processGroup = 0;

        if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z')
            ++living;
    }

    return living;
}

bool waitUntilNoneLiving (pid_t group, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (livingMembers (group) > 0)
    {
        if (Clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}

/** SIGTERM to the whole group, SIGKILL to what is left 2 s later, then wait (bounded) until
    nothing of it runs. The leader must still be an unreaped zombie (or running), so the group
    id cannot have passed to someone else's processes. */
void endProcessGroup (pid_t group)
{
    if (livingMembers (group) == 0)
        return;

    ::kill (-group, SIGTERM);

    if (waitUntilNoneLiving (group, 2000))
        return;

    ::kill (-group, SIGKILL);
    waitUntilNoneLiving (group, 5000); // a killed process still finishes its current system call
}

pid_t reap (pid_t child)
{
    int status = 0;
    pid_t result;

    do
        result = ::waitpid (child, &status, 0);
    while (result < 0 && errno == EINTR);

    if (result != child)
        return -1;

    if (WIFEXITED (status))
        return WEXITSTATUS (status);

    if (WIFSIGNALED (status))
        return 128 + WTERMSIG (status);

    return -1;
}

std::vector<char*> argumentPointers (const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;

    for (auto& argument : argv)
        pointers.push_back (const_cast<char*> (argument.c_str()));

    pointers.push_back (nullptr);
    return pointers;
}

/** Attributes every program we start shares: default signal handling and an empty mask, so
    nothing of the updater's own signal state leaks into the installer or the restarted program. */
struct SpawnAttributes
{
    explicit SpawnAttributes (short extraFlags)
    {
        posix_spawnattr_init (&attributes);
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setpgroup (&attributes, 0);
        posix_spawnattr_setflags (&attributes, static_cast<short> (POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
    }

    ~SpawnAttributes() { posix_spawnattr_destroy (&attributes); }

    posix_spawnattr_t attributes;
};
} // namespace

bool waitForProcessEnd (long long pid, int timeoutMs)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return true;

    const auto process = static_cast<pid_t> (pid);

    // Gone, or not ours to watch: counts as ended, as a process that cannot be opened does.
    if (::kill (process, 0) != 0)
        return true;

    const int fd = openPidFd (process);

    if (fd >= 0)
    {
        const bool ended = pollPidFd (fd, timeoutMs);
        ::close (fd);
        return ended;
    }

    if (errno == ESRCH)
        return true;

    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (::kill (process, 0) == 0)
    {
        if (Clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return true;
}

int runAndWait (const std::vector<std::string>& argv, int timeoutMs)
{
    if (argv.empty())
        return notStarted;

    SpawnAttributes spawn (POSIX_SPAWN_SETPGROUP);
    auto pointers = argumentPointers (argv);
    pid_t child = 0;

    if (::posix_spawn (&child, argv.front().c_str(), nullptr, &spawn.attributes, pointers.data(), environ) != 0)
        return notStarted;

    const bool ended = waitForChildEnd (child, timeoutMs);

    // The child is not reaped yet, so its group id is still its own; whatever it left running,
    // and after a time-out the child itself, ends before anyone touches the program folder.
    endProcessGroup (child);

    const int code = reap (child);
    return ended ? code : timedOut;
}

bool startDetached (const std::string& program, const std::string& argument)
{
    SpawnAttributes spawn (POSIX_SPAWN_SETSID);
    const std::vector<std::string> argv { program, argument };
    auto pointers = argumentPointers (argv);
    pid_t child = 0;

    return ::posix_spawn (&child, program.c_str(), nullptr, &spawn.attributes, pointers.data(), environ) == 0;
}

void showMessageBox (std::string_view title, std::string_view text)
{
    const auto hasValue = [] (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr && *value != '\0';
    };

    if (! hasValue ("DISPLAY") && ! hasValue ("WAYLAND_DISPLAY"))
        return;

    const std::string titleText (title), bodyText (text);
    const std::vector<std::vector<std::string>> dialogs {
        { "zenity", "--error", "--no-markup", "--title=" + titleText, "--text=" + bodyText },
        { "kdialog", "--title", titleText, "--error", bodyText },
        { "xmessage", "-center", "-title", titleText, bodyText },
    };

    for (const auto& argv : dialogs)
    {
        SpawnAttributes spawn (0);
        auto pointers = argumentPointers (argv);
        pid_t child = 0;

        if (::posix_spawnp (&child, argv.front().c_str(), nullptr, &spawn.attributes, pointers.data(), environ) != 0)
            continue;

        reap (child); // modal: the update goes on only after the box is closed
        return;
    }
}
} // namespace tvx::updater
