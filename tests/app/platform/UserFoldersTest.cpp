#include "app/platform/UserFolders.h"
#include "tests/app/platform/PlatformTestSupport.h"
#include "tests/support/SpecialFiles.h"

#include <gtest/gtest.h>

namespace
{
using tvx::test::ScopedEnv;
using tvx::test::TempFolder;

class UserFolders : public ::testing::Test
{
protected:
    TempFolder folder;
    ScopedEnv home { "HOME", (folder / "home").c_str() };

    juce::File homeFolder() const { return folder.file().getChildFile ("home"); }
    juce::File dirsFile() const { return homeFolder().getChildFile (".config/user-dirs.dirs"); }
};

// Where the desktop names the documents folder, and the same answer as JUCE's.
TEST_F (UserFolders, TheDocumentsFolderIsTheOneTheDesktopNames)
{
    const auto documents = homeFolder().getChildFile ("Dokumente");
    ASSERT_TRUE (documents.createDirectory() && dirsFile().getParentDirectory().createDirectory());
    struct Case
    {
        const char* name;
        juce::String lines;
        juce::File expected;
    };
    const Case cases[] = {
        { "named", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n  XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", documents },
        { "absolute, unquoted", "XDG_DOCUMENTS_DIR=" + documents.getFullPathName() + "\n", documents },
        { "no such folder", "XDG_DOCUMENTS_DIR=\"$HOME/Fehlt\"\n", homeFolder().getChildFile ("Documents") },
        { "not named", "XDG_MUSIC_DIR=\"$HOME/Dokumente\"\n", homeFolder().getChildFile ("Documents") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (dirsFile().replaceWithText (c.lines));
        EXPECT_EQ (tvx::platform::getUserDocumentsFolder(), c.expected);
        EXPECT_EQ (tvx::platform::getUserDocumentsFolder(), juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    }
}

// JUCE reads the file whole and blocking wherever the documents folder is asked for (the
// recordings folder at start): a FIFO there held the start, a link to /dev/zero filled the
// memory. Neither is read; the default folder stands.
TEST_F (UserFolders, AFifoOrADeviceAsTheDesktopsListIsNotReadRegression)
{
    for (const auto kind : { tvx::test::Planted::fifo, tvx::test::Planted::zeroLink })
    {
        SCOPED_TRACE (tvx::test::plantedName (kind));
        ASSERT_TRUE (tvx::test::plantSpecialFile (dirsFile().getFullPathName().toStdString(), kind));
        const auto expected = homeFolder().getChildFile ("Documents");
        EXPECT_EQ (tvx::test::runBounded ([&]
                                          { return tvx::platform::getUserDocumentsFolder() == expected ? 0 : 1; }),
                   0);
    }
}
} // namespace
