#include "program/TrayHost.h"

#include <juce_events/juce_events.h>

// After JUCE: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <string>

namespace tvx
{

namespace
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

Atom screenSelection (Display* display, const char* prefix)
{
    const std::string name = prefix + std::to_string (DefaultScreen (display));
    return XInternAtom (display, name.c_str(), False);
}

int ignoreError (Display*, XErrorEvent*) { return 0; }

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
} // namespace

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
                                  if (status == Success && data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
                                      named = (Window) * reinterpret_cast<unsigned long*> (data);
                                  if (data != nullptr)
                                      XFree (data);
                                  XWindowAttributes attributes;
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
                                  return parent != None && parent != root && XGetWindowAttributes (own.display, (Window) window, &attributes) != 0
                                         && attributes.map_state == IsViewable;
                              });
}

//==============================================================================
struct DockSizeKeeper::Connection
{
    Display* display = nullptr;
    int fd = -1;
    std::shared_ptr<int> alive = std::make_shared<int> (0);
};

DockSizeKeeper::DockSizeKeeper (unsigned long w, int wide, int high)
    : window (w), width (wide), height (high)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr || window == 0)
    {
        if (display != nullptr)
            XCloseDisplay (display);
        return;
    }
    connection = std::make_unique<Connection>();
    connection->display = display;
    withErrorsIgnored (display,
                       [this]
                       {
                           XSelectInput (connection->display, (Window) window, PropertyChangeMask | StructureNotifyMask);
                           writeHints();
                           return true;
                       });
    connection->fd = ConnectionNumber (display);
    // JUCE runs the callbacks of every ready socket from a copied list: one of them (a posted
    // message that replaces the tray icon) can end this object before its own turn comes.
    juce::LinuxEventLoop::registerFdCallback (connection->fd, [this, alive = std::weak_ptr<int> (connection->alive)] (int)
                                              {
                                                  if (! alive.expired())
                                                      readEvents(); });
}

DockSizeKeeper::~DockSizeKeeper()
{
    if (connection == nullptr)
        return;
    juce::LinuxEventLoop::unregisterFdCallback (connection->fd);
    XCloseDisplay (connection->display);
}

void DockSizeKeeper::writeHints()
{
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr)
        return;
    hints->flags = PMinSize | PBaseSize;
    hints->min_width = hints->base_width = width;
    hints->min_height = hints->base_height = height;
    XSetWMNormalHints (connection->display, (Window) window, hints);
    XFree (hints);
}

void DockSizeKeeper::readEvents()
{
    if (connection == nullptr)
        return;
    bool hintsChanged = false, madeSmaller = false;
    while (XPending (connection->display) > 0)
    {
        XEvent event;
        XNextEvent (connection->display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == XA_WM_NORMAL_HINTS && event.xproperty.state == PropertyNewValue)
            hintsChanged = true;
        if (event.type == ConfigureNotify && (event.xconfigure.width < width || event.xconfigure.height < height))
            madeSmaller = true;
    }
    // A host that read the hints while JUCE's were there docked the icon smaller: the hints are
    // written again, which makes it read them again. Bounded, in case a host keeps its own size.
    if (madeSmaller && rewritesForSize < maxRewritesForSize)
    {
        ++rewritesForSize;
        hintsChanged = false;
        writeHints();
    }
    if (! hintsChanged)
        return;
    withErrorsIgnored (connection->display,
                       [this]
                       {
                           XSizeHints hints {};
                           long supplied = 0;
                           const bool ours = XGetWMNormalHints (connection->display, (Window) window, &hints, &supplied) != 0
                                             && (hints.flags & PMinSize) != 0 && hints.min_width >= width && hints.min_height >= height;
                           if (! ours)
                               writeHints();
                           return true;
                       });
    // Our own change comes back as one more notice: read it now, so that the socket is not
    // left readable for nothing.
    while (XPending (connection->display) > 0)
    {
        XEvent event;
        XNextEvent (connection->display, &event);
    }
}

//==============================================================================
struct TrayHostWatch::Connection
{
    Display* display = nullptr;
    Atom selection = None;
    int eventBase = 0;
    int fd = -1;
    std::shared_ptr<int> alive = std::make_shared<int> (0);
};

TrayHostWatch::TrayHostWatch (std::function<void()> ownerChanged)
    : onOwnerChanged (std::move (ownerChanged))
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    int eventBase = 0, errorBase = 0, major = 5, minor = 0;
    if (! XFixesQueryExtension (display, &eventBase, &errorBase) || ! XFixesQueryVersion (display, &major, &minor))
    {
        XCloseDisplay (display);
        return;
    }

    connection = std::make_unique<Connection>();
    connection->display = display;
    connection->eventBase = eventBase;
    connection->selection = screenSelection (display, "_NET_SYSTEM_TRAY_S");
    XFixesSelectSelectionInput (display, DefaultRootWindow (display), connection->selection,
                                XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                    | XFixesSelectionClientCloseNotifyMask);
    XSync (display, False);
    connection->fd = ConnectionNumber (display);
    // JUCE runs the callbacks of every ready socket from a copied list: one of them (a posted
    // message that replaces the tray icon) can end this object before its own turn comes.
    juce::LinuxEventLoop::registerFdCallback (connection->fd, [this, alive = std::weak_ptr<int> (connection->alive)] (int)
                                              {
                                                  if (! alive.expired())
                                                      readEvents(); });
}

TrayHostWatch::~TrayHostWatch()
{
    if (connection == nullptr)
        return;
    juce::LinuxEventLoop::unregisterFdCallback (connection->fd);
    XCloseDisplay (connection->display);
}

bool TrayHostWatch::isWatching() const noexcept { return connection != nullptr; }

void TrayHostWatch::readEvents()
{
    if (connection == nullptr)
        return;

    // XPending reads what the socket holds without blocking; several notices in one go (the old
    // host's window gone, the new host's selection) make one change.
    bool changed = false;
    while (XPending (connection->display) > 0)
    {
        XEvent event;
        XNextEvent (connection->display, &event);
        if (event.type == connection->eventBase + XFixesSelectionNotify
            && reinterpret_cast<XFixesSelectionNotifyEvent&> (event).selection == connection->selection)
            changed = true;
    }
    if (changed && onOwnerChanged)
        onOwnerChanged();
}

} // namespace tvx
