#include "program/MainWindow.h"

#include "program/DesktopQueries.h"
#include "ui/widgets/Palette.h"

namespace tvx
{
namespace
{
/** A whole number as JUCE writes it, within what any screen holds. */
std::optional<int> screenNumber (const juce::String& token)
{
    const auto digits = token.startsWithChar ('-') ? token.substring (1) : token;
    if (digits.isEmpty() || digits.length() > 6 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;
    return token.getIntValue();
}
} // namespace

std::optional<SavedWindowState> parseWindowState (const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens (text, " ", {});
    tokens.removeEmptyStrings();
    SavedWindowState saved;
    saved.fullScreen = tokens[0] == "fs";
    const int first = saved.fullScreen ? 1 : 0;
    std::optional<int> numbers[4];
    for (int i = 0; i < 4; ++i)
        if (! (numbers[i] = screenNumber (tokens[first + i])))
            return std::nullopt;
    saved.bounds = { *numbers[0], *numbers[1], *numbers[2], *numbers[3] };
    if (saved.bounds.getWidth() <= 0 || saved.bounds.getHeight() <= 0)
        return std::nullopt;
    return saved;
}

WindowPlacement placeWindow (juce::Rectangle<int> userArea, juce::BorderSize<int> frame, std::optional<juce::Rectangle<int>> saved, int width,
                             int height)
{
    const auto inside = frame.subtractedFrom (userArea);
    WindowPlacement placement;
    placement.minWidth = juce::jmax (MainWindow::floorWidth, juce::jmin (MainWindow::minWidth, inside.getWidth()));
    placement.minHeight = juce::jmax (MainWindow::floorHeight, juce::jmin (MainWindow::minHeight, inside.getHeight()));

    const auto wanted = saved.value_or (juce::Rectangle<int> (width, height));
    const int w = juce::jmax (placement.minWidth, juce::jmin (wanted.getWidth(), inside.getWidth(), MainWindow::maxWidth));
    const int h = juce::jmax (placement.minHeight, juce::jmin (wanted.getHeight(), inside.getHeight(), MainWindow::maxHeight));

    auto outer = juce::Rectangle<int> (w + frame.getLeftAndRight(), h + frame.getTopAndBottom());
    if (saved)
        outer.setPosition (saved->getX() - frame.getLeft(), saved->getY() - frame.getTop());
    else
        outer = outer.withCentre (userArea.getCentre());
    // Left and top edges last: where the window is larger than the area, its title bar with
    // the buttons at its start is what stays on the screen.
    outer.setPosition (juce::jmax (userArea.getX(), juce::jmin (outer.getX(), userArea.getRight() - outer.getWidth())),
                       juce::jmax (userArea.getY(), juce::jmin (outer.getY(), userArea.getBottom() - outer.getHeight())));
    placement.bounds = frame.subtractedFrom (outer);
    return placement;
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
    setIcon (ui::createAppIcon());
    addToDesktop(); // not shown yet: the application shows it
    placeOnScreen();
}

void MainWindow::placeOnScreen()
{
    // The window manager's title bar and borders count (25 px of title bar put the bottom of a
    // 768 px high window off a 768 px screen). Asked before the window is shown; a manager that
    // does not answer within 300 ms leaves the frame out.
    juce::BorderSize<int> frame;
    if (const auto extents = getWindowFrame ((unsigned long) (juce::pointer_sized_uint) getWindowHandle(), 300))
        frame = { extents->top, extents->left, extents->bottom, extents->right };

    const auto saved = parseWindowState (state.getSettings().getValue ("windowState"));
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = saved ? displays.getDisplayForRect (frame.addedTo (saved->bounds)) : displays.getPrimaryDisplay();
    if (display == nullptr)
    {
        setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
        centreWithSize (getWidth(), getHeight());
        return;
    }
    const auto placement = placeWindow (display->userArea, frame, saved ? std::optional (saved->bounds) : std::nullopt, getWidth(), getHeight());
    setResizeLimits (placement.minWidth, placement.minHeight, maxWidth, maxHeight);

    // JUCE counts the frame in a move only once it has read it, which it does after a move: the
    // first move reads it (the manager has written it by now), the second lands where asked.
    // JUCE's own reading of the saved text is not used: without the frame it moves the window
    // by the frame's size and keeps that position as the window's own, and once the frame is
    // known (JUCE's first paint moves the window to its own position again) the frame counted
    // twice put the title bar 20 px above the screen, in some starts and not in others.
    if (frame.getTopAndBottom() + frame.getLeftAndRight() > 0)
        setBounds (placement.bounds.withWidth (placement.bounds.getWidth() - 1));
    restoreWindowStateFromString ((saved && saved->fullScreen ? "fs " : "") + placement.bounds.toString());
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
