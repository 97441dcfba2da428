/*
 * Walks the numeric folders of /proc and turns each into a program name. If asked, folders of
 * other owners are dropped first; then the exe link gives the name, and comm stands in when that
 * link yields nothing. A process can end at any step of the walk, so a folder that gives no name
 * is skipped and the walk goes on.
 */
#include "app/platform/Processes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

namespace tvx
{
namespace
{
bool isProcessFolder (const char* name)
{
    if (*name == 0)
        return false;
    for (; *name != 0; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

/** Base name of the process's executable, or empty when the link cannot be read (kernel
    threads, other users' processes). */
std::string executableName (const std::string& folder)
{
    char target[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const auto length = ::readlink ((folder + "/exe").c_str(), target, sizeof (target) - 1);
    if (length <= 0)
        return {};

    std::string path (target, (size_t) length);
    // An executable replaced by an update while running reads "/usr/bin/x (deleted)".
    const std::string deleted = " (deleted)";
    // "/usr/bin/x (deleted)" has 20 characters; cutting the 10 of the suffix leaves "/usr/bin/x".
    if (path.size() > deleted.size() && path.compare (path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize (path.size() - deleted.size());

    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// An unreadable comm leaves the name empty, which the caller skips.
std::string commandName (const std::string& folder)
{
    std::ifstream file (folder + "/comm");
    std::string name;
    std::getline (file, name);
    return name;
}
} // namespace

std::vector<std::string> listRunningProcesses (ProcessOwner owner)
{
    const auto user = ::getuid();
    std::vector<std::string> names;
    auto* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return names;

    while (const auto* entry = ::readdir (proc))
    {
        if (! isProcessFolder (entry->d_name))
            continue;

        const std::string folder = std::string ("/proc/") + entry->d_name;
        if (owner == ProcessOwner::currentUser)
        {
            struct stat info
            {
            };
            if (::stat (folder.c_str(), &info) != 0 || info.st_uid != user)
                continue;
        }

        auto name = executableName (folder);
        if (name.empty())
            name = commandName (folder);
        if (name.empty())
            continue; // the process ended while the list was read

        for (auto& c : name)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        names.push_back (std::move (name));
    }
    ::closedir (proc);

    // unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort (names.begin(), names.end());
    names.erase (std::unique (names.begin(), names.end()), names.end());
    return names;
}
} // namespace tvx
