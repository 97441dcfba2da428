// The texts JUCE's own components put on the screen, read from the components themselves: an
// empty list's entry, a text field's menu, the file dialog JUCE draws where neither zenity nor
// kdialog is installed, the colour picker. Each shows the program's German, or its English while
// English is active, never JUCE's English in German. Pictures of them go to the gallery
// (build/tests/gallery/juce-texts-*.png).
#include "tests/ui/widgets/LookAndFeelFixture.h"

#include "app/TranslationTable.h"
#include "ui/widgets/TessavoxLookAndFeel.h"
#include "ui/widgets/Widgets.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <set>

namespace tvx::ui
{
namespace
{
using test::LookAndFeelGuiTest;

juce::StringArray utf8 (std::initializer_list<const char*> texts)
{
    juce::StringArray array;
    for (const auto* text : texts)
        array.add (juce::String::fromUTF8 (text));
    return array;
}

/** The texts a component and its children show, as the look and feel draws them. */
void collectTexts (juce::Component& component, juce::StringArray& texts)
{
    const auto add = [&texts] (const juce::String& text)
    {
        if (text.isNotEmpty())
            texts.add (translateUi (text));
    };
    if (auto* label = dynamic_cast<juce::Label*> (&component))
        add (label->getText());
    if (auto* button = dynamic_cast<juce::Button*> (&component))
        add (button->getButtonText());
    if (auto* tooltip = dynamic_cast<juce::SettableTooltipClient*> (&component))
        add (tooltip->getTooltip());
    if (auto* box = dynamic_cast<juce::ComboBox*> (&component))
    {
        add (box->getTextWhenNoChoicesAvailable());
        for (int i = 0; i < box->getNumItems(); ++i)
            add (box->getItemText (i));
    }
    for (auto* child : component.getChildren())
        collectTexts (*child, texts);
}

/** A text field whose menu can be read. */
struct MenuTextEditor : juce::TextEditor
{
    void addMenuItemsTo (juce::PopupMenu& menu) { addPopupMenuItems (menu, nullptr); }

    juce::StringArray menuTexts()
    {
        juce::PopupMenu menu;
        addMenuItemsTo (menu);
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
            if (! item.getItem().isSeparator)
                texts.add (translateUi (item.getItem().text));
        return texts;
    }
};

/** The file dialog JUCE draws, saving into `folder`, with a parent so that it needs no display;
    the list read. */
struct FileDialog
{
    FileDialog (const juce::File& folder, int entries)
        : browser (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles, folder.getChildFile ("Mix.tvxpreset"),
                   nullptr, nullptr)
        , box (translateUi ("Preset exportieren"), {}, browser, true, Palette::background, &parent)
    {
        parent.setSize (720, 520);
        box.setBounds (0, 0, 720, 520);
        // The folder is read on a thread of JUCE's own.
        for (int i = 0; i < 500 && rows() < entries; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    int rows()
    {
        for (auto* child : browser.getChildren())
            if (auto* list = dynamic_cast<juce::ListBox*> (child); list != nullptr && list->getModel() != nullptr)
                return list->getModel()->getNumRows();
        return 0;
    }

    juce::Component parent;
    juce::FileBrowserComponent browser;
    juce::FileChooserDialogBox box;
};

class JuceTextsTest : public LookAndFeelGuiTest
{
protected:
    /** JUCE's texts that differ from what the program shows for them in German. */
    static std::set<juce::String> juceEnglish()
    {
        std::set<juce::String> texts;
        for (const auto& pair : juceTextPairs)
            if (juce::String (pair.juce) != juce::String::fromUTF8 (pair.german))
                texts.insert (pair.juce);
        return texts;
    }

    /** The table's German texts that are not the same in English. */
    static std::set<juce::String> germanOnly()
    {
        std::set<juce::String> texts;
        for (const auto& pair : juceTextPairs)
        {
            const auto german = juce::String::fromUTF8 (pair.german);
            if (const auto found = getTranslationTable().find (german); found != getTranslationTable().end() && found->second != german)
                texts.insert (german);
        }
        return texts;
    }

    /** Texts of `shown` that belong to the other language. */
    static juce::StringArray wrongLanguage (const juce::StringArray& shown, bool english)
    {
        const auto wrong = english ? germanOnly() : juceEnglish();
        juce::StringArray found;
        for (const auto& text : shown)
            if (wrong.count (text) > 0 || wrong.count (text.trimCharactersAtEnd (":")) > 0)
                found.add (text);
        return found;
    }

    static void writePicture (const juce::Image& image, const juce::String& name)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("gallery");
        ASSERT_TRUE (folder.createDirectory());
        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.writeImageToStream (image, out));
    }

    /** A menu as the look and feel draws it: its items one under the other. */
    juce::Image drawMenu (const juce::PopupMenu& menu)
    {
        constexpr int width = 260, itemHeight = 30, separatorHeight = 10;
        int height = 8;
        for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
            height += item.getItem().isSeparator ? separatorHeight : itemHeight;
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuBackground (g, width, height);
        int y = 4;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            const int h = item.isSeparator ? separatorHeight : itemHeight;
            lookAndFeel.drawPopupMenuItem (g, { 0, y, width, h }, item.isSeparator, item.isEnabled, false, item.isTicked, false, item.text,
                                           {}, nullptr, nullptr);
            y += h;
        }
        return image;
    }
};

TEST_F (JuceTextsTest, AnEmptyListsEntryAndATextFieldsMenuAreTheProgramsOwn)
{
    for (const bool english : { false, true })
    {
        setUiLanguage (english ? "en" : "de");
        SCOPED_TRACE (english ? "English" : "German");

        // The empty cable list's popup showed JUCE's "(no choices)" in both languages.
        PickList list;
        juce::ComboBox box;
        for (juce::ComboBox* empty : { static_cast<juce::ComboBox*> (&list), &box })
            EXPECT_EQ (translateUi (empty->getTextWhenNoChoicesAvailable()), english ? "(nothing to choose from)" : "(nichts zur Auswahl)")
                << empty->getTextWhenNoChoicesAvailable();

        MenuTextEditor editor;
        editor.setText ("Tessavox");
        editor.selectAll();
        const auto menu = editor.menuTexts();
        const auto expected = english ? utf8 ({ "Cut", "Copy", "Paste", "Delete", "Select all", "Undo", "Redo" })
                                      : utf8 ({ "Ausschneiden", "Kopieren", "Einfügen", "Löschen", "Alles auswählen", "Rückgängig", "Wiederholen" });
        EXPECT_EQ (menu, expected) << menu.joinIntoString (", ");

        for (const bool dark : { false, true })
        {
            setTheme (dark, juce::Colours::transparentBlack);
            lookAndFeel.applyPaletteColours();
            juce::PopupMenu popup;
            popup.addItem (1, list.getTextWhenNoChoicesAvailable(), false, false);
            popup.addSeparator();
            editor.addMenuItemsTo (popup);
            writePicture (drawMenu (popup), juce::String ("juce-texts-menus-") + (dark ? "dark" : "light") + "-" + (english ? "en" : "de"));
        }
        setTheme (false, juce::Colours::transparentBlack);
        lookAndFeel.applyPaletteColours();
    }
}

TEST_F (JuceTextsTest, TheFileDialogJuceDrawsSpeaksTheInterfacesLanguage)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tvx-file-dialog-", "", false);
    ASSERT_TRUE (folder.createDirectory());
    struct Removal
    {
        juce::File folder;
        ~Removal() { folder.deleteRecursively(); }
    } removal { folder };
    ASSERT_TRUE (folder.getChildFile ("Mix.tvxpreset").replaceWithText (juce::String::repeatedString ("x", 1536)));
    ASSERT_TRUE (folder.getChildFile ("Radio.tvxpreset").replaceWithText ("x"));
    ASSERT_TRUE (folder.getChildFile ("Stimmen").createDirectory());
    const auto time = juce::Time (2024, 2, 12, 14, 5); // 12 March 2024, 14:05
    for (const auto& child : folder.findChildFiles (juce::File::findFiles, false))
        ASSERT_TRUE (child.setLastModificationTime (time));

    for (const bool english : { false, true })
    {
        SCOPED_TRACE (english ? "English" : "German");
        for (const bool dark : { false, true })
        {
            setTheme (dark, juce::Colours::transparentBlack);
            lookAndFeel.applyPaletteColours();
            setUiLanguage (english ? "en" : "de");
            FileDialog dialog (folder, 3); // built in the language, as each dialog is when it opens

            juce::StringArray shown;
            collectTexts (dialog.box, shown);
            EXPECT_TRUE (wrongLanguage (shown, english).isEmpty()) << wrongLanguage (shown, english).joinIntoString (", ");
            const auto expected = english ? utf8 ({ "File:", "Save", "Cancel", "New folder", "Home folder", "Up to the parent folder" })
                                          : utf8 ({ "Datei:", "Speichern", "Abbrechen", "Neuer Ordner", "Persönlicher Ordner", "Zum übergeordneten Ordner" });
            for (const auto& text : expected)
                EXPECT_TRUE (shown.contains (text)) << text << " not in " << shown.joinIntoString (", ");

            writePicture (dialog.box.createComponentSnapshot (dialog.box.getLocalBounds(), true, 1.0f),
                          juce::String ("juce-texts-file-dialog-") + (dark ? "dark" : "light") + "-" + (english ? "en" : "de"));
        }
    }

    // The rows' size and date in the language's own way.
    setUiLanguage ("de");
    EXPECT_EQ (describeFileSize (1), "1 Byte");
    EXPECT_EQ (describeFileSize (512), "512 Bytes");
    EXPECT_EQ (describeFileSize (1536), "1,5 KB");
    EXPECT_EQ (describeFileSize (5 * 1024 * 1024 + 1024 * 1024 / 10), "5,1 MB");
    EXPECT_EQ (describeFileSize ((juce::int64) 3 << 30), "3,0 GB");
    EXPECT_EQ (describeFileTime (time), "12.03.24 14:05");
    setUiLanguage ("en");
    EXPECT_EQ (describeFileSize (1536), "1.5 KB");
    EXPECT_EQ (describeFileSize (512), "512 bytes");
    EXPECT_EQ (describeFileTime (time), "12 Mar '24 14:05");
    setUiLanguage ("de");
}

TEST_F (JuceTextsTest, TheColourPickersSlidersAreNamedInTheInterfacesLanguage)
{
    for (const bool english : { false, true })
    {
        for (const bool dark : { false, true })
        {
            setTheme (dark, juce::Colours::transparentBlack);
            lookAndFeel.applyPaletteColours();
            setUiLanguage (english ? "en" : "de");
            // As the settings page opens it for the accent colour.
            juce::ColourSelector selector (juce::ColourSelector::showSliders | juce::ColourSelector::showColourspace);
            selector.setSize (300, 400);
            // JUCE draws each slider's name itself, with a colon.
            juce::StringArray shown;
            for (auto* child : selector.getChildren())
                if (auto* slider = dynamic_cast<juce::Slider*> (child); slider != nullptr && slider->isVisible())
                    shown.add (slider->getName());
            EXPECT_EQ (shown, english ? utf8 ({ "Red", "Green", "Blue" }) : utf8 ({ "Rot", "Grün", "Blau" })) << shown.joinIntoString (", ");
            writePicture (selector.createComponentSnapshot (selector.getLocalBounds(), true, 1.0f),
                          juce::String ("juce-texts-colour-picker-") + (dark ? "dark" : "light") + "-" + (english ? "en" : "de"));
        }
    }
}

} // namespace
} // namespace tvx::ui
