#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tvx::platform
{
/** The command that opens the sound settings: "pavucontrol" (its recording tab) where it is
    installed, else the desktop's own sound settings (GNOME, KDE), else nothing (an empty list).
    `findProgram` answers the full path of a program on the search path, empty when missing;
    `desktop` is $XDG_CURRENT_DESKTOP (colon-separated names). */
std::vector<std::string> findSoundSettingsCommand (const std::function<std::string (const std::string&)>& findProgram,
                                                   const std::string& desktop);

/** Full path of an executable file of that name in $PATH; empty when there is none. */
std::string findProgramInPath (const std::string& name);

/** Starts the sound settings found by findSoundSettingsCommand for this session, without a
    shell and without waiting; false when there is none or it could not be started. */
bool openSoundSettings();
} // namespace tvx::platform
