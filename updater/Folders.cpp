#include "updater/Folders.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>

namespace tvx::updater
{
namespace fs = std::filesystem;

namespace
{
std::string resolvedText (const fs::path& path)
{
    std::error_code error;
    auto resolved = fs::weakly_canonical (path, error);

    if (error)
    {
        // What could not be resolved is still made absolute and free of "..", never taken raw.
        resolved = fs::absolute (path, error).lexically_normal();

        if (error)
            resolved = path.lexically_normal();
    }

    auto text = resolved.string();

    while (text.size() > 1 && text.back() == '/')
        text.pop_back();

    return text;
}

void removeQuietly (const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all (path, ignored);
}

bool renamePath (const fs::path& from, const fs::path& to)
{
    return std::rename (from.c_str(), to.c_str()) == 0;
}
} // namespace

bool isInsideFolder (const fs::path& path, const fs::path& folder)
{
    const auto pathText = resolvedText (path);
    const auto folderText = resolvedText (folder);

    return folderText.size() < pathText.size() && pathText.compare (0, folderText.size(), folderText) == 0
           && pathText[folderText.size()] == '/';
}

bool copyFolderTree (const fs::path& source, const fs::path& target, const Log& log)
{
    removeQuietly (target);

    std::error_code error;
    fs::create_directories (target, error);

    if (! error)
        fs::copy (source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, error);

    // The copy brings every entry's mode but the top folder's own, which was made with the
    // umask's (0755 instead of a private 0700).
    if (! error)
        fs::permissions (target, fs::status (source).permissions(), fs::perm_options::replace, error);

    if (error)
    {
        log.line ("Kopieren fehlgeschlagen: " + error.message());
        return false;
    }

    return true;
}

bool restoreFolder (const fs::path& backup, const fs::path& programFolder, const Log& log)
{
    const auto parent = programFolder.parent_path();
    const auto name = programFolder.filename().string();
    const auto staging = parent / ("." + name + ".restoring");
    const auto failed = parent / ("." + name + ".failed-update");

    if (! copyFolderTree (backup, staging, log))
    {
        removeQuietly (staging);
        return false;
    }

    std::error_code error;
    const bool folderExists = fs::exists (fs::symlink_status (programFolder, error));

    if (! folderExists)
    {
        if (renamePath (staging, programFolder))
            return true;

        log.line ("Kopieren fehlgeschlagen: " + std::generic_category().message (errno));
        removeQuietly (staging);
        return false;
    }

    if (::renameat2 (AT_FDCWD, staging.c_str(), AT_FDCWD, programFolder.c_str(), RENAME_EXCHANGE) == 0)
    {
        removeQuietly (staging); // now holds what the failed installer left
        return true;
    }

    // No atomic exchange on this file system: two renames, the gap between them is one
    // directory entry, and the complete backup already sits beside the folder.
    removeQuietly (failed);

    if (! renamePath (programFolder, failed))
    {
        log.line ("Kopieren fehlgeschlagen: " + std::generic_category().message (errno));
        removeQuietly (staging);
        return false;
    }

    if (! renamePath (staging, programFolder))
    {
        log.line ("Kopieren fehlgeschlagen: " + std::generic_category().message (errno));
        renamePath (failed, programFolder);
        removeQuietly (staging);
        return false;
    }

    removeQuietly (failed);
    return true;
}
} // namespace tvx::updater
