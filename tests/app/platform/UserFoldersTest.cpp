#include "app/platform/UserFolders.h"
#include "app/state/AppState.h"
#include "tests/app/platform/PlatformTestSupport.h"
#include "tests/support/SpecialFiles.h"

#include <gtest/gtest.h>

#include <functional>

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

// Where the desktop names a folder, and the same answer as JUCE's, for every folder JUCE looks
// up there (the program's configuration folder among them: JUCE takes it from a line
// "XDG_CONFIG_HOME" of that file, else ~/.config).
TEST_F (UserFolders, EachFolderIsTheOneTheDesktopNamesAsJuceFindsIt)
{
    const auto named = homeFolder().getChildFile ("Benannt");
    ASSERT_TRUE (named.createDirectory() && dirsFile().getParentDirectory().createDirectory());
    struct Folder
    {
        const char* key;
        const char* fallback;
        juce::File::SpecialLocationType juceType;
    };
    const Folder folders[] = {
        { "XDG_DOCUMENTS_DIR", "Documents", juce::File::userDocumentsDirectory },
        { "XDG_MUSIC_DIR", "Music", juce::File::userMusicDirectory },
        { "XDG_VIDEOS_DIR", "Videos", juce::File::userMoviesDirectory },
        { "XDG_PICTURES_DIR", "Pictures", juce::File::userPicturesDirectory },
        { "XDG_DESKTOP_DIR", "Desktop", juce::File::userDesktopDirectory },
        { "XDG_CONFIG_HOME", ".config", juce::File::userApplicationDataDirectory },
    };
    for (const auto& f : folders)
    {
        SCOPED_TRACE (f.key);
        const juce::String key (f.key);
        struct Case
        {
            const char* name;
            juce::String lines;
            juce::File expected;
        };
        const Case cases[] = {
            { "named", "# comment\nXDG_OTHER_DIR=\"$HOME/Anderes\"\n  " + key + "=\"$HOME/Benannt\"\n", named },
            { "absolute, unquoted", key + "=" + named.getFullPathName() + "\n", named },
            { "no such folder", key + "=\"$HOME/Fehlt\"\n", homeFolder().getChildFile (f.fallback) },
            { "not named", "XDG_OTHER_DIR=\"$HOME/Benannt\"\n", homeFolder().getChildFile (f.fallback) },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            ASSERT_TRUE (dirsFile().replaceWithText (c.lines));
            EXPECT_EQ (tvx::platform::resolveUserFolder (f.key, (juce::String ("~/") + f.fallback).toRawUTF8()), c.expected);
            EXPECT_EQ (tvx::platform::resolveUserFolder (f.key, (juce::String ("~/") + f.fallback).toRawUTF8()),
                       juce::File::getSpecialLocation (f.juceType));
        }
    }
    ASSERT_TRUE (dirsFile().replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Benannt\"\nXDG_CONFIG_HOME=\"$HOME/Benannt\"\n"));
    EXPECT_EQ (tvx::platform::getUserDocumentsFolder(), named);
    EXPECT_EQ (tvx::platform::getUserApplicationDataFolder(), named);
}

// JUCE reads the file whole and blocking wherever one of these folders is asked for: a FIFO
// there held the start (the documents folder for the recordings, and before the settings were
// read, the configuration folder the settings file and the log live in: no window, SIGTERM
// ignored), a link to /dev/zero filled the memory. Neither is read; the default folders stand,
// also with XDG_CONFIG_HOME set (the configuration folder was asked of JUCE all the same).
TEST_F (UserFolders, AFifoOrADeviceAsTheDesktopsListIsNotReadRegression)
{
    const auto configHome = folder.file().getChildFile ("config");
    for (const auto kind : { tvx::test::Planted::fifo, tvx::test::Planted::zeroLink })
    {
        SCOPED_TRACE (tvx::test::plantedName (kind));
        ASSERT_TRUE (tvx::test::plantSpecialFile (dirsFile().getFullPathName().toStdString(), kind));
        const auto documents = homeFolder().getChildFile ("Documents");
        EXPECT_EQ (tvx::test::runBounded ([&]
                                          { return tvx::platform::getUserDocumentsFolder() == documents ? 0 : 1; }),
                   0);
        for (const bool withConfigHome : { false, true })
        {
            SCOPED_TRACE (withConfigHome ? "XDG_CONFIG_HOME set" : "XDG_CONFIG_HOME unset");
            ScopedEnv config ("XDG_CONFIG_HOME", withConfigHome ? configHome.getFullPathName().toRawUTF8() : nullptr);
            const auto data = (withConfigHome ? configHome : homeFolder().getChildFile (".config")).getChildFile ("Tessavox Pro");
            EXPECT_EQ (tvx::test::runBounded ([&]
                                              { return tvx::getAppDataFolder() == data
                                                               && tvx::getSettingsFile() == data.getChildFile ("Tessavox Pro.settings")
                                                           ? 0
                                                           : 1; }),
                       0);
        }
    }
}
} // namespace

namespace
{
// JUCE's own lookups (its file browser's constructor asks for the desktop folder) read the file
// whole and blocking. Whether JUCE may read it is what the bounded reader would take; where it
// may not, JUCE's lookups run with HOME naming no folder, and HOME is back afterwards.
TEST_F (UserFolders, JuceReadsTheFileOnlyWhereTheBoundedReaderWould)
{
    const auto desktop = homeFolder().getChildFile ("Schreibtisch");
    ASSERT_TRUE (desktop.createDirectory() && dirsFile().getParentDirectory().createDirectory());
    const auto good = juce::String ("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    struct Case
    {
        const char* name;
        std::function<bool()> plant;
        bool juceMayRead;
    };
    const Case cases[] = {
        { "no file", [this]
          { return dirsFile().deleteFile(); },
          true },
        { "a small file", [&]
          { return dirsFile().replaceWithText (good, false, false, "\n"); },
          true },
        { "64 KB", [&]
          { return dirsFile().replaceWithText (good + juce::String::repeatedString ("#", 64 * 1024 - good.length()), false, false, "\n"); },
          true },
        { "one byte more", [&]
          { return dirsFile().replaceWithText (good + juce::String::repeatedString ("#", 64 * 1024 + 1 - good.length()), false, false, "\n"); },
          false },
        { "a FIFO", [this]
          { return tvx::test::plantSpecialFile (dirsFile().getFullPathName().toStdString(), tvx::test::Planted::fifo); },
          false },
        { "a link to /dev/zero", [this]
          { return tvx::test::plantSpecialFile (dirsFile().getFullPathName().toStdString(), tvx::test::Planted::zeroLink); },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dirsFile().deleteFile();
        ASSERT_TRUE (c.plant());
        EXPECT_EQ (tvx::platform::juceMayReadUserDirs(), c.juceMayRead);
        juce::String homeInside, juceDesktop;
        EXPECT_EQ (tvx::test::runBounded ([&]
                                          {
                                              tvx::platform::withUserDirsKeptFromJuce ([&]
                                                                                       {
                                                                                           homeInside = juce::SystemStats::getEnvironmentVariable ("HOME", {});
                                                                                           juceDesktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getFullPathName(); });
                                              return juce::SystemStats::getEnvironmentVariable ("HOME", {}) == homeFolder().getFullPathName() ? 0 : 1; }),
                   0);
        // The same in this process, where the lookup is known to end.
        tvx::platform::withUserDirsKeptFromJuce ([&]
                                                 { homeInside = juce::SystemStats::getEnvironmentVariable ("HOME", {}); });
        EXPECT_EQ (homeInside, c.juceMayRead ? homeFolder().getFullPathName() : juce::String ("/dev/null"));
        EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("HOME", {}), homeFolder().getFullPathName());
    }
}
} // namespace
