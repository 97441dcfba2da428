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
#include <X11/Xutil.h>

#include <optional>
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

TEST (WindowPlacement, FitsTheUsableAreaWithTheTitleBarAndItsButtonsOnIt)
{
    struct Case
    {
        const char* name;
        juce::Rectangle<int> area;
        juce::BorderSize<int> frame; // top, left, bottom, right
        std::optional<juce::Rectangle<int>> saved;
        juce::Rectangle<int> expected;
        int minWidth, minHeight;
    };
    const juce::BorderSize<int> none, openbox { 20, 1, 5, 1 };
    const Case cases[] = {
        // First start: the drawn size centred, smaller where the area is, not below 1020 x 680.
        { "roomy", { 0, 0, 1920, 1050 }, none, std::nullopt, { 300, 95, 1320, 860 }, 1020, 680 },
        { "laptop with a top panel", { 0, 32, 1366, 736 }, none, std::nullopt, { 23, 32, 1320, 736 }, 1020, 680 },
        { "second screen, right of the first", { 1920, 0, 1280, 800 }, none, std::nullopt, { 1920, 0, 1280, 800 }, 1020, 680 },
        { "1366 x 768 with a title bar", { 0, 0, 1366, 768 }, openbox, std::nullopt, { 23, 20, 1320, 743 }, 1020, 680 },
        { "top panel and title bar", { 0, 32, 1366, 736 }, openbox, std::nullopt, { 23, 52, 1320, 711 }, 1020, 680 },
        { "roomy with a title bar", { 0, 0, 1920, 1050 }, openbox, std::nullopt, { 300, 103, 1320, 860 }, 1020, 680 },
        // A screen smaller than the pages' smallest layout: the window is the area's size (it was
        // 1020 x 680 centred, title bar and close button above and left of the screen).
        { "800 x 600 without a window manager", { 0, 0, 800, 600 }, none, std::nullopt, { 0, 0, 800, 600 }, 800, 600 },
        { "800 x 600 with a title bar", { 0, 0, 800, 600 }, openbox, std::nullopt, { 1, 20, 798, 575 }, 798, 575 },
        { "1000 x 700 with a title bar", { 0, 0, 1000, 700 }, openbox, std::nullopt, { 1, 20, 998, 675 }, 998, 675 },
        { "1024 x 768 with a title bar", { 0, 0, 1024, 768 }, openbox, std::nullopt, { 1, 20, 1022, 743 }, 1020, 680 },
        // Smaller than 600 x 400: the top-left corner with the title bar on the screen, the rest
        // runs off right and below.
        { "480 x 320", { 0, 0, 480, 320 }, openbox, std::nullopt, { 1, 20, 600, 400 }, 600, 400 },
        // A saved position stays where it lies wholly on the area ...
        { "saved, on the screen", { 0, 0, 1366, 768 }, openbox, juce::Rectangle<int> (100, 60, 1100, 700), { 100, 60, 1100, 700 }, 1020, 680 },
        { "saved, maximised size", { 0, 0, 1366, 768 }, openbox, juce::Rectangle<int> (1, 20, 1364, 743), { 1, 20, 1364, 743 }, 1020, 680 },
        // ... and moves in where its frame does not: title bar above the top (the frame at y -20),
        // off to the left, past the right or bottom edge, saved on a larger or a vanished screen.
        { "saved, title bar above the screen", { 0, 0, 1366, 768 }, openbox, juce::Rectangle<int> (23, 0, 1320, 743), { 23, 20, 1320, 743 }, 1020, 680 },
        { "saved, far off left and top", { 0, 0, 1280, 1024 }, none, juce::Rectangle<int> (-500, -300, 1100, 700), { 0, 0, 1100, 700 }, 1020, 680 },
        { "saved, past the bottom right", { 0, 0, 1366, 768 }, openbox, juce::Rectangle<int> (600, 400, 1100, 700), { 265, 63, 1100, 700 }, 1020, 680 },
        { "saved on a larger screen", { 0, 0, 1366, 768 }, openbox, juce::Rectangle<int> (200, 150, 1800, 1000), { 1, 20, 1364, 743 }, 1020, 680 },
        { "saved on the second screen, now alone", { 0, 0, 1366, 768 }, openbox, juce::Rectangle<int> (2000, 100, 1100, 700), { 265, 63, 1100, 700 }, 1020, 680 },
        { "saved on 1920 x 1080, now 800 x 600", { 0, 0, 800, 600 }, openbox, juce::Rectangle<int> (300, 95, 1320, 860), { 1, 20, 798, 575 }, 798, 575 },
    };
    for (const auto& c : cases)
    {
        const auto placement = tvx::placeWindow (c.area, c.frame, c.saved, 1320, 860);
        EXPECT_EQ (placement.bounds, c.expected) << c.name << ": " << placement.bounds.toString();
        EXPECT_EQ (placement.minWidth, c.minWidth) << c.name;
        EXPECT_EQ (placement.minHeight, c.minHeight) << c.name;
        const auto outer = c.frame.addedTo (placement.bounds);
        if (c.area.getWidth() >= 600 + c.frame.getLeftAndRight() && c.area.getHeight() >= 400 + c.frame.getTopAndBottom())
            EXPECT_TRUE (c.area.contains (outer)) << c.name << ": " << outer.toString();
        else
            EXPECT_EQ (outer.getTopLeft(), c.area.getTopLeft()) << c.name;
    }
}

TEST (WindowPlacement, ReadsTheSavedStateJuceWrites)
{
    struct Case
    {
        const char* text;
        bool valid;
        juce::Rectangle<int> bounds;
        bool fullScreen;
    };
    const Case cases[] = {
        { "23 20 1320 743 frame 20 1 5 1", true, { 23, 20, 1320, 743 }, false },
        { "fs 23 20 1320 743 frame 20 1 5 1", true, { 23, 20, 1320, 743 }, true },
        { "120 80 1100 720", true, { 120, 80, 1100, 720 }, false },
        { "-500 -300 1100 700", true, { -500, -300, 1100, 700 }, false },
        { "", false, {}, false },
        { "fs", false, {}, false },
        { "23 20 1320", false, {}, false },
        { "23 20 0 743", false, {}, false },
        { "23 20 -5 743", false, {}, false },
        { "23 20 1320.5 743", false, {}, false },
        { "a b c d", false, {}, false },
        { "23 20 99999999999 743", false, {}, false }, // no screen holds it; no overflow either
        { "2147483647 20 1320 743", false, {}, false },
    };
    for (const auto& c : cases)
    {
        const auto saved = tvx::parseWindowState (c.text);
        ASSERT_EQ (saved.has_value(), c.valid) << c.text;
        if (saved)
        {
            EXPECT_EQ (saved->bounds, c.bounds) << c.text;
            EXPECT_EQ (saved->fullScreen, c.fullScreen) << c.text;
        }
    }
}

// A position saved off the screen (by the frame counted twice, or on a screen that is gone) no
// longer brings the window back with its title bar off the screen: it was taken as it was as
// long as 32 x 32 pixels of it showed.
TEST_F (LifecycleTest, AWindowFromASavedPositionOffTheScreenLandsOnIt)
{
    auto& application = makeApp (true);
    application.initialiseWith ({ "--minimized" });
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_GE (area.getWidth(), 1100);
    ASSERT_GE (area.getHeight(), 700);
    const struct
    {
        const char* saved;
        juce::Point<int> expected; // the content's top-left corner; no window manager, no frame
    } cases[] = {
        { "-500 -300 1100 700", area.getTopLeft() },
        { "23 -20 1100 700 frame 20 1 5 1", { 23, area.getY() } },
        { "5000 4000 1100 700", { area.getRight() - 1100, area.getBottom() - 700 } },
        { "40 60 1100 700", { 40, 60 } },
        // The frame JUCE stored beside the position is no frame this window has (none here; under
        // a window manager, one that is counted once already): it moved the window by it.
        { "40 60 1100 700 frame 20 1 5 1", { 40, 60 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.saved);
        application.getAppState()->getSettings().setValue ("windowState", c.saved);
        application.showMainWindow();
        auto* window = application.getMainWindow();
        ASSERT_NE (window, nullptr);
        pump (100);
        EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (1100, 700).withPosition (c.expected)) << window->getBounds().toString();

        // Closed into the tray it stores where it was, and the next window comes back there.
        window->showInfo = [] (const juce::String&, const juce::String&) {};
        window->closeButtonPressed();
        pump();
        ASSERT_EQ (application.getMainWindow(), nullptr);
        application.showMainWindow();
        ASSERT_NE (application.getMainWindow(), nullptr);
        pump (100);
        EXPECT_EQ (application.getMainWindow()->getBounds().getTopLeft(), c.expected);
        application.getMainWindow()->showInfo = [] (const juce::String&, const juce::String&) {};
        application.getMainWindow()->closeButtonPressed();
        pump();
    }
}

// The tray host ended while the window was hidden in it; a second start showed the window before
// the program gave up waiting for a host, and 5 s after the host's end the window was minimised
// again under the user's hands.
TEST_F (LifecycleTest, AWindowShownAgainBeforeTheLostHostCheckStaysShown)
{
    auto& application = makeApp (true);
    application.initialiseWith ({});
    ASSERT_NE (application.getTrayIcon(), nullptr);
    application.getMainWindow()->showInfo = [] (const juce::String&, const juce::String&) {};
    application.getMainWindow()->closeButtonPressed();
    pump();
    ASSERT_EQ (application.getMainWindow(), nullptr);

    application.trayHostPresent = []
    { return false; };
    application.trayHostChanged();
    ASSERT_EQ (application.getTrayIcon(), nullptr);
    application.anotherInstanceStarted ({});
    auto* window = application.getMainWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());

    // A request to minimise goes to the window manager as a message on the root window
    // (WM_CHANGE_STATE, iconic), which a client of its own hears (this display has no manager to
    // act on it).
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
    XSync (display, False);
    const Atom changeState = XInternAtom (display, "WM_CHANGE_STATE", False);
    const auto shown = (Window) (juce::pointer_sized_uint) window->getWindowHandle();
    int minimiseRequests = 0;
    for (int i = 0; i < (TessavoxApplication::lostHostGraceMs + 1000) / 100; ++i)
    {
        pump (100);
        juce::Desktop::getMousePosition(); // a round trip on JUCE's connection sends what it holds
        XSync (display, False);
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            // JUCE names the message by an atom it only looks up: on a display that never had a
            // window manager the name does not exist, and the message goes without one.
            if (event.type == ClientMessage && event.xclient.window == shown && event.xclient.format == 32
                && (event.xclient.message_type == changeState || event.xclient.message_type == None)
                && event.xclient.data.l[0] == IconicState)
                ++minimiseRequests;
        }
    }
    XCloseDisplay (display);
    EXPECT_EQ (application.getMainWindow(), window);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (minimiseRequests, 0);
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
