// The tray icon in a real XEmbed tray host (Debian's trayer) on the virtual display, whether the
// host takes the icon's own width or gives a fixed one: docked, docked again after the host
// restarts, docked when the host starts after the program, and the window closed into it is shown
// again when the host is gone for good. Skipped without a display or
// without trayer.

#include "tests/program/ProgramTestSupport.h"

#include "program/DesktopQueries.h"

// After gtest and JUCE: Xlib's macros (None, Bool) would break their headers.
#include <X11/Xlib.h>

#include <iostream>

namespace tvx::test
{
namespace
{

struct IconGeometry
{
    bool docked = false;
    int width = 0, height = 0;
};

/** What the X server says about the icon's window, on a connection of our own. */
IconGeometry geometryOf (unsigned long window)
{
    IconGeometry g;
    g.docked = isWindowDocked (window);
    if (Display* display = XOpenDisplay (nullptr))
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (display, (Window) window, &attributes) != 0)
        {
            g.width = attributes.width;
            g.height = attributes.height;
        }
        XCloseDisplay (display);
    }
    return g;
}

class TrayDockingTest : public ProgramFixture
{
public:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        if (! juce::File ("/usr/bin/trayer").existsAsFile())
            GTEST_SKIP() << "needs trayer (scripts/setup.sh installs it)";
        ASSERT_FALSE (isTrayHostPresent()) << "a tray host already runs on this display";
    }

    void TearDown() override
    {
        stopHost();
        ProgramFixture::TearDown();
    }

    /** The application with the real X questions instead of the fixture's fixed answers. */
    TessavoxApplication& makeRealTrayApp()
    {
        auto& application = makeApp (false);
        application.trayHostPresent = []
        { return isTrayHostPresent(); };
        application.trayIconDocked = [&application]
        {
            auto* icon = application.getTrayIcon();
            return icon != nullptr && isWindowDocked (icon->getXWindow());
        };
        return application;
    }

    void startHost (const juce::StringArray& widthOptions)
    {
        juce::StringArray command { "/usr/bin/trayer", "--edge", "top", "--align", "left", "--height", "30", "--SetDockType", "true" };
        command.addArray (widthOptions);
        // trayer itself now and then does not come up on a busy machine (1 start in about 20,
        // before any icon of ours exists): a second start, then the host is judged absent.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            host = std::make_unique<juce::ChildProcess>();
            ASSERT_TRUE (host->start (command, 0));
            if (pumpUntil ([]
                           { return isTrayHostPresent(); }))
                return;
            std::cout << "trayer did not take the tray selection within 10 s; starting it again" << std::endl;
            stopHost();
        }
        FAIL() << "trayer did not take the tray selection";
    }

    void stopHost()
    {
        if (host == nullptr)
            return;
        host->kill();
        host->waitForProcessToFinish (10000);
        host.reset();
    }

    /** Runs the message loop until `done` or 10 s passed; true when done. */
    template <typename Condition>
    static bool pumpUntil (Condition done)
    {
        for (int i = 0; i < 500 && ! done(); ++i)
            pump (20);
        return done();
    }

    /** Waits until the application's icon is docked; its geometry then. */
    IconGeometry waitForDockedIcon()
    {
        IconGeometry g;
        pumpUntil ([&]
                   {
                       auto* icon = app->getTrayIcon();
                       g = icon != nullptr ? geometryOf (icon->getXWindow()) : IconGeometry {};
                       return g.docked; });
        pump (200); // the host's resize arrives after the embedding
        if (auto* icon = app->getTrayIcon())
            g = geometryOf (icon->getXWindow());
        return g;
    }

    std::unique_ptr<juce::ChildProcess> host;
};

struct HostCase
{
    const char* name;
    juce::StringArray widthOptions;
};

const HostCase hostCases[] = {
    { "width taken from the icons", { "--widthtype", "request" } },
    { "fixed width", { "--widthtype", "pixel", "--width", "120" } },
};

TEST_F (TrayDockingTest, DockedAndDockedAgainAfterTheHostRestarts)
{
    for (const auto& c : hostCases)
    {
        SCOPED_TRACE (c.name);
        startHost (c.widthOptions);
        auto& application = makeRealTrayApp();
        application.initialiseWith ({ "--minimized" });

        auto g = waitForDockedIcon();
        EXPECT_TRUE (g.docked);
        EXPECT_GE (g.height, 16);

        // The host restarts: the icon is docked again, as large.
        const auto firstWindow = application.getTrayIcon()->getXWindow();
        stopHost();
        ASSERT_TRUE (pumpUntil ([&]
                                { return application.getTrayIcon() == nullptr; }))
            << "the icon of the ended host stayed";
        startHost (c.widthOptions);
        g = waitForDockedIcon();
        ASSERT_NE (application.getTrayIcon(), nullptr);
        EXPECT_NE (application.getTrayIcon()->getXWindow(), firstWindow);
        EXPECT_TRUE (g.docked);
        EXPECT_GE (g.height, 16);

        stopHost();
        shutdownApp();
        app.reset();
        shutDown = false;
        pump();
    }
}

TEST_F (TrayDockingTest, AHostThatComesLateGetsTheIconAndClosingThenHidesIntoIt)
{
    auto& application = makeRealTrayApp();
    application.initialiseWith ({});
    EXPECT_EQ (application.getTrayIcon(), nullptr);
    auto* window = application.getMainWindow();
    ASSERT_NE (window, nullptr);
    window->showInfo = [] (const juce::String&, const juce::String&) {};

    // Later than the old watch's minute would matter only in time; what counts is that the
    // start of the host alone brings the icon, without anything asking again.
    startHost ({ "--widthtype", "request" });
    const auto g = waitForDockedIcon();
    EXPECT_TRUE (g.docked);

    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    pump();
    EXPECT_EQ (application.getMainWindow(), nullptr);

    // The host ends for good: nothing could open the hidden window any more, so it comes back.
    stopHost();
    ASSERT_TRUE (pumpUntil ([&]
                            { return application.getMainWindow() != nullptr && application.getMainWindow()->isVisible(); }))
        << "the window hidden into the ended host stayed hidden";
    EXPECT_EQ (application.getTrayIcon(), nullptr);
}

// trayer reads the icon's minimum and base size once, when it takes the dock request, and gives
// 1 pixel of width without them ("--widthtype request"); with a fixed width it sizes its icons
// itself. Either way the icon is a square of 16 pixels or more.
TEST_F (TrayDockingTest, IconAtLeast16PixelsWide)
{
    for (const auto& c : hostCases)
    {
        SCOPED_TRACE (c.name);
        startHost (c.widthOptions);
        auto& application = makeRealTrayApp();
        application.initialiseWith ({ "--minimized" });
        const auto g = waitForDockedIcon();
        EXPECT_TRUE (g.docked);
        EXPECT_GE (g.width, 16);
        EXPECT_GE (g.height, 16);
        stopHost();
        shutdownApp();
        app.reset();
        shutDown = false;
        pump();
    }
}

} // namespace
} // namespace tvx::test
