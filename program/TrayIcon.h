#pragma once

#include "app/state/AppState.h"
#include "program/TrayHost.h"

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
    /** The logo in the largest centred square the size the host gave allows. */
    void paint (juce::Graphics&) override;

    /** The icon's X window (the one a tray host docks). */
    unsigned long getXWindow() const;

    /** The size the icon asks for: hosts that leave the size to the icon (trayer with
        "--widthtype request") keep it, the others give their own. */
    static constexpr int defaultSize = 24;

    /** The menu as it is at this moment; every item carries its own action. */
    static juce::PopupMenu buildMenu (AppState& state, std::function<void()> onOpen, std::function<void()> onQuit);

    std::function<void()> onOpen;
    std::function<void()> onQuit;

private:
    AppState& state;
    juce::Image icon;
    std::unique_ptr<DockSizeKeeper> sizeKeeper;
};

} // namespace tvx
