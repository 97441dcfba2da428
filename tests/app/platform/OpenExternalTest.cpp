/*
 * Runs openExternally against a fake opener script and checks what reaches it. The fixture puts
 * the fake on PATH before a test starts; open() then names a fresh record file through
 * TVX_OPEN_RECORD, starts the fake and polls until that file appears. The script renames the
 * record into place as its last step, so a record that exists is complete. On top of this the
 * tests look at quoting, a missing opener, inherited descriptors and leftover child processes.
 */
#include "app/platform/OpenExternal.h"
#include "tests/app/platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace
{
using tvx::test::ScopedEnv;
using tvx::test::TempFolder;

/** Puts a fake "xdg-open" first on PATH that writes its arguments (each ended by a zero byte)
    to one file per start. */
class OpenExternally : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto bin = folder.file().getChildFile ("bin");
        ASSERT_TRUE (bin.createDirectory());
        const auto script = bin.getChildFile ("xdg-open");
        // $$ is the shell's own process id, so the .fds list shows what the script inherited, not
        // what ls holds. It is written before the record, so a test that has seen the record can
        // read the list too. The rename keeps open() from reading half-written arguments.
        ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\n"
                                             "ls /proc/$$/fd > \"$TVX_OPEN_RECORD.fds\"\n"
                                             "printf '%s\\0' \"$@\" > \"$TVX_OPEN_RECORD.part\"\n"
                                             "mv \"$TVX_OPEN_RECORD.part\" \"$TVX_OPEN_RECORD\"\n",
                                             false, false, "\n"));
        // A PATH search starts a file only if it is executable.
        ASSERT_TRUE (script.setExecutePermission (true));
        // The fake's folder comes first and so wins over an installed xdg-open; the old PATH stays
        // behind it because the script needs ls and mv.
        path = std::make_unique<ScopedEnv> ("PATH", (bin.getFullPathName().toStdString() + ":" + std::getenv ("PATH")).c_str());
    }

    /** The arguments the fake received for one call, or nothing after five seconds. */
    std::vector<std::string> open (const std::string& target)
    {
        // A new number per call keeps an earlier record from passing as this call's answer. The
        // counter stays at the last call, from which a test can rebuild the name of the .fds file.
        const auto record = folder / ("record-" + std::to_string (++calls));
        ScopedEnv recordTo ("TVX_OPEN_RECORD", record.c_str());
        if (! tvx::platform::openExternally (target))
            return { "(not started)" };

        for (int i = 0; i < 500; ++i)
        {
            std::ifstream file (record, std::ios::binary);
            if (file)
            {
                std::string all ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
                std::vector<std::string> arguments;
                // Splits at the zero bytes: "a\0\0" gives "a" and "", so empty arguments are kept.
                // A tail without its zero byte is dropped.
                for (size_t start = 0, end; (end = all.find ('\0', start)) != std::string::npos; start = end + 1)
                    arguments.push_back (all.substr (start, end - start));
                return arguments;
            }
            ::usleep (10 * 1000);
        }
        return { "(no answer)" };
    }

    // Declared before path and so destroyed after it: the folder outlives the PATH setting that
    // names it.
    TempFolder folder;
    std::unique_ptr<ScopedEnv> path;
    int calls = 0;
};

// Counts the processes in /proc that have ended, still wait to be reaped and have this process as
// their parent.
int zombieChildren()
{
    int zombies = 0;
    auto* proc = ::opendir ("/proc");
    while (const auto* entry = ::readdir (proc))
    {
        std::ifstream stat (std::string ("/proc/") + entry->d_name + "/stat");
        std::string line;
        // Entries that are no process, and processes gone since readdir, have no such line.
        if (! std::getline (stat, line))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks, so read after the last ')'.
        const auto close = line.rfind (')');
        char state = 0;
        int parent = 0;
        // For "12 (a) b) Z 7 ..." the text after the last ')' is " Z 7 ...", which gives state 'Z'
        // and parent 7. Both values must be read for the entry to count.
        if (close != std::string::npos && std::sscanf (line.c_str() + close + 1, " %c %d", &state, &parent) == 2
            && parent == ::getpid() && state == 'Z')
            ++zombies;
    }
    ::closedir (proc);
    return zombies;
}

TEST_F (OpenExternally, TextsArriveVerbatimAndNothingInThemRuns)
{
    // The first three targets would create this file if a shell evaluated them, so one check after
    // the loop covers them all.
    const auto marker = folder / "ran";
    const std::string targets[] = {
        "/home/user/Aufnahmen/$(touch " + marker + ")",
        "/home/user/`touch " + marker + "`",
        "/home/user/a b; touch " + marker + " && echo 'x' \"y\" | cat > " + marker,
        "https://example.com/login?next=a&b=2#c",
        "/home/user/Stimme Über/",
    };
    for (const auto& target : targets)
    {
        const auto arguments = open (target);
        ASSERT_EQ (arguments.size(), 1u) << target;
        EXPECT_EQ (arguments[0], target);
    }
    EXPECT_FALSE (juce::File (marker).exists()) << "a text was run by a shell";
}

TEST_F (OpenExternally, ALeadingDashIsNoOptionAndEmptyOpensNothing)
{
    // The "./" turns the text into a path, so the opener cannot take it for an option.
    EXPECT_EQ (open ("--version"), std::vector<std::string> { "./--version" });
    EXPECT_FALSE (tvx::platform::openExternally (""));
}

TEST_F (OpenExternally, WithoutTheOpenerItReportsFailure)
{
    // Replaces the whole PATH with a folder that does not exist, which hides the fake as well as
    // an installed opener.
    ScopedEnv emptyPath ("PATH", (folder / "nothing-here").c_str());
    EXPECT_FALSE (tvx::platform::openExternally ("/tmp"));
}

TEST_F (OpenExternally, TheOpenerInheritsNoneOfOurFiles)
{
    // Opened without close-on-exec, like many a library's descriptor.
    const int ours = ::open ("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams, which the child has anyway; a number from 3 up
    // tells whether ours was passed on.
    ASSERT_GE (ours, 3);
    ASSERT_EQ (open ("/tmp").size(), 1u);
    ::close (ours);

    juce::StringArray inherited;
    juce::File (folder / ("record-" + std::to_string (calls) + ".fds")).readLines (inherited);
    inherited.removeEmptyStrings();
    // An empty list would pass the next check without showing anything.
    ASSERT_FALSE (inherited.isEmpty());
    EXPECT_FALSE (inherited.contains (juce::String (ours))) << inherited.joinIntoString (" ");
}

TEST_F (OpenExternally, TheFinishedOpenerLeavesNoZombie)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ (open ("/tmp").size(), 1u);

    int zombies = 0;
    // The record appears before the script has ended, so a child may still be finishing here. The
    // count is polled for up to five seconds and the loop stops at the first zero.
    for (int i = 0; i < 500 && (zombies = zombieChildren()) > 0; ++i)
        ::usleep (10 * 1000);
    EXPECT_EQ (zombies, 0);
}
} // namespace
