#include "ui/VirtualMicPage.h"

#include "app/Translation.h"
#include "app/platform/Endpoints.h"
#include "app/platform/SoundSettings.h"
#include "ui/widgets/Captions.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/SectionLayout.h"

#include <algorithm>
#include <cmath>

namespace tvx::ui
{

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// The setup steps as they apply here: the cable is a pair of sound-server devices the program
// keeps (made again at start and when the server returns, until the user removes it), not a
// driver installed with administrator rights.
const char* const setupSteps = "1.  Virtuelles Kabel anlegen: Der Button \"Virtuelles Kabel anlegen\" erzeugt das Ausgabegerät \"CABLE Input\" "
                               "und das Mikrofon \"CABLE Output\" (48000 Hz). Tessavox Pro merkt sich das und legt das Kabel bei jedem Start und "
                               "nach einem Neustart des Soundservers selbst wieder an – wie ein installierter Treiber. "
                               "\"Virtuelles Kabel entfernen\" entfernt das Kabel wieder. Administratorrechte sind nicht nötig.\n"
                               "2.  Hier auf \"Automatisch verbinden\" klicken. Tessavox Pro sendet die bearbeitete Stimme dann an \"CABLE Input\".\n"
                               "3.  Optional prüfen: In den Soundeinstellungen (z. B. pavucontrol, Reiter \"Aufnahme\") siehst du, welche "
                               "Programme \"CABLE Output\" verwenden.\n"
                               "4.  Tessavox Pro kann im Tray weiterlaufen – das Hauptfenster muss dafür nicht geöffnet sein.";

// The cable's microphone is named "CABLE Output" here; nothing on this system renames it.
const char* const appSteps = "Discord:  Einstellungen > Sprache & Video > Eingabegerät \"CABLE Output\". Discords "
                             "eigene Rauschunterdrückung (Krisp), Echounterdrückung und automatische Verstärkungsregelung ausschalten – sonst wird "
                             "die Stimme doppelt bearbeitet und klingt dumpf oder pumpt.\n"
                             "OBS Studio:  Quelle \"Audioeingabeaufnahme\" > Gerät \"CABLE Output\". Keine zusätzlichen Rauschfilter nötig.\n"
                             "TeamSpeak, Zoom, Teams, Steam:  Mikrofon in den Audioeinstellungen auf \"CABLE Output\" stellen; bei Teams die "
                             "Rauschunterdrückung auf \"Niedrig\" oder \"Aus\".\n"
                             "Spiele ohne Geräteauswahl:  \"CABLE Output\" als Standard-Aufnahmegerät festlegen (Button oben oder "
                             "Soundeinstellungen). Rückgängig machen: dein echtes Mikrofon wieder als Standard wählen – Tessavox Pro ändert "
                             "deine Standardgeräte nie automatisch.\n"
                             "Browser:  In den Website-Berechtigungen \"CABLE Output\" als Mikrofon wählen.";
} // namespace

/** One conversation with the sound server off the message thread: a server that takes the
    connection and never answers holds it for up to 2 s per step, about 10 s for a pair. The
    work ends at once when the page goes (cancelled inside libpulse's wait, never killed), so
    the destructor waits only for a thread that is leaving. */
class VirtualMicPage::ServerWork : private juce::Thread
{
public:
    explicit ServerWork (std::function<void (tvx::ServerCallCancel*)> w)
        : juce::Thread ("Tvx cable call"), work (std::move (w))
    {
        startThread (juce::Thread::Priority::low);
    }

    ~ServerWork() override
    {
        cancel.cancel();
        stopThread (-1);
    }

private:
    void run() override { work (&cancel); }

    std::function<void (tvx::ServerCallCancel*)> work;
    tvx::ServerCallCancel cancel;
};

VirtualMicPage::VirtualMicPage (tvx::AppState& state)
    : Page (state), statusSection ("Status", {}, false), setupSection ("Einrichtung", utf8 ("So gelangt deine bearbeitete Stimme in andere Programme."), false), appsSection (utf8 ("In Discord, OBS & Co. auswählen"), {}, false), installedTile (utf8 ("Virtuelles Kabel eingerichtet")), outputTile ("Ausgabe an virtuelles Mikrofon"), formatTile ("Format"), latencyTile (utf8 ("Latenz Mikrofon → Programme"))
{
    auto& engine = appState.getEngine();
    engineStatus = [&engine]
    { return engine.getStatus(); };
    defaultMicName = [] (tvx::ServerCallCancel* cancel)
    { return getDefaultMicName (cancel); };
    defaultMicOnServer = [&engine]
    { return engine.deviceTypeName == AudioEngine::preferredTypeName; };
    createCablePair = [] (tvx::ServerCallCancel* cancel)
    { return tvx::makeCablePair (cancel); };
    removeCablePair = [] (tvx::ServerCallCancel* cancel)
    { return tvx::removeCablePair (cancel); };
    showError = [] (const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message); };
    showNotice = [] (const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, message); };

    for (auto* section : { &statusSection, &setupSection, &appsSection })
        content.addAndMakeVisible (*section);

    routingToggle.setButtonText ("Bearbeitete Stimme an das virtuelle Mikrofon senden");
    cableCombo.setTextWhenNothingSelected ("Kein virtuelles Kabel gefunden");
    setDefaultButton.setButtonText ("Als Standardmikrofon des Systems setzen");
    setDefaultButton.setColour (juce::TextButton::buttonColourId, Palette::accent2);
    restoreDefaultButton.setButtonText ("Vorheriges Mikrofon wiederherstellen");
    defaultMicLabel.setFont (makeFont (13.0f, false));
    defaultMicLabel.setColour (juce::Label::textColourId, Palette::textSecondary);
    defaultMicLabel.setMinimumHorizontalScale (1.0f);
    autoConnectButton.setButtonText ("Automatisch verbinden");
    autoConnectButton.setColour (juce::TextButton::buttonColourId, Palette::accent);
    createCableButton.setButtonText ("Virtuelles Kabel anlegen");
    removeCableButton.setButtonText ("Virtuelles Kabel entfernen");
    soundSettingsButton.setButtonText (utf8 ("Soundeinstellungen öffnen"));
    privacyButton.setButtonText (utf8 ("Mikrofon-Datenschutz öffnen"));
    stepsText = makeCaption (utf8 (setupSteps));
    appsText = makeCaption (utf8 (appSteps));

    for (juce::Component* c : std::initializer_list<juce::Component*> { &installedTile, &outputTile, &formatTile, &latencyTile, &routingToggle,
                                                                        &cableCombo, &setDefaultButton, &restoreDefaultButton, &defaultMicLabel })
        statusSection.addAndMakeVisible (c);
    for (juce::Component* c : std::initializer_list<juce::Component*> { stepsText.get(), &autoConnectButton, &createCableButton, &soundSettingsButton })
        setupSection.addAndMakeVisible (c);
    setupSection.addChildComponent (removeCableButton);
    setupSection.addChildComponent (privacyButton); // the desktop has no microphone privacy switch to open
    appsSection.addAndMakeVisible (*appsText);

    routingToggle.onClick = [this]
    { appState.setCableRouting (routingToggle.getToggleState()); };
    cableCombo.onChange = [this]
    {
        const auto text = cableCombo.getText();
        if (text.isNotEmpty())
            appState.setCableDevice (text);
    };
    setDefaultButton.onClick = [this]
    { setCableAsDefaultMic(); };
    restoreDefaultButton.onClick = [this]
    { restorePreviousDefaultMic(); };
    autoConnectButton.onClick = [this]
    {
        const auto error = appState.reconnectCable();
        if (error.isNotEmpty() && showError)
            showError ("Virtuelles Mikrofon", error);
        devicesChanged();
    };
    createCableButton.onClick = [this]
    { createCable(); };
    removeCableButton.onClick = [this]
    { removeCable(); };
    soundSettingsButton.onClick = []
    { platform::openSoundSettings(); };

    devicesChanged();
}

VirtualMicPage::~VirtualMicPage()
{
    // Each cancels a call under way; its result is then never applied.
    cableWork.reset();
    defaultMicWork.thread.reset();
    defaultMicRead.thread.reset();
    appsText.reset();
    stepsText.reset();
}

void VirtualMicPage::startCableWork (std::function<juce::String (tvx::ServerCallCancel*)> work, std::function<void (const juce::String&)> done)
{
    if (isCableWorkRunning())
        return;
    cableWorkPending = true;
    createCableButton.setEnabled (false);
    removeCableButton.setEnabled (false);
    cableWork.reset(); // the last one has posted its result and is leaving
    juce::Component::SafePointer<VirtualMicPage> page (this);
    cableWork = std::make_unique<ServerWork> ([page, work = std::move (work), done = std::move (done)] (tvx::ServerCallCancel* cancel)
                                              {
                                                  auto error = work (cancel);
                                                  if (cancel->cancelled())
                                                      return; // the page is going
                                                  juce::MessageManager::callAsync ([page, done, error]
                                                                                   {
                                                                                       if (auto* p = page.getComponent())
                                                                                       {
                                                                                           p->cableWorkDone();
                                                                                           done (error);
                                                                                       }
                                                                                   }); });
}

void VirtualMicPage::cableWorkDone()
{
    cableWorkPending = false;
    createCableButton.setEnabled (true);
    removeCableButton.setEnabled (true);
}

void VirtualMicPage::createCable()
{
    auto create = createCablePair;
    startCableWork ([create] (tvx::ServerCallCancel* cancel)
                    {
                        switch (create ? create (cancel) : tvx::CablePairState::failed)
                        {
                            case tvx::CablePairState::created:
                                return juce::String();
                            case tvx::CablePairState::present:
                            case tvx::CablePairState::userPair:
                                return utf8 (cablePairPresentMessage);
                            case tvx::CablePairState::noServer:
                                return utf8 (cablePairNoServerMessage);
                            case tvx::CablePairState::failed:
                                break;
                        }
                        return utf8 (cablePairFailedMessage); },
                    [this] (const juce::String& outcome)
                    {
                        // A pair that was there already is no failure: a click on it still says
                        // so, where it would otherwise change nothing to be seen.
                        const bool present = outcome == utf8 (cablePairPresentMessage);
                        if (outcome.isEmpty() || present)
                            appState.keepCablePair(); // like an installed driver from now on
                        // The new sink reaches the device lists with the server's event, and the
                        // engine's device-change notice lists it again then (the engine opens
                        // the chosen cable once it is listed); list what is known now.
                        devicesChanged();
                        tick();
                        if (present && showNotice)
                            showNotice ("Virtuelles Mikrofon", outcome);
                        else if (outcome.isNotEmpty() && ! present && showError)
                            showError ("Virtuelles Mikrofon", outcome);
                    });
}

void VirtualMicPage::removeCable()
{
    if (isCableWorkRunning())
        return;
    // Off first: once this returns, the keeper makes no pair again, now or at the next start.
    appState.setCablePairKept (false);
    auto remove = removeCablePair;
    startCableWork ([remove] (tvx::ServerCallCancel* cancel)
                    {
                        switch (remove ? remove (cancel) : tvx::CableRemoval::failed)
                        {
                            case tvx::CableRemoval::removed:
                                return juce::String();
                            case tvx::CableRemoval::noneOfOurs:
                                return utf8 (cablePairNotOursMessage);
                            case tvx::CableRemoval::noServer:
                            case tvx::CableRemoval::failed:
                                break;
                        }
                        return utf8 (cablePairRemoveFailedMessage); },
                    [this] (const juce::String& error)
                    {
                        devicesChanged();
                        tick();
                        if (error.isNotEmpty() && showError)
                            showError ("Virtuelles Mikrofon", error);
                    });
}

void VirtualMicPage::devicesChanged()
{
    auto& engine = appState.getEngine();
    auto& settings = appState.getSettings();

    cableCombo.clear (juce::dontSendNotification);
    int id = 0;
    for (const auto& name : engine.getCableOutputNames())
    {
        if (! isCableName (name))
            continue;
        ++id;
        if (name.isNotEmpty())
            cableCombo.addItem (name, id);
    }
    // A list that holds cables but none in use reads "none chosen", not "none found".
    const juce::String nothingChosen = cableCombo.getNumItems() > 0 ? utf8 ("Kein virtuelles Kabel gewählt") : juce::String ("Kein virtuelles Kabel gefunden");
    if (cableCombo.getTextWhenNothingSelected() != nothingChosen)
        cableCombo.setTextWhenNothingSelected (nothingChosen);

    // Only the cable in use or being opened (the engine's choice, which its watchdog opens once
    // it is listed) is shown as chosen. A name stored but not the engine's would promise a
    // connection nobody makes; with none chosen, picking any listed cable is a choice that
    // opens it.
    const auto& cable = engine.wantedCableName;
    for (int i = 0; i < cableCombo.getNumItems(); ++i)
        if (cable.isNotEmpty() && cableCombo.getItemText (i) == cable)
            cableCombo.setSelectedItemIndex (i, juce::dontSendNotification);

    routingToggle.setToggleState (settings.getBoolValue ("cableRouting", true), juce::dontSendNotification);
}

std::function<juce::String (tvx::ServerCallCancel*)> VirtualMicPage::nameReader()
{
    if (! defaultMicName || ! defaultMicOnServer || ! defaultMicOnServer())
        return [] (tvx::ServerCallCancel*)
        { return juce::String(); };
    return defaultMicName;
}

void VirtualMicPage::showDefaultMicName (const juce::String& name)
{
    defaultMicLabel.setText (name.isNotEmpty() ? "Systemstandard: " + name : juce::String(), juce::dontSendNotification);
}

void VirtualMicPage::refreshDefaultMic()
{
    if (! defaultMicWork.running())
        restoreDefaultButton.setEnabled (appState.getPreviousDefaultMicId().isNotEmpty());
    // A button's work reads the name when it is done; a read under way answers soon enough.
    if (defaultMicWork.running() || defaultMicRead.running())
        return;
    auto read = nameReader();
    startWork (&VirtualMicPage::defaultMicRead, [read] (tvx::ServerCallCancel* cancel) -> Outcome
               {
                   const auto name = read (cancel);
                   return [name] (VirtualMicPage& page)
                   { page.showDefaultMicName (name); }; });
}

void VirtualMicPage::startWork (WorkSlot VirtualMicPage::*slot, std::function<Outcome (tvx::ServerCallCancel*)> work)
{
    auto& s = this->*slot;
    s.pending = true;
    s.thread.reset(); // the last one has posted its outcome and is leaving
    juce::Component::SafePointer<VirtualMicPage> page (this);
    s.thread = std::make_unique<ServerWork> ([page, slot, work = std::move (work)] (tvx::ServerCallCancel* cancel)
                                             {
                                                 auto outcome = work (cancel);
                                                 if (cancel->cancelled())
                                                     return; // the page is going
                                                 juce::MessageManager::callAsync ([page, slot, outcome]
                                                                                  {
                                                                                      if (auto* p = page.getComponent())
                                                                                      {
                                                                                          (p->*slot).pending = false;
                                                                                          outcome (*p);
                                                                                      }
                                                                                  }); });
}

void VirtualMicPage::defaultMicWorkDone (const juce::String& name, const juce::String& error)
{
    setDefaultButton.setEnabled (true);
    restoreDefaultButton.setEnabled (appState.getPreviousDefaultMicId().isNotEmpty());
    showDefaultMicName (name);
    tick();
    if (error.isNotEmpty() && showError)
        showError ("Standardmikrofon", error);
}

void VirtualMicPage::startDefaultMicWork (std::function<SettingsStep (const tvx::DefaultMicAccess&, tvx::ServerCallCancel*)> serverStep)
{
    if (defaultMicWork.running())
        return;
    setDefaultButton.setEnabled (false);
    restoreDefaultButton.setEnabled (false);
    auto access = appState.getDefaultMicAccess();
    auto read = nameReader();
    startWork (&VirtualMicPage::defaultMicWork, [access, read, serverStep] (tvx::ServerCallCancel* cancel) -> Outcome
               {
                   auto settle = serverStep (access, cancel);
                   const auto name = read (cancel); // the line right after, from the same worker
                   return [settle, name] (VirtualMicPage& page)
                   { page.defaultMicWorkDone (name, settle (page)); }; });
}

void VirtualMicPage::setCableAsDefaultMic()
{
    startDefaultMicWork ([] (const tvx::DefaultMicAccess& access, tvx::ServerCallCancel* cancel) -> SettingsStep
                         {
                             const auto outcome = tvx::AppState::setCableAsDefaultMicOnServer (access, cancel);
                             return [outcome] (VirtualMicPage& page)
                             { return page.appState.cableSetAsDefaultMic (outcome); }; });
}

void VirtualMicPage::restorePreviousDefaultMic()
{
    const auto id = appState.getPreviousDefaultMicId();
    startDefaultMicWork ([id] (const tvx::DefaultMicAccess& access, tvx::ServerCallCancel* cancel) -> SettingsStep
                         {
                             const auto error = tvx::AppState::restoreDefaultMicOnServer (access, id, cancel);
                             return [error] (VirtualMicPage& page)
                             {
                                 page.appState.previousDefaultMicRestored (error);
                                 return error;
                             }; });
}

void VirtualMicPage::tick()
{
    const auto status = engineStatus ? engineStatus() : EngineStatus {};
    const bool active = appState.getEngine().cableRouting.load() && status.cableOpen;

    installedTile.setStatus (status.cableFound ? juce::String ("Ja") : utf8 ("Nein – bitte anlegen"),
                             status.cableFound ? Palette::success : Palette::danger);

    // The removal matters once there is a cable, or one is kept (and may come back).
    const bool showRemoval = appState.isCablePairKept() || status.cableFound;
    if (removeCableButton.isVisible() != showRemoval)
    {
        removeCableButton.setVisible (showRemoval);
        resized(); // its own row below the buttons comes or goes where it has one
    }

    if (active)
        outputTile.setStatus ("Aktiv", Palette::success);
    else
        outputTile.setStatus (status.cableOpen ? "Pausiert" : "Nicht verbunden", Palette::warning);

    if (status.cableOpen)
        formatTile.setStatus (juce::String (juce::roundToInt (status.cableSampleRate)) + utf8 (" Hz · Stereo (Mono-Stimme)"), Palette::success);
    else
        formatTile.setStatus (utf8 ("–"), Palette::textMuted);

    if (++tickCount % 15 == 1)
        refreshDefaultMic();

    if (active)
        latencyTile.setStatus (formatUiNumber (status.latencyMs, 1) + " ms", status.latencyMs < 30.0f ? Palette::success : Palette::warning);
    else
        latencyTile.setStatus (utf8 ("–"), Palette::textMuted);
}

int VirtualMicPage::layoutContent (int width)
{
    // Every section is as tall as what it holds at this width: no empty room at its bottom and
    // nothing cut off (German texts are longer, and a narrow window wraps them into more
    // lines). Sections: header 40 (and 38 for a description) above the content, 12 below.
    const int w = width - 40;
    const int c = std::max (0, w - 32);

    // Status: the four tiles in a row while each gets 190 px, else in two rows of two. The
    // two default-microphone buttons as wide as the longer text needs (300 px at least), side
    // by side while they fit, else one below the other; the default-microphone line beside
    // them while it gets 200 px, else below them. No button is narrower than its text needs
    // (the look and feel keeps 8 px free at each side; 16 more for air).
    const int tileWidth = std::max (0, (c - 36) / 4);
    const bool tilesInOneRow = tileWidth >= 190;
    const int statusGap = tilesInOneRow ? 14 : 10;
    auto textWidth = [] (juce::TextButton& button, int height)
    {
        const auto font = button.getLookAndFeel().getTextButtonFont (button, height);
        return (int) std::ceil (font.getStringWidthFloat (translateUi (button.getButtonText())));
    };
    const int defaultWidth = std::min (c, std::max ({ 300, textWidth (setDefaultButton, 34) + 32, textWidth (restoreDefaultButton, 34) + 32 }));
    const bool defaultSideBySide = 2 * defaultWidth + 10 <= c;
    const bool micLineBeside = defaultSideBySide && c - 2 * defaultWidth - 10 - 14 >= 200;
    // The cable list beside the routing switch while it gets 300 px there, else in a row of its own.
    const int routingWidth = std::min (
        c, 44 + (int) std::ceil (makeFont (14.0f, false).getStringWidthFloat (translateUi (routingToggle.getButtonText()))) + 16);
    const bool cableListBeside = c - routingWidth >= 300;
    const int statusHeight = (tilesInOneRow ? 72 : 58 + 8 + 58) + statusGap + 30 + (cableListBeside ? 0 : 8 + 30) + statusGap + 34
                             + (defaultSideBySide ? 0 : 8 + 34) + (micLineBeside ? 0 : 4 + 24);
    statusSection.setBounds (20, 20, w, 40 + statusHeight + 12);

    // Setup: the steps, then the buttons in as many columns (up to four) as give each room for
    // the widest text; the removal always in the last column, at the right end of the row or
    // below the others (no row for it while it is hidden).
    const int stepsHeight = textHeightFor (*stepsText, c);
    const int buttonHeight = 36, rowGap = 8;
    int widestText = 0;
    for (auto* button : { &autoConnectButton, &createCableButton, &soundSettingsButton, &removeCableButton })
        widestText = std::max (widestText, textWidth (*button, buttonHeight));
    int columns = 4;
    while (columns > 1 && (c - 10 * (columns - 1)) / columns < widestText + 32)
        --columns;
    const int buttonWidth = std::max (0, std::min (250, (c - 10 * (columns - 1)) / columns));
    const int buttonRows = removeCableButton.isVisible() ? 3 / columns + 1 : (3 + columns - 1) / columns;
    setupSection.setBounds (20, statusSection.getBottom() + 16, w,
                            78 + stepsHeight + 10 + buttonRows * buttonHeight + (buttonRows - 1) * rowGap + 12);

    appsSection.setBounds (20, setupSection.getBottom() + 16, w, 40 + textHeightFor (*appsText, c) + 12);

    {
        auto area = statusSection.getContentBounds();
        juce::Rectangle<int> row;
        if (tilesInOneRow)
        {
            row = takeRow (area, 0, 72);
            installedTile.setBounds (takeLeft (row, 0, tileWidth));
            outputTile.setBounds (takeLeft (row, 12, tileWidth));
            formatTile.setBounds (takeLeft (row, 12, tileWidth));
            latencyTile.setBounds (takeLeft (row, 12, tileWidth));
        }
        else
        {
            // Too narrow for the titles in one row: two rows of two, a little lower each.
            const int halfWidth = std::max (0, (c - 12) / 2);
            row = takeRow (area, 0, 58);
            installedTile.setBounds (takeLeft (row, 0, halfWidth));
            outputTile.setBounds (takeLeft (row, 12, halfWidth));
            row = takeRow (area, 8, 58);
            formatTile.setBounds (takeLeft (row, 0, halfWidth));
            latencyTile.setBounds (takeLeft (row, 12, halfWidth));
        }
        row = takeRow (area, statusGap, 30);
        routingToggle.setBounds (takeLeft (row, 0, routingWidth));
        if (! cableListBeside)
            row = takeRow (area, 8, 30);
        cableCombo.setBounds (takeLeft (row, 0, 400));
        row = takeRow (area, statusGap, 34);
        setDefaultButton.setBounds (takeLeft (row, 0, defaultWidth));
        if (! defaultSideBySide)
            row = takeRow (area, 8, 34);
        restoreDefaultButton.setBounds (takeLeft (row, defaultSideBySide ? 10 : 0, defaultWidth));
        if (micLineBeside)
            defaultMicLabel.setBounds (takeLeft (row, 14, row.getWidth()));
        else
            defaultMicLabel.setBounds (takeRow (area, 4, 24));
    }
    {
        auto area = setupSection.getContentBounds();
        stepsText->setBounds (takeRow (area, 0, stepsHeight));
        const int top = stepsText->getBottom() + 10;
        auto place = [&] (juce::Component& button, int row, int column)
        {
            const int x = columns == 4 && column == 3 ? area.getRight() - buttonWidth : area.getX() + column * (buttonWidth + 10);
            button.setBounds (x, top + row * (buttonHeight + rowGap), buttonWidth, buttonHeight);
        };
        juce::Component* inOrder[] = { &autoConnectButton, &createCableButton, &soundSettingsButton };
        for (int slot = 0; slot < 3; ++slot)
            place (*inOrder[slot], slot / columns, slot % columns);
        place (removeCableButton, 3 / columns, columns - 1);
        privacyButton.setBounds (autoConnectButton.getBounds()); // never shown here
    }
    appsText->setBounds (appsSection.getContentBounds());
    return appsSection.getBottom() + 18;
}

} // namespace tvx::ui
