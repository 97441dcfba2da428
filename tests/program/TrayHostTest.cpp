// The tray-host question against the X display: nobody owns the tray selection on a bare X
// server; once a window owns "_NET_SYSTEM_TRAY_S<screen>" the answer turns true.

#include "program/TrayHost.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace
{

TEST (TrayHost, FollowsTheOwnerOfTheTraySelection)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        EXPECT_FALSE (tvx::isTrayHostPresent()); // no display: no tray
        GTEST_SKIP() << "the rest needs a display (run under xvfb-run -a)";
    }

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display));
    const Atom atom = XInternAtom (display, selection.c_str(), False);
    ASSERT_EQ (XGetSelectionOwner (display, atom), (Window) None) << "a tray host already runs on this display";
    EXPECT_FALSE (tvx::isTrayHostPresent());

    const Window host = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner (display, atom, host, CurrentTime);
    XSync (display, False);
    EXPECT_TRUE (tvx::isTrayHostPresent());

    XDestroyWindow (display, host); // the selection ends with its owner
    XSync (display, False);
    EXPECT_FALSE (tvx::isTrayHostPresent());
    XCloseDisplay (display);
}

} // namespace
