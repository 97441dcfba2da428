#pragma once

#include "app/state/AppState.h"
#include "program/TrayIconWindow.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace tvx
{

/** The notification-area icon: a left click opens the window, a right or middle click the menu
    with the most used switches, the presets and "Beenden". Created only where a tray host
    exists. It shows in a window of its own (TrayIconWindow) that states its size before it asks
    to be docked, so that a host which takes the icon's own width gives it that width. Message
    thread only. */
class TrayIcon
{
public:
    TrayIcon (AppState& state, std::function<void()> onOpen, std::function<void()> onQuit);
    ~TrayIcon();

    /** The icon's X window (the one a tray host docks); 0 without a display. */
    unsigned long getXWindow() const;

    /** The size the icon asks for where the host offers none. */
    static constexpr int defaultSize = TrayIconWindow::defaultSize;

    /** The logo drawn `side` x `side`, as premultiplied 0xAARRGGBB pixels row by row. */
    static std::vector<std::uint32_t> renderIcon (const juce::Image& logo, int side);

    /** The menu as it is at this moment; every item carries its own action. */
    static juce::PopupMenu buildMenu (AppState& state, std::function<void()> onOpen, std::function<void()> onQuit);

    /** A press of `button` (1 left, 2 middle, 3 right) at a point in the screen's pixels: the
        left button opens the window, the others show the menu there. */
    void clicked (int button, juce::Point<int> screenPixel);

    std::function<void()> onOpen;
    std::function<void()> onQuit;

private:
    AppState& state;
    juce::Image icon;
    std::unique_ptr<TrayIconWindow> window;
};

} // namespace tvx
