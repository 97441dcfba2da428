#include "program/TrayIconWindow.h"

#include <juce_events/juce_events.h>

// After JUCE: Xlib's macros (None, Bool) would break its headers.
#include "program/XClient.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tvx
{

using x11::screenSelection;
using x11::withErrorsIgnored;

namespace
{
constexpr long systemTrayRequestDock = 0; // the tray opcode message that asks for docking
constexpr long xembedMapped = 1; // _XEMBED_INFO flag: the host shows the icon

/** The side the host asks of its icons in "_NET_SYSTEM_TRAY_ICON_SIZE" on its selection
    window, or 0 where it says none (trayer) or something no icon could be drawn in. */
int hostIconSize (Display* display, Window owner)
{
    const Atom property = XInternAtom (display, "_NET_SYSTEM_TRAY_ICON_SIZE", True);
    if (property == None)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int size = 0;
    if (XGetWindowProperty (display, owner, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
        && data != nullptr && type == XA_CARDINAL && format == 32 && count == 1)
    {
        const auto offered = *reinterpret_cast<unsigned long*> (data);
        if (offered >= 8 && offered <= 512)
            size = (int) offered;
    }
    if (data != nullptr)
        XFree (data);
    return size;
}

/** The X connection every tray icon window lives on, open from the first icon to the end of the
    process. Window ids come from the connection: on one that stays, an icon made after another
    never carries an id the one before had (a connection of its own per icon, opened after the
    last one closed, can be handed the same ids again). */
struct IconDisplay
{
    IconDisplay() = default;
    IconDisplay (const IconDisplay&) = delete;
    IconDisplay& operator= (const IconDisplay&) = delete;
    ~IconDisplay()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* display = nullptr;
    bool hasRender = false;
    /** Each icon window and its object; the socket is followed while there is one. */
    std::vector<std::pair<Window, TrayIconWindow*>> icons;

    TrayIconWindow* find (Window window) const
    {
        for (const auto& [id, icon] : icons)
            if (id == window)
                return icon;
        return nullptr;
    }
};

/** The shared connection, opened at the first call that finds a display. */
IconDisplay& iconDisplay()
{
    static IconDisplay shared;
    if (shared.display == nullptr)
    {
        shared.display = XOpenDisplay (nullptr);
        int eventBase = 0, errorBase = 0;
        shared.hasRender = shared.display != nullptr && XRenderQueryExtension (shared.display, &eventBase, &errorBase) != 0;
    }
    return shared;
}
} // namespace

TrayIconWindow::TrayIconWindow (const char* title, Renderer renderer, ClickHandler clickHandler)
    : render (std::move (renderer)), onClick (std::move (clickHandler))
{
    auto& shared = iconDisplay();
    Display* display = shared.display;
    if (display == nullptr)
        return;

    const Atom selection = screenSelection (display, "_NET_SYSTEM_TRAY_S");
    const Window owner = XGetSelectionOwner (display, selection);
    withErrorsIgnored (display,
                       [&]
                       {
                           // The owner may end at any moment: a question about its window that
                           // fails leaves the default size.
                           if (owner != None)
                               if (const int offered = hostIconSize (display, owner); offered > 0)
                                   requestedSize = offered;
                           return true;
                       });
    width = height = requestedSize;

    // The host's own background shows through around and behind the picture (ParentRelative:
    // the window has the default depth, as the host's socket window).
    XSetWindowAttributes attributes {};
    attributes.background_pixmap = ParentRelative;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask;
    window = XCreateWindow (display, DefaultRootWindow (display), 0, 0, (unsigned) requestedSize, (unsigned) requestedSize, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attributes);

    XStoreName (display, window, title);
    const Atom utf8 = XInternAtom (display, "UTF8_STRING", False);
    XChangeProperty (display, window, XInternAtom (display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (title), (int) std::strlen (title));
    XClassHint classHint {};
    std::string name = "tessavoxpro", className = "TessavoxPro";
    classHint.res_name = name.data();
    classHint.res_class = className.data();
    XSetClassHint (display, window, &classHint);

    XSizeHints* hints = XAllocSizeHints();
    if (hints != nullptr)
    {
        hints->flags = PMinSize | PBaseSize;
        hints->min_width = hints->base_width = requestedSize;
        hints->min_height = hints->base_height = requestedSize;
        XSetWMNormalHints (display, window, hints);
        XFree (hints);
    }

    const Atom xembedInfo = XInternAtom (display, "_XEMBED_INFO", False);
    const long info[2] = { 0, xembedMapped }; // protocol version 0
    XChangeProperty (display, window, xembedInfo, xembedInfo, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (info), 2);

    // The one dock request, after everything above: requests on one connection are handled in
    // order, so the host sees the hints and the embedding info when it takes the window.
    if (owner != None)
        dockRequested = withErrorsIgnored (display,
                                           [&]
                                           {
                                               XEvent request {};
                                               request.xclient.type = ClientMessage;
                                               request.xclient.window = owner;
                                               request.xclient.message_type = XInternAtom (display, "_NET_SYSTEM_TRAY_OPCODE", False);
                                               request.xclient.format = 32;
                                               request.xclient.data.l[0] = CurrentTime;
                                               request.xclient.data.l[1] = systemTrayRequestDock;
                                               request.xclient.data.l[2] = (long) window;
                                               return XSendEvent (display, owner, False, NoEventMask, &request) != 0;
                                           });
    XFlush (display);

    shared.icons.emplace_back (window, this);
    if (shared.icons.size() == 1)
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [] (int)
                                                  { readEvents(); });
    readLaterIfQueued();
}

TrayIconWindow::~TrayIconWindow()
{
    if (window == 0)
        return;
    auto& shared = iconDisplay();
    shared.icons.erase (std::remove_if (shared.icons.begin(), shared.icons.end(), [this] (const auto& entry)
                                        { return entry.second == this; }),
                        shared.icons.end());
    // JUCE may still run the callback once from its copied list: it finds no icon then.
    if (shared.icons.empty())
        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (shared.display));
    // A host may have destroyed it already, with its own window it sat in.
    withErrorsIgnored (shared.display,
                       [this, &shared]
                       {
                           XDestroyWindow (shared.display, (Window) window);
                           return true;
                       });
    readLaterIfQueued();
}

void TrayIconWindow::readLaterIfQueued()
{
    // Xlib reads whatever the server sent while it waits for an answer (XSync, a property):
    // those events sit in its queue and the socket does not report them again.
    auto& shared = iconDisplay();
    if (shared.display != nullptr && XEventsQueued (shared.display, QueuedAlready) > 0)
        juce::MessageManager::callAsync ([]
                                         { readEvents(); });
}

void TrayIconWindow::readEvents()
{
    auto& shared = iconDisplay();
    if (shared.display == nullptr)
        return;

    struct Pending
    {
        Window window;
        bool needsPaint = false;
        std::vector<std::array<int, 3>> presses; // button, x, y on the screen
    };
    std::vector<Pending> pending;
    while (XPending (shared.display) > 0)
    {
        XEvent event;
        XNextEvent (shared.display, &event);
        auto* icon = shared.find (event.xany.window);
        if (icon == nullptr)
            continue; // an icon that has ended
        auto entry = std::find_if (pending.begin(), pending.end(), [&event] (const Pending& p)
                                   { return p.window == event.xany.window; });
        if (entry == pending.end())
            entry = pending.insert (pending.end(), Pending { event.xany.window, false, {} });

        if (event.type == Expose)
            entry->needsPaint = true;
        else if (event.type == ConfigureNotify && (event.xconfigure.width != icon->width || event.xconfigure.height != icon->height))
        {
            // The host's size: the picture is drawn again centred in it (a window made smaller
            // gets no Expose).
            icon->width = event.xconfigure.width;
            icon->height = event.xconfigure.height;
            entry->needsPaint = true;
        }
        else if (event.type == ButtonPress && event.xbutton.button >= Button1 && event.xbutton.button <= Button3)
            entry->presses.push_back ({ (int) event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root });
    }

    for (const auto& p : pending)
        if (auto* icon = shared.find (p.window); icon != nullptr && p.needsPaint)
            // The window may be gone already (a host that ended destroyed it with its own).
            withErrorsIgnored (shared.display, [icon]
                               {
                                   icon->paint();
                                   return true; });
    readLaterIfQueued();

    // Last: what a click does may end any icon, so each is looked up again.
    for (const auto& p : pending)
        for (const auto& press : p.presses)
        {
            auto* icon = shared.find (p.window);
            if (icon == nullptr || ! icon->onClick)
                break;
            auto handler = icon->onClick;
            handler (press[0], press[1], press[2]);
        }
}

void TrayIconWindow::paint()
{
    auto& shared = iconDisplay();
    Display* display = shared.display;
    XClearWindow (display, (Window) window); // the host's background
    const int side = std::min (width, height);
    if (side <= 0 || ! render)
    {
        XFlush (display);
        return;
    }
    const auto pixels = render (side);
    if ((int) pixels.size() != side * side)
        return;
    const int x = (width - side) / 2, y = (height - side) / 2;

    XWindowAttributes attributes;
    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return;
    XRenderPictFormat* windowFormat = shared.hasRender ? XRenderFindVisualFormat (display, attributes.visual) : nullptr;
    XRenderPictFormat* argbFormat = shared.hasRender ? XRenderFindStandardFormat (display, PictStandardARGB32) : nullptr;

    if (windowFormat == nullptr || argbFormat == nullptr)
    {
        XFlush (display); // every X server of this century has RENDER; without it the background stays
        return;
    }

    // The picture goes over the background with its alpha, by the server.
    auto* data = static_cast<char*> (std::malloc (pixels.size() * 4));
    if (data == nullptr)
        return;
    std::memcpy (data, pixels.data(), pixels.size() * 4);
    XImage* image = XCreateImage (display, attributes.visual, 32, ZPixmap, 0, data, (unsigned) side, (unsigned) side, 32, side * 4);
    if (image == nullptr)
    {
        std::free (data);
        return;
    }
    image->byte_order = juce::ByteOrder::isBigEndian() ? MSBFirst : LSBFirst; // the pixels are in this machine's order
    const Pixmap pixmap = XCreatePixmap (display, window, (unsigned) side, (unsigned) side, 32);
    GC gc = XCreateGC (display, pixmap, 0, nullptr);
    XPutImage (display, pixmap, gc, image, 0, 0, 0, 0, (unsigned) side, (unsigned) side);
    XDestroyImage (image); // frees `data`
    XFreeGC (display, gc);
    const Picture source = XRenderCreatePicture (display, pixmap, argbFormat, 0, nullptr);
    const Picture target = XRenderCreatePicture (display, window, windowFormat, 0, nullptr);
    XRenderComposite (display, PictOpOver, source, None, target, 0, 0, 0, 0, x, y, (unsigned) side, (unsigned) side);
    XRenderFreePicture (display, target);
    XRenderFreePicture (display, source);
    XFreePixmap (display, pixmap);
    XFlush (display);
}

} // namespace tvx
