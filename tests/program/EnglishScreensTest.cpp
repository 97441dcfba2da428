// The program in English: every page, and the dialogs of the presets page, walked component by
// component. No text a user sees there may still be German: none is a German text of the
// translation table, contains one of its fragments (" (geändert)"), or is a sentence around a
// name whose German words were left standing.

#include "app/TranslationTable.h"
#include "tests/program/ProgramTestSupport.h"
#include "ui/pages/PresetsPage.h"
#include "ui/widgets/TessavoxLookAndFeel.h"
#include "ui/widgets/Widgets.h"

#include <functional>
#include <set>
#include <typeinfo>

namespace tvx::test
{
namespace
{

/** The German texts that must never be seen in English: whole keys, the pieces of keys that are
    joined to other text (edge white space, or the words around a "%1" name), and whole sentences
    anywhere in a text. */
class GermanTexts
{
public:
    GermanTexts()
    {
        for (const auto& [german, english] : getTranslationTable())
        {
            if (german == english)
                continue;
            whole.insert (german);
            if (german.contains ("%1"))
            {
                for (const auto& piece : { german.upToFirstOccurrenceOf ("%1", false, false), german.fromFirstOccurrenceOf ("%1", false, false) })
                    if (piece.trim().length() >= 6 && ! english.contains (piece))
                        fragments.add (piece);
            }
            else if (! german.containsChar ('#') && ! english.contains (german)
                     && ((german != german.trim() && german.trim().length() >= 6) || isSentence (german)))
                fragments.add (german); // joined to other text, or a sentence that was
        }
    }

    /** 20 characters or more ending like a sentence: not a name such as the recordings folder's,
        which stays German inside a path. */
    static bool isSentence (const juce::String& text)
    {
        return text.length() >= 20 && (text.endsWithChar ('.') || text.endsWithChar ('!') || text.endsWithChar ('?'));
    }

    /** Why the drawn text is German, empty when it is not. */
    juce::String reasonFor (const juce::String& drawn) const
    {
        if (drawn.contains ("%1"))
            return "name place left in";
        juce::StringArray pieces;
        pieces.add (drawn);
        pieces.addTokens (drawn, "\n", {});
        for (const auto* separator : { "  \xc2\xb7  ", " \xc2\xb7 ", ", " })
        {
            const auto text = juce::String::fromUTF8 (separator);
            for (auto rest = drawn; rest.isNotEmpty();)
            {
                pieces.add (rest.upToFirstOccurrenceOf (text, false, false));
                rest = rest.fromFirstOccurrenceOf (text, false, false);
            }
        }
        for (const auto& piece : pieces)
            if (whole.count (piece) > 0 || whole.count (piece.trim()) > 0)
                return "German key \"" + piece.trim() + "\"";
        for (const auto& fragment : fragments)
            if (drawn.contains (fragment))
                return "German fragment \"" + fragment + "\"";
        return {};
    }

private:
    std::set<juce::String> whole;
    juce::StringArray fragments;
};

/** The program's look, noting the message of every alert window made through it, as drawn. */
struct MessageNotingLookAndFeel : ui::TessavoxLookAndFeel
{
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1,
                                          const juce::String& button2, const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override
    {
        messages.add (translateUi (message));
        return ui::TessavoxLookAndFeel::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons,
                                                           associatedComponent);
    }
    juce::StringArray messages;
};

class EnglishScreensTest : public ProgramFixture
{
public:
    /** The texts a component and its visible children show, as they are drawn. */
    static void collect (juce::Component& component, juce::StringArray& texts)
    {
        if (! component.isVisible())
            return;
        auto add = [&texts, &component] (const juce::String& text, bool translatedWhenDrawn)
        {
            if (text.isNotEmpty())
                texts.add (component.getName() + " [" + typeid (component).name() + "]: "
                           + (translatedWhenDrawn ? translateUi (text) : text));
        };

        if (auto* label = dynamic_cast<juce::Label*> (&component))
            add (label->getText(), ! (label->isEditableOnSingleClick() || label->isEditableOnDoubleClick()));
        if (auto* button = dynamic_cast<juce::Button*> (&component))
            add (button->getButtonText(), true);
        if (auto* tooltip = dynamic_cast<juce::SettableTooltipClient*> (&component))
            add (tooltip->getTooltip(), true);
        if (auto* box = dynamic_cast<juce::ComboBox*> (&component))
        {
            add (box->getTextWhenNothingSelected(), true);
            for (int i = 0; i < box->getNumItems(); ++i)
                add (box->getItemText (i), true);
        }
        if (auto* editor = dynamic_cast<juce::TextEditor*> (&component))
        {
            add (editor->getTextToShowWhenEmpty(), false);
            if (editor->isReadOnly())
                add (editor->getText(), false);
        }
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (&component))
            add (alert->getName(), false); // the title; the message is drawn from a text layout
        if (auto* section = dynamic_cast<ui::Section*> (&component))
        {
            add (section->title, true);
            add (section->description, true);
        }
        if (auto* tile = dynamic_cast<ui::StatusTile*> (&component))
        {
            add (tile->title, true);
            add (tile->value, true);
        }
        if (auto* meter = dynamic_cast<ui::LevelMeter*> (&component))
            add (meter->label, true);

        for (auto* child : component.getChildren())
            collect (*child, texts);
    }

    /** Every German text on the screen and in the open dialogs, with where it stands. */
    juce::StringArray germanOnScreen (juce::Component& root, const juce::String& where)
    {
        juce::StringArray texts;
        collect (root, texts);
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                collect (*alert, texts);

        juce::StringArray found;
        for (const auto& text : texts)
        {
            const auto drawn = text.fromFirstOccurrenceOf ("]: ", false, false);
            if (const auto reason = german.reasonFor (drawn); reason.isNotEmpty())
                found.add (where + ": " + reason + " in " + text.upToFirstOccurrenceOf ("]: ", true, false) + " " + drawn.quoted());
        }
        return found;
    }

    GermanTexts german;
};

// The check itself, on texts as they were drawn before they were translated part by part.
TEST (EnglishScreensCheck, FindsTheGermanThatWasLeft)
{
    const GermanTexts german;
    const char* const leftGerman[] = {
        "Preset speichern",
        "Radio Host  (ge\xc3\xa4ndert)",
        "\"Mix\" wirklich l\xc3\xb6schen?",
        "Active: discord l\xc3\xa4uft \xe2\x86\x92 Preset \"Mix\"",
        "\"Mix\" wurde hinzugef\xc3\xbcgt und ist jetzt aktiv.",
        "Note: the microphone is not running at 48 kHz.  Klassisch: zus\xc3\xa4tzliche Latenz ca. 10,7 ms.",
        "Mix\nKI \xc2\xb7 Leicht",
    };
    for (const auto* text : leftGerman)
        EXPECT_TRUE (german.reasonFor (juce::String::fromUTF8 (text)).isNotEmpty()) << text;
    for (const auto* text : { "Save preset", "Really delete \"Mix\"?", "Radio Host  (modified)", "USB microphone (demo)" })
        EXPECT_TRUE (german.reasonFor (juce::String::fromUTF8 (text)).isEmpty()) << text;
}

TEST_F (EnglishScreensTest, NoPageOrPresetDialogShowsGerman)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    auto& application = makeApp (true);
    application.initialiseWith ({});
    auto& state = *application.getAppState();
    state.getSettings().setValue ("language", "en");
    setUiLanguage ("en");
    state.setUiMode (2); // every page
    application.rebuildMainWindow();
    pump();
    auto* window = application.getMainWindow();
    ASSERT_NE (window, nullptr);
    auto& component = *window->getMainComponent();

    // A changed user preset, so the "(modified)" texts and the user-preset dialogs appear.
    ASSERT_TRUE (state.saveUserPreset ("My Sound", "Mine").isEmpty());
    state.updateParams ([] (ChainParams& p)
                        { p.input.gainDb += 1.0f; });

    juce::StringArray found;
    for (int index = 0; index < ui::pageCount; ++index)
    {
        component.selectPage (index);
        if (auto* page = component.getPage (index))
        {
            page->refreshFromState();
            page->tick();
        }
        component.refreshHeader();
        found.addArray (germanOnScreen (component, "page " + juce::String (index)));
    }

    auto* presets = dynamic_cast<ui::PresetsPage*> (component.getPage (ui::presetsPage));
    ASSERT_NE (presets, nullptr);
    component.selectPage (ui::presetsPage);
    presets->refreshList();
    int row = -1;
    const auto entries = state.getPresets();
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].name == "My Sound")
            row = i;
    ASSERT_GE (row, 0);
    presets->presetList.selectRow (row);

    const std::pair<const char*, std::function<void()>> dialogs[] = {
        { "save as", [presets]
          { presets->saveAs(); } },
        { "paste code", [presets]
          { presets->pasteCode(); } },
        { "delete", [presets]
          { presets->deleteSelected(); } },
        { "share", [presets]
          { presets->shareSelected(); } },
        { "code added", [presets, &state, &entries, row]
          { presets->finishPasteCode (1, state.makeShareCode (entries[row])); } },
    };
    MessageNotingLookAndFeel noting;
    auto& programLook = juce::LookAndFeel::getDefaultLookAndFeel();
    juce::LookAndFeel::setDefaultLookAndFeel (&noting);
    for (const auto& [name, open] : dialogs)
    {
        noting.messages.clear();
        open();
        pump (50);
        for (const auto& message : noting.messages)
            if (const auto reason = german.reasonFor (message); reason.isNotEmpty())
                found.add (juce::String (name) + ": " + reason + " in the message " + message.quoted());
        int shown = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            shown += dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr ? 1 : 0;
        EXPECT_EQ (shown, 1) << name;
        found.addArray (germanOnScreen (component, name));
        closeDialogs();
    }

    juce::LookAndFeel::setDefaultLookAndFeel (&programLook);

    EXPECT_TRUE (found.isEmpty()) << found.joinIntoString ("\n");
    setUiLanguage ("de");
}

} // namespace
} // namespace tvx::test
