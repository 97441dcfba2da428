#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tvx
{

/** The window a tray icon shows in an XEmbed tray host (the freedesktop system tray protocol),
    on an X connection of the program's own (not JUCE's), which all icons share. Everything a host reads when it takes an icon is in place
    before the one dock request goes to the owner of "_NET_SYSTEM_TRAY_S<screen>": the size the
    host offers in "_NET_SYSTEM_TRAY_ICON_SIZE" (else `defaultSize`) as the window's size and as
    the minimum and base size of its WM_NORMAL_HINTS, and "_XEMBED_INFO" (mapped). Hosts such as
    trayer read the hints only when they take the dock request and give 1 pixel without them,
    so nothing here is written late and no second request is sent. The window shows the pixels
    of `render` centred in the largest square the host's size allows, over the host's own
    background, and reports button presses. Without a display it does nothing. Message thread
    only. */
class TrayIconWindow
{
public:
    /** Premultiplied 0xAARRGGBB pixels of a `side` x `side` picture, row by row. */
    using Renderer = std::function<std::vector<std::uint32_t> (int side)>;
    /** A press of `button` (1 left, 2 middle, 3 right) at (`rootX`, `rootY`) in the screen's
        pixels. The object may be ended inside. */
    using ClickHandler = std::function<void (int button, int rootX, int rootY)>;

    /** The size asked for where the host offers none: hosts that leave the width to their icons
        (trayer with "--widthtype request") keep it, the others give their own. */
    static constexpr int defaultSize = 24;

    TrayIconWindow (const char* title, Renderer render, ClickHandler onClick);
    ~TrayIconWindow();

    /** The X window a host docks; 0 without a display. */
    unsigned long getWindow() const noexcept { return window; }
    /** The side asked of the host (its offer or `defaultSize`). */
    int getRequestedSize() const noexcept { return requestedSize; }
    /** Whether a tray host owned the selection and the dock request went to it. */
    bool wasDockRequested() const noexcept { return dockRequested; }

    /** Reads what the icons' connection received (normally called by its socket callback). */
    static void readEvents();

private:
    void paint();
    static void readLaterIfQueued();

    unsigned long window = 0;
    Renderer render;
    ClickHandler onClick;
    int requestedSize = defaultSize;
    int width = defaultSize, height = defaultSize;
    bool dockRequested = false;
};

} // namespace tvx
