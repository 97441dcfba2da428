#pragma once

// The program's own short X connections and what every X file of it needs with them. Include
// after JUCE's headers: Xlib's macros (None, Bool) would break them.

#include <X11/Xlib.h>

#include <string>

namespace tvx::x11
{

/** A short question on a connection of our own, so that JUCE's display is not disturbed. */
struct OwnDisplay
{
    OwnDisplay()
        : display (XOpenDisplay (nullptr)) {}
    ~OwnDisplay()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    OwnDisplay (const OwnDisplay&) = delete;
    OwnDisplay& operator= (const OwnDisplay&) = delete;

    Display* display;
};

inline Atom screenSelection (Display* display, const char* prefix)
{
    const std::string name = prefix + std::to_string (DefaultScreen (display));
    return XInternAtom (display, name.c_str(), False);
}

inline int ignoreError (Display*, XErrorEvent*) { return 0; }

/** Runs requests that may name a window that is already gone: the X error is ignored instead
    of ending the program through the default handler. Message thread only (the handler is the
    process's). */
template <typename Requests>
bool withErrorsIgnored (Display* display, Requests&& requests)
{
    XSync (display, False);
    auto* previous = XSetErrorHandler (ignoreError);
    const bool result = requests();
    XSync (display, False);
    XSetErrorHandler (previous);
    return result;
}
} // namespace tvx::x11
