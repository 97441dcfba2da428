#include "program/MainWindow.h"

#include "ui/widgets/Palette.h"

namespace tvx
{
namespace
{
constexpr int minWidth = 1020, minHeight = 680;
}

juce::Rectangle<int> firstWindowBounds (juce::Rectangle<int> userArea, int width, int height, int minWidth, int minHeight)
{
    const auto w = juce::jmax (minWidth, juce::jmin (width, userArea.getWidth()));
    const auto h = juce::jmax (minHeight, juce::jmin (height, userArea.getHeight()));
    return juce::Rectangle<int> (w, h).withCentre (userArea.getCentre());
}

MainWindow::MainWindow (AppState& s, ui::OnlineServiceLinks services, std::function<void()> hiddenToTray)
    : juce::DocumentWindow ("Tessavox Pro", ui::Palette::background, juce::DocumentWindow::allButtons, false), onHiddenToTray (std::move (hiddenToTray)), state (s)
{
    showInfo = [] (const juce::String& title, const juce::String& text)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, text); };
    requestQuit = []
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    };

    // Everything that decides the kind of desktop window (native title bar, resizable) is set
    // before the window goes on the desktop: JUCE builds a new X window for each such change of
    // a window already there and brings it to the front at once, so the start showed an empty
    // 128 x 128 window that a second one replaced.
    setUsingNativeTitleBar (true);
    setContentOwned (new ui::MainComponent (state, std::move (services)), true);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, 4000, 3000);
    setIcon (ui::createAppIcon());
    addToDesktop(); // not shown yet: the application shows it

    // On the desktop first: the saved state excludes the window frame, which only the desktop
    // window knows.
    const auto saved = state.getSettings().getValue ("windowState");
    if (saved.isEmpty() || ! restoreWindowStateFromString (saved))
    {
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            setBounds (firstWindowBounds (display->userArea, getWidth(), getHeight(), minWidth, minHeight));
        else
            centreWithSize (getWidth(), getHeight());
    }
}

MainWindow::~MainWindow()
{
    storeWindowState();
    onHiddenToTray = nullptr;
    clearContentComponent();
}

ui::MainComponent* MainWindow::getMainComponent() const { return dynamic_cast<ui::MainComponent*> (getContentComponent()); }

void MainWindow::storeWindowState() { state.getSettings().setValue ("windowState", getWindowStateAsString()); }

void MainWindow::closeButtonPressed()
{
    storeWindowState();

    if (! state.getCloseToTray())
    {
        if (requestQuit)
            requestQuit();
        return;
    }

    // Asked at the moment of closing: a tray host may have ended or come since the window was
    // built, and a host may own the tray selection without having docked the icon.
    const char* hint = keptOpenHintText;
    if (trayIconDocked && trayIconDocked())
    {
        hint = trayHintText;
        setVisible (false);
        if (onHiddenToTray)
            onHiddenToTray();
    }
    else if (! canMinimise || canMinimise())
    {
        // No icon could open a hidden window again: keep it in the taskbar.
        hint = minimisedHintText;
        setMinimised (true);
    }
    // else: nothing would show a minimised window either (no window manager), so it stays open.

    auto& settings = state.getSettings();
    if (! settings.getBoolValue ("trayHintShown", false))
    {
        settings.setValue ("trayHintShown", true);
        if (showInfo)
            showInfo (juce::String::fromUTF8 (hintTitle), juce::String::fromUTF8 (hint));
    }
}

} // namespace tvx
