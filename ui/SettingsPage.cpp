/*
 * Fills five cards with controls, reads their starting values from the settings, the application
 * state and the engine, and writes each user change back through the control's handler. Values are
 * loaded without notification, so loading does not trigger those handlers. Engine choices go to
 * the settings and to the engine, after which a new device type makes the page read the engine
 * again. Work that may outlast the page, such as a posted accent change or a file dialog's
 * callback, carries a pointer to the AppState and not to the page. The accent colour has one path,
 * applyAccent, used by the swatches, the default button and the colour chooser.
 */
#include "ui/SettingsPage.h"

#include "app/Translation.h"
#include "app/platform/OpenExternal.h"
#include "app/platform/UserFolders.h"
#include "engine/audio/AudioEngine.h"
#include "ui/RebuildHook.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/SectionLayout.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <cmath>

namespace tvx::ui
{

namespace
{
// Literals with umlauts, dashes or ellipses must go through here, because juce::String takes a
// plain char pointer as ASCII.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** The rebuild deletes this page, so it runs on the next turn of the message loop. */
void postRebuild()
{
    // The hook is tested twice: here to avoid posting for nothing, and again in the message,
    // because it may have been emptied before the message runs.
    if (rebuildUiAsync)
        juce::MessageManager::callAsync ([]
                                         {
                                             if (rebuildUiAsync)
                                                 rebuildUiAsync(); });
}

// In samples. Each size also serves as its item's id in the combo box, so a new entry must be
// above 0 and occur only once.
const int bufferSizes[] = { 128, 256, 480, 512, 960, 1024 };

/** Applies the selector's colour when the call-out box deletes it. Holds only the state (which
    outlives every window), never the page: the box may be closed after the page is gone. The
    colour is followed through the selector's change messages, which it delivers before it goes,
    because its own members are already destroyed when the deletion is announced. */
class Watch : public juce::ComponentListener, private juce::ChangeListener
{
public:
    // The colour is read at once, so a box that is closed without a change still applies the
    // colour it opened with. The selector must therefore have its starting colour before it is
    // watched.
    Watch (tvx::AppState& s, juce::ColourSelector& selector)
        : state (s), colour (selector.getCurrentColour())
    {
        // Two registrations with separate jobs: the component listener reports the deletion, the
        // change listener keeps the colour current until then.
        selector.addComponentListener (this);
        selector.addChangeListener (this);
    }

    void componentBeingDeleted (juce::Component& component) override
    {
        // Only this registration is undone. ColourSelector's ChangeBroadcaster base is destroyed
        // before its Component base, so the change listener list no longer exists at this point.
        component.removeComponentListener (this);
        // Alpha must not reach applyAccent as 0, which there means "no accent of its own"; a fully
        // transparent choice would otherwise reset the accent.
        const auto chosen = colour.withAlpha ((juce::uint8) 255);
        // A separate pointer is captured because this object is deleted before the message runs.
        auto* target = &state;
        juce::MessageManager::callAsync ([target, chosen]
                                         { SettingsPage::applyAccent (*target, chosen); });
        // Needs an object made with new, as watchColourSelector does. No member may be touched
        // after this line.
        delete this;
    }

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        if (auto* selector = dynamic_cast<juce::ColourSelector*> (source))
            colour = selector->getCurrentColour();
    }

    tvx::AppState& state;
    juce::Colour colour;
};
} // namespace

SettingsPage::SettingsPage (tvx::AppState& state)
    : Page (state), controlSection ("Bedienung", {}, false), appearanceSection ("Aussehen", {}, false), systemSection ("Systemstart & Tray", {}, false), engineSection ("Audio-Engine", utf8 ("Kleinere Puffer = weniger Latenz, aber mehr Risiko für Aussetzer."), false), dataSection ("Daten & Diagnose", utf8 ("Alle Daten bleiben lokal. Diagnoseprotokolle enthalten keine Sprachinhalte."), false)
{
    // The three hooks get their defaults first, because isAutostartOn is called further down
    // without a test. One replaced after construction affects later calls only; the autostart
    // toggle keeps the state read here.
    openFolder = [] (const juce::File& folder)
    { return platform::openExternally (folder.getFullPathName().toStdString()); };
    isAutostartOn = []
    { return AppState::isAutostartEnabled(); };
    setAutostartOn = [] (bool on)
    { AppState::setAutostart (on); };

    for (auto* section : { &controlSection, &appearanceSection, &systemSection, &engineSection, &dataSection })
        content.addAndMakeVisible (*section);

    auto& settings = appState.getSettings();

    // "Bedienung"
    uiModeBox.addItem (utf8 ("Einfacher Modus – Ein-Klick-Optimierung, wenige Regler"), 1);
    uiModeBox.addItem (utf8 ("Erweiterter Modus – alle Effekte einzeln einstellbar"), 2);
    uiModeBox.addItem (utf8 ("Studio-Modus – zusätzlich Signalweg und Expertenansichten"), 3);
    // Item ids start at 1, since a ComboBox uses 0 for "nothing selected", while modes count from
    // 0. Mode 2 is thus item 3, and the handler subtracts 1 again.
    uiModeBox.setSelectedId (appState.getUiMode() + 1, juce::dontSendNotification);
    uiModeBox.onChange = [this]
    {
        // Without this test an empty selection, id 0, would be passed on as mode -1.
        if (uiModeBox.getSelectedId() > 0)
            appState.setUiMode (uiModeBox.getSelectedId() - 1);
    };
    languageBox.addItem ("Deutsch", 1);
    languageBox.addItem ("English", 2);
    languageBox.setTooltip ("Sprache / Language");
    languageBox.setSelectedId (isUiEnglish() ? 2 : 1, juce::dontSendNotification);
    languageBox.onChange = [this]
    {
        // The order matters: the language is stored and switched before the rebuild is posted, so
        // the new window is built with the new language in force.
        const juce::String code = languageBox.getSelectedId() == 2 ? "en" : "de";
        appState.getSettings().setValue ("language", code);
        setUiLanguage (code);
        postRebuild();
    };
    controlSection.addAndMakeVisible (uiModeBox);
    controlSection.addAndMakeVisible (languageBox);

    // "Aussehen"
    themeBox.addItem ("Hell", 1);
    themeBox.addItem ("Dunkel", 2);
    themeBox.addItem ("Wie das System (automatisch)", 3); // follows the desktop's dark mode at each rebuild
    const auto theme = appState.getThemeSetting();
    // Any setting other than "dark" or "system", an empty one included, is shown as the light
    // theme.
    themeBox.setSelectedId (theme == "dark" ? 2 : theme == "system" ? 3
                                                                    : 1,
                            juce::dontSendNotification);
    themeBox.onChange = [this]
    {
        const int id = themeBox.getSelectedId();
        appState.setThemeSetting (id == 2 ? "dark" : id == 3 ? "system"
                                                             : "light");
        postRebuild();
    };
    appearanceSection.addAndMakeVisible (themeBox);

    const auto accent = settings.getValue ("accentColour");
    for (const auto colour : getAccentSwatches())
    {
        auto* swatch = swatches.add (new Swatch (colour));
        swatch->setTooltip ("Als Akzentfarbe verwenden");
        // The setting holds "#RRGGBB". For "#3366CC" the "#" is cut off and "ff" put in front,
        // giving ff3366CC, which matches a swatch whose ARGB value is 0xFF3366CC. The cast is
        // needed because getHexValue32 returns a signed int. An empty setting marks no swatch, and
        // a custom colour marks one only on an exact match.
        swatch->selected = accent.isNotEmpty() && (juce::uint32) ("ff" + accent.substring (1)).getHexValue32() == colour.getARGB();
        swatch->onClick = [this, colour]
        {
            // applyAccent calls the rebuild directly. It is posted because the rebuild would
            // otherwise delete this swatch while its own click is still being handled.
            auto* target = &appState;
            juce::MessageManager::callAsync ([target, colour]
                                             { applyAccent (*target, colour); });
        };
        appearanceSection.addAndMakeVisible (swatch);
    }
    customColourButton.setButtonText (utf8 ("Eigene Farbe …"));
    customColourButton.onClick = [this]
    { openColourChooser(); };
    defaultAccentButton.setButtonText ("Standard");
    defaultAccentButton.onClick = [this]
    {
        auto* target = &appState;
        // Colour 0 has alpha 0, which applyAccent stores as an empty setting.
        juce::MessageManager::callAsync ([target]
                                         { applyAccent (*target, juce::Colour (0u)); });
    };
    appearanceSection.addAndMakeVisible (customColourButton);
    appearanceSection.addAndMakeVisible (defaultAccentButton);

    // Start and tray: autostart is the desktop's XDG entry.
    autostartToggle.setButtonText ("Bei der Anmeldung starten (im Tray)");
    autostartToggle.setToggleState (isAutostartOn(), juce::dontSendNotification);
    autostartToggle.onClick = [this]
    {
        if (setAutostartOn)
            setAutostartOn (autostartToggle.getToggleState());
    };
    closeToTrayToggle.setButtonText (utf8 ("Beim Schließen im Hintergrund weiterlaufen"));
    closeToTrayToggle.setToggleState (appState.getCloseToTray(), juce::dontSendNotification);
    closeToTrayToggle.onClick = [this]
    { appState.setCloseToTray (closeToTrayToggle.getToggleState()); };
    systemSection.addAndMakeVisible (autostartToggle);
    systemSection.addAndMakeVisible (closeToTrayToggle);

    // "Audio-Engine"
    for (const int rate : { 44100, 48000, 96000 })
        sampleRateBox.addItem (juce::String (rate) + " Hz", rate);
    // The milliseconds are worked out for 48 kHz whatever rate is selected: 480 samples / 48 = 10
    // ms, 128 samples about 2.7 ms.
    for (const int n : bufferSizes)
        bufferSizeBox.addItem (juce::String (n) + " Samples (" + formatUiNumber ((double) n / 48.0, 1) + " ms bei 48 kHz)", n);
    // The name is copied out of the box before refreshEngineControls clears it. The refresh comes
    // after the engine call, so the three boxes show what the engine holds then.
    deviceTypeBox.onChange = [this]
    {
        const auto name = deviceTypeBox.getText();
        appState.getSettings().setValue ("deviceType", name);
        appState.getEngine().setDeviceType (name);
        refreshEngineControls();
    };
    sampleRateBox.onChange = [this]
    { rateOrBufferChanged(); };
    bufferSizeBox.onChange = [this]
    { rateOrBufferChanged(); };
    for (auto* box : { &deviceTypeBox, &sampleRateBox, &bufferSizeBox })
        engineSection.addAndMakeVisible (box);

    // "Daten & Diagnose"
    backupButton.setButtonText ("Sicherung erstellen ...");
    backupButton.onClick = [this]
    {
        // launchAsync returns before the user has chosen, so the dialog object is kept in a
        // member. The restore button uses the same member, and starting either dialog destroys the
        // one held before.
        fileChooser = createBackupSaveChooser (
            platform::getUserDocumentsFolder().getChildFile ("TessavoxPro-Sicherung.json"));
        auto* target = &appState;
        fileChooser->launchAsync (
            juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                | juce::FileBrowserComponent::warnAboutOverwriting,
            [target] (const FileDialog& chooser)
            {
                const auto file = chooser.getResult();
                if (file == juce::File())
                    return; // cancelled
                // The outcome comes back as text: an empty string counts as success, anything else
                // is shown to the user as it is.
                const auto error = target->createBackup (file);
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Sicherung",
                                                        error.isNotEmpty() ? error : juce::String ("Sicherung gespeichert."));
            },
            this);
    };
    restoreButton.setButtonText ("Sicherung wiederherstellen ...");
    restoreButton.onClick = [this]
    {
        fileChooser = createBackupOpenChooser();
        auto* target = &appState;
        fileChooser->launchAsync (
            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
            [target] (const FileDialog& chooser)
            {
                const auto file = chooser.getResult();
                if (file == juce::File())
                    return;
                // Used only when the restore returns no error, because an error text replaces the
                // whole message.
                juce::StringArray leftOut;
                const auto error = target->restoreBackup (file, &leftOut);
                juce::AlertWindow::showMessageBoxAsync (
                    juce::MessageBoxIconType::InfoIcon, "Wiederherstellen",
                    error.isNotEmpty() ? error : restoredText (leftOut));
            },
            this);
    };
    logFolderButton.setButtonText (utf8 ("Protokollordner öffnen"));
    logFolderButton.onClick = [this]
    {
        // Only a FileLogger can name its file. With another kind of logger, or none, the cast
        // gives null and the button does nothing.
        if (auto* logger = dynamic_cast<juce::FileLogger*> (juce::Logger::getCurrentLogger()))
            if (openFolder)
                openFolder (logger->getLogFile().getParentDirectory());
    };
    dataFolderButton.setButtonText (utf8 ("Datenordner öffnen"));
    dataFolderButton.onClick = [this]
    {
        // The folder is created on demand and tested again afterwards, so a failed creation ends
        // here and the opener is not called with a missing path.
        const auto folder = getAppDataFolder();
        if (! folder.isDirectory())
            folder.createDirectory();
        if (folder.isDirectory() && openFolder)
            openFolder (folder);
    };
    for (auto* button : { &backupButton, &restoreButton, &logFolderButton, &dataFolderButton })
        dataSection.addAndMakeVisible (button);

    juce::String version;
    // Null when no JUCE application object exists; the version then stays empty and aboutText
    // leaves it out.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        version = app->getApplicationVersion();
    aboutLabel.setText (aboutText (version), juce::dontSendNotification);
    aboutLabel.setFont (makeFont (13.0f, false));
    aboutLabel.setColour (juce::Label::textColourId, Palette::textMuted);
    content.addAndMakeVisible (aboutLabel);

    // Comes last because it selects rate and buffer size by item id, and those items must have
    // been added by then.
    refreshEngineControls();
}

SettingsPage::~SettingsPage()
{
    // The dialog goes first, then the swatches, while the card that holds them still exists:
    // members are destroyed only after this body.
    fileChooser.reset();
    swatches.clear();
}

juce::String SettingsPage::aboutText (const juce::String& version)
{
    const auto separator = utf8 ("  ·  ");
    // An empty version takes its separator with it, so the remaining two parts are still joined by
    // just one.
    return "Tessavox Pro" + separator + (version.isNotEmpty() ? version + separator : juce::String())
           + "Audio wird nur lokal auf diesem PC verarbeitet";
}

juce::String SettingsPage::restoredText (const juce::StringArray& leftOut)
{
    juce::String text ("Wiederhergestellt. Bitte Tessavox Pro neu starten.");
    if (leftOut.isEmpty())
        return text;
    // The first few; the log has every one.
    constexpr int shown = 10;
    juce::StringArray list;
    for (int i = 0; i < juce::jmin (shown, leftOut.size()); ++i)
        list.add (leftOut[i]);
    // With 12 entries the list shows ten and ends in "+2"; with exactly ten nothing is added.
    if (leftOut.size() > shown)
        list.add (juce::String::fromUTF8 ("\xe2\x80\xa6 +") + juce::String (leftOut.size() - shown));
    return text + "\n" + juce::String::fromUTF8 ("Nicht übernommen (unbekannt, zu groß oder zu viele): ") + list.joinIntoString (", ");
}

std::unique_ptr<FileDialog> SettingsPage::createBackupSaveChooser (const juce::File& initial)
{
    return std::make_unique<FileDialog> (translateUi ("Sicherung speichern"), initial, "*.json");
}

std::unique_ptr<FileDialog> SettingsPage::createBackupOpenChooser()
{
    return std::make_unique<FileDialog> (translateUi ("Sicherung wiederherstellen"), juce::File(), "*.json");
}

void SettingsPage::applyAccent (tvx::AppState& state, juce::Colour colour)
{
    // Alpha is used only to tell "none" from a colour and is not stored. 0xFF3366CC becomes
    // "#3366CC", the form the constructor reads back to mark the matching swatch.
    state.getSettings().setValue ("accentColour", colour.getAlpha() != 0 ? "#" + colour.toDisplayString (false).toUpperCase() : juce::String());
    // Runs the rebuild at once, not as a message, so code called from a control of the page must
    // post its call to applyAccent.
    if (rebuildUiAsync)
        rebuildUiAsync();
}

void SettingsPage::openColourChooser()
{
    auto selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showSliders | juce::ColourSelector::showColourspace);
    // Set before launching, because the call-out box takes its own size from its content.
    selector->setSize (300, 280);
    selector->setCurrentColour (Palette::accent);
    // Must stand between setCurrentColour, whose colour the watcher copies, and std::move, after
    // which the pointer is empty.
    watchColourSelector (appState, *selector);
    // The box takes ownership of the selector and deletes it when dismissed, which triggers the
    // watcher. Without a parent component the box sits on the desktop, hence the screen
    // coordinates.
    juce::CallOutBox::launchAsynchronously (std::move (selector), customColourButton.getScreenBounds(), nullptr);
}

void SettingsPage::watchColourSelector (tvx::AppState& state, juce::ColourSelector& selector)
{
    new Watch (state, selector); // deletes itself with the selector
}

void SettingsPage::uiModeChanged()
{
    // Silent, so a mode that was set elsewhere is not sent back to setUiMode through onChange.
    uiModeBox.setSelectedId (appState.getUiMode() + 1, juce::dontSendNotification);
}

void SettingsPage::refreshEngineControls()
{
    auto& engine = appState.getEngine();
    // Silent, because the box's onChange calls this very method. Clearing first also keeps the ids
    // unique when the box is refilled.
    deviceTypeBox.clear (juce::dontSendNotification);
    const auto names = engine.getDeviceTypeNames();
    // A ComboBox item needs a text, so empty names are skipped, which leaves gaps in the ids: the
    // names A, empty, B give the ids 1 and 3, with B at position 1. The selection below therefore
    // goes by text and position and not by id. If no name matches, the box stays without a
    // selection.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            deviceTypeBox.addItem (names[i], i + 1);
    for (int i = 0; i < deviceTypeBox.getNumItems(); ++i)
        if (deviceTypeBox.getItemText (i) == engine.deviceTypeName)
            deviceTypeBox.setSelectedItemIndex (i, juce::dontSendNotification);
    // The rate is its own item id. A rate or size without an item, such as 88200, leaves its box
    // without a selection, and getSelectedId then returns 0.
    sampleRateBox.setSelectedId (juce::roundToInt (engine.requestedSampleRate), juce::dontSendNotification);
    bufferSizeBox.setSelectedId (engine.requestedBufferSize, juce::dontSendNotification);
}

// Serves both boxes, because the engine takes rate and buffer size in one call.
void SettingsPage::rateOrBufferChanged()
{
    const int rate = sampleRateBox.getSelectedId();
    const int size = bufferSizeBox.getSelectedId();
    // If either box has no selection, nothing is stored or applied, so settings and engine keep
    // their former pair.
    if (rate < 1 || size < 1)
        return;
    auto& settings = appState.getSettings();
    settings.setValue ("sampleRate", (double) rate);
    settings.setValue ("bufferSize", size);
    appState.getEngine().setSampleRateAndBufferSize ((double) rate, size);
}

void SettingsPage::Swatch::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    // The fading applies to the disc only; ring and outline are drawn at full strength.
    const float opacity = (! isEnabled() || (getParentComponent() != nullptr && ! getParentComponent()->isEnabled())) ? 0.35f : 1.0f;
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (colour.withMultipliedAlpha (opacity));
    // The 3 px inset leaves room for the selection ring. That ring is 2.5 px wide and centred 1.5
    // px from the edge, so it covers 0.25 to 2.75 px and does not touch the disc. A 34 px swatch
    // has a 28 px disc. The limits at 0 prevent negative sizes on a tiny button.
    g.fillEllipse (3.0f, 3.0f, std::max (0.0f, w - 6.0f), std::max (0.0f, h - 6.0f));
    // One mark at most: the selection wins over the hover ring, and the hover ring over the thin
    // outline.
    if (selected)
    {
        g.setColour (Palette::text);
        g.drawEllipse (1.5f, 1.5f, w - 3.0f, h - 3.0f, 2.5f);
    }
    else if (highlighted)
    {
        g.setColour (Palette::textMuted);
        g.drawEllipse (1.5f, 1.5f, w - 3.0f, h - 3.0f, 1.5f);
    }
    else if (std::abs (perceivedBrightness (colour) - perceivedBrightness (Palette::card)) < 0.15f)
    {
        // A swatch as dark (or light) as the card would vanish: a thin outline keeps it visible.
        g.setColour (Palette::border);
        g.drawEllipse (3.0f, 3.0f, std::max (0.0f, w - 6.0f), std::max (0.0f, h - 6.0f), 1.0f);
    }
}

int SettingsPage::layoutContent (int width)
{
    const int w = width - 40;
    // The colour buttons go below the swatches when they do not fit beside them (a 600 px page);
    // the appearance card and everything under it grow by that row.
    const auto fit = [this] (juce::TextButton& button, int least)
    {
        // The translated label is measured, because its width depends on the language. Rounding up
        // and adding 24 px leaves space around the text; the given minimum applies to short
        // labels.
        const auto font = getLookAndFeel().getTextButtonFont (button, 34);
        return std::max (least, (int) std::ceil (font.getStringWidthFloat (translateUi (button.getButtonText()))) + 24);
    };
    const int customWidth = fit (customColourButton, 150), defaultWidth = fit (defaultAccentButton, 100);
    // Each swatch is 34 px with 6 px between neighbours, so eight would take 272 + 42 = 314 px.
    // The limit at 0 keeps an empty list from counting a gap of -6.
    const int swatchRow = swatches.size() * 34 + std::max (0, swatches.size() - 1) * 6;
    // With eight swatches and both buttons at their minimum, 314 + 10 + 150 + 8 + 100 = 582 px are
    // needed. A 600 px page offers 560 - 32 = 528, so the buttons move down. The gaps of 10 and 8
    // must match those used when the buttons are placed.
    const bool coloursBeside = swatchRow + 10 + customWidth + 8 + defaultWidth <= w - 32;
    // 44 is the extra row: a 10 px gap and 34 px of buttons.
    const int shift = coloursBeside ? 0 : 44;
    // Tops are written out and include a 16 px gap: 20 + 100 + 16 = 136, 136 + 160 + 16 = 312, and
    // so on. Changing one card's height means moving every top below it, the label's and the
    // returned height.
    controlSection.setBounds (20, 20, w, 100);
    appearanceSection.setBounds (20, 136, w, 160 + shift);
    systemSection.setBounds (20, 312 + shift, w, 130);
    engineSection.setBounds (20, 458 + shift, w, 190);
    dataSection.setBounds (20, 664 + shift, w, 130);

    {
        auto area = controlSection.getContentBounds();
        const int usable = area.getWidth();
        auto row = takeRow (area, 0, 32);
        // The language box needs 12 + 170 = 182 px, and the mode box gets the rest up to 520. With
        // 600 usable px it is 418 wide; from 702 on it stays at 520.
        uiModeBox.setBounds (takeLeft (row, 0, std::max (0, std::min (usable - 182, 520))));
        languageBox.setBounds (takeLeft (row, 12, 170));
    }
    {
        auto area = appearanceSection.getContentBounds();
        auto row = takeRow (area, 0, 32);
        themeBox.setBounds (takeLeft (row, 0, juce::jlimit (0, 320, area.getWidth())));
        row = takeRow (area, 10, 34);
        for (int i = 0; i < swatches.size(); ++i)
            swatches[i]->setBounds (takeLeft (row, i == 0 ? 0 : 6, 34));
        if (! coloursBeside)
            row = takeRow (area, 10, 34);
        // On a row of its own the button starts at the left edge, without the gap that separates
        // it from the swatches.
        customColourButton.setBounds (takeLeft (row, coloursBeside ? 10 : 0, customWidth));
        defaultAccentButton.setBounds (takeLeft (row, 8, defaultWidth));
    }
    {
        auto area = systemSection.getContentBounds();
        auto row = takeRow (area, 0, 30);
        autostartToggle.setBounds (takeLeft (row, 0, 420));
        row = takeRow (area, 0, 30);
        closeToTrayToggle.setBounds (takeLeft (row, 0, 480));
    }
    {
        auto area = engineSection.getContentBounds();
        // The first row starts without a gap and the later ones follow at 8 px, so the boxes take
        // 3 * 30 + 2 * 8 = 106 px.
        int gap = 0;
        for (auto* box : { &deviceTypeBox, &sampleRateBox, &bufferSizeBox })
        {
            auto row = takeRow (area, gap, 30);
            box->setBounds (takeLeft (row, 0, 360));
            gap = 8;
        }
    }
    {
        auto area = dataSection.getContentBounds();
        auto row = takeRow (area, 0, 34);
        int gap = 0;
        // The 30 stands for the three gaps of 10. A 528 px row gives (528 - 30) / 4 = 124 px per
        // button; the full 220 is reached at 910 px.
        const int buttonWidth = std::min (220, (row.getWidth() - 30) / 4); // all four stay visible on a narrow page
        for (auto* button : { &backupButton, &restoreButton, &logFolderButton, &dataFolderButton })
        {
            button->setBounds (takeLeft (row, gap, buttonWidth));
            gap = 10;
        }
    }
    aboutLabel.setBounds (20, 810 + shift, width - 40, 24);
    // The label ends at 810 + 24 = 834, which leaves 22 px below it.
    return 856 + shift;
}

} // namespace tvx::ui
