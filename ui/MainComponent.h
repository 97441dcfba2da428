#pragma once

#include "app/state/AppState.h"
#include "ui/widgets/Page.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tvx::ui
{

/** The 64 x 64 application logo in the current accent colours (window, tray icon, header). */
juce::Image createAppIcon();

/** What the main component needs of the online services, as plain callables so that the
    program decides which objects stand behind them. Both may be empty. */
struct OnlineServiceLinks
{
    /** The update manager's state: 0 idle, 1 checking, 2 available, 3 downloading,
        4 downloaded and verified, 5 error, 6 up to date. Read on the message thread. */
    std::function<int()> updateState;
    /** Builds the account page (index 11); empty: a placeholder stands in for it. */
    std::function<std::unique_ptr<Page> (tvx::AppState&)> makeAccountPage;
};

/** German navigation text of a page, in `PageIndex` order. */
juce::String getPageNavigationText (int index);

/** Builds page `index` for the main component. The one table of pages: each page's line is
    replaced by its real constructor when that page lands. */
std::unique_ptr<Page> createPage (int index, tvx::AppState& state, const OnlineServiceLinks& links);

/** The main window's content: header (logo, title, status line, update notice, UI-mode switch,
    mute toggle), sidebar with one navigation button per page, and the shown page. */
class MainComponent : public juce::Component, private juce::Timer, public tvx::AppState::Listener
{
public:
    MainComponent (tvx::AppState& state, OnlineServiceLinks links);
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    void paramsChanged() override;
    void uiModeChanged() override;

    /** Shows one page (clamped to 0..11); a page the UI mode hides switches the mode to 1. */
    void selectPage (int index);
    /** Whether the current "uiMode" offers the page. */
    bool isPageAvailable (int index);

    /** One step of the 41 ms timer (open for tests); while the component is not showing, the
        timer only checks every idleIntervalMs whether it is shown again. */
    void timerCallback() override;
    static constexpr int timerIntervalMs = 41;
    static constexpr int idleIntervalMs = 500;
    using juce::Timer::getTimerInterval;
    /** The header work of every 8th tick: update notice, status line, mute toggle. */
    void refreshHeader();

    class NavButton : public juce::TextButton
    {
    public:
        NavButton (const juce::String& text, int index);
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        int pageIndex = 0;
    };

    class ModeSwitch : public juce::Component
    {
    public:
        explicit ModeSwitch (tvx::AppState& state);
        void mouseUp (const juce::MouseEvent& e) override;
        void paint (juce::Graphics&) override;

        /** The segment 0..2 under x for a switch of the given width; 0 for a width below 1. */
        static int segmentAt (int x, int width);

    private:
        tvx::AppState* state;
    };

    int getCurrentPage() const noexcept { return currentPage; }
    Page* getPage (int index) const { return pages[index]; }
    NavButton* getNavButton (int index) const { return navButtons[index]; }
    const juce::String& getStatusText() const noexcept { return statusText; }
    /** The tooltip window, which exists only while the component is showing (after a tick). */
    const juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }
    juce::Colour getStatusColour() const noexcept { return statusTextColour; }

    /** Header strip height, sidebar width. */
    static constexpr int headerHeight = 56;
    static constexpr int sidebarWidth = 236;
    /** Below this width the header leaves the program's name out for the status line. */
    static constexpr int compactHeaderWidth = 900;
    /** Where the header's status text starts for a component width (its dot 18 px before). */
    static int statusTextX (int width) noexcept { return width < compactHeaderWidth ? 78 : 278; }

    tvx::AppState& appState;
    OnlineServiceLinks services;
    juce::TextButton updateButton;
    juce::Image logo;
    juce::OwnedArray<NavButton> navButtons;
    juce::OwnedArray<Page> pages;
    ModeSwitch modeSwitch;
    juce::TextButton muteButton;

private:
    void repaintHeader();

    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    int currentPage = 0;
    juce::String statusText;
    juce::Colour statusTextColour { 0 };
};

/** The status line of the header and its colour, from an engine snapshot. */
struct StatusLine
{
    juce::String text;
    juce::Colour colour;
};
StatusLine makeStatusLine (bool inputOpen, bool inputLost, const juce::String& inputName, bool muted,
                           const juce::String& presetName, bool cableRouting, bool cableOpen, float latencyMs);

} // namespace tvx::ui
