#include "program/MainWindow.h"

#include "program/DesktopQueries.h"
#include "ui/widgets/Palette.h"

namespace tvx
{
namespace
{
constexpr int minWidth = 1020, minHeight = 680;
}

juce::Rectangle<int> firstWindowBounds (juce::Rectangle<int> userArea, juce::BorderSize<int> frame, int width, int height, int minWidth,
                                        int minHeight)
{
    const auto inside = frame.subtractedFrom (userArea);
    const auto w = juce::jmax (minWidth, juce::jmin (width, inside.getWidth()));
    const auto h = juce::jmax (minHeight, juce::jmin (height, inside.getHeight()));
    const auto outer = juce::Rectangle<int> (w + frame.getLeftAndRight(), h + frame.getTopAndBottom()).withCentre (userArea.getCentre());
    return frame.subtractedFrom (outer);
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
        {
            // The window manager's title bar and borders count (25 px of title bar put the
            // bottom of a 768 px high window off a 768 px screen). Asked before the window is
            // shown; a manager that does not answer within 300 ms leaves the frame out.
            juce::BorderSize<int> frame;
            if (const auto extents = getWindowFrame ((unsigned long) (juce::pointer_sized_uint) getWindowHandle(), 300))
                frame = { extents->top, extents->left, extents->bottom, extents->right };
            const auto bounds = firstWindowBounds (display->userArea, frame, getWidth(), getHeight(), minWidth, minHeight);
            // JUCE counts the frame in a move only once it has read it, which it does after a
            // move: the first move reads it (the manager has written it by now), the second
            // lands where asked. Without it the frame's corner went where the content's should.
            if (frame.getTopAndBottom() + frame.getLeftAndRight() > 0)
                setBounds (bounds.withWidth (bounds.getWidth() - 1));
            setBounds (bounds);
        }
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
