// The updater's building blocks where a whole run cannot reach the case: a restore whose copy
// fails midway, the exact folder rule, the pid reader.
#include "tests/support/SpecialFiles.h"
#include "tests/support/UpdateFixtures.h"
#include "updater/Folders.h"
#include "updater/Log.h"
#include "updater/Updater.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
namespace fs = std::filesystem;
using namespace tvx::test;

TEST (UpdaterRestore, SwapsTheBackupInAndLeavesNothingBeside)
{
    TempFolder temp;
    const auto program = temp.root / "Tessavox Pro";
    const auto backup = temp.root / "updates" / "backup";
    // The two trees hold different data files, so the restore must replace the program folder and
    // not merge into it: b.json has to be gone afterwards.
    writeFile (backup / "TessavoxPro", "old program", fs::perms (0755));
    writeFile (backup / "data" / "a.json", "old data");
    writeFile (program / "TessavoxPro", "half-installed");
    writeFile (program / "data" / "b.json", "new data");

    ASSERT_TRUE (tvx::updater::restoreFolder (backup, program, tvx::updater::Log()));
    EXPECT_EQ (snapshotFolder (program), snapshotFolder (backup));
    // A staging copy or a set-aside program left behind would be a third entry.
    EXPECT_EQ (std::distance (fs::directory_iterator (temp.root), fs::directory_iterator()), 2); // program, updates
}

TEST (UpdaterRestore, BackupAndRestoreKeepTheProgramFolderOwnMode)
{
    // A private program folder (0700) and one open to all: the backup and the restore both
    // bring the top folder's mode back, not the umask's.
    for (const auto mode : { fs::perms (0700), fs::perms (0750), fs::perms (0755) })
    {
        SCOPED_TRACE (std::to_string ((unsigned) mode));
        TempFolder temp;
        const auto program = temp.root / "Tessavox Pro";
        const auto backup = temp.root / "updates" / "backup";
        writeFile (program / "TessavoxPro", "old program", fs::perms (0755));
        fs::permissions (program, mode);
        const auto before = snapshotFolder (program);
        // Proves first that the snapshot records the top folder's own mode, as a decimal number:
        // 0700 gives "dir 448". Without that, the comparisons below could not notice a lost mode.
        ASSERT_EQ (before.at ("."), "dir " + std::to_string ((unsigned) mode));

        ASSERT_TRUE (tvx::updater::copyFolderTree (program, backup, tvx::updater::Log()));
        EXPECT_EQ (snapshotFolder (backup), before);

        // Moves the mode away from the saved one, so that for 0700 and 0750 only the restore can
        // bring it back.
        fs::permissions (program, fs::perms (0755));
        writeFile (program / "TessavoxPro", "half-installed");
        ASSERT_TRUE (tvx::updater::restoreFolder (backup, program, tvx::updater::Log()));
        EXPECT_EQ (snapshotFolder (program), before);
    }
}

TEST (UpdaterRestore, CopyFailingMidwayLeavesTheProgramFolderAsItWas)
{
    TempFolder temp;
    const auto program = temp.root / "Tessavox Pro";
    const auto backup = temp.root / "updates" / "backup";
    writeFile (backup / "TessavoxPro", "old program", fs::perms (0755));
    ASSERT_EQ (::mkfifo ((backup / "zz-cannot-copy").c_str(), 0600), 0); // a copy of a FIFO fails
    writeFile (program / "TessavoxPro", "installed");
    const auto before = snapshotFolder (program);

    EXPECT_FALSE (tvx::updater::restoreFolder (backup, program, tvx::updater::Log (temp.root / "log")));
    EXPECT_EQ (snapshotFolder (program), before) << "a failed restore must not take the program with it";
    EXPECT_NE (readFile (temp.root / "log").find ("Kopieren fehlgeschlagen: "), std::string::npos);
    // A partial copy left beside the program folder would be a fourth entry.
    EXPECT_EQ (std::distance (fs::directory_iterator (temp.root), fs::directory_iterator()), 3); // + log
}

// A FIFO in the log's place held the updater at its first line, waiting for a reader. The log
// writes only to a regular file and never waits.
TEST (UpdaterLog, AFifoOrADeviceInTheLogsPlaceIsSkippedRegression)
{
    TempFolder temp;
    const auto path = temp.root / "updater.log";
    for (const auto kind : { Planted::fifo, Planted::zeroLink })
    {
        SCOPED_TRACE (plantedName (kind));
        ASSERT_TRUE (plantSpecialFile (path.string(), kind));
        // The lambda's 0 comes back only if the log call returns in time; a log that waited on the
        // FIFO would fail this check instead of stalling the run. The link to the zero device is
        // planted at the same path, in the FIFO's place.
        EXPECT_EQ (runBounded ([&]
                               {
                                   tvx::updater::Log (path).line ("Updater gestartet.");
                                   return 0; }),
                   0);
    }
}

TEST (UpdaterFolders, InsideIsExactAndResolved)
{
    TempFolder temp;
    const auto updates = temp.root / "updates";
    fs::create_directories (updates / "1.2.0");
    fs::create_directories (temp.root / "updates2");
    fs::create_directories (temp.root / "Updates");
    fs::create_symlink (temp.root / "updates2", updates / "link");

    // The check works on whole, resolved path components. updates2 shares only the first letters,
    // Updates differs in case, and the link and the .. lead out, so they are refused, as are the
    // folder itself and a relative path. A path that does not exist yet still counts as inside.
    const struct
    {
        fs::path path;
        bool inside;
    } cases[] = {
        { updates / "1.2.0" / "a.exe", true },
        { updates / "not-yet" / "a.exe", true },
        { updates, false },
        { updates / "", false },
        { temp.root / "updates2" / "a.exe", false },
        { temp.root / "Updates" / "1.2.0" / "a.exe", false },
        { updates / ".." / "updates2" / "a.exe", false },
        { updates / "link" / "a.exe", false },
        { "updates/1.2.0/a.exe", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tvx::updater::isInsideFolder (c.path, updates), c.inside) << c.path;
}

TEST (UpdaterArguments, PidIsReadLikeTheCommandLineGivesIt)
{
    // Leading blanks and a sign are accepted and reading stops at the first other character, so
    // 12ab gives 12. Text without digits, or a number too large for a pid such as 99999999999,
    // gives 0.
    const struct
    {
        const char* text;
        long long pid;
    } cases[] = { { "1234", 1234 }, { "  +77", 77 }, { "-5", -5 }, { "12ab", 12 }, { "", 0 }, { "abc", 0 }, { "99999999999", 0 } };

    for (const auto& c : cases)
        EXPECT_EQ (tvx::updater::parsePid (c.text), c.pid) << c.text;

    // Names and values are read in pairs: --other takes the first --app as its value, the second
    // --app then gets x, and --installer at the end has nothing after it and stays empty.
    const auto parsed = tvx::updater::parseArguments ({ "--other", "--app", "--app", "x", "--installer" });
    EXPECT_EQ (parsed.app, "x") << "an unknown name consumes the value after it";
    EXPECT_EQ (parsed.installer, "") << "a name without a value is not read";
}
} // namespace
