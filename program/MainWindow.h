#pragma once

#include "app/state/AppState.h"
#include "ui/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace tvx
{

/** A "windowState" text as JUCE writes it ("[fs ]x y width height[ frame ...]"): the content's
    bounds without the window manager's frame, and whether the window was maximised. Empty for
    a text that is not one, or whose numbers no screen could hold. */
struct SavedWindowState
{
    juce::Rectangle<int> bounds;
    bool fullScreen = false;
};
std::optional<SavedWindowState> parseWindowState (const juce::String& text);

/** Where the main window goes on a screen, and the smallest size it may take there. */
struct WindowPlacement
{
    juce::Rectangle<int> bounds; ///< the content, without the window manager's frame
    int minWidth = 0, minHeight = 0;
};

/** Places the window in `userArea` (its screen's usable area) with the window manager's `frame`
    (title bar and borders) counted: at the `saved` bounds, or else `width` x `height` centred.
    The whole frame stays in the area: a window larger than the area is made smaller, and one
    that lay partly off it (a screen that got smaller, a position saved by an older version)
    moves in. The smallest size is the one the pages are laid out for, 1020 x 680, where the
    area holds it; on a smaller screen (800 x 600) it is the area's, so that the title bar and
    all its buttons can be reached, but never below 600 x 400; a screen smaller still gets the
    window's top-left corner, title bar first, and the rest runs off right and below. */
WindowPlacement placeWindow (juce::Rectangle<int> userArea, juce::BorderSize<int> frame, std::optional<juce::Rectangle<int>> saved, int width,
                             int height);

/** The program's only document window, holding the main component. Closing it keeps the program
    running by default ("closeToTray"): hidden while a docked tray icon can open it again, else
    minimised, and left open where nothing can minimise either, so the window is never lost.
    Message thread only. */
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow (AppState& state, ui::OnlineServiceLinks services, std::function<void()> onHiddenToTray);
    ~MainWindow() override;

    void closeButtonPressed() override;

    std::function<void()> onHiddenToTray;

    /** How the once-only hint is shown (an asynchronous information box; tests replace it). */
    std::function<void (const juce::String& title, const juce::String& text)> showInfo;
    /** How the program is asked to end (the application's quit request; tests replace it). */
    std::function<void()> requestQuit;

    ui::MainComponent* getMainComponent() const;

    /** The size the pages are laid out for, the smallest wherever the screen holds it. */
    static constexpr int minWidth = 1020, minHeight = 680;
    /** The smallest size on a screen smaller than that. */
    static constexpr int floorWidth = 600, floorHeight = 400;
    static constexpr int maxWidth = 4000, maxHeight = 3000;

    /** Whether a tray icon sits docked in a tray host at this moment, so that it could open a
        hidden window again (the application's answer; empty: no). */
    std::function<bool()> trayIconDocked;
    /** Whether a window manager would minimise the window (the application's answer; empty: yes). */
    std::function<bool()> canMinimise;

    static constexpr const char* hintTitle = "Tessavox Pro läuft weiter";
    static constexpr const char* trayHintText = "Deine Stimme wird im Hintergrund weiter verarbeitet. Über das Symbol im Infobereich der Systemleiste "
                                                "öffnest du das Fenster wieder oder beendest das Programm.";
    static constexpr const char* minimisedHintText = "Deine Stimme wird im Hintergrund weiter verarbeitet. Dieser Desktop hat keinen Infobereich für Symbole, "
                                                     "darum wurde das Fenster nur minimiert.";
    static constexpr const char* keptOpenHintText = "Deine Stimme wird im Hintergrund weiter verarbeitet. Dieser Desktop hat weder einen Infobereich für Symbole "
                                                    "noch eine Fensterverwaltung, die Fenster minimiert, darum bleibt das Fenster offen. Zum Beenden schalte "
                                                    "in den Einstellungen „Beim Schließen im Hintergrund weiterlaufen“ aus.";

private:
    void storeWindowState();
    /** Size limits and position from "windowState" (or centred), fitted to the screen. */
    void placeOnScreen();

    AppState& state;
};

} // namespace tvx
