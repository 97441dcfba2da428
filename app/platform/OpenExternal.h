#pragma once

#include <string>
#include <vector>

namespace tvx::platform
{
/** Where startDetached looks for the program named first in the argument vector. */
enum class ProgramLookup
{
    exactPath, ///< the first argument is the program's path as it stands
    searchPath, ///< a bare name is looked up in $PATH
};

/** Starts a program with exactly these arguments (no shell, so nothing in them is ever run),
    in its own session with default signal handling and no blocked signals, closing our files
    in it, and reaps it on a helper thread so the caller never waits. False when there is no
    program named or it could not be started. */
bool startDetached (const std::vector<std::string>& arguments, ProgramLookup lookup = ProgramLookup::exactPath);

/** Opens a folder, a file or a web address with the desktop's handler ("xdg-open"), started
    directly with an argument vector (no shell, so nothing in the text is ever run) and not
    waited for. False when it could not be started. */
bool openExternally (const std::string& pathOrUrl);
} // namespace tvx::platform
