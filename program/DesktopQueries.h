#pragma once

#include <optional>

namespace tvx
{

/** True when a notification-area host owns "_NET_SYSTEM_TRAY_S<screen>" on the X display, so
    that an XEmbed tray icon would be shown. False without a display, on bare X servers and on
    desktops whose panel offers no such area (GNOME without an extension). */
bool isTrayHostPresent();

/** True when a window manager runs on the X display (it owns "WM_S<screen>" or names its
    check window in "_NET_SUPPORTING_WM_CHECK"): only then does a request to minimise a window
    do anything. False without a display. */
bool isWindowManagerPresent();

/** True when the X window `window` sits docked in a tray host: a host has taken it out of the
    root window and it is viewable there. False without a display or for an unknown window. */
bool isWindowDocked (unsigned long window);

/** The frame a window manager puts around a top-level window, in pixels. */
struct WindowFrame
{
    int left = 0, right = 0, top = 0, bottom = 0;
};

/** The frame the window manager gives the X window `window` (its title bar and borders), read
    from "_NET_FRAME_EXTENTS". Before the window is shown the manager is asked for it first
    ("_NET_REQUEST_FRAME_EXTENTS"), and the answer is awaited for at most `timeoutMs`. Empty
    without a display or a window manager, or when none answers in time. Message thread only. */
std::optional<WindowFrame> getWindowFrame (unsigned long window, int timeoutMs);

} // namespace tvx
