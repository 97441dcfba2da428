#include "app/platform/SoundSettings.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace tvx::platform
{
namespace
{
void reapChild (pid_t child)
{
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
}

std::string lower (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c)
                    { return (char) std::tolower (c); });
    return text;
}

bool desktopIs (const std::string& desktop, const char* name)
{
    std::stringstream parts (lower (desktop));
    std::string part;
    while (std::getline (parts, part, ':'))
        if (part == name)
            return true;
    return false;
}
} // namespace

std::vector<std::string> findSoundSettingsCommand (const std::function<std::string (const std::string&)>& findProgram,
                                                   const std::string& desktop)
{
    if (! findProgram)
        return {};
    if (auto path = findProgram ("pavucontrol"); ! path.empty())
        return { path, "--tab=4" }; // 4: input devices

    if (desktopIs (desktop, "kde"))
        if (auto path = findProgram ("systemsettings"); ! path.empty())
            return { path, "kcm_pulseaudio" };

    if (desktopIs (desktop, "gnome") || desktopIs (desktop, "unity") || desktopIs (desktop, "budgie"))
        if (auto path = findProgram ("gnome-control-center"); ! path.empty())
            return { path, "sound" };

    if (desktopIs (desktop, "xfce") || desktopIs (desktop, "lxqt") || desktopIs (desktop, "mate"))
        if (auto path = findProgram ("pavucontrol-qt"); ! path.empty())
            return { path };

    return {};
}

std::string findProgramInPath (const std::string& name)
{
    const char* pathVariable = std::getenv ("PATH");
    if (name.empty() || name.find ('/') != std::string::npos || pathVariable == nullptr)
        return {};
    std::stringstream folders (pathVariable);
    std::string folder;
    while (std::getline (folders, folder, ':'))
    {
        if (folder.empty() || folder[0] != '/')
            continue; // a relative entry would depend on our working folder
        const auto candidate = folder + "/" + name;
        struct stat info
        {
        };
        if (::stat (candidate.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool openSoundSettings()
{
    const char* desktop = std::getenv ("XDG_CURRENT_DESKTOP");
    const auto command = findSoundSettingsCommand (findProgramInPath, desktop != nullptr ? desktop : "");
    return ! command.empty() && startDetached (command);
}

bool startDetached (const std::vector<std::string>& arguments)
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
    posix_spawn_file_actions_addclosefrom_np (&actions, 3); // our sockets and devices stay ours
#endif
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    sigdelset (&all, SIGKILL);
    sigdelset (&all, SIGSTOP);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t child = 0;
    const int result = posix_spawn (&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    if (result != 0)
        return false;

    try
    {
        std::thread (reapChild, child).detach();
    }
    catch (const std::system_error&)
    {
    }
    return true;
}
} // namespace tvx::platform
