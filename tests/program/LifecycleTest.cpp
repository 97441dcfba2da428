// The application object under a display (run under `xvfb-run -a`; skipped without one): start
// options, closing to the tray or minimising without a tray host, quitting, the shutdown order,
// the second start and the rebuild after a change of look.

#include "tests/program/ProgramTestSupport.h"

#include "app/Translation.h"
#include "app/platform/SingleInstance.h"
#include "app/state/SettingsStore.h"
#include "ui/RebuildHook.h"

// After gtest and JUCE: Xlib's macros (None, Bool) would break their headers.
#include <X11/Xlib.h>

#include <set>

namespace tvx::test
{
namespace
{

class LifecycleTest : public ProgramFixture
{
public:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    }

    /** Top-level windows on the desktop that belong to the main window. */
    static int shownMainWindows()
    {
        int n = 0;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* w = dynamic_cast<MainWindow*> (desktop.getComponent (i)))
                n += w->isVisible() ? 1 : 0;
        return n;
    }
};

TEST_F (LifecycleTest, MinimizedStartShowsNoWindowAndASecondStartShowsIt)
{
    auto& application = makeApp (false);
    application.initialiseWith ({ "--minimized" });
    pump();
    EXPECT_EQ (application.getMainWindow(), nullptr);
    EXPECT_EQ (shownMainWindows(), 0);
    EXPECT_EQ (quitRequests, 0);

    // A second start of the same user: it is told to end, the first shows its window.
    platform::SingleInstance second ([] {});
    EXPECT_FALSE (second.tryBecomePrimary ("tessavox-pro"));
    for (int i = 0; i < 50 && application.getMainWindow() == nullptr; ++i)
        pump (20);
    ASSERT_NE (application.getMainWindow(), nullptr);
    EXPECT_TRUE (application.getMainWindow()->isVisible());
    EXPECT_EQ (shownMainWindows(), 1);

    // The second program itself ends at once, writing nothing.
    // (one application object at a time: the first one is ended before)
    shutdownApp();
    app.reset();
    auto other = std::make_unique<TessavoxApplication> ([]
                                                        { return std::vector<std::unique_ptr<juce::AudioIODeviceType>>(); });
    int otherQuits = 0;
    other->quitHandler = [&otherQuits]
    { ++otherQuits; };
    platform::SingleInstance holder ([] {});
    ASSERT_TRUE (holder.tryBecomePrimary ("tessavox-pro"));
    other->initialiseWith ({});
    EXPECT_EQ (otherQuits, 1);
    EXPECT_EQ (other->getAppState(), nullptr);
    other->shutdown();
}

// Something else in the single-instance socket's place ended the start with exit status 0 and
// one German line on stderr: nothing in the log, nothing on the screen. Now the status is 1, the
// log has the line, and a box says it in the interface language; the program ends when the box
// is closed.
TEST_F (LifecycleTest, ARefusedStartLogsShowsABoxAndEndsWithAnErrorRegression)
{
    {
        juce::PropertiesFile settings (getSettingsFile(), settingsFileOptions (false));
        settings.setValue ("language", "en");
        ASSERT_TRUE (settings.save());
    }
    const auto place = root.getChildFile ("xdg_runtime_dir/tessavox-pro.socket");
    ASSERT_TRUE (place.createDirectory());

    auto& application = makeApp (false);
    juce::StringArray shown;
    std::function<void()> close;
    application.showRefusal = [&] (const juce::String& text, std::function<void()> closed)
    {
        shown.add (text);
        close = std::move (closed);
    };
    application.initialiseWith ({});
    EXPECT_EQ (application.getAppState(), nullptr);
    EXPECT_NE (application.getApplicationReturnValue(), 0);
    ASSERT_EQ (shown.size(), 1);
    EXPECT_TRUE (shown[0].startsWith ("Tessavox Pro does not start: something else is in the place of its socket. Please remove: ")) << shown[0];
    EXPECT_TRUE (shown[0].endsWith (place.getFullPathName()));
    EXPECT_EQ (quitRequests, 0); // the box is read first
    ASSERT_TRUE (close != nullptr);
    close();
    EXPECT_EQ (quitRequests, 1);

    juce::StringArray lines;
    getAppDataFolder().getChildFile ("tessavox.log").readLines (lines);
    lines.removeEmptyStrings();
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (lines[lines.size() - 1], juce::String::fromUTF8 ("Tessavox Pro startet nicht, an der Stelle seines Sockets liegt etwas anderes. Bitte entfernen: ")
                                            + place.getFullPathName());
    EXPECT_TRUE (place.isDirectory()); // not ours to remove
    setUiLanguage ("de");
}

TEST (FirstWindowBounds, FitsTheUsableAreaButNotBelowTheSmallestLayout)
{
    struct Case
    {
        juce::Rectangle<int> area;
        juce::BorderSize<int> frame; // top, left, bottom, right
        juce::Rectangle<int> expected;
    };
    const juce::BorderSize<int> none, titleBar { 25, 1, 1, 1 };
    for (const auto& c : { Case { { 0, 0, 1920, 1050 }, none, { 300, 95, 1320, 860 } }, // roomy: the drawn size, centred
                           Case { { 0, 32, 1366, 736 }, none, { 23, 32, 1320, 736 } }, // laptop with a top panel
                           Case { { 1920, 0, 1280, 800 }, none, { 1920, 0, 1280, 800 } }, // second screen, right of the first
                           Case { { 0, 0, 800, 600 }, none, { -110, -40, 1020, 680 } }, // too small: the smallest layout
                           // With the frame: the content less the title bar and borders, the
                           // frame's outer edge inside the area.
                           Case { { 0, 0, 1366, 768 }, titleBar, { 23, 25, 1320, 742 } },
                           Case { { 0, 32, 1366, 736 }, titleBar, { 23, 57, 1320, 710 } },
                           Case { { 0, 0, 1920, 1050 }, titleBar, { 300, 107, 1320, 860 } } })
    {
        const auto bounds = tvx::firstWindowBounds (c.area, c.frame, 1320, 860, 1020, 680);
        EXPECT_EQ (bounds, c.expected) << c.area.toString();
        if (c.area.getHeight() >= 680 + c.frame.getTopAndBottom())
            EXPECT_TRUE (c.area.contains (c.frame.addedTo (bounds))) << c.area.toString();
    }
}

TEST_F (LifecycleTest, OneWindowAtStartAndStillTheSameSecondsLater)
{
    // A client of its own hears of every top-level window that is shown on the display.
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
    XSync (display, False);
    std::vector<Window> mapped;
    const auto collect = [&]
    {
        XSync (display, False);
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type == MapNotify && ! event.xmap.override_redirect)
                mapped.push_back (event.xmap.window);
        }
    };

    auto& application = makeApp (false);
    application.initialiseWith ({});
    pump (200);
    collect();
    ASSERT_NE (application.getMainWindow(), nullptr);
    const auto shown = (Window) (juce::pointer_sized_uint) application.getMainWindow()->getWindowHandle();
    ASSERT_EQ (mapped.size(), 1u) << "the start showed more than one window";
    EXPECT_EQ (mapped[0], shown);
    // The first start fits the screen (xvfb-run's is 1280 pixels wide, less than the 1320 the
    // pages are drawn for).
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_TRUE (area.contains (application.getMainWindow()->getBounds()))
        << application.getMainWindow()->getBounds().toString() << " on " << area.toString();

    // Three seconds later: the same window, still shown, and no other came.
    for (int i = 0; i < 30; ++i)
        pump (100);
    collect();
    ASSERT_NE (application.getMainWindow(), nullptr);
    EXPECT_EQ ((Window) (juce::pointer_sized_uint) application.getMainWindow()->getWindowHandle(), shown);
    EXPECT_TRUE (application.getMainWindow()->isVisible());
    EXPECT_EQ (mapped.size(), 1u);
    XCloseDisplay (display);
}

TEST_F (LifecycleTest, CloseToTrayHidesAndShowsTheHintOnce)
{
    auto& application = makeApp (true);
    application.initialiseWith ({});
    ASSERT_NE (application.getTrayIcon(), nullptr);
    auto* window = application.getMainWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    int hints = 0;
    juce::String hintText;
    window->showInfo = [&] (const juce::String&, const juce::String& text)
    {
        ++hints;
        hintText = text;
    };

    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (hints, 1);
    EXPECT_TRUE (hintText.contains ("Infobereich der Systemleiste"));
    EXPECT_TRUE (application.getAppState()->getSettings().getBoolValue ("trayHintShown", false));
    EXPECT_NE (application.getAppState()->getSettings().getValue ("windowState"), "");
    pump();
    EXPECT_EQ (application.getMainWindow(), nullptr); // deleted on the next turn
    EXPECT_EQ (quitRequests, 0);

    // Opened again from the tray: a new window; its close shows no hint any more.
    application.getTrayIcon()->onOpen();
    window = application.getMainWindow();
    ASSERT_NE (window, nullptr);
    window->showInfo = [&] (const juce::String&, const juce::String&)
    { ++hints; };
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (hints, 1);
}

TEST_F (LifecycleTest, WithoutATrayHostClosingMinimisesAndKeepsTheWindow)
{
    auto& application = makeApp (false);
    application.initialiseWith ({});
    EXPECT_EQ (application.getTrayIcon(), nullptr);
    auto* window = application.getMainWindow();
    ASSERT_NE (window, nullptr);
    juce::StringArray hints;
    window->showInfo = [&] (const juce::String&, const juce::String& text)
    { hints.add (text); };

    window->closeButtonPressed();
    pump();
    EXPECT_EQ (application.getMainWindow(), window); // never deleted: nothing could open it again
    EXPECT_TRUE (window->isVisible());
    ASSERT_EQ (hints.size(), 1);
    EXPECT_TRUE (hints[0].contains ("minimiert"));
    EXPECT_EQ (quitRequests, 0);
    setUiLanguage ("en"); // the hint has its English pair
    EXPECT_TRUE (translateUi (hints[0]).startsWith ("Your voice is still being processed")) << translateUi (hints[0]);
    setUiLanguage ("de");

    // The panel came up later (log-in): the tray icon appears and closing hides from now on.
    bool hostNow = true;
    application.trayHostPresent = [&hostNow]
    { return hostNow; };
    EXPECT_TRUE (application.createTrayIconIfHostPresent());
    ASSERT_NE (application.getTrayIcon(), nullptr);
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    pump();
    EXPECT_EQ (application.getMainWindow(), nullptr);
}

TEST_F (LifecycleTest, ClosingNeverHidesAWindowNothingCouldOpenAgain)
{
    struct Case
    {
        const char* name;
        bool hostAtStart;
        bool hostGoneBeforeClose; ///< the host ended after the start (panel crash or restart)
        bool iconDocked; ///< what the host did with the icon
        bool windowManager;
        bool hidden; ///< else minimised or left open, and never deleted
        const char* hint;
    };
    const Case cases[] = {
        { "docked icon", true, false, true, true, true, "Infobereich der Systemleiste" },
        { "host that never docked the icon", true, false, false, true, false, "nur minimiert" },
        { "host gone since the start", true, true, true, true, false, "nur minimiert" },
        { "no host", false, false, true, true, false, "nur minimiert" },
        { "neither host nor window manager", false, false, true, false, false, "bleibt das Fenster offen" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& application = makeApp (c.hostAtStart);
        windowManager = c.windowManager;
        const bool docked = c.iconDocked;
        application.trayIconDocked = [&application, docked]
        { return docked && application.getTrayIcon() != nullptr; };
        application.initialiseWith ({});
        EXPECT_EQ (application.getTrayIcon() != nullptr, c.hostAtStart);
        if (c.hostGoneBeforeClose)
        {
            application.trayHostPresent = []
            { return false; };
            application.trayHostChanged();
            EXPECT_EQ (application.getTrayIcon(), nullptr);
        }

        auto* window = application.getMainWindow();
        ASSERT_NE (window, nullptr);
        juce::StringArray hints;
        window->showInfo = [&] (const juce::String&, const juce::String& text)
        { hints.add (text); };
        window->closeButtonPressed();
        pump();
        if (c.hidden)
            EXPECT_EQ (application.getMainWindow(), nullptr);
        else
        {
            ASSERT_EQ (application.getMainWindow(), window);
            EXPECT_TRUE (window->isVisible());
        }
        ASSERT_EQ (hints.size(), 1);
        EXPECT_TRUE (hints[0].contains (juce::String::fromUTF8 (c.hint))) << hints[0];
        setUiLanguage ("en"); // every hint has its English pair
        EXPECT_TRUE (translateUi (hints[0]).startsWith ("Your voice is still being processed")) << translateUi (hints[0]);
        setUiLanguage ("de");
        EXPECT_EQ (quitRequests, 0);

        shutdownApp();
        app.reset();
        shutDown = false;
        pump();
        getSettingsFile().deleteFile(); // the next case closes for the first time again
    }
}

TEST_F (LifecycleTest, CloseWithoutTrayQuitsAfterStoringTheWindowStateThenShutsDownInOrder)
{
    auto& application = makeApp (true);
    application.initialiseWith ({ "--updated" });
    ASSERT_EQ (boxes.size(), 1);
    EXPECT_TRUE (boxes[0].startsWith (juce::String::fromUTF8 ("info: Update erfolgreich installiert – Version 1.1.4")));
    application.getAppState()->setCloseToTray (false);
    auto* window = application.getMainWindow();
    ASSERT_NE (window, nullptr);
    window->setBounds (120, 80, 1100, 720);
    window->getMainComponent()->selectPage (7);

    window->closeButtonPressed();
    EXPECT_EQ (quitRequests, 1);
    const auto windowState = application.getAppState()->getSettings().getValue ("windowState");
    EXPECT_TRUE (windowState.contains ("1100 720")) << windowState;

    shutdownApp();
    EXPECT_EQ (application.getShutdownSteps(),
               juce::StringArray ({ "trayIcon", "mainWindow", "updateManager", "cloudSync", "accountManager", "appState", "engine" }));
    // What the window and the state wrote on their way out reached the file.
    EXPECT_TRUE (storedValue ("windowState").contains ("1100 720"));
    EXPECT_TRUE (storedValue ("state").isNotEmpty());
    EXPECT_EQ (storedValue ("autostartDefaultApplied"), "1");
    EXPECT_TRUE (AppState::isAutostartEnabled());
    EXPECT_FALSE (rebuildUiAsync);
}

TEST_F (LifecycleTest, MinimizedShutdownFindsNoWindowAndFailedUpdateWarns)
{
    auto& application = makeApp (false);
    application.initialiseWith ({ "--minimized", "--update-failed" });
    ASSERT_EQ (boxes.size(), 1);
    EXPECT_TRUE (boxes[0].startsWith ("warning: Das Update konnte nicht installiert werden."));
    shutdownApp();
    EXPECT_EQ (application.getShutdownSteps(), juce::StringArray ({ "updateManager", "cloudSync", "accountManager", "appState", "engine" }));
}

TEST_F (LifecycleTest, RebuildKeepsThePageAndLeavesAHiddenWindowClosed)
{
    auto& application = makeApp (true);
    application.initialiseWith ({});
    application.getMainWindow()->getMainComponent()->selectPage (10);
    application.getAppState()->setThemeSetting ("dark");

    ASSERT_TRUE (rebuildUiAsync);
    rebuildUiAsync();
    pump();
    auto* window = application.getMainWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getMainComponent()->getCurrentPage(), 10);
    EXPECT_TRUE (ui::Palette::isDark);

    // Hidden into the tray after the request was posted: deleted, not shown.
    window->showInfo = [] (const juce::String&, const juce::String&) {};
    rebuildUiAsync();
    window->closeButtonPressed();
    pump();
    EXPECT_EQ (application.getMainWindow(), nullptr);
}

TEST_F (LifecycleTest, ThemeAndAccentSettings)
{
    auto& application = makeApp (false);
    application.initialiseWith ({ "--minimized" });
    auto& settings = application.getAppState()->getSettings();
    struct Case
    {
        const char* theme;
        const char* accent;
        bool dark;
    };
    for (const auto& c : { Case { "dark", "#16a34a", true }, Case { "light", "#16a34", false }, Case { "Dark", "", false } })
    {
        settings.setValue ("theme", c.theme);
        settings.setValue ("accentColour", c.accent);
        application.applyTheme();
        EXPECT_EQ (ui::Palette::isDark, c.dark) << c.theme;
    }
    // A 7-character accent replaces the accent (after contrast correction it stays green).
    settings.setValue ("theme", "light");
    settings.setValue ("accentColour", "#16a34a");
    application.applyTheme();
    EXPECT_GT (ui::Palette::accent.getGreen(), ui::Palette::accent.getRed());
    settings.setValue ("accentColour", "");
    application.applyTheme();
}

} // namespace
} // namespace tvx::test
