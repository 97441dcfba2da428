#include "app/platform/Autostart.h"
#include "tests/app/platform/PlatformTestSupport.h"
#include "tests/support/SpecialFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace
{
using tvx::test::ScopedEnv;
using tvx::test::TempFolder;

class Autostart : public ::testing::Test
{
protected:
    TempFolder folder;
    ScopedEnv home { "HOME", (folder / "home").c_str() };
    ScopedEnv config { "XDG_CONFIG_HOME", (folder / "config").c_str() };

    juce::File entry() const { return folder.file().getChildFile ("config/autostart/tessavox-pro.desktop"); }

    /** The "Exec" values of the entry, as a desktop reads the file. */
    juce::StringArray execLines() const
    {
        juce::StringArray lines, exec;
        entry().readLines (lines);
        for (const auto& line : lines)
            if (line.startsWith ("Exec="))
                exec.add (line.substring (5));
        return exec;
    }
};

TEST_F (Autostart, OnTwiceGivesOneEntryAndOffRemovesIt)
{
    const juce::File program ("/opt/Tessavox Pro/TessavoxPro");
    EXPECT_EQ (tvx::platform::getAutostartFile(), entry());
    EXPECT_FALSE (tvx::platform::isAutostartEnabled());

    tvx::platform::setAutostart (true, program);
    tvx::platform::setAutostart (true, program);
    EXPECT_TRUE (tvx::platform::isAutostartEnabled());
    ASSERT_EQ (execLines().size(), 1);
    EXPECT_EQ (execLines()[0], "\"/opt/Tessavox Pro/TessavoxPro\" --minimized");
    // The temporary file of the atomic write is gone: the folder holds the entry alone.
    EXPECT_EQ (entry().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    tvx::platform::setAutostart (false, program);
    EXPECT_FALSE (entry().exists());
    EXPECT_FALSE (tvx::platform::isAutostartEnabled());
    tvx::platform::setAutostart (false, program); // nothing there: nothing happens
    EXPECT_FALSE (tvx::platform::isAutostartEnabled());
}

TEST_F (Autostart, AnEntryHiddenByTheDesktopCountsAsOffUntilSwitchedOnAgain)
{
    tvx::platform::setAutostart (true, juce::File ("/usr/bin/tessavox"));
    entry().appendText ("Hidden=true\n");
    EXPECT_FALSE (tvx::platform::isAutostartEnabled());

    tvx::platform::setAutostart (true, juce::File ("/usr/bin/tessavox"));
    EXPECT_TRUE (tvx::platform::isAutostartEnabled());
}

TEST_F (Autostart, WithoutConfigHomeTheEntryLivesInHomeDotConfig)
{
    ScopedEnv noConfig ("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ (tvx::platform::getAutostartFile(), folder.file().getChildFile ("home/.config/autostart/tessavox-pro.desktop"));
    ScopedEnv relativeConfig ("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ (tvx::platform::getAutostartFile(), folder.file().getChildFile ("home/.config/autostart/tessavox-pro.desktop"));
}

TEST_F (Autostart, ExecQuotingAndItsRoundTripThroughTheFile)
{
    struct Case
    {
        const char* path;
        const char* exec; // as it must stand in the file
    };
    const Case cases[] = {
        { "/usr/bin/tessavox", R"("/usr/bin/tessavox" --minimized)" },
        { "/opt/My Apps/100% Voice/tessavox", R"("/opt/My Apps/100%% Voice/tessavox" --minimized)" },
        { "/opt/a\"b/tessavox", R"("/opt/a\\"b/tessavox" --minimized)" },
        { "/opt/$HOME/`id`/tessavox", R"("/opt/\\$HOME/\\`id\\`/tessavox" --minimized)" },
        { "/opt/back\\slash/tessavox", R"("/opt/back\\\\slash/tessavox" --minimized)" },
        { "/opt/it's;here&now|x/tessavox", R"("/opt/it's;here&now|x/tessavox" --minimized)" },
        { "/opt/tab\there/tessavox", R"("/opt/tab\there/tessavox" --minimized)" },
        { "/opt/Stimme Ü/tessavox", "\"/opt/Stimme Ü/tessavox\" --minimized" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (tvx::platform::makeAutostartExec (c.path), c.exec);

        tvx::platform::setAutostart (true, juce::File (juce::String::fromUTF8 (c.path)));
        ASSERT_EQ (execLines().size(), 1);
        const auto arguments = tvx::platform::splitDesktopExec (execLines()[0].toStdString());
        ASSERT_EQ (arguments.size(), 2u);
        EXPECT_EQ (arguments[0], c.path);
        EXPECT_EQ (arguments[1], "--minimized");
    }
}

// The settings page reads the entry at every start: a FIFO in its place held the start for ever
// with no window, a link to /dev/zero filled the memory until the program aborted. Neither is an
// entry: autostart counts as off, at once.
TEST_F (Autostart, AFifoOrADeviceInTheEntrysPlaceIsOffAndReadAtOnceRegression)
{
    for (const auto kind : { tvx::test::Planted::fifo, tvx::test::Planted::zeroLink })
    {
        SCOPED_TRACE (tvx::test::plantedName (kind));
        ASSERT_TRUE (tvx::test::plantSpecialFile (entry().getFullPathName().toStdString(), kind));
        EXPECT_EQ (tvx::test::runBounded ([]
                                          { return tvx::platform::isAutostartEnabled() ? 1 : 0; }),
                   0);
        // Switching it on puts a real entry in its place.
        tvx::platform::setAutostart (true, juce::File ("/usr/bin/tessavox"));
        EXPECT_TRUE (tvx::platform::isAutostartEnabled());
        ASSERT_TRUE (entry().deleteFile());
    }
}

TEST (DesktopExec, SplitsArgumentsTheWayDesktopsDo)
{
    using Arguments = std::vector<std::string>;
    EXPECT_EQ (tvx::platform::splitDesktopExec ("prog  a \"b c\" d\"e f\"g"), (Arguments { "prog", "a", "b c", "de fg" }));
    EXPECT_EQ (tvx::platform::splitDesktopExec ("prog \"\" %%u"), (Arguments { "prog", "", "%u" }));
    EXPECT_EQ (tvx::platform::splitDesktopExec ("prog\\sx \"a\\sb\""), (Arguments { "prog", "x", "a b" }));
    EXPECT_EQ (tvx::platform::splitDesktopExec (""), Arguments {});
}

// GLib's own desktop-file launcher reads the entry (without "%" in the path: GLib looks the
// program up before it replaces "%%"). The program is a script that writes down its arguments.
TEST_F (Autostart, GlibLaunchesTheEntryWithTheExactPath)
{
    if (std::system ("command -v gio > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gio is not installed";

    const auto odd = folder.file().getChildFile ("odd $dir \"q\" `b` back\\slash");
    ASSERT_TRUE (odd.createDirectory());
    const auto script = odd.getChildFile ("tessavox");
    const auto record = folder.file().getChildFile ("arguments.txt");
    // Written under another name and renamed: the record appears whole or not at all.
    const auto quoted = "'" + record.getFullPathName() + "'";
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + quoted + ".part && mv " + quoted + ".part " + quoted + "\n",
                                         false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    tvx::platform::setAutostart (true, script);
    const auto command = "gio launch '" + entry().getFullPathName() + "' > /dev/null 2>&1";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);

    juce::StringArray lines;
    for (int i = 0; i < 500 && lines.size() < 2; ++i)
    {
        ::usleep (10 * 1000);
        lines.clear();
        record.readLines (lines);
        lines.removeEmptyStrings();
    }
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], script.getFullPathName());
    EXPECT_EQ (lines[1], "--minimized");
}
} // namespace
