#pragma once

#include <functional>
#include <memory>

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

/** Keeps a minimum and base size of width x height in a window's WM_NORMAL_HINTS for its whole
    life. An XEmbed host that leaves the width to its icons (trayer with "--widthtype request",
    GTK's socket) reads these hints when it docks the window and again whenever they change;
    without them it gives 1 pixel. JUCE rewrites the hints with the bare window size on its first
    paint (and after its paint buffer was released), so the keeper hears each change of the
    property on a connection of its own and puts the size back. Message thread only. */
class DockSizeKeeper
{
public:
    DockSizeKeeper (unsigned long window, int width, int height);
    ~DockSizeKeeper();

    /** Reads what the connection received (normally called by the socket callback). */
    void readEvents();

private:
    void writeHints();

    struct Connection;
    std::unique_ptr<Connection> connection;
    unsigned long window;
    int width, height;
    int rewritesForSize = 0;
    static constexpr int maxRewritesForSize = 20;
};

/** Follows the owner of "_NET_SYSTEM_TRAY_S<screen>" for the program's whole run. The X server
    reports every change of owner, including the owner's window going away with a host that
    ended or crashed (XFixes selection events on a connection of our own); the events are read
    on the message thread when that connection's socket becomes readable, so nothing is polled
    and nothing is read while nothing happens. Message thread only. */
class TrayHostWatch
{
public:
    /** `onOwnerChanged` runs on the message thread after each change of owner (a host started,
        ended or was replaced by another); it may ask isTrayHostPresent for the new state. */
    explicit TrayHostWatch (std::function<void()> onOwnerChanged);
    ~TrayHostWatch();

    /** False without a display or without the XFixes extension: nothing is followed then. */
    bool isWatching() const noexcept;

    /** Reads whatever the connection has received (normally called by the socket callback). */
    void readEvents();

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
    std::function<void()> onOwnerChanged;
};

} // namespace tvx
