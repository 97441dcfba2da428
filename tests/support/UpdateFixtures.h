#pragma once

// Helpers for tests that run the updater for real: a temporary home, a program folder with a
// stub program that records how it was started, installers signed at test time, and a
// snapshot of a folder to compare byte for byte.
#include "tests/verify/TestSigner.h"
#include "verify/ManifestFile.h"
#include "verify/Sha256.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tvx::test
{
namespace fs = std::filesystem;

inline std::string readFile (const fs::path& path)
{
    std::ifstream stream (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };
}

inline void writeFile (const fs::path& path, const std::string& content, fs::perms mode = fs::perms (0644))
{
    fs::create_directories (path.parent_path());
    std::ofstream (path, std::ios::binary | std::ios::trunc) << content;
    fs::permissions (path, mode);
}

/** A fresh folder under the system's temporary folder, removed with everything in it. */
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "tvx-update-test-XXXXXX").string();

        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort();

        root = pattern;
    }

    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all (root, ignored);
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    fs::path root;
};

/** The folder's own mode (as ".") and every entry below it: kind, mode and the SHA-256 of the
    content (link target for symbolic links), so a failed comparison prints readable lines. */
inline std::map<std::string, std::string> snapshotFolder (const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    std::error_code error;

    if (! fs::exists (folder, error))
        return entries;

    entries["."] = "dir " + std::to_string (static_cast<unsigned> (fs::status (folder).permissions()));

    for (auto it = fs::recursive_directory_iterator (folder); it != fs::recursive_directory_iterator(); ++it)
    {
        const auto status = fs::symlink_status (it->path());
        const auto mode = std::to_string (static_cast<unsigned> (status.permissions()));
        const auto name = it->path().lexically_relative (folder).string();

        if (fs::is_symlink (status))
            entries[name] = "link " + fs::read_symlink (it->path()).string();
        else if (fs::is_directory (status))
            entries[name] = "dir " + mode;
        else
        {
            const auto content = readFile (it->path());
            entries[name] = "file " + mode + " " + tvx::sha256Hex (content.data(), content.size());
        }
    }

    return entries;
}

struct ProcessResult
{
    int exitCode = -1;
    std::string errorOutput;
};

/** Runs a program with exactly the given environment (no shell), stderr captured; gives up and
    kills it after timeoutMs. */
inline ProcessResult runProgram (const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                 const fs::path& errorFile, int timeoutMs = 60000)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<char*> args, env;

    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));

    for (auto& e : environment)
        env.push_back (const_cast<char*> (e.c_str()));

    args.push_back (nullptr);
    env.push_back (nullptr);

    pid_t child = 0;
    ProcessResult result;
    const int spawned = ::posix_spawn (&child, args.front(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy (&actions);

    if (spawned != 0)
        return result;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    int status = 0;

    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            result.errorOutput = readFile (errorFile);
            return result;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.errorOutput = readFile (errorFile);
    return result;
}

/** Waits until the file holds `expected` whole, and gives what it last read (nothing when the
    file never appeared). Existing is not enough: a writer creates the file before it writes it,
    and on a slow machine a reader saw the empty file in between. */
inline std::optional<std::string> waitForFile (const fs::path& path, const std::string& expected, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    std::optional<std::string> seen;

    for (;;)
    {
        if (fs::exists (path))
            seen = readFile (path);

        if (seen == expected || std::chrono::steady_clock::now() >= deadline)
            return seen;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

/** A shell command that writes its arguments, one a line, to `record`: first under another name,
    then renamed, so the record appears whole or not at all. */
inline std::string recordArgumentsCommand (const std::string& quotedRecord)
{
    return "printf '%s\\n' \"$@\" > " + quotedRecord + ".part && mv " + quotedRecord + ".part " + quotedRecord + "\n";
}

/** The compact manifest text the web service signs for an installer. */
inline std::string manifestTextFor (const std::string& version, const std::string& fileName, const std::string& content,
                                    const std::string& channel = "stable", const std::string& rollbackFrom = {})
{
    std::string text = "{\"product\":\"TessavoxPro\",\"version\":\"" + version + "\",\"channel\":\"" + channel
                       + "\",\"file\":\"" + fileName + "\",\"size\":" + std::to_string (content.size())
                       + ",\"sha256\":\"" + tvx::sha256Hex (content.data(), content.size())
                       + "\",\"released\":\"2026-12-01\"";

    if (! rollbackFrom.empty())
        text += ",\"rollback_from\":[\"" + rollbackFrom + "\"]";

    return text + "}";
}

/** A shell-script stub of the main program: writes its arguments, one a line, to the file named
    by $TVX_STUB_RECORD (through a temporary file, so a reader never sees half of it). */
inline std::string stubProgramScript (const std::string& versionLabel)
{
    return "#!/bin/sh\n# stub of the main program, " + versionLabel + "\n" + recordArgumentsCommand ("\"$TVX_STUB_RECORD\"");
}

#ifdef TVX_SOURCE_DIR
/** Makes a release installer from a folder with the project's own packaging script. */
inline bool packageInstaller (const fs::path& payload, const std::string& version, const fs::path& output)
{
    const std::string command = "'" TVX_SOURCE_DIR "/scripts/package.sh' --from '" + payload.string() + "' --version "
                                + version + " --output '" + output.string() + "' > /dev/null";
    return std::system (command.c_str()) == 0;
}
#endif
} // namespace tvx::test
