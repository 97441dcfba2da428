#pragma once

#include "ui/pages/ToolPageEffects.h"
#include "ui/widgets/Page.h"

#include <memory>
#include <vector>

namespace tvx::ui
{

/** The presets page's texts and rule helpers, free of components so tests reach them directly. */
namespace presets
{
/** The description, the main values and the note that input level and macros stay. */
juce::String detailsText (const PresetEntry& entry);

/** "Aktiv: " + name, with "  (geändert)" when modified. */
juce::String activeLine (const juce::String& presetName, bool modified);

/** The name "Speichern unter ..." proposes: the current one when it was changed or comes from a
    calibration, else "Mein Preset". */
juce::String proposedSaveName (const juce::String& presetName, bool modified);

/** The trimmed clipboard text when it begins with "TVX1-", else empty. */
juce::String codeFromClipboard (const juce::String& clipboardText);

/** The file a preset export writes: the chosen one with the extension ".tvxpreset". */
juce::File presetExportTarget (const juce::File& chosen);

/** Whether a running program belongs in the "Laufende …" menu. Here: the user's programs, not
    shells, desktop services, kernel threads or this program itself. */
bool isOfferedRunningProgram (const juce::String& name);

/** Names of the processes that belong to this user, formed as the process list forms them
    (base name of the executable, else the command name; lower case). */
juce::StringArray ownProcessNames();

/** The names of the menu, in list order: the running programs that belong to this user (all of
    them when `ownNames` is empty, as on systems that cannot tell) and pass the filter. */
juce::StringArray offeredRunningPrograms (const juce::StringArray& runningNames, const juce::StringArray& ownNames = {});

/** The switching status line. */
juce::String ruleStatusText (bool autoSwitch, const juce::String& activeProcess, const juce::String& presetName);
} // namespace presets

/** "Presets": the built-in and user presets, their details, loading, saving, deleting, files and
    share codes; below them the program rules. */
class PresetsPage : public Page
{
public:
    explicit PresetsPage (tvx::AppState& state, ToolPageEffects effects = ToolPageEffects::desktop());
    ~PresetsPage() override;

    void tick() override;
    void refreshFromState() override;
    int layoutContent (int width) override;

    void refreshList();
    void updateDetails();
    /** The entry of the first selected row; false when none. */
    bool getSelectedEntry (PresetEntry& entry) const;

    void loadSelected();
    void saveAs();
    void deleteSelected();
    void importFile();
    void exportSelected();
    void openPresetsFolder();
    void shareSelected();
    void pasteCode();

    // Dialog results, also the seams the tests drive.
    void finishSaveAs (int result, const juce::String& name, const juce::String& description);
    void finishDelete (int result, const PresetEntry& entry);
    void finishImport (const juce::File& chosen);
    void finishExport (const PresetEntry& entry, const juce::File& chosen);
    void finishPasteCode (int result, const juce::String& code);

    static std::unique_ptr<FileDialog> makePresetFileChooser (const juce::String& title, const juce::File& initialFile);

    // Program rules.
    void loadRules();
    void saveRules();
    void showRunningProgramsMenu (int row);
    void useRunningProgram (int row, int itemId, const juce::StringArray& names);

    class Model : public juce::ListBoxModel
    {
    public:
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
        void selectedRowsChanged (int lastRowSelected) override;

        juce::Array<PresetEntry> entries;
        juce::String activePresetName;
        std::function<void()> onSelectionChanged;
        std::function<void()> onDoubleClick;
    };

    static constexpr int ruleRows = 5;

    Model presetModel;
    juce::ListBox presetList;
    Section presetsSection;
    juce::TextButton loadButton { "Laden" };
    juce::TextButton saveAsButton { "Speichern unter ..." };
    juce::TextButton deleteButton { juce::String::fromUTF8 ("Löschen") };
    juce::TextButton importButton { "Importieren ..." };
    juce::TextButton exportButton { "Exportieren ..." };
    juce::TextButton openFolderButton { juce::String::fromUTF8 ("Ordner öffnen") };
    juce::TextButton shareButton { "Mit Freunden teilen (Code kopieren)" };
    juce::TextButton pasteCodeButton { juce::String::fromUTF8 ("Code von Freunden einfügen ...") };
    juce::Label detailsLabel;
    juce::Label activeLabel;

    Section rulesSection;
    juce::ToggleButton autoSwitchToggle { "Automatisch umschalten" };
    juce::OwnedArray<juce::ToggleButton> ruleEnabledToggles;
    juce::OwnedArray<juce::ComboBox> ruleProcessBoxes;
    juce::OwnedArray<juce::ComboBox> rulePresetBoxes;
    juce::OwnedArray<juce::TextButton> rulePickButtons;
    juce::Label ruleStatusLabel;
    juce::String lastRuleStatus;

    std::unique_ptr<FileDialog> presetFileChooser;
    ToolPageEffects effects;

    /** Per row: the stored preset that is not in the list (any more); kept until the user edits
        that row, so one edit elsewhere does not wipe it. */
    juce::String keptPresets[ruleRows];
    bool rowTouched[ruleRows] {};
    /** Stored rules beyond the five rows, kept as they are. */
    juce::Array<AppRule> rulesBeyondRows;

private:
    void ruleRowEdited (int row);

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetsPage)
};

} // namespace tvx::ui
