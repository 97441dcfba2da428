/*
 * Asks the web service for a release, accepts it only with a valid signed manifest, downloads and
 * checks the installer, then starts a separate updater and asks the program to quit. The state
 * runs from checking through available and downloading to ready, and the handlers use it to drop
 * results that no longer fit. Requests and the hash after a download run on the pool; their
 * results are posted to the message thread, where the members change. Posted results first test
 * the shared alive flag, and those of a download also carry its generation. The manifest accepted
 * by the check supplies the size, hash and file name used later.
 */
#include "account/UpdateManager.h"

#include "account/net/BoundedDownload.h"
#include "app/platform/OpenExternal.h"
#include "verify/ManifestFile.h"
#include "verify/Sha256.h"
#include "verify/UpdatesFolder.h"
#include "verify/Version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tvx::account
{
namespace
{
// These literals hold UTF-8 beyond ASCII, so they go through String::fromUTF8; JUCE's plain
// constructor from a char pointer expects ASCII.
const char* const noKeyText = "In diesem Build ist kein Update-Schlüssel hinterlegt (Entwicklungsversion).";
const char* const unacceptableText = "Der Server hat ein unzulässiges Update angeboten – ignoriert.";
const char* const unsafeDownloadText = "Unsichere Download-Adresse.";
const char* const downloadNotStartedText = "Download konnte nicht gestartet werden.";
const char* const downloadFailedText = "Download fehlgeschlagen. Bitte später erneut versuchen.";
const char* const unreadableText = "Heruntergeladene Datei nicht lesbar.";
const char* const sizeMismatchText = "Dateigröße stimmt nicht – Download beschädigt oder manipuliert.";
const char* const hashMismatchText = "Prüfsumme stimmt nicht – Update wurde verworfen.";
const char* const notReadyText = "Kein geprüftes Update bereit.";
const char* const updaterMissingText = "TessavoxUpdater fehlt – bitte den Installer manuell von der Website laden.";
const char* const updaterNotPreparedText = "Updater konnte nicht vorbereitet werden.";
const char* const updaterNotStartedText = "Updater konnte nicht gestartet werden.";
const char* const manifestNotWrittenText = "Update-Manifest konnte nicht gespeichert werden.";
const char* const manifestChangedText = "Update-Manifest fehlt oder wurde verändert – bitte das Update erneut herunterladen.";

std::string utf8 (const juce::String& text) { return text.toStdString(); }

// Takes true or a non-zero whole number, so both true and 1 from the server count. A missing
// member, or a text such as "true", is false.
bool boolMember (const juce::var& object, const char* name)
{
    const auto value = object.getProperty (name, false);
    return (value.isBool() || value.isInt() || value.isInt64()) && static_cast<bool> (value);
}

// Asks the application to quit through its normal shutdown path rather than ending the process.
// Without a JUCE application object it does nothing.
void quitApplication()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

/** Starts the updater without a shell, in a session of its own so it outlives this process
    and whatever terminal started it. */
bool startProgram (const juce::File& program, const juce::StringArray& arguments)
{
    std::vector<std::string> argv { program.getFullPathName().toStdString() };

    for (const auto& argument : arguments)
        argv.push_back (argument.toStdString());

    return tvx::platform::startDetached (argv);
}
} // namespace

juce::File updatesFolder()
{
    // Without a path the result is an empty File; callers compare against juce::File() before
    // building paths on it.
    const auto path = tvx::updatesFolderPath();

    if (! path)
        return {};

    juce::File folder (juce::String (path->string()));

    if (! folder.isDirectory())
        folder.createDirectory();

    return folder;
}

//==============================================================================
class UpdateManager::Download : public juce::URL::DownloadTaskListener
{
public:
    // Carries the task's callbacks over to the message thread. The callbacks change nothing in the
    // manager themselves.
    Download (UpdateManager& managerToUse, std::shared_ptr<std::atomic<bool>> aliveFlag, int generationToUse)
        : manager (&managerToUse), alive (std::move (aliveFlag)), generation (generationToUse)
    {
    }

    void finished (juce::URL::DownloadTask* task, bool success) override
    {
        const auto status = task->statusCode();
        // Status 0 is let through alongside 200 when the task reports success and no error; any
        // other status, such as 404 with a readable body, is a failed download.
        const bool ok = success && ! task->hadError() && (status == 0 || status == 200);
        // The cast recovers the one detail the JUCE interface lacks: whether the task stopped at
        // its size limit. It selects the error text later.
        const auto* bounded = dynamic_cast<const BoundedDownloadTask*> (task);
        const bool tooLong = bounded != nullptr && bounded->exceededLimit();

        // The lambda copies the members instead of capturing this, because the listener may
        // already have been replaced when the message runs. The alive flag is tested before the
        // manager pointer is used.
        juce::MessageManager::callAsync ([m = manager, a = alive, g = generation, ok, tooLong]
                                         {
                                             if (a->load())
                                                 m->handleDownloadFinished (g, ok, tooLong); });
    }

    void progress (juce::URL::DownloadTask*, juce::int64 downloaded, juce::int64 total) override
    {
        // An unknown total arrives as zero or less and shows as 0 instead of dividing by it; 50 of
        // 200 bytes gives 0.25.
        const float fraction = total > 0 ? static_cast<float> (downloaded) / static_cast<float> (total) : 0.0f;

        juce::MessageManager::callAsync ([m = manager, a = alive, g = generation, fraction]
                                         {
                                             if (a->load())
                                                 m->handleDownloadProgress (g, fraction); });
    }

private:
    UpdateManager* const manager;
    const std::shared_ptr<std::atomic<bool>> alive;
    // The manager's download count when this one started. If a result carries 3 while the manager
    // is at 4, it belongs to a replaced download and is ignored.
    const int generation;
};

//==============================================================================
UpdateManager::UpdateManager (AccountManager& accountManagerToUse, juce::String publicKeyToUse, Start start)
    : accountManager (accountManagerToUse)
    , publicKey (std::move (publicKeyToUse))
    , programFiles { juce::File::getSpecialLocation (juce::File::currentExecutableFile), static_cast<int> (::getpid()) }
    , quitRequest (quitApplication)
{
    // The screenshot mode may run beside the program, whose downloaded installer must stay.
    if (start == Start::offline)
        return;

    // Leftovers of earlier downloads, run copies and manifest files go; the updater's log and
    // its backup of the program folder stay.
    if (const auto folder = updatesFolder(); folder != juce::File())
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            if (entry.getFileName() != "updater.log" && entry.getFileName() != "backup")
                entry.deleteRecursively();

    // The first check comes after its own delay; timerCallback then switches to the regular
    // interval.
    startTimer (firstCheckDelayMs);
}

UpdateManager::~UpdateManager()
{
    // The order matters: no new check may start, results already posted must find the flag
    // cleared, and the request under way is ended before the wait for the pool. The download task
    // goes while its listener still exists, as it holds a plain pointer to it.
    stopTimer();
    alive->store (false);
    canceller.cancel();
    downloadTask.reset();

    // A check that goes through the account manager answers to this canceller too, so the job
    // ends within about a second. The pool's own destructor would kill a thread that is still
    // running after its short wait: wait here instead, however long the system holds it.
    if (! pool.removeAllJobs (true, 10000))
        pool.removeAllJobs (true, -1);
}

//==============================================================================
void UpdateManager::setState (UpdateState newState, const juce::String& newText)
{
    // State and text are both set before anyone is told, so a listener never sees the new state
    // with the old text.
    state = newState;
    statusText = newText;
    notifyListeners();
}

void UpdateManager::notifyListeners()
{
    listeners.call ([] (Listener& l)
                    { l.updateStateChanged(); });
}

void UpdateManager::timerCallback()
{
    startTimer (checkIntervalMs);

    // An offer, a running download and a finished one are left alone: an automatic check would
    // move the state off them and take the offer away from the user.
    if (state == UpdateState::idle || state == UpdateState::failed || state == UpdateState::upToDate)
        checkForUpdates (false);
}

// The manual flag marks a check the user asked for; it decides whether a missing key or a failed
// request is shown as a failure.
void UpdateManager::checkForUpdates (bool manual)
{
    // Without a public key no manifest could be verified, so the server is not even asked.
    if (publicKey.isEmpty())
    {
        if (manual)
            setState (UpdateState::failed, juce::String::fromUTF8 (noKeyText));

        return;
    }

    // Leaving the downloading state here would make the download's own handlers discard its
    // progress and result.
    if (state == UpdateState::checking || state == UpdateState::downloading)
        return;

    setState (UpdateState::checking, juce::String::fromUTF8 ("Suche nach Updates …"));

    // The account values are read here, before the job starts, and travel into it as copies. The
    // beta flag is kept for judging the answer, so the channel asked for and the channel accepted
    // agree even if the account changes meanwhile.
    const bool beta = boolMember (accountManager.getUser(), "beta_tester");
    const auto path = juce::String ("/api/v1/updates/check?version=") + appVersionText + "&device=" + accountManager.getMachineId()
                      + "&channel=" + (beta ? "beta" : "stable");
    const auto server = accountManager.getServerUrl();
    const bool signedIn = accountManager.isSignedIn();

    // The job itself may use this, because the destructor waits for the pool. The message it posts
    // can still be queued after that, hence the flag test inside it.
    pool.addJob ([this, stillAlive = alive, path, server, signedIn, beta, manual]
                 {
                     auto response = signedIn ? accountManager.authorisedRequest ("GET", path, {}, &canceller)
                                              : httpRequest ("GET", server + path, {}, {}, requestTimeoutMs, &canceller);

                     juce::MessageManager::callAsync ([this, stillAlive, response = std::move (response), beta, manual]
                                                      {
                                                          if (stillAlive->load())
                                                              handleCheckResponse (response, beta, manual);
                                                      }); });
}

void UpdateManager::handleCheckResponse (const HttpResponse& response, bool beta, bool manual)
{
    if (! response.isSuccess())
    {
        // A failed automatic check returns to idle, so being offline is not presented as an update
        // error. The timer tries again from either state.
        setState (manual ? UpdateState::failed : UpdateState::idle, response.errorMessage());
        return;
    }

    if (! boolMember (response.json, "update"))
    {
        setState (UpdateState::upToDate, juce::String ("Tessavox Pro ist aktuell (") + appVersionText + ").");
        return;
    }

    const auto release = response.json.getProperty ("release", {});
    const auto offeredManifest = release.getProperty ("manifest", {}).toString();
    const auto offeredSignature = release.getProperty ("signature", {}).toString();

    // The offer stays in a local until each test has passed; a refused answer leaves the
    // previously accepted manifest in place.
    UpdateManifest offered;
    const auto problem = verifyUpdateManifest (utf8 (offeredManifest), utf8 (offeredSignature), utf8 (publicKey), offered);

    if (! problem.empty())
    {
        setState (UpdateState::failed, juce::String::fromUTF8 (problem.c_str()));
        return;
    }

    rollback = release.getProperty ("kind", {}).toString() == "rollback";

    // A normal offer must be strictly newer: on 2.1.0, 2.2.0 passes while 2.1.0 and 2.0.9 do not.
    // A rollback may be older, but the verified manifest must list exactly the running version in
    // rollback_from. The unsigned "kind" therefore cannot permit a downgrade by itself.
    bool acceptable = rollback ? std::find (offered.rollback_from.begin(), offered.rollback_from.end(), appVersionText) != offered.rollback_from.end()
                               : compareVersions (offered.version, appVersionText) > 0;

    // The channel in the manifest is tested as well, so a beta release is refused for a non-beta
    // user whatever the server chose to send.
    if (offered.channel == "beta" && ! beta)
        acceptable = false;

    if (! acceptable)
    {
        setState (UpdateState::failed, juce::String::fromUTF8 (unacceptableText));
        return;
    }

    manifest = offered;
    // The original texts are kept next to the parsed form, because the updater later gets them in
    // a file and the signature covers the exact text.
    manifestText = offeredManifest;
    signatureText = offeredSignature;
    releaseNotes = shortenedText (release.getProperty ("notes", {}).toString(), maxReleaseNotesLength);
    critical = boolMember (release, "critical");
    // The address comes from outside the signed manifest. It is therefore tested before use, and
    // what it delivers is judged by the signed size and hash.
    downloadUrl = release.getProperty ("download_url", {}).toString();

    auto text = juce::String (rollback ? "Korrekturversion " : "Neue Version ") + juce::String::fromUTF8 (manifest.version.c_str()) + juce::String::fromUTF8 (" verfügbar");

    if (critical)
        text += juce::String::fromUTF8 (" – wichtiges Sicherheitsupdate");

    setState (UpdateState::available, text);
}

//==============================================================================
void UpdateManager::startDownload()
{
    // The failed state is allowed so that a download can be retried with the offer already
    // accepted. An empty version means no offer has been accepted yet.
    if (! (state == UpdateState::available || state == UpdateState::failed) || manifest.version.empty())
        return;

    // The same parsed rule as every request: https anywhere, plain http only to this machine.
    if (! isAllowedServerAddress (downloadUrl))
    {
        setState (UpdateState::failed, juce::String::fromUTF8 (unsafeDownloadText));
        return;
    }

    const auto updates = updatesFolder();

    if (updates == juce::File())
    {
        setState (UpdateState::failed, juce::String::fromUTF8 (downloadNotStartedText));
        return;
    }

    const auto folder = updates.getChildFile (juce::String::fromUTF8 (manifest.version.c_str()));
    // Emptying the version's folder first keeps remains of an earlier attempt from mixing with the
    // new file.
    folder.deleteRecursively();
    folder.createDirectory();
    installerFile = folder.getChildFile (juce::String::fromUTF8 (manifest.file.c_str()));

    // Reset before the state change, so listeners do not see the last download's progress at the
    // start of this one.
    progress = 0.0f;
    setState (UpdateState::downloading, juce::String::fromUTF8 ("Lade Update herunter …"));

    // The old task ends before the new one starts; a result it posted meanwhile carries the
    // old generation and is dropped.
    downloadTask.reset();
    // The previous listener is destroyed by this assignment, which is why its task has to be gone
    // already.
    download = std::make_unique<Download> (*this, alive, ++downloadGeneration);
    // Written to the file as it arrives, and never beyond the signed size: a longer or endless
    // answer ends the download instead of filling the disk.
    downloadTask = BoundedDownloadTask::start (juce::URL (downloadUrl), installerFile, manifest.size, download.get());

    if (downloadTask == nullptr)
        setState (UpdateState::failed, juce::String::fromUTF8 (downloadNotStartedText));
}

void UpdateManager::handleDownloadProgress (int generation, float fraction)
{
    if (generation != downloadGeneration || state != UpdateState::downloading)
        return;

    // Keeps the shown value within 0 to 1 even when more arrives than was announced: 1.2 becomes
    // 1.0.
    progress = juce::jlimit (0.0f, 1.0f, fraction);
    notifyListeners();
}

void UpdateManager::handleDownloadFinished (int generation, bool ok, bool tooLong)
{
    if (generation != downloadGeneration || state != UpdateState::downloading)
        return;

    if (! ok)
    {
        installerFile.deleteFile(); // whatever arrived is of no use
        setState (UpdateState::failed, juce::String::fromUTF8 (tooLong ? sizeMismatchText : downloadFailedText));
        return;
    }

    // The state stays at downloading while the file is hashed and only the text changes. That
    // keeps new checks and downloads out until the verdict is in.
    setState (UpdateState::downloading, juce::String::fromUTF8 ("Prüfe Signatur und Prüfsumme …"));

    // Hashing a whole installer would freeze the window, so it runs on the pool. File and manifest
    // go in as copies, and the worker reads no member that the message thread might change.
    pool.addJob ([this, stillAlive = alive, file = installerFile, expected = manifest]
                 {
                     const auto problem = verifyDownload (file, expected);

                     juce::MessageManager::callAsync ([this, stillAlive, problem, file]
                                                      {
                                                          if (stillAlive->load())
                                                              handleDownloadVerified (problem, file);
                                                      }); });
}

juce::String UpdateManager::verifyDownload (const juce::File& installer, const UpdateManifest& expected)
{
    // Also runs on the message thread (installUpdate). O_NONBLOCK: a FIFO in the installer's
    // place would hold the open, and with it the window, until a writer came; it and any
    // device are refused on the opened handle, which is then the file that is hashed.
    const int fd = ::open (installer.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return juce::String::fromUTF8 (unreadableText);

    // A negative size becomes 0 before the conversion; -1 would otherwise turn into an enormous
    // unsigned limit.
    const auto size = static_cast<std::uint64_t> (std::max<std::int64_t> (expected.size, 0));
    struct stat info
    {
    };
    juce::String problem;

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        problem = juce::String::fromUTF8 (unreadableText);
    else if (static_cast<std::uint64_t> (info.st_size) != size)
        problem = juce::String::fromUTF8 (sizeMismatchText);

    // Never more than the signed size and one byte: a file that grows while it is hashed
    // is not read on.
    Sha256 hash;
    std::vector<char> chunk (65536);
    std::uint64_t total = 0;

    while (problem.isEmpty() && total <= size)
    {
        // With a signed size of 100000, the first read asks for 65536 bytes and the second for
        // 34465, one more than remain. An exact file then reaches 100000, and a last read of 1
        // byte finds the end. A longer one reaches 100001, which ends the loop and fails the size
        // test below.
        const auto wanted = static_cast<std::size_t> (std::min<std::uint64_t> (chunk.size(), size + 1 - total));
        const auto got = ::read (fd, chunk.data(), wanted);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            problem = juce::String::fromUTF8 (unreadableText);

        // Covers the end of the file and a read error; in the second case the problem text is
        // already set.
        if (got <= 0)
            break;

        hash.update (chunk.data(), static_cast<std::uint64_t> (got));
        total += static_cast<std::uint64_t> (got);
    }

    ::close (fd);

    // The size from fstat was only a snapshot. This compares the bytes that really went into the
    // hash, so a file that shrank or grew meanwhile is refused.
    if (problem.isEmpty() && total != size)
        problem = juce::String::fromUTF8 (sizeMismatchText);

    if (problem.isEmpty() && hash.finalHex() != expected.sha256)
        problem = juce::String::fromUTF8 (hashMismatchText);

    return problem;
}

void UpdateManager::handleDownloadVerified (const juce::String& problem, const juce::File& file)
{
    // The verdict counts only for the file still awaited; one for a file that is no longer the
    // current installer is dropped.
    if (state != UpdateState::downloading || file != installerFile)
        return;

    if (problem.isNotEmpty())
    {
        file.deleteFile();
        setState (UpdateState::failed, problem);
        return;
    }

    // A manifest file that cannot be written would make the updater refuse the update after
    // the program has already quit: stop here, with the reason, instead of offering it.
    const auto manifestFile = manifestFilePath (file.getFullPathName().toStdString());

    if (! writeManifestFile (manifestFile, utf8 (manifestText), utf8 (signatureText)))
    {
        file.deleteFile();
        setState (UpdateState::failed, juce::String::fromUTF8 (manifestNotWrittenText));
        return;
    }

    // Ready is reached once both the checked installer and its manifest file are on disk;
    // installUpdate refuses to run in any other state.
    setState (UpdateState::ready, "Update " + juce::String::fromUTF8 (manifest.version.c_str()) + " ist bereit zur Installation.");
}

//==============================================================================
void UpdateManager::failAndKeepFile (const juce::String& text)
{
    // Unlike the failures during a download, this leaves the installer on disk. The failed state
    // still lets startDownload fetch it afresh, which empties the folder first.
    state = UpdateState::failed;
    statusText = text;
    notifyListeners();
}

juce::String UpdateManager::checkManifestFile() const
{
    const auto lines = readManifestFile (manifestFilePath (installerFile.getFullPathName().toStdString()));
    // The accepted texts are formatted and parsed just like the file, so anything the file format
    // changes affects both sides equally and does not look like tampering.
    const auto written = formatManifestFile (utf8 (manifestText), utf8 (signatureText));
    const auto expected = parseManifestFile (written.value_or (std::string()));
    UpdateManifest read;

    // The file must match the accepted offer and also verify against the public key again.
    // Matching alone ties it to this offer, so another release with a valid signature is refused
    // too. The parsed result in read is not needed further.
    if (! written || lines.manifest != expected.manifest || lines.signature != expected.signature
        || ! verifyUpdateManifest (lines.manifest, lines.signature, utf8 (publicKey), read).empty())
        return juce::String::fromUTF8 (manifestChangedText);

    return {};
}

// Returns an empty text once the updater runs and the program has been asked to quit, otherwise
// the reason. Checks come first and lasting steps last, so a refusal leaves the program running
// normally.
juce::String UpdateManager::installUpdate()
{
    if (state != UpdateState::ready)
        return juce::String::fromUTF8 (notReadyText);

    // The installer may have lain on disk for a long time since it became ready, so it is hashed
    // again right before use. This happens on the message thread, and the window waits for it.
    if (auto problem = verifyDownload (installerFile, manifest); problem.isNotEmpty())
    {
        failAndKeepFile (problem);
        return problem;
    }

    if (auto problem = checkManifestFile(); problem.isNotEmpty())
    {
        failAndKeepFile (problem);
        return problem;
    }

    const auto exe = programFiles.executable;
    const auto updater = exe.getSiblingFile ("TessavoxUpdater");

    // From here on a refusal leaves the state at ready: the download is still good, and the user
    // can try again once the cause is gone.
    if (! updater.existsAsFile())
        return juce::String::fromUTF8 (updaterMissingText);

    // The updater replaces the program folder it lives in, so a copy of it runs from the
    // updates folder, readable and runnable by this user only.
    const auto updates = updatesFolder();

    if (updates == juce::File())
        return juce::String::fromUTF8 (updaterNotPreparedText);

    const auto runCopy = updates.getChildFile ("TessavoxUpdater-run");
    runCopy.deleteFile();

    // If the old copy still exists after the delete, it could not be removed, and running it might
    // start an outdated updater.
    if (runCopy.existsAsFile() || ! updater.copyFileTo (runCopy)
        || ::chmod (runCopy.getFullPathName().toRawUTF8(), 0700) != 0)
        return juce::String::fromUTF8 (updaterNotPreparedText);

    // Built by the same function that named the file when it was written, so both always point to
    // the same place.
    const auto manifestFile = juce::String (manifestFilePath (installerFile.getFullPathName().toStdString()).string());

    // Separate arguments, no shell: paths with blanks or quotes reach the updater unchanged.
    const juce::StringArray arguments { "--installer", installerFile.getFullPathName(), "--manifest", manifestFile,
                                        "--pid", juce::String (programFiles.processId), "--app", exe.getFullPathName() };

    // The updater must be running before anything is shut down; if the start fails, requests and
    // the program carry on untouched.
    if (! runCopy.existsAsFile() || ! startProgram (runCopy, arguments))
        return juce::String::fromUTF8 (updaterNotStartedText);

    juce::Logger::writeToLog ("Update " + juce::String::fromUTF8 (manifest.version.c_str()) + juce::String::fromUTF8 (" wird installiert – Anwendung beendet sich."));

    // The updater gives the program 30 s to end. Requests under way would each hold the
    // shutdown up to their 15 s time-out: end them now, and the download with them.
    canceller.cancel();
    // This class's canceller reaches its own checks; the account manager's other requests have to
    // be ended through the manager.
    accountManager.cancelRequests();
    downloadTask.reset();

    // The call is held in a replaceable function that may be empty; then the updater has been
    // started but nothing asks the program to end.
    if (quitRequest)
        quitRequest();

    return {};
}

} // namespace tvx::account
