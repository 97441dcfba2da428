#pragma once

namespace tvx
{

/** True when a notification-area host owns "_NET_SYSTEM_TRAY_S<screen>" on the X display, so
    that an XEmbed tray icon would be shown. False without a display, on bare X servers and on
    desktops whose panel offers no such area (GNOME without an extension). */
bool isTrayHostPresent();

} // namespace tvx
