/*
 * Picks a sound settings program for the running desktop and starts it. The choice is separate
 * from the search: findSoundSettingsCommand gets the lookup as a function, so it reads neither the
 * environment nor the disk itself. openSoundSettings joins the parts, passing in
 * $XDG_CURRENT_DESKTOP and findProgramInPath and handing the resulting argument list to
 * startDetached.
 */
#include "app/platform/SoundSettings.h"

#include "app/platform/OpenExternal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace tvx::platform
{
namespace
{
std::string lower (std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes beyond ASCII have where char is signed.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c)
                    { return (char) std::tolower (c); });
    return text;
}

bool desktopIs (const std::string& desktop, const char* name)
{
    // Whole names are compared, not substrings: "ubuntu:GNOME" splits into "ubuntu" and "gnome",
    // so "gnome" matches. `name` must be lower-case, as only `desktop` is lowered here.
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

    // A desktop whose program is missing falls through to the later cases and at last to the empty
    // list.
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
        // Folders usually carry the execute bit too, so the regular-file test is needed beside
        // access. stat follows links, so a link to a program counts.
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
} // namespace tvx::platform
