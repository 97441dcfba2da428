#pragma once

#include <functional>
#include <memory>

namespace tvx
{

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
