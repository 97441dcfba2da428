// JUCE's own texts on a real screen (run under `xvfb-run -a`; skipped without a display): the
// popup of an empty list, whose only entry was JUCE's "(no choices)" in both languages, and the
// message boxes JUCE's file dialog opens itself (a file that exists, a new folder). Each in the
// program's German, or in English while English is active; pictures of them in both themes go to
// build/tests/gallery/screen-juce-texts-*.png.

#include "tests/program/ProgramTestSupport.h"

#include "app/TranslationTable.h"
#include "ui/widgets/TessavoxLookAndFeel.h"
#include "ui/widgets/Widgets.h"

// After gtest and JUCE: Xlib's macros (None, Bool) would break their headers.
#include <X11/Xlib.h>

namespace tvx::test
{
namespace
{

/** The program's look, noting the texts of every menu item it draws and every message box made
    through it, as drawn. */
struct NotingLookAndFeel : ui::TessavoxLookAndFeel
{
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override
    {
        // A menu item is drawn again at each repaint, so its text is noted once only; the test
        // compares the whole list with a single expected entry.
        if (! isSeparator)
            menuItems.addIfNotAlreadyThere (translateUi (text));
        ui::TessavoxLookAndFeel::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text,
                                                    shortcutKeyText, icon, textColour);
    }
    // Adds two entries for each box, the title and then the message. Button texts are not noted
    // here; boxTexts() of the fixture reads them from the finished window.
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1,
                                          const juce::String& button2, const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override
    {
        boxTexts.addArray ({ translateUi (title), translateUi (message) });
        return ui::TessavoxLookAndFeel::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons,
                                                           associatedComponent);
    }
    juce::StringArray menuItems, boxTexts;
};

// Makes its own look the default one for the length of a test, so that menus and boxes opened by
// JUCE itself also pass through the noting overrides.
class JuceTextsScreenTest : public ProgramFixture
{
public:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        // A skip here keeps the test body from running, but TearDown() still runs, so everything
        // there must also work when the look was never set.
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
    }
    void TearDown() override
    {
        // Menus and boxes go before the look does: they may still draw through it, and it is a
        // member that dies with the fixture. With nullptr JUCE falls back to a default look of its
        // own.
        juce::PopupMenu::dismissAllActiveMenus();
        closeDialogs();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        // Theme and language outlive the fixture. A failed ASSERT leaves the test in the middle of
        // a pass, so light and German are put back here and not at the end of the loop.
        ui::setTheme (false, juce::Colours::transparentBlack);
        setUiLanguage ("de");
        ProgramFixture::TearDown();
    }

    /** The newest window on the desktop that is not `other`, once one came. */
    static juce::Component* newestWindowBut (std::initializer_list<const juce::Component*> others)
    {
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            auto& desktop = juce::Desktop::getInstance();
            // Searched from the end because the desktop keeps its front window last. The index is
            // lowered in the condition: three windows give 2, 1, 0, and an empty desktop skips the
            // body.
            for (int i = desktop.getNumComponents(); --i >= 0;)
                if (auto* c = desktop.getComponent (i); c->isVisible() && std::find (others.begin(), others.end(), c) == others.end())
                    return c;
            pump (20);
        }
        return nullptr;
    }

    // Waits like newestWindowBut(), for a visible alert window, and gives nullptr after 100
    // attempts. It cannot tell an old box from a new one, so the previous box has to be closed
    // before the next is opened.
    static juce::AlertWindow* openBox()
    {
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = desktop.getNumComponents(); --i >= 0;)
                if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)); alert != nullptr && alert->isVisible())
                    return alert;
            pump (20);
        }
        return nullptr;
    }

    /** The title and button texts of a message box, as drawn. */
    static juce::StringArray boxTexts (juce::AlertWindow& box)
    {
        // The window's name is its title and comes first, then the buttons in child order; the
        // comparison for the new-folder box depends on that order. The message is not among these
        // texts.
        juce::StringArray texts { box.getName() };
        for (auto* child : box.getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child))
                texts.add (translateUi (button->getButtonText()));
        return texts;
    }

    /** Gives `window` the keyboard focus as a window manager would (this display has none). */
    static void focus (juce::Component& window)
    {
        // Uses a connection of its own, closed again below. If none can be opened, the focus stays
        // where it was and only the pump is left.
        if (Display* display = XOpenDisplay (nullptr))
        {
            XSetInputFocus (display, (Window) (juce::pointer_sized_uint) window.getWindowHandle(), RevertToParent, CurrentTime);
            // Waits until the X server has handled the focus request before the connection is
            // closed; False keeps events that are already queued.
            XSync (display, False);
            XCloseDisplay (display);
        }
        pump (50);
    }

    static void writePicture (juce::Component& component, const juce::String& name)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("gallery");
        // A failed ASSERT in this helper leaves only the helper: the test is marked as failed, but
        // its caller goes on.
        ASSERT_TRUE (folder.createDirectory());
        const auto file = folder.getChildFile ("screen-juce-texts-" + name + ".png");
        // A FileOutputStream on an existing file writes at its end, so without this a second run
        // would put the new picture behind the old one's bytes.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.writeImageToStream (component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f), out));
    }

    /** Texts that are JUCE's own English, which the program shows in German. */
    static juce::StringArray juceEnglishIn (const juce::StringArray& texts)
    {
        juce::StringArray found;
        for (const auto& text : texts)
            for (const auto& pair : juceTextPairs)
                if (juce::String (pair.juce) != juce::String::fromUTF8 (pair.german)
                    && (text == pair.juce || text.startsWith ("There's already a file called:") || text.contains ("Are you sure")))
                    found.addIfNotAlreadyThere (text);
        return found;
    }

    NotingLookAndFeel look;
};

// What one interface language is expected to show. The strings are UTF-8 bytes and have to go
// through juce::String::fromUTF8 before they are compared.
struct Language
{
    bool english;
    const char* noChoices;
    const char* existsTitle;
    const char* existsQuestion;
    std::initializer_list<const char*> existsButtons;
    // Order matters: the box's title, then its buttons from first to last. The first entry also
    // serves to find the button that opens the box.
    std::initializer_list<const char*> newFolder;
};

// The literals are split after the umlauts because a hex escape takes every hex digit that
// follows: unsplit, the "be" of "berschrieben" would be read as part of \xbc.
const Language languages[] = {
    { false, "(nichts zur Auswahl)", "Datei schon vorhanden", "Soll sie \xc3\xbc"
                                                              "berschrieben werden?",
      { "\xc3\x9c"
        "berschreiben",
        "Abbrechen" },
      { "Neuer Ordner", "Ordner anlegen", "Abbrechen" } },
    { true, "(nothing to choose from)", "File already exists", "Do you want to overwrite it?", { "Overwrite", "Cancel" }, { "New folder", "Create folder", "Cancel" } },
};

// Runs four passes, each language in light and in dark, and in each one opens the empty list's
// popup, the box for an existing file and the box for a new folder, in that order.
TEST_F (JuceTextsScreenTest, TheEmptyListsPopupAndTheFileDialogsBoxesSpeakTheInterfacesLanguage)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tvx-file-dialog-", "", false);
    ASSERT_TRUE (folder.createDirectory());
    const auto existing = folder.getChildFile ("Mix.tvxpreset");
    ASSERT_TRUE (existing.replaceWithText ("{}"));

    for (const auto& language : languages)
    {
        for (const bool dark : { false, true })
        {
            SCOPED_TRACE (juce::String (language.english ? "English" : "German") + (dark ? ", dark" : ", light"));
            // Gives light-de, dark-de, light-en and dark-en, so no pass overwrites the pictures of
            // another.
            const juce::String name = juce::String (dark ? "dark-" : "light-") + (language.english ? "en" : "de");
            ui::setTheme (dark, juce::Colours::transparentBlack);
            look.applyPaletteColours();
            setUiLanguage (language.english ? "en" : "de");
            // The look lives through all four passes; without clearing, the second would still
            // hold the first one's menu entry and fail the comparison with a single text.
            look.menuItems.clear();
            look.boxTexts.clear();

            // The cable list with no cable: its popup's one entry.
            juce::Component window;
            window.setSize (420, 80);
            ui::PickList list;
            window.addAndMakeVisible (list);
            list.setBounds (10, 20, 400, 36);
            window.addToDesktop (juce::ComponentPeer::windowHasDropShadow);
            window.setVisible (true);
            pump (50);
            focus (window); // JUCE closes a menu at once while its program is not the active one
            list.showPopup();
            // The popup belongs to JUCE, which may delete it during the pump below. The safe
            // pointer then turns null and the assertion reports it, where a plain pointer would
            // dangle. The test's own window is left out of the search.
            juce::Component::SafePointer<juce::Component> popup (newestWindowBut ({ &window }));
            pump (100);
            ASSERT_NE (popup.getComponent(), nullptr) << "no popup";
            // Taking the picture also paints the menu, so its entry has been noted by the time the
            // list is compared below.
            writePicture (*popup, "empty-list-" + name);
            EXPECT_EQ (look.menuItems, juce::StringArray (juce::String::fromUTF8 (language.noChoices)));
            juce::PopupMenu::dismissAllActiveMenus();
            pump (50);

            // JUCE's file dialog, saving over a file that exists.
            juce::FileBrowserComponent browser (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles, existing,
                                                nullptr, nullptr);
            // The fourth argument asks for the question before overwriting. The dialog only refers
            // to the browser, which is declared first and therefore outlives it. It is shown
            // without a modal loop, so the test can go on and press its buttons.
            juce::FileChooserDialogBox dialog (translateUi ("Preset exportieren"), {}, browser, true, ui::Palette::background);
            dialog.centreWithSize (720, 520);
            dialog.setVisible (true);
            pump (100);
            juce::Button* save = nullptr;
            juce::Button* newFolder = nullptr;
            for (auto* button : dialog.getContentComponent()->getChildren())
                if (auto* b = dynamic_cast<juce::TextButton*> (button))
                {
                    // The save button carries the browser's action verb, so it is found without a
                    // fixed text. The new-folder button is compared after translation, by the
                    // first entry of newFolder.
                    if (b->getButtonText() == browser.getActionVerb())
                        save = b;
                    if (translateUi (b->getButtonText()) == juce::String::fromUTF8 (*language.newFolder.begin()))
                        newFolder = b;
                }
            ASSERT_NE (save, nullptr);
            ASSERT_NE (newFolder, nullptr) << "no new-folder button";

            // triggerClick() only posts the click, so the box does not exist yet on the next line;
            // openBox() pumps until it does.
            save->triggerClick();
            auto* exists = openBox();
            ASSERT_NE (exists, nullptr) << "no box for the file that exists";
            pump (100);
            writePicture (*exists, "file-exists-" + name);
            auto shown = boxTexts (*exists);
            // Joins what the window holds with what the look noted when the box was made. The
            // message is found only in the noted part, which is why the question and the path are
            // looked up there.
            shown.addArray (look.boxTexts);
            EXPECT_TRUE (shown.contains (juce::String::fromUTF8 (language.existsTitle))) << shown.joinIntoString (" | ");
            for (const auto* button : language.existsButtons)
                EXPECT_TRUE (shown.contains (juce::String::fromUTF8 (button))) << button << " not in " << shown.joinIntoString (" | ");
            EXPECT_TRUE (look.boxTexts.joinIntoString ("\n").contains (juce::String::fromUTF8 (language.existsQuestion)))
                << look.boxTexts.joinIntoString (" | ");
            EXPECT_TRUE (look.boxTexts.joinIntoString ("\n").contains (existing.getFullPathName()));
            // Checked in German only, since in English a text may rightly be the same as JUCE's
            // own.
            if (! language.english)
                EXPECT_TRUE (juceEnglishIn (shown).isEmpty()) << juceEnglishIn (shown).joinIntoString (" | ");
            // Has to come before the next click, or openBox() could return this box again.
            closeDialogs();

            newFolder->triggerClick();
            auto* folderBox = openBox();
            ASSERT_NE (folderBox, nullptr) << "no box for a new folder";
            pump (100);
            writePicture (*folderBox, "new-folder-" + name);
            shown = boxTexts (*folderBox);
            // Compares the whole list, so a missing, extra or reordered button fails too. In
            // German it must be exactly "Neuer Ordner", "Ordner anlegen", "Abbrechen".
            EXPECT_EQ (shown, [&]
                       {
                           juce::StringArray expected;
                           for (const auto* text : language.newFolder)
                               expected.add (juce::String::fromUTF8 (text));
                           return expected; }());
            closeDialogs();
            dialog.setVisible (false);
        }
    }
    // Only after the last pass, because every pass needs the existing file to bring up the
    // overwrite question.
    folder.deleteRecursively();
}

} // namespace
} // namespace tvx::test
