#include "program/MainWindow.h"

#include "ui/widgets/Palette.h"

namespace tvx
{

MainWindow::MainWindow (AppState& s, ui::OnlineServiceLinks services, std::function<void()> hiddenToTray, bool tray)
    : juce::DocumentWindow ("Tessavox Pro", ui::Palette::background, juce::DocumentWindow::allButtons, true), onHiddenToTray (std::move (hiddenToTray)), state (s), trayAvailable (tray)
{
    showInfo = [] (const juce::String& title, const juce::String& text)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, text); };
    requestQuit = []
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    };

    setUsingNativeTitleBar (true);
    setContentOwned (new ui::MainComponent (state, std::move (services)), true);
    setResizable (true, true);
    setResizeLimits (1020, 680, 4000, 3000);
    setIcon (ui::createAppIcon());

    const auto saved = state.getSettings().getValue ("windowState");
    if (saved.isEmpty() || ! restoreWindowStateFromString (saved))
        centreWithSize (getWidth(), getHeight());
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

    if (trayAvailable)
    {
        setVisible (false);
        if (onHiddenToTray)
            onHiddenToTray();
    }
    else
    {
        // Without a tray host a hidden window could not be opened again: keep it in the taskbar.
        setMinimised (true);
    }

    auto& settings = state.getSettings();
    if (! settings.getBoolValue ("trayHintShown", false))
    {
        settings.setValue ("trayHintShown", true);
        if (showInfo)
            showInfo (juce::String::fromUTF8 (hintTitle), juce::String::fromUTF8 (trayAvailable ? trayHintText : minimisedHintText));
    }
}

} // namespace tvx
