#pragma once

#include "app/state/AppState.h"
#include "ui/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tvx
{

/** The program's only document window, holding the main component. Closing it keeps the program
    running by default ("closeToTray"): hidden while a docked tray icon can open it again, else
    minimised, and left open where nothing can minimise either, so the window is never lost.
    Message thread only. */
/** Where the window's content goes at its first start: its own size, made smaller where the
    screen's usable area less the window manager's `frame` is smaller (a 1366 x 768 laptop with a
    panel leaves about 730 pixels, and a 25 px title bar less again, than the 860 the pages are
    drawn for, and the buttons at the bottom would be off the screen), never below the smallest
    size the pages are laid out for; the window with its frame centred in that area. */
juce::Rectangle<int> firstWindowBounds (juce::Rectangle<int> userArea, juce::BorderSize<int> frame, int width, int height, int minWidth,
                                        int minHeight);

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

    AppState& state;
};

} // namespace tvx
