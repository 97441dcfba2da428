#include "program/TrayHostWatch.h"

#include <juce_events/juce_events.h>

// After JUCE: Xlib's macros (None, Bool) would break its headers.
#include "program/XClient.h"

#include <X11/extensions/Xfixes.h>

namespace tvx
{

using x11::screenSelection;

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
