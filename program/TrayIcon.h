#pragma once

#include "app/state/AppState.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace tvx
{

/** The notification-area icon: a left click opens the window, any other click the menu with
    the most used switches, the presets and "Beenden". Created only where a tray host exists.
    Message thread only. */
class TrayIcon : public juce::SystemTrayIconComponent
{
public:
    TrayIcon (AppState& state, std::function<void()> onOpen, std::function<void()> onQuit);
    ~TrayIcon() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    /** The menu as it is at this moment; every item carries its own action. */
    static juce::PopupMenu buildMenu (AppState& state, std::function<void()> onOpen, std::function<void()> onQuit);

    std::function<void()> onOpen;
    std::function<void()> onQuit;

private:
    AppState& state;
};

} // namespace tvx
