#pragma once

#include "updater/Log.h"

#include <filesystem>

namespace tvx::updater
{
/** True exactly when path lies below folder, both resolved as far as they exist (symbolic
    links and ".." followed). Exact, case-sensitive comparison: on Linux "Updates" and
    "updates" are two folders. The folder is not inside itself, nor is a sibling whose name
    starts with the same letters ("updates2" beside "updates"). */
bool isInsideFolder (const std::filesystem::path& path, const std::filesystem::path& folder);

/** Replaces target with a recursive copy of source (symbolic links copied as links, modes
    kept). False, with "Kopieren fehlgeschlagen: " and the reason in the log, on any error. */
bool copyFolderTree (const std::filesystem::path& source, const std::filesystem::path& target, const Log& log);

/** Puts the backup back in place of the program folder without a moment in which neither
    exists: the backup is copied beside the folder first, then the two are swapped by rename
    (one atomic exchange where the file system offers it) and only then is the failed
    installation deleted. False, with the program folder left as the installer left it, when
    the copy or the swap failed. */
bool restoreFolder (const std::filesystem::path& backup, const std::filesystem::path& programFolder, const Log& log);
} // namespace tvx::updater
