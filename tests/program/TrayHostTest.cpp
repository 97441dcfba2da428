// The X display questions behind the tray icon and the close button: who owns the tray
// selection, whether a window manager runs, whether a window sits docked in a host, and the
// watch that hears about every change of the tray selection's owner from the X server.

#include "program/TrayHost.h"
#include "tests/ui/widgets/GuiFixture.h"

#include <gtest/gtest.h>

// After gtest and JUCE: Xlib's macros (None, Bool) would break their headers.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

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

} // namespace
