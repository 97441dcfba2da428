// The X display questions behind the tray icon and the close button: who owns the tray
// selection, whether a window manager runs, whether a window sits docked in a host, the watch
// that hears about every change of the tray selection's owner from the X server, and the icon's
// own window as a host sees it when it takes the dock request.

#include "program/DesktopQueries.h"
#include "program/TrayHostWatch.h"
#include "program/TrayIconWindow.h"
#include "tests/ui/widgets/GuiFixture.h"

#include <gtest/gtest.h>

// After gtest and JUCE: Xlib's macros (None, Bool) would break their headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

bool hasDisplay() { return std::getenv ("DISPLAY") != nullptr && *std::getenv ("DISPLAY") != 0; }

/** A client of its own on the display, as a tray host or window manager would be. */
class OtherClient
{
public:
    OtherClient()
        : display (XOpenDisplay (nullptr)) {}
    ~OtherClient()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Atom screenSelection (const char* prefix) const
    {
        return XInternAtom (display, (prefix + std::to_string (DefaultScreen (display))).c_str(), False);
    }
    Window makeWindow (Window parent) const { return XCreateSimpleWindow (display, parent, 0, 0, 24, 24, 0, 0, 0); }
    Window root() const { return DefaultRootWindow (display); }
    void sync() const { XSync (display, False); }

    Display* display;
};

/** Runs JUCE's message loop until `done` or 10 s passed; true when done. */
template <typename Condition>
bool pumpUntil (Condition done)
{
    for (int i = 0; i < 500 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    return done();
}

TEST (TrayHost, FollowsTheOwnerOfTheTraySelection)
{
    if (! hasDisplay())
    {
        EXPECT_FALSE (tvx::isTrayHostPresent()); // no display: no tray
        GTEST_SKIP() << "the rest needs a display (run under xvfb-run -a)";
    }

    OtherClient host;
    ASSERT_NE (host.display, nullptr);
    const Atom atom = host.screenSelection ("_NET_SYSTEM_TRAY_S");
    ASSERT_EQ (XGetSelectionOwner (host.display, atom), (Window) None) << "a tray host already runs on this display";
    EXPECT_FALSE (tvx::isTrayHostPresent());

    const Window owner = host.makeWindow (host.root());
    XSetSelectionOwner (host.display, atom, owner, CurrentTime);
    host.sync();
    EXPECT_TRUE (tvx::isTrayHostPresent());

    XDestroyWindow (host.display, owner); // the selection ends with its owner
    host.sync();
    EXPECT_FALSE (tvx::isTrayHostPresent());
}

TEST (TrayHost, TheWatchHearsEveryHostComeAndGo)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    tvx::ui::test::initialiseGui();

    int changes = 0;
    tvx::TrayHostWatch watch ([&changes]
                              { ++changes; });
    ASSERT_TRUE (watch.isWatching());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (changes, 0); // nothing happened yet

    // A host that comes, one that replaces it, a crash (its connection closes), and the
    // same again later: every change is heard, each within the message loop, none polled.
    for (int round = 0; round < 2; ++round)
    {
        auto first = std::make_unique<OtherClient>();
        const Atom atom = first->screenSelection ("_NET_SYSTEM_TRAY_S");
        XSetSelectionOwner (first->display, atom, first->makeWindow (first->root()), CurrentTime);
        first->sync();
        int before = changes;
        EXPECT_TRUE (pumpUntil ([&]
                                { return changes > before; }))
            << "round " << round << ": host came";
        EXPECT_TRUE (tvx::isTrayHostPresent());

        OtherClient second;
        XSetSelectionOwner (second.display, atom, second.makeWindow (second.root()), CurrentTime);
        second.sync();
        before = changes;
        EXPECT_TRUE (pumpUntil ([&]
                                { return changes > before; }))
            << "round " << round << ": host replaced";

        first.reset(); // the old host's end changes nothing: it no longer owns the selection
        before = changes;
        XCloseDisplay (second.display); // the new host crashes
        second.display = nullptr;
        EXPECT_TRUE (pumpUntil ([&]
                                { return changes > before; }))
            << "round " << round << ": host ended";
        EXPECT_FALSE (tvx::isTrayHostPresent());
    }
}

TEST (TrayHost, WindowManagerAndDockedWindows)
{
    if (! hasDisplay())
    {
        EXPECT_FALSE (tvx::isWindowManagerPresent());
        EXPECT_FALSE (tvx::isWindowDocked (1));
        GTEST_SKIP() << "the rest needs a display (run under xvfb-run -a)";
    }

    OtherClient other;
    ASSERT_NE (other.display, nullptr);

    // A bare X server has no window manager; one that owns WM_S<screen> can minimise.
    ASSERT_EQ (XGetSelectionOwner (other.display, other.screenSelection ("WM_S")), (Window) None) << "a window manager runs on this display";
    EXPECT_FALSE (tvx::isWindowManagerPresent());
    const Window manager = other.makeWindow (other.root());
    XSetSelectionOwner (other.display, other.screenSelection ("WM_S"), manager, CurrentTime);
    other.sync();
    EXPECT_TRUE (tvx::isWindowManagerPresent());
    XDestroyWindow (other.display, manager);
    other.sync();
    EXPECT_FALSE (tvx::isWindowManagerPresent());

    // An icon window on the root is not docked, even when mapped; inside a host's window it is
    // docked only while shown there; a window that no longer exists is not docked (and costs no
    // X error that would end the program).
    const Window icon = other.makeWindow (other.root());
    XMapWindow (other.display, icon);
    other.sync();
    EXPECT_FALSE (tvx::isWindowDocked (icon));

    const Window socket = other.makeWindow (other.root());
    XMapWindow (other.display, socket);
    XReparentWindow (other.display, icon, socket, 0, 0); // maps it again inside
    other.sync();
    EXPECT_TRUE (tvx::isWindowDocked (icon));
    XUnmapWindow (other.display, icon);
    other.sync();
    EXPECT_FALSE (tvx::isWindowDocked (icon));
    XMapWindow (other.display, icon);
    other.sync();
    EXPECT_TRUE (tvx::isWindowDocked (icon));
    XUnmapWindow (other.display, socket);
    other.sync();
    EXPECT_FALSE (tvx::isWindowDocked (icon)); // the host hid its area

    XDestroyWindow (other.display, socket);
    other.sync();
    EXPECT_FALSE (tvx::isWindowDocked (icon));
    EXPECT_FALSE (tvx::isWindowDocked (0));
}

/** A tray host as far as the icon window sees one: it owns the tray selection, may offer an
    icon size, and records the dock requests it receives. */
struct FakeTrayHost : OtherClient
{
    explicit FakeTrayHost (long offeredSize)
    {
        owner = makeWindow (root());
        if (offeredSize > 0)
            XChangeProperty (display, owner, XInternAtom (display, "_NET_SYSTEM_TRAY_ICON_SIZE", False), XA_CARDINAL, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (&offeredSize), 1);
        XSetSelectionOwner (display, screenSelection ("_NET_SYSTEM_TRAY_S"), owner, CurrentTime);
        sync();
    }

    /** The windows named by the dock requests received so far. */
    std::vector<Window> readDockRequests()
    {
        const Atom opcode = XInternAtom (display, "_NET_SYSTEM_TRAY_OPCODE", False);
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type == ClientMessage && event.xclient.window == owner && event.xclient.message_type == opcode
                && event.xclient.data.l[1] == 0)
                requests.push_back ((Window) event.xclient.data.l[2]);
        }
        return requests;
    }

    Window owner = None;
    std::vector<Window> requests;
};

/** A picture whose left half is clear and right half opaque blue, whatever its side. */
std::vector<std::uint32_t> halfBlue (int side)
{
    std::vector<std::uint32_t> pixels ((size_t) (side * side), 0);
    for (int y = 0; y < side; ++y)
        for (int x = side / 2; x < side; ++x)
            pixels[(size_t) (y * side + x)] = 0xff0000ffu;
    return pixels;
}

TEST (TrayIconWindow, StatesItsSizeAndEmbeddingInTheOneDockRequestItSends)
{
    if (! hasDisplay())
    {
        tvx::TrayIconWindow icon ("Tessavox Pro", halfBlue, {});
        EXPECT_EQ (icon.getWindow(), 0u); // no display: nothing, and no crash
        GTEST_SKIP() << "the rest needs a display (run under xvfb-run -a)";
    }
    tvx::ui::test::initialiseGui();

    // The host's offer where it makes one (a GTK tray), else 24 (trayer).
    const struct
    {
        long offered;
        int expected;
    } cases[] = { { 0, 24 }, { 32, 32 }, { 16, 16 }, { 100000, 24 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("offered " + std::to_string (c.offered));
        FakeTrayHost host (c.offered);
        tvx::TrayIconWindow icon ("Tessavox Pro", halfBlue, {});
        ASSERT_NE (icon.getWindow(), 0u);
        EXPECT_TRUE (icon.wasDockRequested());
        EXPECT_EQ (icon.getRequestedSize(), c.expected);

        ASSERT_TRUE (pumpUntil ([&]
                                { return ! host.readDockRequests().empty(); }))
            << "no dock request reached the host";
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        ASSERT_EQ (host.readDockRequests(), std::vector<Window> { (Window) icon.getWindow() }) << "one request, naming the icon's window";

        // What the host reads when it takes the request: the size as minimum and base size,
        // the window that size, and the embedding info asking to be shown.
        XSizeHints hints {};
        long supplied = 0;
        ASSERT_NE (XGetWMNormalHints (host.display, (Window) icon.getWindow(), &hints, &supplied), 0);
        EXPECT_EQ (hints.flags & (PMinSize | PBaseSize), PMinSize | PBaseSize);
        EXPECT_EQ (hints.min_width, c.expected);
        EXPECT_EQ (hints.min_height, c.expected);
        EXPECT_EQ (hints.base_width, c.expected);
        EXPECT_EQ (hints.base_height, c.expected);
        XWindowAttributes attributes;
        ASSERT_NE (XGetWindowAttributes (host.display, (Window) icon.getWindow(), &attributes), 0);
        EXPECT_EQ (attributes.width, c.expected);
        EXPECT_EQ (attributes.height, c.expected);

        const Atom xembedInfo = XInternAtom (host.display, "_XEMBED_INFO", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ASSERT_EQ (XGetWindowProperty (host.display, (Window) icon.getWindow(), xembedInfo, 0, 2, False, xembedInfo, &type, &format, &count,
                                       &after, &data),
                   Success);
        ASSERT_NE (data, nullptr);
        ASSERT_EQ (count, 2u);
        EXPECT_EQ (reinterpret_cast<long*> (data)[0], 0); // version
        EXPECT_EQ (reinterpret_cast<long*> (data)[1] & 1, 1); // XEMBED_MAPPED
        XFree (data);

        XDestroyWindow (host.display, host.owner);
        host.sync();
    }

    // Without a host, no request goes anywhere.
    tvx::TrayIconWindow alone ("Tessavox Pro", halfBlue, {});
    EXPECT_FALSE (alone.wasDockRequested());
}

TEST (TrayIconWindow, DrawsOverTheHostsBackgroundInTheSizeGivenAndReportsPresses)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    tvx::ui::test::initialiseGui();

    FakeTrayHost host (0);
    std::vector<std::array<int, 3>> presses;
    tvx::TrayIconWindow icon ("Tessavox Pro", halfBlue, [&presses] (int button, int x, int y)
                              { presses.push_back ({ button, x, y }); });
    ASSERT_NE (icon.getWindow(), 0u);

    // The host's socket: 40 x 40, red. It docks the icon 30 wide and 40 high, as trayer gives
    // its icons the panel's height: the picture is the centred 30 x 30 square.
    const int screen = DefaultScreen (host.display);
    XColor red {};
    red.red = 0xffff;
    red.flags = DoRed | DoGreen | DoBlue;
    ASSERT_NE (XAllocColor (host.display, DefaultColormap (host.display, screen), &red), 0);
    const Window socket = XCreateSimpleWindow (host.display, host.root(), 100, 100, 40, 40, 0, 0, red.pixel);
    XMapWindow (host.display, socket);
    XReparentWindow (host.display, (Window) icon.getWindow(), socket, 5, 0);
    XResizeWindow (host.display, (Window) icon.getWindow(), 30, 40);
    XMapWindow (host.display, (Window) icon.getWindow());
    host.sync();

    XWindowAttributes attributes;
    ASSERT_NE (XGetWindowAttributes (host.display, socket, &attributes), 0);
    const auto colourAt = [&] (int x, int y)
    {
        XImage* image = XGetImage (host.display, socket, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return std::string ("none");
        const unsigned long pixel = XGetPixel (image, 0, 0);
        XDestroyImage (image);
        const auto channel = [pixel] (unsigned long mask)
        { return (pixel & mask) == mask ? '1' : ((pixel & mask) == 0 ? '0' : '~'); };
        return std::string { channel (attributes.visual->red_mask), channel (attributes.visual->green_mask),
                             channel (attributes.visual->blue_mask) };
    };
    // Drawn: the square spans x 5..34 and y 5..34 of the socket; its right half is blue.
    EXPECT_TRUE (pumpUntil ([&]
                            { return colourAt (30, 20) == "001"; }))
        << "the picture's opaque half was not drawn: " << colourAt (30, 20);
    EXPECT_EQ (colourAt (8, 20), "100") << "the clear half shows the host's background";
    EXPECT_EQ (colourAt (30, 2), "100") << "above the centred square: the host's background";
    EXPECT_EQ (colourAt (30, 37), "100") << "below the centred square: the host's background";

    // A press on the icon reaches the handler with its button and screen point.
    XEvent press {};
    press.xbutton.type = ButtonPress;
    press.xbutton.window = (Window) icon.getWindow();
    press.xbutton.button = Button3;
    press.xbutton.x_root = 123;
    press.xbutton.y_root = 117;
    press.xbutton.same_screen = True;
    XSendEvent (host.display, (Window) icon.getWindow(), False, ButtonPressMask, &press);
    press.xbutton.button = 4; // the wheel: no click
    XSendEvent (host.display, (Window) icon.getWindow(), False, ButtonPressMask, &press);
    press.xbutton.button = Button1;
    XSendEvent (host.display, (Window) icon.getWindow(), False, ButtonPressMask, &press);
    host.sync();
    ASSERT_TRUE (pumpUntil ([&]
                            { return presses.size() >= 2; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (presses.size(), 2u);
    EXPECT_EQ (presses[0], (std::array<int, 3> { 3, 123, 117 }));
    EXPECT_EQ (presses[1][0], 1);

    XDestroyWindow (host.display, socket);
    host.sync();
}

} // namespace
