#include "program/TrayHost.h"

#include <X11/Xlib.h>

#include <string>

namespace tvx
{

bool isTrayHostPresent()
{
    // A connection of our own: a short question that does not disturb JUCE's display.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display));
    const Atom atom = XInternAtom (display, selection.c_str(), False);
    const bool present = atom != None && XGetSelectionOwner (display, atom) != None;
    XCloseDisplay (display);
    return present;
}

} // namespace tvx
