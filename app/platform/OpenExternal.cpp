#include "app/platform/OpenExternal.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace tvx::platform
{
namespace
{
void reap (pid_t child)
{
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
}
} // namespace

bool startDetached (const std::vector<std::string>& arguments, ProgramLookup lookup)
{
    if (arguments.empty() || arguments.front().empty())
        return false;

    std::vector<std::string> copies (arguments);
    std::vector<char*> argv;
    for (auto& argument : copies)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The started program (often one that outlives us) must not inherit our sockets and
    // devices: the single-instance socket held by it would answer for a program that ended.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
#endif

    // Its own session, default signal handling and no blocked signals, whatever the program
    // set for itself.
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    sigdelset (&all, SIGKILL);
    sigdelset (&all, SIGSTOP);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t child = 0;
    const int result = lookup == ProgramLookup::searchPath
                           ? posix_spawnp (&child, argv[0], &actions, &attributes, argv.data(), environ)
                           : posix_spawn (&child, argv[0], &actions, &attributes, argv.data(), environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (result != 0)
        return false;

    // Reaped here so no zombie is left, without the caller waiting for it.
    try
    {
        std::thread (reap, child).detach();
    }
    catch (const std::system_error&)
    {
        // No thread to spare: the program still runs; only its exit status stays unread.
    }
    return true;
}

bool openExternally (const std::string& pathOrUrl)
{
    if (pathOrUrl.empty())
        return false;

    // xdg-open reads a leading "-" as an option; "./" keeps a relative name a name.
    const std::string target = pathOrUrl[0] == '-' ? "./" + pathOrUrl : pathOrUrl;

    // xdg-open hands over to the handler and ends soon.
    return startDetached ({ "xdg-open", target }, ProgramLookup::searchPath);
}
} // namespace tvx::platform
