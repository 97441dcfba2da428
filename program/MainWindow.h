#pragma once

#include "app/state/AppState.h"
#include "ui/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tvx
{

/** The program's only document window, holding the main component. Closing it keeps the program
    running by default ("closeToTray"): hidden into the tray, or minimised where the desktop has
    no tray host, so the window can always be found again. Message thread only. */
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow (AppState& state, ui::OnlineServiceLinks services, std::function<void()> onHiddenToTray, bool trayAvailable);
    ~MainWindow() override;

    void closeButtonPressed() override;

    std::function<void()> onHiddenToTray;

    /** How the once-only hint is shown (an asynchronous information box; tests replace it). */
    std::function<void (const juce::String& title, const juce::String& text)> showInfo;
    /** How the program is asked to end (the application's quit request; tests replace it). */
    std::function<void()> requestQuit;

    ui::MainComponent* getMainComponent() const;

    /** A tray host appeared after the window was built: closing hides it from now on. */
    void setTrayAvailable (bool available) noexcept { trayAvailable = available; }

    static constexpr const char* hintTitle = "Tessavox Pro läuft weiter";
    static constexpr const char* trayHintText = "Deine Stimme wird im Hintergrund weiter verarbeitet. Über das Symbol im Infobereich der Systemleiste "
                                                "öffnest du das Fenster wieder oder beendest das Programm.";
    static constexpr const char* minimisedHintText = "Deine Stimme wird im Hintergrund weiter verarbeitet. Dieser Desktop hat keinen Infobereich für Symbole, "
                                                     "darum wurde das Fenster nur minimiert.";

private:
    void storeWindowState();

    AppState& state;
    bool trayAvailable;
};

} // namespace tvx
