/*
 * Carries one update from the command line to the restarted program. runUpdate goes through its
 * checks in a fixed order, each failure with a message and an exit code, and lets the program
 * folder be changed only after the last check. parseArguments and parsePid supply its input,
 * programFolderOf limits which folder may be replaced, and copyWhileHashing makes the private copy
 * whose size and hash are compared with the accepted manifest. A failing installer leads to the
 * restore, and after both outcomes of the installer the program is started again.
 */
#include "updater/Updater.h"

#include "updater/Folders.h"
#include "updater/Log.h"
#include "updater/Processes.h"
#include "verify/ManifestFile.h"
#include "verify/Sha256.h"
#include "verify/UpdateManifest.h"
#include "verify/UpdatesFolder.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tvx::updater
{
namespace fs = std::filesystem;

namespace
{
const char* const wrongCall = "Updater falsch aufgerufen. Bitte Tessavox Pro von der Website neu installieren.";
const char* const appDidNotEnd = "Tessavox Pro hat sich nicht beendet. Das Update wurde abgebrochen.";
const char* const wrongPlace = "Unzulässiger Speicherort des Updates – abgebrochen.";
const char* const wrongProgramFolder = "Programmordner von Tessavox Pro nicht erkannt – abgebrochen.";
const char* const nameMismatch = "Dateiname passt nicht zum signierten Manifest – abgebrochen.";
const char* const unreadable = "Installer nicht lesbar – abgebrochen.";
const char* const badChecksum = "Prüfsumme des Updates stimmt nicht – es wurde NICHT installiert.";
const char* const restoredText = "Das Update konnte nicht installiert werden. Die bisherige Version wurde wiederhergestellt.";
const char* const notRestoredText = "Das Update ist fehlgeschlagen. Bitte den Installer von der Website erneut ausführen.";

bool isRegularFile (const fs::path& path)
{
    // With an error_code the query does not throw: a missing or unreachable path simply counts as
    // no regular file. Symbolic links are followed.
    std::error_code error;
    return fs::is_regular_file (path, error);
}

/** The program folder the update may touch: the folder of "--app", and only when it holds both
    the program and its updater. Anything else ("/usr/bin", the home folder, a typo) would be
    backed up, written by the installer and, on failure, replaced: refuse it. Neither folder may
    lie inside the other, or the backup would copy into itself or over its own source. */
std::optional<fs::path> programFolderOf (const std::string& app, const fs::path& updates)
{
    const fs::path appPath (app);

    if (! appPath.is_absolute() || ! isRegularFile (appPath))
        return std::nullopt;

    std::error_code error;
    // Resolves symbolic links and ".." first, so that the checks below and the path handed to
    // backup, installer and restore all mean the same real folder.
    const auto folder = fs::canonical (appPath.parent_path(), error);

    if (error || folder == folder.root_path() || ! isRegularFile (folder / "TessavoxUpdater"))
        return std::nullopt;

    if (isInsideFolder (updates, folder) || isInsideFolder (folder, updates) || fs::equivalent (updates, folder, error))
        return std::nullopt;

    return folder;
}

/** The installer's private copy: a fresh folder of mode 0700 that nobody else can write, the
    bytes copied while they are hashed. What runs is exactly what was hashed, however the
    original is changed afterwards. */
struct PrivateCopy
{
    fs::path folder;
    fs::path file;
    std::int64_t size = 0;
    std::string sha256;

    // Runs on every return from runUpdate, so refused copies go too; an empty folder means none
    // was created. Pass the struct by reference, since a copy's destructor would delete the folder
    // as well.
    ~PrivateCopy()
    {
        if (! folder.empty())
        {
            std::error_code ignored;
            fs::remove_all (folder, ignored);
        }
    }
};

bool writeAll (int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        // write may take only a part: of 65536 bytes it may accept 40000, and the next round sends
        // the remaining 25536 from data + 40000.
        const auto written = ::write (fd, data, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        data += written;
        size -= static_cast<std::size_t> (written);
    }

    return true;
}

bool copyWhileHashing (const fs::path& installer, const fs::path& updates, PrivateCopy& copy)
{
    // O_NONBLOCK: a FIFO in the installer's place would hold the open; it is refused below.
    const int source = ::open (installer.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (source < 0)
        return false;

    struct stat info
    {
    };
    // Checks the opened descriptor rather than the path, so the file judged here is the one read
    // below.
    bool ok = ::fstat (source, &info) == 0 && S_ISREG (info.st_mode);

    std::string folderTemplate = (updates / "install-XXXXXX").string();

    // mkdtemp replaces the six X in place and creates the folder with mode 0700; copy.folder is
    // set only afterwards, so the destructor does not remove a path that was not created.
    if (ok && ::mkdtemp (folderTemplate.data()) != nullptr)
    {
        copy.folder = folderTemplate;
        copy.file = copy.folder / installer.filename();
    }
    else
    {
        ok = false;
    }

    // O_EXCL refuses an existing file, and the owner's execute bit in 0700 lets the copy be
    // started.
    const int target = ok ? ::open (copy.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700) : -1;
    ok = ok && target >= 0;

    Sha256 hash;
    std::vector<char> chunk (65536);

    while (ok)
    {
        const auto got = ::read (source, chunk.data(), chunk.size());

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
        {
            ok = got == 0;
            break;
        }

        hash.update (chunk.data(), static_cast<std::uint64_t> (got));
        copy.size += got;
        ok = writeAll (target, chunk.data(), static_cast<std::size_t> (got));
    }

    ::close (source);

    // A file still open for writing cannot be executed (ETXTBSY): close before the run.
    if (target >= 0 && ::close (target) != 0)
        ok = false;

    if (ok)
        copy.sha256 = hash.finalHex();

    return ok;
}

void pause (int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}
} // namespace

long long parsePid (std::string_view text)
{
    std::size_t i = 0;

    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;

    bool negative = false;

    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    long long value = 0;

    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');

        // Checked after each digit, so value cannot overflow: 2147483647 passes, while 2147483648
        // returns 0 at its last digit.
        if (value > INT_MAX)
            return 0; // no process has such an id: no wait, as for no digits
    }

    return negative ? -value : value;
}

Arguments parseArguments (const std::vector<std::string>& args)
{
    Arguments parsed;

    // Steps by pairs: of five arguments, 0 to 3 form two pairs and the last, a name without a
    // value, is dropped. A repeated name keeps its last value.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2)
    {
        const auto& name = args[i];
        const auto& value = args[i + 1];

        if (name == "--installer")
            parsed.installer = value;
        else if (name == "--manifest")
            parsed.manifest = value;
        else if (name == "--app")
            parsed.app = value;
        else if (name == "--pid")
            parsed.pid = parsePid (value);
    }

    return parsed;
}

int runUpdate (const std::vector<std::string>& args, const Settings& settings)
{
    const auto updatesFolder = updatesFolderPath();
    Log log;

    if (updatesFolder)
    {
        std::error_code ignored;
        fs::create_directories (*updatesFolder, ignored);
        log = Log (*updatesFolder / "updater.log");
    }

    const auto arguments = parseArguments (args);
    log.line ("Updater gestartet.");

    if (arguments.installer.empty() || arguments.manifest.empty() || arguments.app.empty())
    {
        showError (log, wrongCall);
        return badArguments;
    }

    if (! waitForProcessEnd (arguments.pid, settings.appWaitMs))
    {
        showError (log, appDidNotEnd);
        return appStillRunning;
    }

    pause (settings.pauseAfterAppMs);

    // Without a per-user data folder there is no place an update may come from: fail closed
    // rather than trust a folder relative to wherever we were started.
    if (! updatesFolder || ! isInsideFolder (arguments.installer, *updatesFolder)
        || ! isInsideFolder (arguments.manifest, *updatesFolder))
    {
        showError (log, wrongPlace);
        return badLocation;
    }

    const auto programFolder = programFolderOf (arguments.app, *updatesFolder);

    if (! programFolder)
    {
        showError (log, wrongProgramFolder);
        return badLocation;
    }

    const auto lines = readManifestFile (arguments.manifest);
    UpdateManifest manifest;

    // An empty text means accepted. The fields of manifest are used only below this point, after
    // verifyUpdateManifest has raised no problem.
    if (auto problem = verifyUpdateManifest (lines.manifest, lines.signature, settings.publicKey, manifest); ! problem.empty())
    {
        showError (log, problem);
        return manifestRejected;
    }

    const fs::path installer (arguments.installer);

    if (installer.filename().string() != manifest.file)
    {
        showError (log, nameMismatch);
        return fileNameMismatch;
    }

    // Lives until runUpdate returns, so the copy is still there while the installer runs.
    PrivateCopy copy;

    if (! copyWhileHashing (installer, *updatesFolder, copy))
    {
        showError (log, unreadable);
        return installerUnreadable;
    }

    // Both values come from the copying itself, so they describe the file that will run, not the
    // original.
    if (copy.size != manifest.size || copy.sha256 != manifest.sha256)
    {
        showError (log, badChecksum);
        return checksumMismatch;
    }

    log.line ("Signatur und Prüfsumme gültig: Version " + manifest.version);

    const auto backup = *updatesFolder / "backup";
    // A failed backup does not stop the update, but it rules out the restore below.
    const bool backupOk = copyFolderTree (*programFolder, backup, log);
    log.line (backupOk ? "Sicherung erstellt." : "Sicherung fehlgeschlagen – fahre trotzdem fort.");

    // The arguments go to the program without a shell, so blanks in the folder paths need no
    // quoting.
    const std::vector<std::string> installerArguments {
        copy.file.string(),
        "/VERYSILENT",
        "/SUPPRESSMSGBOXES",
        "/NORESTART",
        "/NOCANCEL",
        "/CLOSEAPPLICATIONS",
        "/LOG=" + (*updatesFolder / "install.log").string(),
        "/DIR=" + programFolder->string(),
    };

    const int code = runAndWait (installerArguments, settings.installerTimeoutMs);

    if (code == timedOut)
        log.line ("Installer nach " + std::to_string (settings.installerTimeoutMs) + " ms nicht fertig – beendet.");

    log.line ("Installer beendet mit Code " + std::to_string (code));

    // Covers a failed start and a time-out too, since notStarted is -1, timedOut is -2 and a
    // signal gives 128 plus its number, such as 137 for SIGKILL.
    if (code != 0)
    {
        // When the backup failed, restoreFolder is not called, so a partial backup cannot replace
        // the program folder.
        const bool restored = backupOk && restoreFolder (backup, *programFolder, log);
        showError (log, restored ? restoredText : notRestoredText);
        log.line (startDetached (arguments.app, "--update-failed") ? "App neu gestartet." : "App konnte nicht gestartet werden.");
        return installFailed;
    }

    std::error_code ignored;
    // Only a successful update removes the installer and the manifest; errors here are ignored
    // because the installation is already done.
    fs::remove (installer, ignored);
    fs::remove (arguments.manifest, ignored);
    log.line ("Update erfolgreich.");
    // A failed restart is only logged; the exit code still reports the update as done.
    log.line (startDetached (arguments.app, "--updated") ? "App neu gestartet." : "App konnte nicht gestartet werden.");
    return updated;
}
} // namespace tvx::updater
