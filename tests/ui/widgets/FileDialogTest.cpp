// The file browser of the program's dialogs where JUCE draws them (no zenity or kdialog): its
// folder list never reads ~/.config/user-dirs.dirs JUCE's way, neither when it is made nor at any
// change of folder. JUCE's own read that file whole and blocking: with a FIFO there the backup,
// restore and recordings-folder dialogs froze the window, with a link to /dev/zero the program
// ended after 1.97 GB. Each case runs in a child, killed after 10 s or beyond 512 MB.

#include "ui/widgets/FileDialog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/widgets/GuiFixture.h"

namespace tvx::ui::test
{
namespace
{
TEST (FileDialogBrowser, MadeAndMovedAboutWithAnyUserDirsFileAndItsDesktopReadTheBoundedWay)
{
    initialiseGui();
    tvx::test::ScratchFolder scratch;
    const auto home = scratch.folder.getChildFile ("home");
    const auto desktop = home.getChildFile ("Schreibtisch"), other = home.getChildFile ("Aufnahmen");
    const auto dirs = home.getChildFile (".config/user-dirs.dirs");
    ASSERT_TRUE (desktop.createDirectory() && other.createDirectory() && dirs.getParentDirectory().createDirectory());
    tvx::test::ScopedEnv homeVariable ("HOME", home.getFullPathName().toRawUTF8());

    struct Case
    {
        const char* name;
        std::function<bool()> plant;
        juce::File desktop; // as the list shows it
    };
    const Case cases[] = {
        { "a desktop named", [&]
          { return dirs.replaceWithText ("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", false, false, "\n"); },
          desktop },
        { "a FIFO", [&]
          { return tvx::test::plantSpecialFile (dirs.getFullPathName().toStdString(), tvx::test::Planted::fifo); },
          home.getChildFile ("Desktop") },
        { "a link to /dev/zero", [&]
          { return tvx::test::plantSpecialFile (dirs.getFullPathName().toStdString(), tvx::test::Planted::zeroLink); },
          home.getChildFile ("Desktop") },
        { "10 MB", [&]
          { return dirs.replaceWithText ("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n" + juce::String::repeatedString ("#", 10 * 1000 * 1000), false, false, "\n"); },
          home.getChildFile ("Desktop") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dirs.deleteFile();
        ASSERT_TRUE (c.plant());
        for (const int flags : { juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories })
        {
            const int result = tvx::test::runBounded ([&]
                                                      {
                juce::WildcardFileFilter filter ("*.json", "*", {});
                auto browser = FileBrowserWithOwnRoots::create (flags, home.getChildFile ("b.json"), &filter);
                if (juce::SystemStats::getEnvironmentVariable ("HOME", {}) != home.getFullPathName())
                    return 1;
                // The folder box still shows where it starts.
                for (auto* child : browser->getChildren())
                    if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->getText() != home.getFullPathName())
                        return 3;
                // Every change of folder asks for the list again.
                browser->setRoot (other);
                browser->setRoot (home);
                juce::StringArray names, paths;
                browser->getRoots (names, paths);
                return paths == juce::StringArray (juce::String ("/"), home.getFullPathName(), c.desktop.getFullPathName()) ? 0 : 2; });
            EXPECT_EQ (result, 0) << "flags " << flags << " (-1: hung, crashed or out of memory)";
        }
    }
}
} // namespace
} // namespace tvx::ui::test
