#pragma once

#include "account/AccountManager.h"
#include "account/net/HttpClient.h"
#include "base/UntrustedData.h"
#include "verify/UpdateManifest.h"
#include "verify/UpdatePublicKey.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tvx::account
{
/** Where the update chain stands; the numbers are what the account page and header compare. */
enum class UpdateState : int
{
    idle = 0,
    checking = 1,
    available = 2,
    downloading = 3,
    ready = 4,
    failed = 5,
    upToDate = 6
};

/** The per-user updates folder shared with the updater ($XDG_DATA_HOME or ~/.local/share, then
    "Tessavox Pro/updates"), created when missing. An empty File when no absolute base folder
    is known: then nothing is downloaded at all. */
juce::File updatesFolder();

/** The update chain of the program: asks the web service every 6 hours (first 20 s after
    start) or when the user asks, accepts a release only through its signed manifest, downloads
    the installer into the updates folder, checks its size and SHA-256, writes the manifest file
    beside it and finally starts the updater's run copy and quits the program.

    Threads: every public method runs on the message thread. The check request and the file
    check run on the manager's own pool thread, the download on JUCE's download thread; all of
    them post their results back to the message thread, guarded by `alive`. */
class UpdateManager : public juce::Timer
{
public:
    /** Most characters of a release's notes kept (the server's text, shown in the notes box):
        a long change list is a few hundred. */
    static constexpr int maxReleaseNotesLength = 2000;

    struct Listener
    {
        virtual ~Listener() = default;
        /** After every change of state, status text or progress (message thread). */
        virtual void updateStateChanged() = 0;
    };

    /** The program files the hand-over uses; by default this process and its executable. */
    struct ProgramFiles
    {
        juce::File executable; // restarted by the updater; its folder holds "TessavoxUpdater"
        int processId = 0; // the updater waits for this process to end
    };

    /** `normal`: empties the updates folder and checks on its timer. `offline` (the screenshot
        mode, which may run beside the program): touches no file and starts no timer, so nothing
        happens unless asked. */
    enum class Start
    {
        normal,
        offline
    };

    /** `publicKey`: base64 Ed25519 key the manifests are checked against (the build's key;
        tests pass their own). Empties the updates folder except "updater.log" and "backup",
        and starts the timer (unless offline). */
    explicit UpdateManager (AccountManager& accountManager, juce::String publicKey = juce::String (std::string (updatePublicKey)),
                            Start start = Start::normal);

    /** Stops the timer, drops every answer on its way, ends the download and the own request
        under way, and waits for the pool (which the cancelled request leaves within about a
        second); no thread is ever killed. */
    ~UpdateManager() override;

    /** Ends the check under way at once and fails later ones: the program is quitting. */
    void cancelRequests() { canceller.cancel(); }

    //==== Message thread: operations for the account page
    void checkForUpdates (bool manual);
    /** Only in `available`, or in `failed` with an accepted release. */
    void startDownload();
    /** Empty when the updater was started (the program is then quitting), else the message. */
    juce::String installUpdate();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    //==== Message thread: what the account page and the header read
    UpdateState getState() const { return state; }
    juce::String getStatusText() const { return statusText; }
    float getProgress() const { return progress; }
    juce::String getReleaseNotes() const { return releaseNotes; }
    const UpdateManifest& getManifest() const { return manifest; }
    bool isCritical() const { return critical; }
    /** False in a development build without an update key: then no release is ever accepted. */
    bool offersUpdates() const { return publicKey.isNotEmpty(); }
    juce::File getInstallerFile() const { return installerFile; }

    /** First tick after 20 s, then every 6 h: checks when nothing else is under way. */
    void timerCallback() override;

    //==== Replaceable parts (tests; the application sets the quit request)
    /** Asked once the updater runs; by default the application's systemRequestedQuit. */
    void setQuitRequest (std::function<void()> quit) { quitRequest = std::move (quit); }
    void setProgramFiles (ProgramFiles files) { programFiles = std::move (files); }

    static constexpr int firstCheckDelayMs = 20000;
    static constexpr int checkIntervalMs = 21600000;

private:
    class Download;

    void setState (UpdateState newState, const juce::String& newText);
    void notifyListeners();
    void handleCheckResponse (const HttpResponse& response, bool beta, bool manual);
    void handleDownloadProgress (int generation, float fraction);
    /** `tooLong`: the answer was longer than the manifest's size and was not read on. */
    void handleDownloadFinished (int generation, bool ok, bool tooLong);
    void handleDownloadVerified (const juce::String& problem, const juce::File& file);
    void failAndKeepFile (const juce::String& text);

    /** Empty when the file has the manifest's size and SHA-256; any thread. */
    static juce::String verifyDownload (const juce::File& installer, const UpdateManifest& expected);

    /** Empty when the manifest file beside the installer still holds the accepted texts. */
    juce::String checkManifestFile() const;

    AccountManager& accountManager;
    const juce::String publicKey;
    UpdateState state = UpdateState::idle;
    juce::String statusText;
    juce::String releaseNotes;
    juce::String downloadUrl;
    // The texts of the accepted offer, written to the manifest file. A later offer that is
    // rejected never replaces them, so the file always matches `manifest` and the installer.
    juce::String manifestText;
    juce::String signatureText;
    UpdateManifest manifest;
    bool critical = false;
    bool rollback = false;
    float progress = 0.0f;
    juce::File installerFile;
    int downloadGeneration = 0;
    std::unique_ptr<juce::URL::DownloadTask> downloadTask;
    std::unique_ptr<Download> download;

    ProgramFiles programFiles;
    std::function<void()> quitRequest;

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    HttpCanceller canceller;
    juce::ThreadPool pool { 1 };
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateManager)
};

} // namespace tvx::account
