#include "program/Application.h"

#include "app/Translation.h"
#include "app/platform/FontFolders.h"
#include "app/state/SettingsStore.h"
#include "program/DesktopQueries.h"
#include "ui/RebuildHook.h"
#include "ui/pages/AccountPage.h"
#include "ui/widgets/Palette.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvx
{

namespace
{
constexpr const char* version = "1.1.4";
constexpr juce::int64 logSizeLimit = 512 * 1024;

/** The screenshot mode's only device type: it lists the demonstration's microphone, cable and
    headphones but opens none of them. With no type at all, JUCE would add its own and the engine
    would open the real devices; its name is not the sound server's type, so no page asks the
    server anything either. */
class NoDeviceType : public juce::AudioIODeviceType
{
public:
    NoDeviceType()
        : juce::AudioIODeviceType ("PulseAudio (Demo)") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        if (! TessavoxApplication::demoDevicesListed.load())
            return {};
        if (wantInputNames)
            return { juce::String::fromUTF8 (TessavoxApplication::demoMicrophoneName) };
        return { juce::String::fromUTF8 (TessavoxApplication::demoCableName),
                 juce::String::fromUTF8 (TessavoxApplication::demoHeadphonesName) };
    }
    int getDefaultDeviceIndex (bool) const override { return -1; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }
};

std::atomic<bool> terminationRequested { false };
std::atomic<int> terminationWakeFd { -1 }; // the write end of the watch's pipe, while it lives

extern "C" void onTerminationSignal (int)
{
    terminationRequested.store (true);
    // Wakes the message loop: nothing has to ask for the flag five times a second. write() is
    // safe in a signal handler; a full pipe already holds a wake-up.
    const int savedErrno = errno;
    if (const int fd = terminationWakeFd.load(); fd >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
    }
    errno = savedErrno;
}

void installTerminationHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset (&action.sa_mask);
    for (int signalNumber : { SIGTERM, SIGINT, SIGHUP })
        sigaction (signalNumber, &action, nullptr);
}

std::vector<std::unique_ptr<juce::AudioIODeviceType>> noDeviceTypes()
{
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    types.push_back (std::make_unique<NoDeviceType>());
    return types;
}
/** One line at the end of the log without taking it over (the copy that holds the place may be
    writing it): appended in one write, only to a regular file, never waiting on a FIFO. */
void appendLogLine (const juce::File& log, const juce::String& line)
{
    log.getParentDirectory().createDirectory();
    const int fd = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat info;
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
    {
        const auto text = (line + juce::NewLine::getDefault()).toStdString();
        while (::write (fd, text.data(), text.size()) < 0 && errno == EINTR)
        {
        }
    }
    ::close (fd);
}

/** The interface language the settings file names; empty when there is none to read. */
juce::String storedLanguage()
{
    const auto file = getSettingsFile();
    const auto check = checkSettingsFile (file, [] (const juce::File& f, juce::MemoryBlock& b)
                                          { return readFileBounded (f, b); });
    if (check.result != SettingsCheck::Result::ok)
        return {};
    return juce::PropertiesFile (file, settingsFileOptions (true)).getValue ("language");
}
} // namespace

TessavoxApplication::TessavoxApplication()
    : TessavoxApplication (createDefaultDeviceTypes) {}

TessavoxApplication::TessavoxApplication (DeviceTypeFactory types)
    : deviceTypes (std::move (types))
{
    trayHostPresent = []
    { return isTrayHostPresent(); };
    trayIconDocked = [this]
    { return trayIcon != nullptr && isWindowDocked (trayIcon->getXWindow()); };
    windowManagerPresent = []
    { return isWindowManagerPresent(); };
    quitHandler = []
    { juce::JUCEApplication::quit(); };
    showBox = [] (bool warning, const juce::String& title, const juce::String& text)
    {
        juce::AlertWindow::showMessageBoxAsync (warning ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon,
                                                title, text);
    };
    showRefusal = [] (const juce::String& text, std::function<void()> closed)
    {
        // JUCE would try ":0.0" without DISPLAY: a start from a console shows nothing.
        const char* display = std::getenv ("DISPLAY");
        if (display == nullptr || *display == 0 || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            closed();
            return;
        }
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Tessavox Pro", text, {}, nullptr,
                                                juce::ModalCallbackFunction::create ([closed] (int)
                                                                                     { closed(); }));
    };
}

TessavoxApplication::~TessavoxApplication()
{
    terminationWatch.reset();
    trayHostWatch.reset();
    lostHostCheck.reset();
    trayIcon.reset();
    mainWindow.reset();
    updateManager.reset();
    cloudSync.reset();
    accountManager.reset();
    if (offlineAccountFolder != juce::File())
        offlineAccountFolder.deleteRecursively();
    appState.reset();
    engine.reset();
    instanceGuard.reset();
    if (juce::Logger::getCurrentLogger() == logger.get())
        juce::Logger::setCurrentLogger (nullptr);
    logger.reset();
}

void TessavoxApplication::initialise (const juce::String&)
{
    // Per argument: a command line rebuilt by JUCE would quote a folder with a blank.
    initialiseWith (getCommandLineParameterArray());
}

void TessavoxApplication::initialiseWith (const juce::StringArray& arguments)
{
    std::vector<std::string> args;
    for (const auto& a : arguments)
        args.push_back (a.toStdString());
    options = platform::parseStartOptions (args);
    const bool screenshots = options.isScreenshotMode();

    // Before the first text is measured (the refusal box below included): JUCE's font scan
    // hands every font file to FreeType, which opens it blocking.
    const auto fontFoldersLeftOut = platform::keepFontScanToSafeFolders();

    // One running copy per user. The screenshot mode shows nothing and hands nothing over, so it
    // may run beside the program.
    if (! screenshots)
    {
        std::weak_ptr<int> token = aliveToken;
        instanceGuard = std::make_unique<platform::SingleInstance> (
            [this, token]
            {
                if (! token.expired())
                    anotherInstanceStarted ({});
            },
            [] (std::function<void()> f)
            { juce::MessageManager::callAsync (std::move (f)); });
        if (! instanceGuard->tryBecomePrimary ("tessavox-pro"))
        {
            const auto why = juce::String::fromUTF8 (instanceGuard->refusalReason().c_str());
            instanceGuard.reset();
            if (why.isEmpty())
            {
                // The running copy was asked to show itself.
                setApplicationReturnValue (0);
                if (quitHandler)
                    quitHandler();
            }
            else
                refuseStart (why);
            return;
        }
    }

    if (juce::JUCEApplicationBase::isStandaloneApp())
    {
        installTerminationHandlers();
        terminationWatch = std::make_unique<TerminationWatch> (*this);
    }

    // 1-2: log file, cut to its last 512 KB at start; each line bounded (server texts go in).
    logger = std::make_unique<BoundedFileLogger> (getAppDataFolder().getChildFile ("tessavox.log"),
                                                  juce::String ("Tessavox Pro ") + version, logSizeLimit);
    juce::Logger::setCurrentLogger (logger.get());
    juce::Logger::writeToLog ("Start: " + juce::SystemStats::getOperatingSystemName());
    for (const auto& line : fontFoldersLeftOut)
        juce::Logger::writeToLog (line);

    // 3-5: engine, state, audio setup. The screenshot mode opens no device at all.
    engine = std::make_unique<AudioEngine> (screenshots ? DeviceTypeFactory (noDeviceTypes) : deviceTypes);
    appState = std::make_unique<AppState> (*engine, screenshots ? AppState::SettingsRole::guest : AppState::SettingsRole::owner);
    if (screenshots)
        appState->keepStoredRecords(); // shows the user's values, never writes them back
    appState->restoreAudioSetup();

    // 6-8: theme, language, look and feel.
    applyTheme();
    auto language = appState->getSettings().getValue ("language");
    if (language.isEmpty())
        language = detectSystemLanguage();
    setUiLanguage (language);
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // 9
    {
        std::weak_ptr<int> token = aliveToken;
        rebuildUiAsync = [this, token]
        {
            juce::MessageManager::callAsync (
                [this, token]
                {
                    if (! token.expired())
                        rebuildMainWindow();
                });
        };
    }

    // 10-12: the online services. The screenshot mode keeps them offline: the account manager
    // works in an empty folder of its own (no saved session, so no fetch), no timer runs and
    // the update manager leaves the updates folder alone, so no request is ever sent.
    auto accountFolder = getAppDataFolder();
    if (screenshots)
    {
        offlineAccountFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getNonexistentChildFile ("tvx-offline-account-", "", false);
        accountFolder = offlineAccountFolder;
    }
    accountManager = std::make_unique<account::AccountManager> (appState->getSettings(), accountFolder);
    cloudSync = std::make_unique<account::CloudSync> (*accountManager, *appState);
    updateManager = std::make_unique<account::UpdateManager> (*accountManager, juce::String (std::string (account::updatePublicKey)),
                                                              screenshots ? account::UpdateManager::Start::offline
                                                                          : account::UpdateManager::Start::normal);
    if (screenshots)
    {
        accountManager->stopTimer();
        cloudSync->stopTimer();
        accountManager->setUrlOpener ([] (const juce::String&)
                                      { return false; });
    }
    {
        // The update manager's hand-over to the updater ends the program the usual way.
        std::weak_ptr<int> token = aliveToken;
        updateManager->setQuitRequest (
            [this, token]
            {
                if (! token.expired())
                    systemRequestedQuit();
            });
    }

    // 13: screenshot mode.
    if (screenshots)
    {
        appState->setThemeSetting (options.darkTheme ? "dark" : "light");
        setUiLanguage (options.english ? "en" : "de");
        applyTheme();
        renderScreenshots (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.screenshotFolder)));
        std::weak_ptr<int> token = aliveToken;
        juce::MessageManager::callAsync (
            [this, token]
            {
                if (! token.expired() && quitHandler)
                    quitHandler();
            });
        return;
    }

    // 14: the tray icon, only where a tray host would show it. The host is followed for the
    // whole run: a panel that comes up after the program (autostart at log-in) or restarts gets
    // an icon then. The watch starts first, so no change between the two steps is missed.
    // Posted, not run inside the watch's socket callback: the change deletes the old icon, whose
    // own socket callback may be due in the same turn of the event loop.
    {
        std::weak_ptr<int> token = aliveToken;
        trayHostWatch = std::make_unique<TrayHostWatch> (
            [this, token]
            {
                juce::MessageManager::callAsync (
                    [this, token]
                    {
                        if (! token.expired())
                            trayHostChanged();
                    });
            });
    }
    if (! createTrayIconIfHostPresent())
        juce::Logger::writeToLog (juce::String::fromUTF8 ("Kein Infobereich: Schließen minimiert das Fenster"));

    // 15: autostart on at the first start, once per settings file.
    auto& settings = appState->getSettings();
    if (! settings.getBoolValue ("autostartDefaultApplied", false))
    {
        settings.setValue ("autostartDefaultApplied", true);
        appState->saveSettings();
        AppState::setAutostart (true);
    }

    // 16
    if (! options.minimized)
        showMainWindow();
    if (appState->getStartNotice().isNotEmpty() && showBox)
        showBox (true, "Tessavox Pro", translateUi (appState->getStartNotice()));
    {
        // Found later in the run (a folder where the settings lock goes): told once as well.
        std::weak_ptr<int> token = aliveToken;
        appState->onSettingsNotice = [this, token] (const juce::String& text)
        {
            if (! token.expired() && showBox)
                showBox (true, "Tessavox Pro", translateUi (text));
        };
    }
    if (options.updated && showBox)
        showBox (false, "Tessavox Pro", juce::String::fromUTF8 ("Update erfolgreich installiert – Version ") + version);
    if (options.updateFailed && showBox)
        showBox (true, "Tessavox Pro",
                 juce::String::fromUTF8 ("Das Update konnte nicht installiert werden. Die bisherige Version läuft weiter."));
}

void TessavoxApplication::refuseStart (const juce::String& why)
{
    // Started from the menu or at log-in nobody reads stderr: the log and a box say it too.
    std::fprintf (stderr, "%s\n", why.toRawUTF8());
    appendLogLine (getAppDataFolder().getChildFile ("tessavox.log"), why);
    setApplicationReturnValue (1);

    auto language = storedLanguage();
    setUiLanguage (language.isNotEmpty() ? language : detectSystemLanguage());
    std::weak_ptr<int> token = aliveToken;
    const auto quit = [this, token]
    {
        if (! token.expired() && quitHandler)
            quitHandler();
    };
    if (showRefusal)
        showRefusal (translateUi (why), quit);
    else
        quit();
}

bool TessavoxApplication::createTrayIconIfHostPresent()
{
    if (trayIcon != nullptr)
        return true;
    if (! (trayHostPresent && trayHostPresent()))
        return false;

    trayIcon = std::make_unique<TrayIcon> (
        *appState, [this]
        { showMainWindow(); },
        [this]
        { systemRequestedQuit(); });
    return true;
}

void TessavoxApplication::trayHostChanged()
{
    if (appState == nullptr || options.isScreenshotMode())
        return;

    // The old icon was docked in the old host (or, after a crash, sits on the root window):
    // a new one asks the new host to dock it.
    const bool hadIcon = trayIcon != nullptr;
    trayIcon.reset();
    if (createTrayIconIfHostPresent())
    {
        lostHostCheck.reset();
        juce::Logger::writeToLog ("Infobereich gefunden: Symbol angelegt");
        return;
    }

    juce::Logger::writeToLog ("Infobereich beendet");
    if (hadIcon && (mainWindow == nullptr || ! mainWindow->isVisible()))
    {
        // The window was hidden into the tray, and nothing can open it now. A restarting panel
        // is back within a second or two; otherwise the window comes back where it can be found.
        lostHostCheck = std::make_unique<LostHostCheck> (*this);
        lostHostCheck->startTimer (lostHostGraceMs);
    }
}

void TessavoxApplication::LostHostCheck::timerCallback()
{
    stopTimer();
    // A window shown again in the meantime (a second start) is left as it is: minimising it
    // would hide the window the user just asked for.
    if (app.trayIcon == nullptr && (app.mainWindow == nullptr || ! app.mainWindow->isVisible()))
        app.showWindowWithoutTray();
}

void TessavoxApplication::showWindowWithoutTray()
{
    showMainWindow();
    if (mainWindow != nullptr && windowManagerPresent && windowManagerPresent())
        mainWindow->setMinimised (true);
}

TessavoxApplication::TerminationWatch::TerminationWatch (TessavoxApplication& a)
    : app (a)
{
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        fds[0] = fds[1] = -1;
        startTimer (200); // no pipe: the flag is asked for as before
        return;
    }
    // JUCE runs the callbacks of every ready socket from a copied list: the quit request may
    // end this object before the callback's own turn comes.
    juce::LinuxEventLoop::registerFdCallback (fds[0], [this, token = std::weak_ptr<int> (alive)] (int)
                                              {
                                                  if (! token.expired())
                                                      timerCallback(); });
    terminationWakeFd.store (fds[1]);
    if (terminationRequested.load())
        juce::MessageManager::callAsync ([this, token = std::weak_ptr<int> (alive)]
                                         {
                                             if (! token.expired())
                                                 timerCallback(); }); // a signal before the pipe was there
}

TessavoxApplication::TerminationWatch::~TerminationWatch()
{
    stopTimer();
    if (fds[0] < 0)
        return;
    terminationWakeFd.store (-1);
    juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
    ::close (fds[0]);
    ::close (fds[1]);
}

void TessavoxApplication::TerminationWatch::timerCallback()
{
    if (fds[0] >= 0)
    {
        char bytes[64];
        while (::read (fds[0], bytes, sizeof (bytes)) > 0)
        {
        }
    }
    if (terminationRequested.exchange (false))
    {
        juce::Logger::writeToLog ("Beenden angefordert (Signal)");
        app.systemRequestedQuit();
    }
}

void TessavoxApplication::shutdown()
{
    terminationWatch.reset();
    if (logger == nullptr)
        return; // a second start that only handed over: nothing was created

    juce::Logger::writeToLog ("Beenden");
    trayHostWatch.reset();
    lostHostCheck.reset();
    rebuildUiAsync = nullptr;

    // Every request under way ends together now, each within about a second even against a
    // server that never finishes its answer; one after the other in the destructors below,
    // their waits would add up.
    if (updateManager != nullptr)
        updateManager->cancelRequests();
    if (cloudSync != nullptr)
        cloudSync->cancelRequests();
    if (accountManager != nullptr)
        accountManager->cancelRequests();

    // The window and its pages refer to the state and the services; the state writes its last
    // values when it goes and refers to the engine.
    auto step = [this] (auto& pointer, const char* name)
    {
        if (pointer == nullptr)
            return;
        auto old = std::move (pointer);
        old.reset();
        shutdownSteps.add (name);
    };
    step (trayIcon, "trayIcon");
    step (mainWindow, "mainWindow");
    step (updateManager, "updateManager");
    step (cloudSync, "cloudSync");
    step (accountManager, "accountManager");
    if (offlineAccountFolder != juce::File())
    {
        offlineAccountFolder.deleteRecursively();
        offlineAccountFolder = juce::File();
    }
    step (appState, "appState");
    step (engine, "engine");
    instanceGuard.reset();

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    if (juce::Logger::getCurrentLogger() == logger.get())
        juce::Logger::setCurrentLogger (nullptr);
}

void TessavoxApplication::anotherInstanceStarted (const juce::String&)
{
    // The screenshot mode has no window to show.
    if (appState != nullptr && ! options.isScreenshotMode())
        showMainWindow();
}

void TessavoxApplication::systemRequestedQuit()
{
    if (quitHandler)
        quitHandler();
}

void TessavoxApplication::showMainWindow()
{
    if (appState == nullptr)
        return;

    if (mainWindow == nullptr)
    {
        std::weak_ptr<int> token = aliveToken;
        auto onHidden = [this, token]
        {
            // Not inside the close handler that hid it: on the next turn of the message loop.
            juce::MessageManager::callAsync (
                [this, token]
                {
                    if (! token.expired() && mainWindow != nullptr && ! mainWindow->isVisible())
                        mainWindow.reset();
                });
        };
        mainWindow = std::make_unique<MainWindow> (*appState, makeServiceLinks(), onHidden);
        mainWindow->requestQuit = [this]
        { systemRequestedQuit(); };
        mainWindow->trayIconDocked = [this]
        { return trayIconDocked && trayIconDocked(); };
        mainWindow->canMinimise = [this]
        { return ! windowManagerPresent || windowManagerPresent(); };
    }

    mainWindow->setVisible (true);
    mainWindow->setMinimised (false);
    mainWindow->toFront (true);
    // The content takes the keys (Ctrl+M), not the window frame.
    if (auto* content = mainWindow->getMainComponent(); content != nullptr && content->isShowing())
        content->grabKeyboardFocus();
}

ui::OnlineServiceLinks TessavoxApplication::makeServiceLinks()
{
    ui::OnlineServiceLinks links;
    links.updateState = [this]
    { return updateManager != nullptr ? (int) updateManager->getState() : 0; };
    // The window exists only between the services' creation and their end (shutdown deletes it
    // first), so the page's references never outlive them.
    links.makeAccountPage = [this] (AppState& state) -> std::unique_ptr<ui::Page>
    { return std::make_unique<ui::AccountPage> (state, *accountManager, *cloudSync, *updateManager); };
    return links;
}

void TessavoxApplication::applyTheme()
{
    auto& settings = appState->getSettings();
    const auto theme = settings.getValue ("theme", "light");
    const bool dark = theme == "dark" || (theme == "system" && juce::Desktop::getInstance().isDarkModeActive());

    const auto accent = settings.getValue ("accentColour");
    juce::Colour custom (0u);
    if (accent.length() == 7)
        custom = juce::Colour ((juce::uint32) ("ff" + accent.substring (1)).getHexValue32());

    ui::setTheme (dark, custom);
    lookAndFeel.applyPaletteColours();
}

void TessavoxApplication::rebuildMainWindow()
{
    if (appState == nullptr)
        return;
    applyTheme();

    bool wasVisible = false;
    int page = -1;
    if (mainWindow != nullptr)
    {
        wasVisible = mainWindow->isVisible();
        if (auto* content = mainWindow->getMainComponent())
            page = content->getCurrentPage();
    }
    mainWindow.reset();

    if (wasVisible)
    {
        showMainWindow();
        if (page >= 0)
            if (auto* content = mainWindow->getMainComponent())
                content->selectPage (page);
    }
}

} // namespace tvx
