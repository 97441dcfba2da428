#pragma once

#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "app/platform/CommandLine.h"
#include "app/platform/Endpoints.h"
#include "app/platform/SingleInstance.h"
#include "app/state/AppState.h"
#include "base/UntrustedData.h"
#include "engine/audio/AudioEngine.h"
#include "program/MainWindow.h"
#include "program/TrayHostWatch.h"
#include "program/TrayIcon.h"
#include "ui/widgets/TessavoxLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tvx
{

/** The application object: owns every long-lived object, creates them in a fixed order at
    start and destroys them in the reverse order at the end. Message thread only. */
class TessavoxApplication : public juce::JUCEApplication
{
public:
    /** The program: device types from createDefaultDeviceTypes. */
    TessavoxApplication();
    /** Tests: the device types the engine gets at a normal start. */
    explicit TessavoxApplication (DeviceTypeFactory deviceTypes);
    ~TessavoxApplication() override;

    const juce::String getApplicationName() override { return "Tessavox Pro"; }
    const juce::String getApplicationVersion() override { return "1.1.4"; }
    /** Our own per-user guard keeps the single instance (JUCE's shares one lock between users and
        never tells the first copy on Linux). */
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** Start-up from the program's arguments (after its name), one element each. */
    void initialiseWith (const juce::StringArray& arguments);

    void showMainWindow();
    void applyTheme();
    void renderScreenshots (const juce::File& folder);

    /** The rebuild after a change of language, theme or accent (posted by rebuildUiAsync). */
    void rebuildMainWindow();

    //==============================================================================
    // Seams for tests
    /** Whether a tray host exists (default: asks the X display). */
    std::function<bool()> trayHostPresent;
    /** Whether the tray icon sits docked in the host (default: asks the X display about the
        icon's window). */
    std::function<bool()> trayIconDocked;
    /** Whether a window manager would minimise a window (default: asks the X display). */
    std::function<bool()> windowManagerPresent;
    /** How the program ends (default: JUCE's quit). */
    std::function<void()> quitHandler;
    /** How information and warning boxes are shown (default: asynchronous alert windows). */
    std::function<void (bool warning, const juce::String& title, const juce::String& text)> showBox;
    /** How a refused start says why (the text translated) and ends by calling `closed` (default:
        an asynchronous warning box where a display is present, closed by the user; else `closed`
        at once). */
    std::function<void (const juce::String& text, std::function<void()> closed)> showRefusal;

    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    TrayIcon* getTrayIcon() const noexcept { return trayIcon.get(); }
    AppState* getAppState() const noexcept { return appState.get(); }
    AudioEngine* getEngine() const noexcept { return engine.get(); }
    account::AccountManager* getAccountManager() const noexcept { return accountManager.get(); }
    account::CloudSync* getCloudSync() const noexcept { return cloudSync.get(); }
    account::UpdateManager* getUpdateManager() const noexcept { return updateManager.get(); }
    /** What the main component reads of the online services: the update state and the account page. */
    ui::OnlineServiceLinks makeServiceLinks();
    const platform::StartOptions& getStartOptions() const noexcept { return options; }
    /** The objects shutdown deleted, in its order. */
    const juce::StringArray& getShutdownSteps() const noexcept { return shutdownSteps; }

    /** Ends a start the single-instance guard refused: the reason on stderr and in the log, the
        exit status 1, and a box in the interface language. */
    void refuseStart (const juce::String& why);

    /** Creates the tray icon when a tray host exists now and there is none; true when the icon
        exists. */
    bool createTrayIconIfHostPresent();

    /** The owner of the tray selection changed (a host started, ended or was replaced): the old
        icon belonged to the old host and goes; a new one docks in the new host. Without a host,
        a window hidden into the tray is shown again (minimised) unless a host comes back
        within `lostHostGraceMs`. */
    void trayHostChanged();
    static constexpr int lostHostGraceMs = 5000;

    /** Screenshot file names by page index. */
    static juce::StringArray getScreenshotNames();

    /** The devices the screenshot mode lists and shows as chosen (UTF-8); nothing opens them. */
    static constexpr const char* demoMicrophoneName = "USB-Mikrofon (Demo)";
    static constexpr const char* demoCableName = cableSinkDescription; // the cable the program makes
    static constexpr const char* demoHeadphonesName = "Kopfhörer (Demo)";
    /** Set while the screenshot mode renders: only then does its device type list the devices
        above, so the audio setup at start finds none and stores nothing. */
    static inline std::atomic<bool> demoDevicesListed { false };

private:
    /** Ends the program in order when the session or a terminal asks it to (SIGTERM, SIGINT,
        SIGHUP): the signal sets a flag and writes a byte into a pipe that the message loop
        watches, which turns it into the quit request. No timer runs: a program at rest is not
        woken for it (a timer only where no pipe could be made). */
    struct TerminationWatch : juce::Timer
    {
        explicit TerminationWatch (TessavoxApplication& a);
        ~TerminationWatch() override;
        void timerCallback() override;
        TessavoxApplication& app;
        int fds[2] { -1, -1 };
        std::shared_ptr<int> alive = std::make_shared<int> (0);
    };

    /** One shot after a tray host ended: when none came back, the hidden window is shown. */
    struct LostHostCheck : juce::Timer
    {
        explicit LostHostCheck (TessavoxApplication& a)
            : app (a) {}
        void timerCallback() override;
        TessavoxApplication& app;
    };

    /** Shows a window that nothing else could open again: minimised where a window manager can,
        else as it is. */
    void showWindowWithoutTray();

    DeviceTypeFactory deviceTypes;
    std::unique_ptr<TerminationWatch> terminationWatch;
    std::unique_ptr<TrayHostWatch> trayHostWatch;
    std::unique_ptr<LostHostCheck> lostHostCheck;
    platform::StartOptions options;
    juce::StringArray shutdownSteps;
    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);

    ui::TessavoxLookAndFeel lookAndFeel;
    std::unique_ptr<platform::SingleInstance> instanceGuard;
    std::unique_ptr<BoundedFileLogger> logger;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<AppState> appState;
    // Created after the state in this order and destroyed in the reverse one: the cloud backup
    // and the update manager keep references to the account manager.
    std::unique_ptr<account::AccountManager> accountManager;
    std::unique_ptr<account::CloudSync> cloudSync;
    std::unique_ptr<account::UpdateManager> updateManager;
    /** The screenshot mode's empty account folder (no saved session, so no request); removed
        after the account manager. */
    juce::File offlineAccountFolder;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<TrayIcon> trayIcon;
};

} // namespace tvx
