/*
 * Queries the X server about the desktop: whether a tray host or window manager runs, whether a
 * window is docked, and how wide a window's frame is. Each public function creates its own
 * OwnDisplay and gives its negative answer when that has no display, so no state is kept between
 * calls. Requests that name a window another client may already have destroyed run inside
 * withErrorsIgnored. getWindowFrame builds on the others: it reads the property, checks for a
 * manager, sends a request and then polls.
 */
#include "program/DesktopQueries.h"

#include <juce_core/juce_core.h>

// After JUCE: Xlib's macros (None, Bool) would break its headers.
#include "program/XClient.h"

#include <X11/Xatom.h>

#include <chrono>
#include <thread>

namespace tvx
{

using x11::OwnDisplay;
using x11::screenSelection;
using x11::withErrorsIgnored;

// An owner of the selection proves only that a host runs, not that it has taken an icon in;
// isWindowDocked answers that for one window.
bool isTrayHostPresent()
{
    OwnDisplay own;
    if (own.display == nullptr)
        return false;
    const Atom atom = screenSelection (own.display, "_NET_SYSTEM_TRAY_S");
    return atom != None && XGetSelectionOwner (own.display, atom) != None;
}

bool isWindowManagerPresent()
{
    OwnDisplay own;
    if (own.display == nullptr)
        return false;
    if (XGetSelectionOwner (own.display, screenSelection (own.display, "WM_S")) != None)
        return true;

    // A window manager without the ICCCM selection still names its check window on the root.
    return withErrorsIgnored (own.display,
                              [&own]
                              {
                                  // True looks the atom up without creating it: None means no
                                  // client has registered the name, so the property cannot exist.
                                  const Atom check = XInternAtom (own.display, "_NET_SUPPORTING_WM_CHECK", True);
                                  if (check == None)
                                      return false;
                                  Atom type = None;
                                  int format = 0;
                                  unsigned long count = 0, after = 0;
                                  unsigned char* data = nullptr;
                                  const int status = XGetWindowProperty (own.display, DefaultRootWindow (own.display), check, 0, 1, False,
                                                                         XA_WINDOW, &type, &format, &count, &after, &data);
                                  Window named = None;
                                  // Success alone is not enough, because Xlib also returns it for
                                  // a missing property or one of another type. Format 32 items
                                  // arrive as C longs, 8 bytes each on 64-bit Linux, hence the
                                  // cast to unsigned long.
                                  if (status == Success && data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
                                      named = (Window) * reinterpret_cast<unsigned long*> (data);
                                  if (data != nullptr)
                                      XFree (data);
                                  XWindowAttributes attributes;
                                  // The property can outlive the manager that wrote it, so the
                                  // window it names must still exist.
                                  return named != None && XGetWindowAttributes (own.display, named, &attributes) != 0;
                              });
}

bool isWindowDocked (unsigned long window)
{
    OwnDisplay own;
    if (own.display == nullptr || window == 0)
        return false;
    return withErrorsIgnored (own.display,
                              [&own, window]
                              {
                                  Window root = None, parent = None;
                                  Window* children = nullptr;
                                  unsigned int count = 0;
                                  if (XQueryTree (own.display, (Window) window, &root, &parent, &children, &count) == 0)
                                      return false;
                                  if (children != nullptr)
                                      XFree (children);
                                  XWindowAttributes attributes;
                                  // An undocked icon still has the root as its parent. IsViewable
                                  // also requires every ancestor to be mapped, so an icon inside a
                                  // hidden panel does not count as docked.
                                  return parent != None && parent != root && XGetWindowAttributes (own.display, (Window) window, &attributes) != 0
                                         && attributes.map_state == IsViewable;
                              });
}

namespace
{
std::optional<WindowFrame> readFrameExtents (Display* display, Window window)
{
    // Looked up again on each call, so a name first registered while getWindowFrame polls is found
    // in a later round.
    const Atom property = XInternAtom (display, "_NET_FRAME_EXTENTS", True);
    if (property == None)
        return std::nullopt;
    std::optional<WindowFrame> frame;
    withErrorsIgnored (display,
                       [&]
                       {
                           Atom type = None;
                           int format = 0;
                           unsigned long count = 0, after = 0;
                           unsigned char* data = nullptr;
                           if (XGetWindowProperty (display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
                               && data != nullptr && type == XA_CARDINAL && format == 32 && count == 4)
                           {
                               // The property's order is left, right, top, bottom, the same as
                               // WindowFrame's fields: 1, 1, 25, 1 gives a top of 25. The values
                               // are unsigned, so the upper bound alone keeps the casts to int in
                               // range.
                               const auto* values = reinterpret_cast<unsigned long*> (data);
                               // Anything above a quarter of a 4K screen is no frame.
                               if (values[0] <= 1000 && values[1] <= 1000 && values[2] <= 1000 && values[3] <= 1000)
                                   frame = WindowFrame { (int) values[0], (int) values[1], (int) values[2], (int) values[3] };
                           }
                           if (data != nullptr)
                               XFree (data);
                           return true;
                       });
    return frame;
}
} // namespace

// Blocks the calling thread while it waits. With a timeoutMs of 0 the request is still sent, but
// the loop never runs and the result is empty.
std::optional<WindowFrame> getWindowFrame (unsigned long window, int timeoutMs)
{
    OwnDisplay own;
    if (own.display == nullptr || window == 0)
        return std::nullopt;
    if (auto known = readFrameExtents (own.display, (Window) window))
        return known;
    // With no manager nobody would answer, and the loop would use up the whole timeout.
    if (! isWindowManagerPresent())
        return std::nullopt;

    // The manager writes the property on the window when asked, before it is ever shown (those
    // of Openbox, KWin, Mutter and Xfwm do); the property is read again until it is there.
    withErrorsIgnored (own.display,
                       [&own, window]
                       {
                           XEvent request {};
                           request.xclient.type = ClientMessage;
                           request.xclient.window = (Window) window;
                           request.xclient.message_type = XInternAtom (own.display, "_NET_REQUEST_FRAME_EXTENTS", False);
                           request.xclient.format = 32;
                           const Window root = DefaultRootWindow (own.display);
                           // The event goes to the root with the substructure masks, which is how
                           // it reaches the window manager; the window it concerns is named only
                           // inside the event.
                           return XSendEvent (own.display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request) != 0;
                       });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (auto frame = readFrameExtents (own.display, (Window) window))
            return frame;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return std::nullopt;
}

} // namespace tvx
