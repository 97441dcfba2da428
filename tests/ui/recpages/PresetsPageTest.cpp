// The presets page and its program rules on a real application state: the list and details,
// loading, saving, deleting, files, share codes, and the rule rows with their status line.

#include "ui/pages/PresetsPage.h"
#include "engine/audio/AudioEngine.h"
#include "tests/ui/recpages/PageFixture.h"
#include "ui/pages/PageText.h"

namespace tvx::ui::test
{
namespace
{
class PresetsPageTest : public PageFixture
{
public:
    // The page holds a reference to the state, so it is destroyed before the base class tears the
    // state down.
    void TearDown() override
    {
        page.reset();
        PageFixture::TearDown();
    }

    // Called by the tests after they have stored their presets and rules, because the page reads
    // both when it is built.
    void makePage()
    {
        page = std::make_unique<PresetsPage> (*state, recordingEffects());
        page->setSize (1100, 1100);
    }

    // Gives the first row with exactly this name, case included, or -1. Names may occur twice; the
    // paste test relies on getting the earlier row.
    int rowOf (const juce::String& name) const
    {
        for (int i = 0; i < page->presetModel.entries.size(); ++i)
            if (page->presetModel.entries[i].name == name)
                return i;
        return -1;
    }

    /** Saves the current parameters with comp.ratio set to `ratio` as a user preset. */
    void saveWithRatio (const juce::String& name, float ratio)
    {
        // saveUserPreset takes the parameters from the state, so the ratio has to be put there
        // first. Afterwards the new preset is also the active one, which the list test checks in
        // the active line.
        state->updateParams ([ratio] (ChainParams& p)
                             { p.comp.ratio = ratio; });
        ASSERT_EQ (state->saveUserPreset (name, "Test"), "");
    }

    std::unique_ptr<PresetsPage> page;
};
} // namespace

TEST (PresetTexts, DetailsActiveLineAndSaveName)
{
    PresetEntry entry;
    entry.name = "X";
    entry.description = "Beschreibung";
    entry.params = ChainParams::defaults();
    entry.params.comp.ratio = 3.0f;
    entry.params.comp.thresholdDb = -22.0f;
    // German numbers carry a decimal comma, like every measured number of the German texts.
    EXPECT_TRUE (presets::detailsText (entry).startsWith ("Beschreibung\n\nKompressor 3,0:1 ab -22,0 dB" + juce::String::fromUTF8 ("  ·  Präsenz ")));
    EXPECT_TRUE (presets::detailsText (entry).endsWith ("\nDein Eingangspegel und die smarten Regler bleiben beim Laden erhalten."));

    EXPECT_EQ (presets::activeLine ("Warm Voice", true), juce::String::fromUTF8 ("Aktiv: Warm Voice  (geändert)"));
    EXPECT_EQ (presets::activeLine ("Warm Voice", false), "Aktiv: Warm Voice");

    struct Case
    {
        const char* name;
        bool modified;
        const char* proposed;
    };
    // An unmodified preset proposes the neutral "Mein Preset", a modified one its own name.
    // "Kalibriert" is proposed even when unmodified, but in exactly this spelling: "kalibriert"
    // falls back to the neutral name.
    for (const auto c : { Case { "Natural Studio", false, "Mein Preset" }, Case { "Natural Studio", true, "Natural Studio" },
                          Case { "Kalibriert", false, "Kalibriert" }, Case { "kalibriert", false, "Mein Preset" } })
        EXPECT_EQ (presets::proposedSaveName (c.name, c.modified), c.proposed) << c.name;

    // Spaces and line ends around a code are trimmed. The prefix is case-sensitive, and text
    // without it gives an empty string.
    EXPECT_EQ (presets::codeFromClipboard ("  \nTVX1-abc \r\n"), "TVX1-abc");
    EXPECT_EQ (presets::codeFromClipboard ("tvx1-abc"), "");
    // The extension is forced: a name without one gets .tvxpreset, and another one such as .json
    // is replaced, so both inputs lead to the same file.
    EXPECT_EQ (presets::presetExportTarget (juce::File ("/tmp/a/mein")), juce::File ("/tmp/a/mein.tvxpreset"));
    EXPECT_EQ (presets::presetExportTarget (juce::File ("/tmp/a/mein.json")), juce::File ("/tmp/a/mein.tvxpreset"));
}

TEST (PresetTexts, RunningProgramsLeaveOutShellsAndServices)
{
    const juce::StringArray running { "bash", "cs2", "dbus-daemon", "discord", "gnome-shell", "kworker/0:1", "obs",
                                      "pipewire", "sh", "systemd", "tessavoxpro", "xdg-desktop-portal", "zoom" };
    // Shells, desktop and system services, kernel workers and the program's own process drop out,
    // which leaves four of the thirteen names in their order.
    EXPECT_EQ (presets::offeredRunningPrograms (running), juce::StringArray ({ "cs2", "discord", "obs", "zoom" }));
    EXPECT_TRUE (presets::offeredRunningPrograms ({}).isEmpty());

    // Other users' programs (system daemons) stay out; this test runs as its own user.
    EXPECT_EQ (presets::offeredRunningPrograms ({ "cupsd", "discord", "obs" }, { "discord", "obs", "bash" }),
               juce::StringArray ({ "discord", "obs" }));
    // The test looks for its own process, so the executable's name must match this string. At 21
    // characters it is longer than the 15 Linux keeps in a process's short name, so a name cut to
    // that length would fail here.
    const auto own = presets::ownProcessNames();
    EXPECT_TRUE (own.contains ("tvx_ui_recpages_tests")) << own.joinIntoString (" ");
    EXPECT_TRUE (tvx::getRunningProcessNames().contains ("tvx_ui_recpages_tests"));
}

TEST (PresetTexts, RuleStatusInItsThreeCases)
{
    // The switch being off wins over a matching program: discord is passed in, yet the text only
    // says that switching is off.
    EXPECT_EQ (presets::ruleStatusText (false, "discord", "X"), "Automatisches Umschalten ist aus.");
    EXPECT_EQ (presets::ruleStatusText (true, "", "X"), juce::String::fromUTF8 ("Wartet – keines der Programme läuft gerade."));
    EXPECT_EQ (presets::ruleStatusText (true, "discord", "Warm Voice"),
               juce::String::fromUTF8 ("Aktiv: discord läuft → Preset \"Warm Voice\""));
}

// In English the parts are translated before the names join them; a name is never translated.
TEST (PresetTexts, JoinedTextsInEnglish)
{
    // The language is process-wide. The checks below are EXPECTs, which do not leave the test
    // early, so the reset to German at the end is reached even after a failure.
    setUiLanguage ("en");
    // The name "My %1 Sound" contains the placeholder itself and has to come out unchanged, so
    // inserting the name must not replace a second time inside it.
    const std::pair<juce::String, juce::String> cases[] = {
        { presets::ruleStatusText (true, "discord", "Stumm"), juce::String::fromUTF8 ("Active: discord is running → preset \"Stumm\"") },
        { presets::activeLine ("Warm Voice", true), "Active: Warm Voice  (modified)" },
        { presets::activeLine ("Warm Voice", false), "Active: Warm Voice" },
        { sentenceWithName ("\"%1\" wirklich löschen?", "My %1 Sound"), "Really delete \"My %1 Sound\"?" },
        { sentenceWithName ("\"%1\" wurde hinzugefügt und ist jetzt aktiv.", "Mix"), "\"Mix\" was added and is now active." },
    };
    for (const auto& [shown, expected] : cases)
        EXPECT_EQ (translateUi (shown), expected);
    EXPECT_TRUE (sentenceWithName ("Der Code für \"%1\" ist in der Zwischenablage.\n\nFüge ihn einfach in Discord, WhatsApp & Co. ein "
                                   "(Strg+V). Deine Freunde klicken auf \"Code von Freunden einfügen\" und haben sofort deinen Sound.\n\n"
                                   "Geteilt werden nur Klangeinstellungen – keine Geräte, keine persönlichen Daten.",
                                   "Mix")
                     .startsWith ("The code for \"Mix\" is in the clipboard.\n\nJust paste it"));
    setUiLanguage ("de");
}

TEST_F (PresetsPageTest, ListDetailsAndDeleteButton)
{
    // Saved before the page is built, so the list already contains it. The user preset is expected
    // after the built-in ones, as the last entry.
    saveWithRatio ("Mein Klang", 3.0f);
    makePage();

    const auto& entries = page->presetModel.entries;
    ASSERT_GT (entries.size(), 1);
    EXPECT_TRUE (entries.getFirst().builtIn);
    EXPECT_FALSE (entries.getLast().builtIn);
    EXPECT_EQ (entries.getLast().name, "Mein Klang");

    EXPECT_EQ (page->detailsLabel.getText(), juce::String::fromUTF8 ("Preset in der Liste auswählen (Doppelklick lädt es sofort)."));
    // Deleting needs a selected user preset: the button is off without a selection and on a
    // built-in row, and goes on for the last row. Nothing is pumped in between, so the selection
    // has to take effect at once.
    EXPECT_FALSE (page->deleteButton.isEnabled());
    page->presetList.selectRow (0);
    EXPECT_FALSE (page->deleteButton.isEnabled());
    page->presetList.selectRow (entries.size() - 1);
    EXPECT_TRUE (page->deleteButton.isEnabled());
    EXPECT_TRUE (page->detailsLabel.getText().contains ("Kompressor 3,0:1"));
    EXPECT_EQ (page->activeLabel.getText(), "Aktiv: Mein Klang");

    page->openFolderButton.onClick();
    ASSERT_EQ (openedFolders.size(), 1u);
    EXPECT_EQ (openedFolders[0], AppState::getPresetsFolder());
}

TEST_F (PresetsPageTest, LoadByButtonAndDoubleClick)
{
    makePage();
    page->presetList.selectRow (rowOf ("Warm Voice"));
    page->loadButton.onClick();
    EXPECT_EQ (state->getPresetName(), "Warm Voice");
    EXPECT_EQ (page->presetModel.activePresetName, "Warm Voice");

    page->presetList.selectRow (rowOf ("Radio Host"));
    // The model's handler is called directly with a made-up mouse event of two clicks, so no real
    // input is needed.
    page->presetModel.listBoxItemDoubleClicked (rowOf ("Radio Host"), mouseAt (page->presetList, { 10.0f, 10.0f }, {}, 2));
    pump (50); // the double-click triggers the load button asynchronously
    EXPECT_EQ (state->getPresetName(), "Radio Host");

    // Without a selection "Laden" only reloads the list.
    page->presetList.deselectAllRows();
    page->loadButton.onClick();
    EXPECT_EQ (state->getPresetName(), "Radio Host");

    // A change elsewhere moves the active line without a reload.
    state->updateParams ([] (ChainParams& p)
                         { p.comp.ratio = 5.0f; });
    // Neither tick nor pump runs between the change and this check: the label has to follow the
    // state's change immediately.
    EXPECT_EQ (page->activeLabel.getText(), juce::String::fromUTF8 ("Aktiv: Radio Host  (geändert)"));
}

TEST_F (PresetsPageTest, SaveAsAndDelete)
{
    makePage();
    // The first argument is the dialog's result, 1 for confirmed and 0 for cancelled. The name is
    // stored without its outer spaces, which is how rowOf finds it.
    page->finishSaveAs (1, "  Mein Sound ", "Neu");
    EXPECT_TRUE (messages.empty());
    ASSERT_GE (rowOf ("Mein Sound"), 0);

    // Names of built-in presets are refused regardless of case, with one message to the user.
    page->finishSaveAs (1, "natural STUDIO", "");
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Preset");
    EXPECT_TRUE (messages[0].text.startsWith ("Werkspresets"));

    page->finishSaveAs (0, "Abgebrochen", "");
    EXPECT_EQ (rowOf ("Abgebrochen"), -1);

    // Built-ins are never deleted, not even by a dialog result.
    const auto builtIn = page->presetModel.entries[0];
    page->finishDelete (1, builtIn);
    EXPECT_EQ (rowOf (builtIn.name), 0);

    // A copy of the entry, not a reference: deleting reloads the list, and the copy's file is
    // still needed for the checks afterwards.
    const auto user = page->presetModel.entries[rowOf ("Mein Sound")];
    page->finishDelete (0, user);
    EXPECT_TRUE (user.file.existsAsFile());
    page->finishDelete (1, user);
    EXPECT_FALSE (user.file.exists());
    EXPECT_EQ (rowOf ("Mein Sound"), -1);
}

// "Save as" with "Preset", "~", "Bass", "~Bass" and ".Bass" left two presets: names that make one
// file name replaced each other's file.
TEST_F (PresetsPageTest, SaveAsUnderNamesThatMakeOneFileNameKeepsEveryPresetRegression)
{
    makePage();
    const juce::StringArray names { "Preset", "~", "Bass", "~Bass", ".Bass" };
    for (const auto& name : names)
        page->finishSaveAs (1, name, "Test");
    EXPECT_TRUE (messages.empty());
    for (const auto& name : names)
        EXPECT_GE (rowOf (name), 0) << name;
    // The folder starts without user presets, so 12 is the number of built-in ones and the total
    // is 17. The number has to change along with the built-in set.
    EXPECT_EQ (page->presetModel.entries.size(), 12 + names.size());

    // Deleting one removes that one.
    page->finishDelete (1, page->presetModel.entries[rowOf ("~Bass")]);
    EXPECT_EQ (rowOf ("~Bass"), -1);
    for (const auto* name : { "Preset", "~", "Bass", ".Bass" })
        EXPECT_GE (rowOf (name), 0) << name;
}

TEST_F (PresetsPageTest, ImportAndExportFiles)
{
    saveWithRatio ("Export Me", 4.0f);
    makePage();
    const auto entry = page->presetModel.entries[rowOf ("Export Me")];

    const auto outside = root.getChildFile ("outside");
    outside.createDirectory();
    // The chosen name has no extension, so the file appears as teilen.tvxpreset.
    page->finishExport (entry, outside.getChildFile ("teilen"));
    const auto written = outside.getChildFile ("teilen.tvxpreset");
    ASSERT_TRUE (written.existsAsFile());
    EXPECT_TRUE (messages.empty());

    // The forced extension would replace another existing file: refused, that file intact.
    written.replaceWithText ("mine");
    // teilen.json turns into teilen.tvxpreset, which exists. A file chooser could only have asked
    // about the .json name, so overwriting would hit a file the user never agreed to replace.
    page->finishExport (entry, outside.getChildFile ("teilen.json"));
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Export");
    EXPECT_EQ (written.loadFileAsString(), "mine");
    messages.clear();

    page->finishExport (entry, outside.getChildFile ("neu.tvxpreset"));
    const int before = page->presetModel.entries.size();
    // The file holds "Export Me", a name already in the list. The import still adds an entry
    // instead of replacing the existing one, so the count grows by one.
    page->finishImport (outside.getChildFile ("neu.tvxpreset"));
    EXPECT_TRUE (messages.empty());
    EXPECT_EQ (page->presetModel.entries.size(), before + 1);

    const auto garbage = outside.getChildFile ("kaputt.tvxpreset");
    garbage.replaceWithText ("{not json");
    page->finishImport (garbage);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Import");
    EXPECT_EQ (messages[0].text, juce::String::fromUTF8 ("Keine gültige Tessavox-Pro-Presetdatei."));

    // An empty juce::File stands for a cancelled chooser and is ignored silently; the one message
    // is still that of the broken file.
    page->finishImport (juce::File());
    EXPECT_EQ (messages.size(), 1u);
}

TEST_F (PresetsPageTest, ShareCopiesAndPasteAppliesThePresetTheImportWrote)
{
    // An older preset of the same name, in a file of another name that lists first.
    saveWithRatio ("Warm Teilen", 2.0f);
    // Moved before the page is built. The list shows the name stored inside the file, not the
    // file's name, so Aaa.tvxpreset still appears as "Warm Teilen".
    ASSERT_TRUE (AppState::getPresetsFolder().getChildFile ("Warm Teilen.tvxpreset").moveFileTo (AppState::getPresetsFolder().getChildFile ("Aaa.tvxpreset")));
    makePage();

    PresetEntry shared;
    shared.name = "Warm Teilen";
    shared.params = ChainParams::defaults();
    shared.params.comp.ratio = 6.0f;
    // The code is made from an entry that was never saved, so its ratio of 6 can only reach the
    // state through the import.
    const auto code = state->makeShareCode (shared);

    // Sharing without a selection shares the current settings under the current name.
    page->shareSelected();
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Preset teilen");
    EXPECT_FALSE (messages[0].warning);
    EXPECT_TRUE (clipboard.startsWith ("TVX1-"));
    messages.clear();

    clipboard = "  " + code + "\n";
    EXPECT_EQ (presets::codeFromClipboard (page->effects.readClipboard()), code);
    page->finishPasteCode (1, code);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_FALSE (messages[0].warning);
    EXPECT_EQ (messages[0].title, "Preset-Code");
    // The preset in force is the one just written, with the code's settings, under the name
    // the message announces; the older one of the same name is untouched.
    const auto name = state->getPresetName();
    EXPECT_EQ (name, "Warm Teilen");
    EXPECT_EQ (messages[0].text, "\"" + name + juce::String::fromUTF8 ("\" wurde hinzugefügt und ist jetzt aktiv."));
    EXPECT_FLOAT_EQ (state->getParams().comp.ratio, 6.0f);
    EXPECT_FALSE (state->isModified());
    // rowOf finds the older preset first, because its file sorts ahead. Its ratio of 2 shows that
    // the import did not overwrite it, and the 6 above that the page did not simply load the first
    // preset of that name.
    EXPECT_FLOAT_EQ (page->presetModel.entries[rowOf ("Warm Teilen")].params.comp.ratio, 2.0f);

    // The same code again: another file, and again its own settings are applied.
    state->updateParams ([] (ChainParams& p)
                         { p.comp.ratio = 1.5f; });
    page->finishPasteCode (1, code);
    // The ratio was moved to 1.5 in between, so 6 proves that the second paste applied the code
    // again.
    EXPECT_FLOAT_EQ (state->getParams().comp.ratio, 6.0f);
}

TEST_F (PresetsPageTest, GarbageAndOversizedCodesAreRefused)
{
    makePage();
    const int before = page->presetModel.entries.size();
    const auto presetBefore = state->getPresetName();
    // Three ways to be wrong: no prefix, a prefix with an unreadable rest, and a code of 2000005
    // characters. Each has to give exactly one warning and leave the list and the active preset
    // alone.
    for (const auto& code : { juce::String ("hallo"), juce::String ("TVX1-!!!!"), "TVX1-" + juce::String::repeatedString ("A", 2000000) })
    {
        messages.clear();
        page->finishPasteCode (1, code);
        // Only the first 20 characters go into the failure text, or the long code would flood the
        // log.
        ASSERT_EQ (messages.size(), 1u) << code.substring (0, 20);
        EXPECT_TRUE (messages[0].warning);
        EXPECT_EQ (messages[0].title, "Preset-Code");
    }
    EXPECT_EQ (page->presetModel.entries.size(), before);
    EXPECT_EQ (state->getPresetName(), presetBefore);
}

TEST_F (PresetsPageTest, RulesLoadAndStoreKeepingWhatWasNotTouched)
{
    juce::Array<AppRule> stored;
    stored.add ({ true, "discord", "Warm Voice" });
    stored.add ({ false, "obs", "Geloeschtes Preset" }); // not in the list
    stored.add ({ true, "", "" });
    stored.add ({ true, "zoom", "Radio Host" });
    stored.add ({ true, "steam", "Gaming Pro" });
    stored.add ({ true, "cs2", "Gaming Pro" }); // beyond the five rows
    // Six rules for five rows: the page shows the first five, and the sixth must survive each
    // store although no row holds it.
    state->setAppRules (stored);
    makePage();

    EXPECT_TRUE (page->ruleEnabledToggles[0]->getToggleState());
    EXPECT_EQ (page->ruleProcessBoxes[0]->getText(), "discord");
    EXPECT_EQ (page->rulePresetBoxes[0]->getText(), "Warm Voice");
    // Id 0 is JUCE's value for a combo box with nothing selected.
    EXPECT_EQ (page->rulePresetBoxes[1]->getSelectedId(), 0); // the missing preset shows as none

    // Editing another row keeps the missing preset and the sixth rule.
    page->ruleProcessBoxes[3]->setText ("  Zoom-Client ", juce::dontSendNotification);
    // The text is set without a notification and the callback called by hand, so the rules are
    // stored right here and not later through the message loop. The program name is trimmed and
    // put in lower case, "  Zoom-Client " becoming "zoom-client".
    page->ruleProcessBoxes[3]->onChange();
    auto rules = state->getAppRules();
    ASSERT_EQ (rules.size(), 6);
    EXPECT_EQ (rules[1].preset, "Geloeschtes Preset");
    EXPECT_EQ (rules[3].process, "zoom-client");
    EXPECT_EQ (rules[5].process, "cs2");
    // The empty rule in the middle keeps its place; dropping it would move the later rules up into
    // other rows.
    EXPECT_EQ (rules[2].process, "");

    // The user edits that row: what the row shows is stored.
    page->ruleEnabledToggles[1]->setToggleState (true, juce::dontSendNotification);
    page->ruleEnabledToggles[1]->onClick();
    rules = state->getAppRules();
    EXPECT_TRUE (rules[1].enabled);
    // Touching the row gives up the protection of its missing preset: the box shows none, so an
    // empty name replaces the stored one.
    EXPECT_EQ (rules[1].preset, "");

    // Picking a running program fills the row and switches it on.
    page->ruleEnabledToggles[4]->setToggleState (false, juce::dontSendNotification);
    // The arguments are the row, the menu result and the offered names. Menu results count from 1,
    // so 2 picks "obs", and 0 means the menu was closed without a choice.
    page->useRunningProgram (4, 2, { "discord", "obs" });
    rules = state->getAppRules();
    EXPECT_EQ (rules[4].process, "obs");
    EXPECT_TRUE (rules[4].enabled);
    page->useRunningProgram (4, 0, { "discord" }); // dismissed menu
    EXPECT_EQ (state->getAppRules()[4].process, "obs");
}

TEST_F (PresetsPageTest, TrailingEmptyRowsAreDropped)
{
    makePage();
    for (int i = 0; i < PresetsPage::ruleRows; ++i)
    {
        EXPECT_EQ (page->ruleProcessBoxes[i]->getText(), "");
        EXPECT_FALSE (page->ruleEnabledToggles[i]->getToggleState());
    }
    page->ruleProcessBoxes[1]->setText ("discord", juce::dontSendNotification);
    page->ruleProcessBoxes[1]->onChange();
    auto rules = state->getAppRules();
    // Row 0 is empty but stays, because it comes before a filled row; the three empty rows behind
    // are dropped, which leaves two rules.
    ASSERT_EQ (rules.size(), 2);
    EXPECT_EQ (rules[0].process, "");
    EXPECT_EQ (rules[1].process, "discord");

    page->ruleProcessBoxes[1]->setText ("", juce::dontSendNotification);
    page->ruleProcessBoxes[1]->onChange();
    // With the second row cleared too, every row is empty and nothing is stored at all.
    EXPECT_TRUE (state->getAppRules().isEmpty());
}

TEST_F (PresetsPageTest, StatusLineFollowsTheSwitching)
{
    juce::Array<AppRule> stored;
    stored.add ({ true, "discord", "Warm Voice" });
    state->setAppRules (stored);
    makePage();

    page->tick();
    // Stored rules alone do not turn the switching on, so the first status is that it is off.
    EXPECT_EQ (page->ruleStatusLabel.getText(), "Automatisches Umschalten ist aus.");

    page->autoSwitchToggle.setToggleState (true, juce::dontSendNotification);
    page->autoSwitchToggle.onClick();
    page->tick();
    EXPECT_EQ (page->ruleStatusLabel.getText(), juce::String::fromUTF8 ("Wartet – keines der Programme läuft gerade."));

    running = { "discord" };
    // The rules are checked by hand after the list of running programs changes, and the tick then
    // brings the result into the label. Without the check the state would not yet know about
    // discord.
    state->checkAppRules();
    page->tick();
    EXPECT_EQ (page->ruleStatusLabel.getText(), juce::String::fromUTF8 ("Aktiv: discord läuft → Preset \"Warm Voice\""));
}

TEST_F (PresetsPageTest, LayoutAtWidth1000)
{
    makePage();
    // Edges are 20 and gaps 16: the list spans 20 to 520, the section beside it 536 to 980. The
    // list ends at 668, so the rules start at 684. The returned value is the full content height,
    // which can exceed the visible page.
    const int height = page->layoutContent (1000);
    EXPECT_EQ (page->presetList.getBounds(), juce::Rectangle<int> (20, 20, 500, 648));
    EXPECT_EQ (page->presetsSection.getBounds(), juce::Rectangle<int> (536, 20, 444, 560));
    EXPECT_EQ (page->rulesSection.getY(), 684);
    EXPECT_EQ (height, 1052);
    EXPECT_EQ (page->ruleProcessBoxes[0]->getX(), 64);
    EXPECT_EQ (page->rulePickButtons[0]->getX(), 372);
    EXPECT_EQ (page->rulePresetBoxes[0]->getX(), 498);
}
} // namespace tvx::ui::test
