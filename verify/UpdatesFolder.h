#pragma once

#include <filesystem>
#include <optional>

namespace tvx
{
/** The per-user folder that the main program downloads updates into and the updater reads
    them from: $XDG_DATA_HOME, else $HOME/.local/share, then "Tessavox Pro/updates". Both
    programs call this one function so they always agree. Only absolute bases count (a
    relative XDG_DATA_HOME is ignored, as the XDG rules say); with neither there is no folder,
    never one relative to the current directory. The folder is not created here. */
std::optional<std::filesystem::path> updatesFolderPath();
} // namespace tvx
