/*
 * Lists the presets, loads and saves them, moves them in and out as files or share codes, and
 * edits the rules that tie a preset to a running program. The page works on copies: refreshList
 * fetches presets and rules from the app state, user actions go back to it, and another
 * refreshList shows the outcome. Dialogs run asynchronously, so an action that asks something is
 * split in two, and its second half runs from a callback that first checks whether the page still
 * exists. Rule rows have no save button: an edit passes through ruleRowEdited, which writes the
 * whole rule list.
 */
#include "ui/pages/PresetsPage.h"

#include "app/Translation.h"
#include "app/platform/Processes.h"
#include "app/platform/UserFolders.h"
#include "base/UntrustedData.h"
#include "ui/widgets/Captions.h"
#include "ui/widgets/Palette.h"

#include "ui/pages/PageText.h"

namespace tvx::ui
{

namespace presets
{
juce::String detailsText (const PresetEntry& entry)
{
    const auto& p = entry.params;
    const juce::String dot = juce::String::fromUTF8 ("  ·  ");
    return entry.description + "\n\nKompressor " + formatUiNumber (p.comp.ratio, 1) + ":1 ab " + formatUiNumber (p.comp.thresholdDb, 1)
           + " dB" + dot + juce::String::fromUTF8 ("Präsenz ") + formatUiNumber (p.enhancer.presenceDb, 1) + " dB" + dot
           + juce::String::fromUTF8 ("Wärme ") + formatUiNumber (p.enhancer.warmthDb, 1) + " dB" + dot + "Bass "
           + formatUiNumber (p.enhancer.bassDb, 1) + " dB" + dot + "Hochpass " + formatFrequency (p.highPass.freq)
           + "\nDein Eingangspegel und die smarten Regler bleiben beim Laden erhalten.";
}

juce::String activeLine (const juce::String& presetName, bool modified)
{
    // Each piece is translated before the name joins them: the name itself is never a key.
    return translateUi ("Aktiv: ") + presetName + (modified ? translateUi (juce::String::fromUTF8 ("  (geändert)")) : juce::String());
}

// An unmodified preset proposes the neutral "Mein Preset", so saving does not suggest the name of
// an existing one. A modified preset keeps its name, as does one whose name starts with
// "Kalibriert" even when unmodified.
juce::String proposedSaveName (const juce::String& presetName, bool modified)
{
    return (modified || presetName.startsWith ("Kalibriert")) ? presetName : juce::String ("Mein Preset");
}

// Lets the paste field be filled in advance if the clipboard holds text with the code prefix;
// other copied text gives an empty string and is not shown there. Surrounding blanks and line
// feeds are trimmed first, and the prefix test is case-sensitive. Whether the rest is a valid code
// is decided by the import.
juce::String codeFromClipboard (const juce::String& clipboardText)
{
    const auto trimmed = clipboardText.trim();
    return trimmed.startsWith ("TVX1-") ? trimmed : juce::String();
}

// withFileExtension replaces the last extension: "Mix.txt" becomes "Mix.tvxpreset", and a plain
// "Mix" gets it added. The result can therefore differ from the path the chooser asked about,
// which finishExport checks. The test ignores case, so "Mix.TVXPRESET" stays as it is.
juce::File presetExportTarget (const juce::File& chosen)
{
    return chosen.hasFileExtension ("tvxpreset") ? chosen : chosen.withFileExtension ("tvxpreset");
}

// Decides by name alone. Windows demands the .exe ending and hides two system hosts; elsewhere a
// table of exact names and one of prefixes are excluded. Short names such as "su" or "sh" must
// stay in the exact table, because as prefixes they would hide unrelated programs whose names
// begin that way.
bool isOfferedRunningProgram (const juce::String& name)
{
#if JUCE_WINDOWS
    return name.endsWithIgnoreCase (".exe") && ! name.startsWithIgnoreCase ("svchost") && ! name.startsWithIgnoreCase ("runtimebroker");
#else
    // Shells, the desktop's own services and kernel threads are never what a rule is for.
    static const char* const exactNames[] = { "sh", "bash", "dash", "zsh", "fish", "ksh", "csh", "tcsh", "login", "sudo", "su",
                                              "sshd", "cron", "agetty", "xorg", "xwayland", "gnome-shell", "plasmashell",
                                              "kwin_x11", "kwin_wayland", "polkitd", "gpg-agent", "ssh-agent", "tessavoxpro" };
    static const char* const prefixes[] = { "systemd", "dbus", "pulseaudio", "pipewire", "wireplumber", "gvfs", "at-spi",
                                            "xdg-", "gsd-", "ibus", "kworker", "ksoftirqd", "evolution-", "tracker-" };
    // The name is lowered once, so both tables must hold lower-case entries: "Xorg" is found as
    // "xorg".
    const auto lower = name.trim().toLowerCase();
    if (lower.isEmpty() || lower.containsChar ('/') || lower.startsWithChar ('['))
        return false;
    for (const char* exact : exactNames)
        if (lower == exact)
            return false;
    for (const char* prefix : prefixes)
        if (lower.startsWith (prefix))
            return false;
    return true;
#endif
}

// An empty result means "no ownership filter" to offeredRunningPrograms, which is what platforms
// other than Linux get.
juce::StringArray ownProcessNames()
{
    juce::StringArray names;
#if JUCE_LINUX
    for (const auto& name : listRunningProcesses (ProcessOwner::currentUser))
        names.add (juce::String::fromUTF8 (name.c_str()));
#endif
    return names;
}

// Keeps a program if its name passes the filter and, when ownNames has entries, is among them. On
// Linux, with "game", "bash" and "backup" running and "game" and "bash" as own names, the result
// is "game": "bash" is excluded by name, "backup" by owner. With ownNames empty, "backup" would be
// offered too. The order of runningNames is kept.
juce::StringArray offeredRunningPrograms (const juce::StringArray& runningNames, const juce::StringArray& ownNames)
{
    juce::StringArray offered;
    for (const auto& name : runningNames)
        if (isOfferedRunningProgram (name) && (ownNames.isEmpty() || ownNames.contains (name)))
            offered.add (name);
    return offered;
}

// The switch is tested first, so a process still reported as active is not shown once switching is
// off. For a process "game" and a preset "Studio" the text reads: Aktiv: game läuft → Preset
// "Studio". Both names are put in after translation.
juce::String ruleStatusText (bool autoSwitch, const juce::String& activeProcess, const juce::String& presetName)
{
    if (! autoSwitch)
        return "Automatisches Umschalten ist aus.";
    if (activeProcess.isNotEmpty())
        return translateUi ("Aktiv: ") + sentenceWithName ("%1 läuft", activeProcess) + juce::String::fromUTF8 (" → ")
               + sentenceWithName ("Preset \"%1\"", presetName);
    return juce::String::fromUTF8 ("Wartet – keines der Programme läuft gerade.");
}
} // namespace presets

namespace
{
#if JUCE_WINDOWS
const char* const processPlaceholder = "Programm (z. B. discord.exe)";
const char* const noProgramsText = "Keine Programme gefunden (nur unter Windows)";
#else
const char* const processPlaceholder = "Programm (z. B. discord)";
const char* const noProgramsText = "Keine laufenden Programme gefunden";
#endif
} // namespace

//==============================================================================
int PresetsPage::Model::getNumRows() { return entries.size(); }

void PresetsPage::Model::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // JUCE may ask for a row beyond the model's count, so the index is checked before the entry is
    // fetched.
    if (! juce::isPositiveAndBelow (row, entries.size()))
        return;
    const auto& entry = entries.getReference (row);
    if (selected)
    {
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 64));
        g.fillRect (0, 0, width, height);
    }

    // Compared by name, so entries that share the active name are all highlighted.
    const bool active = entry.name == activePresetName;
    g.setColour (active ? Palette::accent : Palette::text);
    g.setFont (makeFont (15.0f, active));
    // The name ends 6 px before the tag on the right: in a 400 px row it runs from 14 to 294 and
    // the tag starts at 300.
    g.drawText (entry.name, 14, 4, juce::jmax (0, width - 120), 20, juce::Justification::centredLeft, true);

    g.setColour (Palette::textSecondary);
    g.setFont (makeFont (12.0f, false));
    g.drawText (translateUi (entry.description), 14, 24, juce::jmax (0, width - 28), 16, juce::Justification::centredLeft, true);

    g.setColour (entry.builtIn ? Palette::textMuted : Palette::accent2);
    g.drawText (translateUi (entry.builtIn ? "Werk" : "Eigenes"), width - 100, 4, 88, 20, juce::Justification::centredRight, true);
}

void PresetsPage::Model::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    if (onDoubleClick)
        onDoubleClick();
}

void PresetsPage::Model::selectedRowsChanged (int)
{
    if (onSelectionChanged)
        onSelectionChanged();
}

//==============================================================================
PresetsPage::PresetsPage (tvx::AppState& state, ToolPageEffects pageEffects)
    : Page (state), presetsSection ("Presets", juce::String::fromUTF8 ("Werkspresets sind schreibgeschützt. Eigene Presets liegen als .tvxpreset-Dateien im Benutzerordner und lassen "
                                                                       "sich austauschen."),
                                    false)
    , rulesSection ("Profile pro Programm", juce::String::fromUTF8 ("Läuft eines dieser Programme, lädt Tessavox Pro automatisch das passende Preset. Wird es "
                                                                    "beendet, kommt deine vorherige Einstellung zurück. Oben steht die höchste Priorität."),
                    false)
    , effects (std::move (pageEffects))
{
    content.addAndMakeVisible (presetList);
    content.addAndMakeVisible (presetsSection);
    for (auto* c : std::initializer_list<juce::Component*> { &loadButton, &saveAsButton, &deleteButton, &importButton, &exportButton,
                                                             &openFolderButton, &detailsLabel, &activeLabel })
        presetsSection.addAndMakeVisible (c);

    presetList.setModel (&presetModel);
    presetList.setRowHeight (46);
    presetModel.onSelectionChanged = [this]
    { updateDetails(); };
    // triggerClick posts the click as a message, so loading, which rebuilds the list, starts after
    // the list has finished handling the mouse event.
    presetModel.onDoubleClick = [this]
    { loadButton.triggerClick(); };

    detailsLabel.setJustificationType (juce::Justification::topLeft);
    detailsLabel.setFont (makeFont (14.0f, false));
    detailsLabel.setColour (juce::Label::textColourId, Palette::textSecondary);
    activeLabel.setFont (makeFont (15.0f, true));
    loadButton.setColour (juce::TextButton::buttonColourId, Palette::accent);

    loadButton.onClick = [this]
    { loadSelected(); };
    saveAsButton.onClick = [this]
    { saveAs(); };
    deleteButton.onClick = [this]
    { deleteSelected(); };
    importButton.onClick = [this]
    { importFile(); };
    exportButton.onClick = [this]
    { exportSelected(); };
    openFolderButton.onClick = [this]
    { openPresetsFolder(); };

    presetsSection.addAndMakeVisible (shareButton);
    presetsSection.addAndMakeVisible (pasteCodeButton);
    // accent2 at 70 % over the card, given opaque so the look and feel picks a readable text
    // colour for it (white on the light theme's pale blue could hardly be read).
    shareButton.setColour (juce::TextButton::buttonColourId, Palette::card.overlaidWith (Palette::accent2.withAlpha ((juce::uint8) 178)));
    shareButton.onClick = [this]
    { shareSelected(); };
    pasteCodeButton.onClick = [this]
    { pasteCode(); };

    // Program rules.
    content.addAndMakeVisible (rulesSection);
    rulesSection.addAndMakeVisible (autoSwitchToggle);
    rulesSection.addAndMakeVisible (ruleStatusLabel);
    ruleStatusLabel.setFont (makeFont (13.0f, false));
    ruleStatusLabel.setColour (juce::Label::textColourId, Palette::textSecondary);
    autoSwitchToggle.onClick = [this]
    { appState.setAppAutoSwitch (autoSwitchToggle.getToggleState()); };

    const auto suggestions = getSuggestedProcessNames();
    for (int i = 0; i < ruleRows; ++i)
    {
        auto* toggle = ruleEnabledToggles.add (new juce::ToggleButton());
        auto* processBox = ruleProcessBoxes.add (new juce::ComboBox());
        auto* presetBox = rulePresetBoxes.add (new juce::ComboBox());
        auto* pick = rulePickButtons.add (new juce::TextButton (juce::String::fromUTF8 ("Laufende …")));

        // Editable, because a rule may name a program that is neither suggested nor running.
        // saveRules reads the text, so the item ids have no meaning beyond this list.
        processBox->setEditableText (true);
        processBox->setTextWhenNothingSelected (translateUi (processPlaceholder));
        for (int s = 0; s < suggestions.size(); ++s)
            processBox->addItem (suggestions[s], s + 1);
        presetBox->setTextWhenNothingSelected (translateUi ("Preset"));
        pick->setTooltip (juce::String::fromUTF8 ("Aus den gerade laufenden Programmen auswählen"));

        toggle->onClick = [this, i]
        { ruleRowEdited (i); };
        processBox->onChange = [this, i]
        { ruleRowEdited (i); };
        presetBox->onChange = [this, i]
        { ruleRowEdited (i); };
        pick->onClick = [this, i]
        { showRunningProgramsMenu (i); };

        rulesSection.addAndMakeVisible (toggle);
        rulesSection.addAndMakeVisible (processBox);
        rulesSection.addAndMakeVisible (presetBox);
        rulesSection.addAndMakeVisible (pick);
    }

    // Comes after the loop because refreshList ends in loadRules, which accesses the controls of
    // all ruleRows rows.
    refreshList();
    loadRules();
}

PresetsPage::~PresetsPage()
{
    // The list keeps a plain pointer to presetModel, so it is detached before the members are
    // destroyed.
    presetList.setModel (nullptr);
}

//==============================================================================
bool PresetsPage::getSelectedEntry (PresetEntry& entry) const
{
    // getSelectedRow gives -1 without a selection, which the range check rejects too. The entry is
    // handed out as a copy, so callers can keep it while a dialog is open and the list is
    // refreshed; on false it is left as it was.
    const int row = presetList.getSelectedRow (0);
    if (! juce::isPositiveAndBelow (row, presetModel.entries.size()))
        return false;
    entry = presetModel.entries[row];
    return true;
}

void PresetsPage::refreshList()
{
    // The entries are replaced before updateContent, which asks the model for its row count.
    // loadRules follows because the rule rows offer the same presets by name; edits to those rows
    // have already been stored by ruleRowEdited.
    presetModel.entries = appState.getPresets();
    presetModel.activePresetName = appState.getPresetName();
    presetList.updateContent();
    presetList.repaint();
    updateDetails();
    loadRules();
}

void PresetsPage::refreshFromState() { updateDetails(); }

void PresetsPage::updateDetails()
{
    presetModel.activePresetName = appState.getPresetName();
    activeLabel.setText (presets::activeLine (appState.getPresetName(), appState.isModified()), juce::dontSendNotification);

    PresetEntry entry;
    if (getSelectedEntry (entry))
    {
        detailsLabel.setText (presets::detailsText (entry), juce::dontSendNotification);
        deleteButton.setEnabled (! entry.builtIn);
    }
    else
    {
        detailsLabel.setText (juce::String::fromUTF8 ("Preset in der Liste auswählen (Doppelklick lädt es sofort)."), juce::dontSendNotification);
        deleteButton.setEnabled (false);
    }
    presetList.repaint();
}

//==============================================================================
void PresetsPage::loadSelected()
{
    PresetEntry entry;
    if (getSelectedEntry (entry))
        appState.applyPreset (entry);
    refreshList();
}

void PresetsPage::saveAs()
{
    // A window made here does not pass through the look and feel's createAlertWindow, which
    // translates: its texts are translated as they are set (the buttons are sized by them too).
    auto* window = new juce::AlertWindow (translateUi ("Preset speichern"), translateUi ("Speichert die aktuellen Einstellungen als eigenes Preset."),
                                          juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("name", presets::proposedSaveName (appState.getPresetName(), appState.isModified()), translateUi ("Name:"));
    window->addTextEditor ("desc", {}, translateUi ("Beschreibung:"));
    window->addButton (translateUi ("Speichern"), 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton (translateUi ("Abbrechen"), 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The dialog outlives this call and possibly the page: the weak reference turns null with the
    // page, and the callback then does nothing.
    juce::WeakReference<PresetsPage> page (this);
    // The closing "true" makes JUCE delete the window after the callback has run, so the raw
    // pointer is valid while its text fields are read and needs no delete here.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([page, window] (int result)
                                                                        {
                                           if (page != nullptr)
                                               page->finishSaveAs (result, window->getTextEditorContents ("name"),
                                                                   window->getTextEditorContents ("desc")); }),
                             true);
}

void PresetsPage::finishSaveAs (int result, const juce::String& name, const juce::String& description)
{
    // 1 is the id given to the save button; cancelling or Escape gives 0.
    if (result != 1)
        return;
    const auto error = appState.saveUserPreset (name, description);
    if (error.isNotEmpty())
        effects.message ("Preset", error, true);
    refreshList();
}

void PresetsPage::deleteSelected()
{
    PresetEntry entry;
    if (! getSelectedEntry (entry) || entry.builtIn)
        return;

    // The callback holds its own copy of the entry, so the preset named in the question is the one
    // passed on for deletion, whatever is selected by then.
    juce::WeakReference<PresetsPage> page (this);
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, juce::String::fromUTF8 ("Preset löschen"),
                                        sentenceWithName ("\"%1\" wirklich löschen?", entry.name),
                                        juce::String::fromUTF8 ("Löschen"), "Abbrechen", nullptr,
                                        juce::ModalCallbackFunction::create (
                                            [page, entry] (int result)
                                            {
                                                if (page != nullptr)
                                                    page->finishDelete (result, entry);
                                            }));
}

void PresetsPage::finishDelete (int result, const PresetEntry& entry)
{
    if (result != 1)
        return;
    // A missing path counts as a folder and is left alone.
    if (! entry.builtIn && entry.file.getFullPathName().isNotEmpty() && entry.file.existsAsFile())
        entry.file.deleteFile();
    refreshList();
}

std::unique_ptr<FileDialog> PresetsPage::makePresetFileChooser (const juce::String& title, const juce::File& initialFile)
{
    // The title goes to zenity or kdialog, or into the title bar the window manager draws: it is
    // translated here, not when drawn.
    return std::make_unique<FileDialog> (translateUi (title), initialFile, "*.tvxpreset");
}

void PresetsPage::importFile()
{
    // The chooser is kept in a member because the dialog is still open when this method returns.
    // Import and export share it, so starting one replaces the chooser of the other.
    presetFileChooser = makePresetFileChooser ("Preset importieren", {});
    juce::WeakReference<PresetsPage> page (this);
    presetFileChooser->launchAsync (
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [page] (const FileDialog& chooser)
        {
            if (page != nullptr)
                page->finishImport (chooser.getResult());
        },
        this);
}

void PresetsPage::finishImport (const juce::File& chosen)
{
    if (chosen.getFullPathName().isEmpty())
        return;
    const auto error = appState.importPresetFile (chosen);
    if (error.isNotEmpty())
        effects.message ("Import", error, true);
    refreshList();
}

void PresetsPage::exportSelected()
{
    PresetEntry entry;
    if (! getSelectedEntry (entry))
        return;
    // A preset name may leave no usable file name; the proposal then is "Preset.tvxpreset" in the
    // documents folder.
    const auto stem = childFileStem (entry.name);
    const auto proposed = platform::getUserDocumentsFolder()
                              .getChildFile ((stem.isEmpty() ? juce::String ("Preset") : stem) + ".tvxpreset");
    presetFileChooser = makePresetFileChooser ("Preset exportieren", proposed);
    juce::WeakReference<PresetsPage> page (this);
    presetFileChooser->launchAsync (
        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
            | juce::FileBrowserComponent::warnAboutOverwriting,
        [page, entry] (const FileDialog& chooser)
        {
            if (page != nullptr)
                page->finishExport (entry, chooser.getResult());
        },
        this);
}

void PresetsPage::finishExport (const PresetEntry& entry, const juce::File& chosen)
{
    if (chosen.getFullPathName().isEmpty())
        return;
    // The chooser asked about the name the user typed; another existing file that the forced
    // extension points at is refused rather than replaced unasked.
    const auto target = presets::presetExportTarget (chosen);
    // Take "Mix.txt" typed while "Mix.tvxpreset" is already there: the chooser asked about the
    // first, the write would hit the second, so it stops here. A target equal to the chosen path
    // was left to the dialog's own overwrite question and passes. exists() also catches a folder
    // of that name.
    if (target != chosen && target.exists())
    {
        effects.message ("Export",
                         juce::String::fromUTF8 ("Diese Datei gibt es schon – bitte einen anderen Namen wählen: ") + target.getFullPathName(),
                         true);
        return;
    }
    const auto error = appState.exportPreset (entry, target);
    if (error.isNotEmpty())
        effects.message ("Export", error, true);
}

void PresetsPage::openPresetsFolder()
{
    const auto folder = tvx::AppState::getPresetsFolder();
    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory() && effects.openFolder)
        effects.openFolder (folder);
}

void PresetsPage::shareSelected()
{
    PresetEntry entry;
    // Without a selection the live settings are shared under the active preset's name, including
    // changes not yet saved. With one, the listed entry is shared, even if the live settings
    // differ.
    if (! getSelectedEntry (entry))
    {
        entry = PresetEntry();
        entry.name = appState.getPresetName();
        entry.builtIn = false;
        entry.params = appState.getParams();
    }
    if (effects.copyToClipboard)
        effects.copyToClipboard (appState.makeShareCode (entry));

    effects.message ("Preset teilen",
                     sentenceWithName ("Der Code für \"%1\" ist in der Zwischenablage.\n\nFüge ihn einfach in Discord, WhatsApp & Co. ein "
                                       "(Strg+V). Deine Freunde klicken auf \"Code von Freunden einfügen\" und haben "
                                       "sofort deinen Sound.\n\nGeteilt werden nur Klangeinstellungen – keine Geräte, "
                                       "keine persönlichen Daten.",
                                       entry.name),
                     false);
}

void PresetsPage::pasteCode()
{
    auto* window = new juce::AlertWindow (translateUi (de ("Preset-Code einfügen")), translateUi (de ("Füge den Code ein, den du bekommen hast (beginnt mit TVX1-).")),
                                          juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("code", presets::codeFromClipboard (effects.readClipboard ? effects.readClipboard() : juce::String()), translateUi ("Code:"));
    window->addButton (translateUi (de ("Hinzufügen & laden")), 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton (translateUi ("Abbrechen"), 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::WeakReference<PresetsPage> page (this);
    window->enterModalState (true, juce::ModalCallbackFunction::create ([page, window] (int result)
                                                                        {
                                           if (page != nullptr)
                                               page->finishPasteCode (result, window->getTextEditorContents ("code")); }),
                             true);
}

void PresetsPage::finishPasteCode (int result, const juce::String& code)
{
    if (result != 1)
        return;
    juce::String importedName;
    juce::File written;
    const auto error = appState.importShareCode (code, importedName, &written);
    if (error.isNotEmpty())
    {
        effects.message ("Preset-Code", error, true);
        return;
    }

    // Must run before the search below, which looks for the new preset in presetModel.entries.
    refreshList();
    // The preset the import wrote, not an older one that happens to carry the same name.
    const PresetEntry* imported = nullptr;
    // The test for an empty path keeps an own entry without a file from matching when no written
    // file was reported.
    for (const auto& entry : presetModel.entries)
        if (! entry.builtIn && written != juce::File() && entry.file == written)
            imported = &entry;
    // Fallback when no file matched: the first entry with the imported name wins, built-in ones
    // included.
    if (imported == nullptr)
        for (const auto& entry : presetModel.entries)
            if (entry.name == importedName)
            {
                imported = &entry;
                break;
            }
    // The pointer leads into presetModel.entries, so it is used before the refreshList below
    // replaces that array. The second refresh then shows the new active name.
    if (imported != nullptr)
        appState.applyPreset (*imported);
    refreshList();
    effects.message ("Preset-Code", sentenceWithName ("\"%1\" wurde hinzugefügt und ist jetzt aktiv.", importedName), false);
}

//==============================================================================
void PresetsPage::loadRules()
{
    // Every setter in this method uses dontSendNotification. A notification would run
    // ruleRowEdited, which marks the row as touched and would save rows that are still partly
    // loaded.
    autoSwitchToggle.setToggleState (appState.getSettings().getBoolValue ("appAutoSwitch", false), juce::dontSendNotification);
    const auto rules = appState.getAppRules();
    const auto entries = appState.getPresets();

    // The page shows ruleRows rules. If two more than that are stored, the last two land here and
    // saveRules appends them again, since it rewrites the whole list.
    rulesBeyondRows.clearQuick();
    for (int i = ruleRows; i < rules.size(); ++i)
        rulesBeyondRows.add (rules[i]);

    for (int i = 0; i < ruleRows; ++i)
    {
        auto* presetBox = rulePresetBoxes[i];
        presetBox->clear (juce::dontSendNotification);
        // The id is the entry's index plus one, as 0 means no selection. Nameless entries are
        // skipped without renumbering: if entry 1 has no name, entry 2 still gets id 3.
        for (int p = 0; p < entries.size(); ++p)
            if (entries[p].name.isNotEmpty())
                presetBox->addItem (entries[p].name, p + 1);

        // Both marks of the previous load are reset first; otherwise an old preset name could turn
        // up in a rule that no longer has it.
        keptPresets[i] = {};
        rowTouched[i] = false;
        if (i < rules.size())
        {
            const auto& rule = rules.getReference (i);
            ruleEnabledToggles[i]->setToggleState (rule.enabled, juce::dontSendNotification);
            ruleProcessBoxes[i]->setText (rule.process, juce::dontSendNotification);
            bool found = false;
            for (int p = 0; p < entries.size(); ++p)
                if (entries[p].name.isNotEmpty() && entries[p].name == rule.preset)
                {
                    presetBox->setSelectedId (p + 1, juce::dontSendNotification);
                    found = true;
                }
            // The box stays empty when the preset is not in the list, but its name is kept so that
            // saving an edit in another row does not erase it.
            if (! found)
                keptPresets[i] = rule.preset;
        }
        else
        {
            ruleEnabledToggles[i]->setToggleState (false, juce::dontSendNotification);
            ruleProcessBoxes[i]->setText ({}, juce::dontSendNotification);
        }
    }
}

void PresetsPage::ruleRowEdited (int row)
{
    // Marked before saving, because saveRules reads the mark: after an edit to this row an empty
    // preset box is stored as empty, and the remembered name is no longer used.
    if (juce::isPositiveAndBelow (row, (int) ruleRows))
        rowTouched[row] = true;
    saveRules();
}

void PresetsPage::saveRules()
{
    juce::Array<AppRule> rules;
    for (int i = 0; i < ruleRows; ++i)
    {
        AppRule rule;
        rule.enabled = ruleEnabledToggles[i]->getToggleState();
        rule.process = ruleProcessBoxes[i]->getText().trim();
        rule.preset = rulePresetBoxes[i]->getSelectedId() != 0 ? rulePresetBoxes[i]->getText() : juce::String();
        // A preset missing from the list at load time stays until the user edits this row.
        if (rule.preset.isEmpty() && ! rowTouched[i])
            rule.preset = keptPresets[i];
        // Blank rows are added too, so that a rule keeps its row when an earlier one is empty.
        rules.add (rule);
    }
    // Rules stored beyond the rows (by an older version or a restored backup) are kept.
    rules.addArray (rulesBeyondRows);

    // Drops blank rules at the end: A, blank, B, blank becomes A, blank, B. The enabled flag does
    // not count, so a trailing row that is merely ticked is dropped as well.
    while (! rules.isEmpty() && rules.getLast().process.isEmpty() && rules.getLast().preset.isEmpty())
        rules.removeLast();
    appState.setAppRules (rules);
}

void PresetsPage::showRunningProgramsMenu (int row)
{
    const auto names = presets::offeredRunningPrograms (getRunningProcessNames(), presets::ownProcessNames());
    juce::PopupMenu menu;
    for (int i = 0; i < names.size(); ++i)
        menu.addItem (i + 1, names[i]);
    if (names.isEmpty())
        menu.addItem (-1, translateUi (noProgramsText), false);

    juce::WeakReference<PresetsPage> page (this);
    // The names travel with the callback, so the id refers to the list as it was shown, even if
    // programs have started or ended since.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (rulePickButtons[row]),
                        [page, row, names] (int itemId)
                        {
                            if (page != nullptr)
                                page->useRunningProgram (row, itemId, names);
                        });
}

void PresetsPage::useRunningProgram (int row, int itemId, const juce::StringArray& names)
{
    // Rejects the 0 of a dismissed menu as well as ids outside the captured names. Ids start at 1,
    // so id 3 picks names[2].
    if (itemId <= 0 || ! juce::isPositiveAndBelow (row, (int) ruleRows) || itemId > names.size())
        return;
    // Both controls are set silently and ruleRowEdited is called once, giving one save with the
    // complete row. With notifications, the first change would store the row before the other
    // control is set.
    ruleProcessBoxes[row]->setText (names[itemId - 1], juce::dontSendNotification);
    ruleEnabledToggles[row]->setToggleState (true, juce::dontSendNotification);
    ruleRowEdited (row);
}

void PresetsPage::tick()
{
    // Built anew on each tick, but the label is set only when the text differs from the last one
    // shown.
    const auto text = presets::ruleStatusText (appState.getSettings().getBoolValue ("appAutoSwitch", false),
                                               appState.getActiveRuleProcess(), appState.getPresetName());
    if (text != lastRuleStatus)
    {
        lastRuleStatus = text;
        ruleStatusLabel.setText (text, juce::dontSendNotification);
    }
}

//==============================================================================
int PresetsPage::layoutContent (int width)
{
    // The card beside the list needs about 410 px for its two button columns; on a narrower page
    // (below about 930 px) it goes below the list, at the page's full width.
    const int listWidth = juce::jmin (width / 2, 520);
    // At 1000 px the list takes 500, the card starts at 536 and is 444 wide, leaving 20 px at the
    // right. The side-by-side layout begins at 931 px, where halving rounds down: 931 - 56 - 465 =
    // 410.
    if (width - 56 - listWidth >= 410)
    {
        presetList.setBounds (20, 20, listWidth, 648);
        presetsSection.setBounds (listWidth + 36, 20, juce::jmax (0, width - listWidth - 56), 560);
    }
    else
    {
        presetList.setBounds (20, 20, juce::jmax (0, width - 40), 360);
        presetsSection.setBounds (20, presetList.getBottom() + 16, juce::jmax (0, width - 40), 560);
    }

    {
        const auto area = presetsSection.getContentBounds();
        const int bottom = area.getBottom();
        int y = area.getY();
        // Heights and gaps are cut to what remains above bottom: with 20 px left a 36 px button
        // gets 20 and whatever follows it 0, so nothing is placed below the content area.
        auto height = [&] (int wanted)
        { return juce::jmax (0, juce::jmin (wanted, bottom - y)); };
        auto gap = [&] (int g)
        { y += juce::jmax (0, juce::jmin (g, bottom - y)); };

        activeLabel.setBounds (area.getX(), y, area.getWidth(), height (26));
        y += activeLabel.getHeight();
        gap (8);
        // Two columns of up to 180 px with 10 px between them make 370, the maximum width of the
        // share and paste buttons below.
        const std::pair<juce::Button*, juce::Button*> pairs[] = { { &loadButton, &saveAsButton },
                                                                  { &deleteButton, &openFolderButton },
                                                                  { &importButton, &exportButton } };
        for (const auto& [left, right] : pairs)
        {
            const int h = height (36);
            const int leftWidth = juce::jmin (area.getWidth(), 180);
            left->setBounds (area.getX(), y, leftWidth, h);
            const int rest = juce::jmax (0, area.getWidth() - leftWidth - 10);
            right->setBounds (area.getX() + leftWidth + juce::jmin (10, area.getWidth() - leftWidth), y, juce::jmin (rest, 180), h);
            y += h;
            gap (10);
        }
        shareButton.setBounds (area.getX(), y, juce::jmin (370, area.getWidth()), height (36));
        y += shareButton.getHeight();
        gap (10);
        pasteCodeButton.setBounds (area.getX(), y, juce::jmin (370, area.getWidth()), height (36));
        y += pasteCodeButton.getHeight();
        gap (12);
        detailsLabel.setBounds (area.getX(), y, area.getWidth(), juce::jmax (0, bottom - y));
    }

    // The width is set first because the extra height of the description is asked for by width;
    // the second call then grows the card by it. Taking the larger bottom puts the card below both
    // others in either arrangement.
    rulesSection.setBounds (20, juce::jmax (presetList.getBottom(), presetsSection.getBottom()) + 16, juce::jmax (0, width - 40), 348);
    rulesSection.setSize (rulesSection.getWidth(), 348 + rulesSection.getExtraDescriptionHeight (rulesSection.getWidth()));
    {
        const auto area = rulesSection.getContentBounds();
        const int bottom = area.getBottom();
        const int right = area.getRight();
        int y = area.getY();
        auto height = [&] (int wanted)
        { return juce::jmax (0, juce::jmin (wanted, bottom - y)); };

        const int toggleWidth = juce::jmin (area.getWidth(), 260);
        autoSwitchToggle.setBounds (area.getX(), y, toggleWidth, height (30));
        ruleStatusLabel.setBounds (area.getX() + toggleWidth, y, juce::jmax (0, area.getWidth() - toggleWidth), height (30));
        y += autoSwitchToggle.getHeight();
        y += juce::jmax (0, juce::jmin (10, bottom - y));

        for (int i = 0; i < ruleRows; ++i)
        {
            const int h = height (32);
            int x = area.getX();
            auto place = [&] (juce::Component& c, int wanted)
            {
                // Columns and gaps add up to 48 + 300 + 8 + 110 + 16 + 300 = 782 px. In a narrower
                // area the right-hand ones give way first: at 700 px the preset box still gets
                // 218.
                const int w = juce::jmax (0, juce::jmin (wanted, right - x));
                c.setBounds (x, y, w, h);
                x += w;
            };
            auto gapX = [&] (int g)
            { x += juce::jmax (0, juce::jmin (g, right - x)); };
            place (*ruleEnabledToggles[i], 48);
            place (*ruleProcessBoxes[i], 300);
            gapX (8);
            place (*rulePickButtons[i], 110);
            gapX (16);
            place (*rulePresetBoxes[i], 300);
            y += h;
            y += juce::jmax (0, juce::jmin (8, bottom - y));
        }
    }
    return rulesSection.getBottom() + 20;
}

} // namespace tvx::ui
