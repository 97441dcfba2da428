// Runs the real updater program (its test build, which trusts the test signer's key) in a
// temporary home against a program folder with a stub program, and reads the outcome from its
// exit code, the program folder, the stub's record of how it was restarted, and the log.
#include "tests/support/SpecialFiles.h"
#include "tests/support/UpdateFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace
{
namespace fs = std::filesystem;
using namespace tvx::test;

const std::string installerName = "TessavoxPro-Setup-1.2.0.exe";

/** An installer script that writes $0 and its arguments, one a line, to $TVX_INSTALLER_RECORD,
    finds its /DIR= switch and then runs body. */
std::string recordingInstaller (const std::string& body)
{
    // printf repeats its format for each argument, so the record holds $0 on its first line and
    // one switch on each line after it. The loop leaves the target folder in dir, which body can
    // use as $dir, and the script's exit code is the one body ends with.
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$TVX_INSTALLER_RECORD\"\n"
           "for a in \"$@\"; do case \"$a\" in /DIR=*) dir=\"${a#/DIR=}\" ;; esac; done\n"
           + body + "\n";
}

// Holds a program folder of version 1.1.4 and a home folder in one temporary place, with the steps
// to lay an update there and run the updater on it. A test places an installer first, may then
// alter or move it, and passes arguments() to run. The records lie outside the program folder, so
// writing them does not change its snapshot.
class Sandbox
{
public:
    Sandbox()
    {
        // This comes first because writeFile also makes the program folder, which copy_file needs
        // to exist.
        writeFile (app, stubProgramScript ("1.1.4"), fs::perms (0755));
        fs::copy_file (TVX_TEST_UPDATER, programFolder / "TessavoxUpdater");
        writeFile (programFolder / "data" / "voices.json", "{\"version\":\"1.1.4\"}\n");
        writeFile (programFolder / "lib" / "libvoice.so.1", std::string (70000, '\x7f') + "1.1.4", fs::perms (0750));
        fs::create_symlink ("libvoice.so.1", programFolder / "lib" / "libvoice.so");
        fs::create_directories (updates);
    }

    void placeInstaller (const std::string& content, const TestSigner& signer = TestSigner())
    {
        writeFile (installer, content, fs::perms (0755));
        // The manifest describes exactly these bytes, so a test that changes the installer
        // afterwards breaks the match. Another signer gives a manifest that fits the installer but
        // carries a signature the updater refuses.
        const auto text = manifestTextFor ("1.2.0", installerName, content);
        ASSERT_TRUE (tvx::writeManifestFile (manifestFile, text, signer.sign (text)));
    }

    /** A real release installer of version 1.2.0, made by the packaging script. */
    void placePackagedInstaller()
    {
        const auto payload = temp.root / "payload";
        writeFile (payload / "TessavoxPro", stubProgramScript ("1.2.0"), fs::perms (0755));
        fs::copy_file (TVX_TEST_UPDATER, payload / "TessavoxUpdater");
        writeFile (payload / "data" / "voices.json", "{\"version\":\"1.2.0\"}\n");
        writeFile (payload / "data" / "new-in-1.2.txt", "new\n");
        const auto packaged = temp.root / "packaged.exe";
        ASSERT_TRUE (packageInstaller (payload, "1.2.0", packaged));
        placeInstaller (readFile (packaged));
    }

    /** Moves installer and manifest file to the same place below another folder. */
    void moveUpdateTo (const fs::path& folder)
    {
        // rename does not make folders, so the target comes first. Both files must have been
        // placed already, and the members change only after the moves, which still need the old
        // paths; from then on arguments() gives the new place.
        fs::create_directories (folder / "1.2.0");
        fs::rename (installer, folder / "1.2.0" / installerName);
        fs::rename (manifestFile, tvx::manifestFilePath (folder / "1.2.0" / installerName));
        installer = folder / "1.2.0" / installerName;
        manifestFile = tvx::manifestFilePath (installer);
    }

    std::vector<std::string> arguments() const
    {
        // Tests overwrite single values by position: 1 is the installer, 3 the manifest, 5 the pid
        // and 7 the program, so this order must stay. Pid 0 names no process to wait for.
        return { "--installer", installer.string(), "--manifest", manifestFile.string(), "--pid", "0", "--app", app.string() };
    }

    ProcessResult run (const std::vector<std::string>& args, std::vector<std::string> environment = {}) const
    {
        std::vector<std::string> argv { TVX_TEST_UPDATER };
        argv.insert (argv.end(), args.begin(), args.end());

        // No DISPLAY: the updater must not wait for a message box nobody can close.
        environment.push_back ("HOME=" + home.string());
        environment.push_back ("PATH=" + std::string (std::getenv ("PATH")));
        // The record paths reach the stub and the installer script through the environment, as
        // PATH does for the commands they call.
        environment.push_back ("TVX_STUB_RECORD=" + restartRecord.string());
        environment.push_back ("TVX_INSTALLER_RECORD=" + installerRecord.string());
        return runProgram (argv, environment, temp.root / "stderr.txt");
    }

    std::string log() const { return readFile (updates / "updater.log"); }

    // Each path is built from ones declared above it, from temp down to manifestFile, so the order
    // of these members must stay.
    TempFolder temp;
    fs::path home = temp.root / "home";
    fs::path updates = home / ".local" / "share" / "Tessavox Pro" / "updates";
    fs::path programFolder = temp.root / "opt" / "Tessavox Pro";
    fs::path app = programFolder / "TessavoxPro";
    fs::path installer = updates / "1.2.0" / installerName;
    fs::path manifestFile = tvx::manifestFilePath (installer);
    fs::path restartRecord = temp.root / "restarted.txt";
    fs::path installerRecord = temp.root / "installer-ran.txt";
};

// Describes one update attempt and its outcome. prepare runs on a fresh Sandbox and may change the
// program folder too, because the snapshot is taken only afterwards. installerRuns set to false
// demands that no installer record exists; true leaves the record unchecked.
struct Row
{
    const char* name;
    std::function<std::vector<std::string> (Sandbox&)> prepare; // places the update, gives the arguments
    int exitCode;
    bool installerRuns;
    const char* restartedWith; // "" when the program must not be started
};

// ctest shows a row by its name, not as the bytes of the record.
void PrintTo (const Row& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<std::string> withInstaller (Sandbox& s, const std::string& body)
{
    s.placeInstaller (recordingInstaller (body));
    return s.arguments();
}

// The exit code names the check that stopped the update: 2 for incomplete arguments, 4 for a wrong
// place, 5 for the manifest or its signature, 6 for the installer's name, 7 for an installer that
// is no regular file, 8 for changed content and 9 for a failed installer. Code 3, a program that
// does not quit, has its own test below. In the rows from 2 to 8 the installer must not run and
// the program is not started.
const Row rows[] = {
    { "NoArguments", [] (Sandbox&)
      { return std::vector<std::string> {}; },
      2, false, "" },
    { "OnlyInstallerAndManifest", [] (Sandbox& s)
      {
          s.placeInstaller (recordingInstaller ("exit 0"));
          return std::vector<std::string> { "--installer", s.installer.string(), "--manifest", s.manifestFile.string() };
      },
      2, false, "" },
    { "InstallerInSiblingFolderUpdates2", [] (Sandbox& s)
      {
          // updates2 begins with the same letters as updates, so a plain text comparison of
          // prefixes would let it through.
          s.placeInstaller (recordingInstaller ("exit 0"));
          s.moveUpdateTo (s.updates.parent_path() / "updates2");
          return s.arguments();
      },
      4, false, "" },
    { "PathLeavingThroughDotDot", [] (Sandbox& s)
      {
          s.placeInstaller (recordingInstaller ("exit 0"));
          s.moveUpdateTo (s.updates.parent_path() / "updates2");
          auto args = s.arguments();
          // The text starts with the updates folder but resolves outside it: 1.2.0/.. is updates,
          // the next .. its parent, and from there the path enters updates2. Moving the files left
          // the folder updates/1.2.0 in place, so the path can still be followed.
          args[1] = (s.updates / "1.2.0" / ".." / ".." / "updates2" / "1.2.0" / installerName).string();
          args[3] = (s.updates / ".." / "updates2" / "1.2.0" / (installerName + ".tvxmanifest")).string();
          return args;
      },
      4, false, "" },
    { "FolderNameInOtherLetterCase", [] (Sandbox& s)
      {
          s.placeInstaller (recordingInstaller ("exit 0"));
          s.moveUpdateTo (s.updates.parent_path() / "Updates");
          return s.arguments();
      },
      4, false, "" },
    { "ManifestOutsideUpdatesFolder", [] (Sandbox& s)
      {
          auto args = withInstaller (s, "exit 0");
          fs::rename (s.manifestFile, s.temp.root / "m.tvxmanifest");
          args[3] = (s.temp.root / "m.tvxmanifest").string();
          return args;
      },
      4, false, "" },
    { "ProgramFolderWithoutUpdater", [] (Sandbox& s)
      {
          fs::remove (s.programFolder / "TessavoxUpdater");
          return withInstaller (s, "exit 0");
      },
      4, false, "" },
    { "ProgramInSystemFolder", [] (Sandbox& s)
      {
          auto args = withInstaller (s, "exit 0");
          args[7] = "/bin/sh";
          return args;
      },
      4, false, "" },
    { "ProgramFolderInsideUpdatesFolder", [] (Sandbox& s)
      {
          auto args = withInstaller (s, "exit 0");
          // The updater keeps its own backup at this place, so a program here would be both what
          // is backed up and where the backup goes. copy_symlinks keeps the library link a link.
          fs::copy (s.programFolder, s.updates / "backup", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
          args[7] = (s.updates / "backup" / "TessavoxPro").string();
          return args;
      },
      4, false, "" },
    { "SignatureLineRemoved", [] (Sandbox& s)
      {
          auto args = withInstaller (s, "exit 0");
          const auto content = readFile (s.manifestFile);
          writeFile (s.manifestFile, content.substr (0, content.find ('\n') + 1));
          return args;
      },
      5, false, "" },
    { "SignedWithAnotherKey", [] (Sandbox& s)
      {
          s.placeInstaller (recordingInstaller ("exit 0"), TestSigner (0x11));
          return s.arguments();
      },
      5, false, "" },
    { "FileNameDiffersInLetterCase", [] (Sandbox& s)
      {
          auto args = withInstaller (s, "exit 0");
          // The manifest is untouched and its signature still holds, so the code is 6 and not 5:
          // the name is compared with its letter case.
          const auto renamed = s.installer.parent_path() / "tessavoxpro-setup-1.2.0.exe";
          fs::rename (s.installer, renamed);
          args[1] = renamed.string();
          return args;
      },
      6, false, "" },
    { "OneByteChanged", [] (Sandbox& s)
      {
          auto args = withInstaller (s, "exit 0");
          auto content = readFile (s.installer);
          // The script ends in "exit 0" and a line break, so the second last byte is the 0;
          // flipping its lowest bit turns it into a 1. The size stays the same, so only the
          // checksum can tell.
          content[content.size() - 2] ^= 0x01;
          writeFile (s.installer, content, fs::perms (0755));
          return args;
      },
      8, false, "" },
    { "CutShort", [] (Sandbox& s)
      {
          auto args = withInstaller (s, "exit 0");
          const auto content = readFile (s.installer);
          writeFile (s.installer, content.substr (0, content.size() - 1), fs::perms (0755));
          return args;
      },
      8, false, "" },
    // A FIFO in the installer's or the manifest's place held the updater for ever; neither it nor
    // a device is read (a link to one leads outside the updates folder: a wrong place).
    { "InstallerIsAFifo", [] (Sandbox& s)
      {
          auto args = withInstaller (s, "exit 0");
          EXPECT_TRUE (plantSpecialFile (s.installer.string(), Planted::fifo));
          return args;
      },
      7, false, "" },
    { "InstallerIsALinkToDevZero", [] (Sandbox& s)
      {
          auto args = withInstaller (s, "exit 0");
          EXPECT_TRUE (plantSpecialFile (s.installer.string(), Planted::zeroLink));
          return args;
      },
      4, false, "" },
    { "ManifestIsAFifo", [] (Sandbox& s)
      {
          auto args = withInstaller (s, "exit 0");
          EXPECT_TRUE (plantSpecialFile (s.manifestFile.string(), Planted::fifo));
          return args;
      },
      5, false, "" },
    { "ManifestIsALinkToDevZero", [] (Sandbox& s)
      {
          auto args = withInstaller (s, "exit 0");
          EXPECT_TRUE (plantSpecialFile (s.manifestFile.string(), Planted::zeroLink));
          return args;
      },
      4, false, "" },
    { "InstallerFails", [] (Sandbox& s)
      { return withInstaller (s, "echo broken > \"$dir/TessavoxPro\"; rm -rf \"$dir/data\"; exit 1"); },
      9, true, "--update-failed" },
    { "InstallerRemovesProgramFolderAndFails", [] (Sandbox& s)
      { return withInstaller (s, "rm -rf \"$dir\"; exit 1"); },
      9, true, "--update-failed" },
    { "Success", [] (Sandbox& s)
      {
          s.placePackagedInstaller();
          return s.arguments();
      },
      0, true, "--updated" },
    { "ArgumentsInAnotherOrderAndAnEndedPid", [] (Sandbox& s)
      {
          s.placePackagedInstaller();
          const auto a = s.arguments();
          // The values are taken by position from arguments() and handed over in reverse order.
          // The pid, with blanks and a plus sign, reads as 999999999, which is above the highest
          // pid Linux gives out, so there is nothing to wait for.
          return std::vector<std::string> { "--app", a[7], "--pid", "  +999999999", "--manifest", a[3], "--installer", a[1] };
      },
      0, true, "--updated" },
};

class UpdaterExitCodes : public ::testing::TestWithParam<Row>
{
};

TEST_P (UpdaterExitCodes, OutcomeProgramFolderAndRestart)
{
    const auto& row = GetParam();
    Sandbox s;
    const auto args = row.prepare (s);
    // The snapshot comes after prepare, which may have removed files itself, and before the run;
    // the comparison at the end then shows only what the update did.
    const auto before = tvx::test::snapshotFolder (s.programFolder);

    const auto result = s.run (args);

    EXPECT_EQ (result.exitCode, row.exitCode) << result.errorOutput << s.log();

    if (! row.installerRuns)
        EXPECT_FALSE (fs::exists (s.installerRecord)) << "the installer ran";

    if (*row.restartedWith == '\0')
    {
        // The program may write its record after the updater has ended, so a start that must not
        // happen gets 300 ms to show itself.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        EXPECT_FALSE (fs::exists (s.restartRecord)) << "the program was started";
    }
    else
    {
        const auto restarted = std::string (row.restartedWith) + "\n";
        EXPECT_EQ (waitForFile (s.restartRecord, restarted, 5000), restarted);
    }

    // Code 9 belongs here too: the installer did damage the folder, and the restore must have
    // undone it.
    if (row.exitCode != 0)
        EXPECT_EQ (tvx::test::snapshotFolder (s.programFolder), before) << "the program folder changed";

    EXPECT_NE (s.log().find ("Updater gestartet."), std::string::npos);
}

// The row name becomes the end of the test name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P (Table, UpdaterExitCodes, ::testing::ValuesIn (rows),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (Updater, SuccessInstallsIntoTheProgramFolderAndCleansUp)
{
    Sandbox s;
    s.placePackagedInstaller();
    const auto before = tvx::test::snapshotFolder (s.programFolder);

    ASSERT_EQ (s.run (s.arguments()).exitCode, 0) << s.log();

    EXPECT_EQ (readFile (s.programFolder / "data" / "voices.json"), "{\"version\":\"1.2.0\"}\n");
    EXPECT_TRUE (fs::exists (s.programFolder / "data" / "new-in-1.2.txt"));
    EXPECT_NE (readFile (s.app).find ("1.2.0"), std::string::npos);
    EXPECT_FALSE (fs::exists (s.installer));
    EXPECT_FALSE (fs::exists (s.manifestFile));
    // A successful update removes the installer and its manifest but keeps the backup, which holds
    // the old version unchanged.
    EXPECT_EQ (tvx::test::snapshotFolder (s.updates / "backup"), before);

    const auto log = s.log();
    EXPECT_NE (log.find ("Signatur und Prüfsumme gültig: Version 1.2.0"), std::string::npos);
    EXPECT_NE (log.find ("Sicherung erstellt."), std::string::npos);
    EXPECT_NE (log.find ("Installer beendet mit Code 0"), std::string::npos);
    EXPECT_NE (log.find ("Update erfolgreich.\n"), std::string::npos);
    EXPECT_EQ (log.substr (log.size() - std::string ("App neu gestartet.\n").size()), "App neu gestartet.\n");
    EXPECT_TRUE (fs::exists (s.updates / "install.log"));
}

TEST (Updater, RunsAPrivateCopyOfTheInstallerWithTheSilentSwitches)
{
    Sandbox s;
    s.placeInstaller (recordingInstaller ("exit 0"));

    ASSERT_EQ (s.run (s.arguments()).exitCode, 0) << s.log();

    const auto record = readFile (s.installerRecord);
    const auto ranAs = record.substr (0, record.find ('\n'));
    EXPECT_NE (ranAs, s.installer.string());
    EXPECT_EQ (fs::path (ranAs).filename(), installerName);
    // Two levels up from the copy is the updates folder, so the copy sat in a folder of its own
    // there, which the next check finds removed.
    EXPECT_EQ (fs::path (ranAs).parent_path().parent_path(), s.updates);
    EXPECT_FALSE (fs::exists (fs::path (ranAs).parent_path())) << "the private copy stays behind";
    // The switches are compared in order, one a line. /DIR= carries the canonical path, so the
    // expected one is resolved the same way in case the temporary folder lies behind a link.
    EXPECT_EQ (record.substr (record.find ('\n') + 1),
               "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/NOCANCEL\n/CLOSEAPPLICATIONS\n/LOG="
                   + (s.updates / "install.log").string() + "\n/DIR=" + fs::canonical (s.programFolder).string() + "\n");
}

TEST (Updater, FailedInstallerIsLoggedAndTheUserToldOfTheRestore)
{
    Sandbox s;
    const auto before = tvx::test::snapshotFolder (s.programFolder);
    const auto result = s.run (withInstaller (s, "echo broken > \"$dir/TessavoxPro\"; exit 1"));

    ASSERT_EQ (result.exitCode, 9);
    EXPECT_EQ (tvx::test::snapshotFolder (s.programFolder), before);
    EXPECT_NE (s.log().find ("Installer beendet mit Code 1\n"), std::string::npos);
    EXPECT_NE (result.errorOutput.find ("Die bisherige Version wurde wiederhergestellt."), std::string::npos);
    EXPECT_TRUE (fs::exists (s.installer)) << "a failed update keeps its installer";
    // Nothing of the swap is left beside the program folder.
    EXPECT_EQ (std::distance (fs::directory_iterator (s.programFolder.parent_path()), fs::directory_iterator()), 1);
}

TEST (Updater, HangingInstallerIsEndedWithEverythingItStartedBeforeTheRestore)
{
    Sandbox s;
    const auto before = tvx::test::snapshotFolder (s.programFolder);
    // The background loop writes about every 20 ms and could outlive the shell if only that were
    // ended; it would then put scribble.txt into the restored folder. sleep 600 keeps the
    // installer itself from ending.
    const auto args = withInstaller (s, "echo broken > \"$dir/TessavoxPro\"\n"
                                        "( while :; do echo more >> \"$dir/scribble.txt\"; sleep 0.02; done ) &\n"
                                        "sleep 600");

    const auto start = std::chrono::steady_clock::now();
    const auto result = s.run (args, { "TVX_TEST_INSTALLER_TIMEOUT_MS=1000" });

    ASSERT_EQ (result.exitCode, 9) << s.log();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (20));
    // -2 lies outside the 0 to 255 of a normal exit status and marks an installer ended at the
    // time limit, set to one second for this run.
    EXPECT_NE (s.log().find ("Installer beendet mit Code -2\n"), std::string::npos);
    EXPECT_EQ (waitForFile (s.restartRecord, "--update-failed\n", 5000), "--update-failed\n");

    // Restored, and still so a while later: no leftover of the installer writes into it.
    EXPECT_EQ (tvx::test::snapshotFolder (s.programFolder), before);
    // Time for up to 15 more rounds of the loop, if it were still alive.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (tvx::test::snapshotFolder (s.programFolder), before);
}

TEST (Updater, MainProgramThatDoesNotQuitStopsTheUpdate)
{
    Sandbox s;
    auto args = withInstaller (s, "exit 0");

    pid_t sleeper = 0;
    char sleepName[] = "sleep", seconds[] = "30";
    char* sleepArgs[] = { sleepName, seconds, nullptr };
    ASSERT_EQ (::posix_spawnp (&sleeper, "sleep", nullptr, nullptr, sleepArgs, environ), 0);
    args[5] = std::to_string (sleeper);

    // The sleeper runs for 30 seconds, far beyond the 300 ms the updater may wait here, so it is
    // still there when the updater gives up.
    const auto result = s.run (args, { "TVX_TEST_APP_WAIT_MS=300" });
    ::kill (sleeper, SIGKILL);
    ::waitpid (sleeper, nullptr, 0);

    EXPECT_EQ (result.exitCode, 3);
    EXPECT_FALSE (fs::exists (s.installerRecord));
    EXPECT_NE (result.errorOutput.find ("Tessavox Pro hat sich nicht beendet."), std::string::npos);
}

TEST (Updater, WaitsForTheMainProgramToQuit)
{
    Sandbox s;
    auto args = withInstaller (s, "exit 0");

    pid_t program = 0;
    char sleepName[] = "sleep", seconds[] = "1";
    char* sleepArgs[] = { sleepName, seconds, nullptr };
    ASSERT_EQ (::posix_spawnp (&program, "sleep", nullptr, nullptr, sleepArgs, environ), 0);
    // The sleeper is a child of this test, and an ended child keeps its pid until its parent reaps
    // it. Reaping only after the run would leave the updater looking at a pid that does not go
    // away.
    args[5] = std::to_string (program);

    // Reap the "main program" as soon as it ends, as its parent would.
    std::thread reaper ([program]
                        { ::waitpid (program, nullptr, 0); });
    const auto result = s.run (args);
    reaper.join();

    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (waitForFile (s.restartRecord, "--updated\n", 5000), "--updated\n");
}
} // namespace

namespace
{
TEST (Updater, WithoutAnyDataFolderItFailsClosed)
{
    Sandbox s;
    s.placeInstaller (recordingInstaller ("exit 0"));
    // Sandbox::run adds HOME by itself, so this test builds the call on its own.
    std::vector<std::string> argv { TVX_TEST_UPDATER };
    const auto args = s.arguments();
    argv.insert (argv.end(), args.begin(), args.end());

    // Neither HOME nor XDG_DATA_HOME: the updates folder must not become a relative one.
    const auto result = runProgram (argv, { "PATH=" + std::string (std::getenv ("PATH")), "XDG_DATA_HOME=relative" },
                                    s.temp.root / "stderr.txt");

    EXPECT_EQ (result.exitCode, 4);
    EXPECT_FALSE (fs::exists (s.installerRecord));
    EXPECT_NE (result.errorOutput.find ("Unzulässiger Speicherort des Updates"), std::string::npos);
}

TEST (Updater, TakesTheUpdatesFolderFromXdgDataHome)
{
    Sandbox s;
    const auto dataHome = s.temp.root / "xdg-data";
    s.placeInstaller (recordingInstaller ("exit 0"));
    s.moveUpdateTo (dataHome / "Tessavox Pro" / "updates");

    // run still sets HOME, and the default updates folder below it exists, so success shows that
    // XDG_DATA_HOME comes first.
    EXPECT_EQ (s.run (s.arguments(), { "XDG_DATA_HOME=" + dataHome.string() }).exitCode, 0);
    EXPECT_TRUE (fs::exists (dataHome / "Tessavox Pro" / "updates" / "updater.log"));
}
} // namespace

namespace
{
// A record's file exists before its writer has written it: the wait must give the whole record
// of a writer that creates the file first and writes it slowly (it gave "" on two cores).
TEST (RecordHandover, TheWaitGivesTheWholeRecordOfASlowWriter)
{
    TempFolder temp;
    const auto record = temp.root / "record.txt";
    std::thread writer ([&]
                        {
                            std::ofstream out (record, std::ios::binary);
                            out << "--installer\n" << std::flush;
                            std::this_thread::sleep_for (std::chrono::milliseconds (300));
                            out << "--updated\n" << std::flush; });
    // The file exists early and holds only its first line for 300 ms; the wait must pass over both
    // states and return the whole expected text.
    const auto seen = waitForFile (record, "--installer\n--updated\n", 5000);
    writer.join();
    EXPECT_EQ (seen, "--installer\n--updated\n");
}

// The stubs write their record under another name and rename it: no reader ever sees a part.
TEST (RecordHandover, TheStubsRecordAppearsWhole)
{
    TempFolder temp;
    const auto stub = temp.root / "stub";
    const auto record = temp.root / "record.txt";
    writeFile (stub, stubProgramScript ("1.0.0"), fs::perms (0755));
    // The argument with a blank in it shows that the record has one line for each argument, not
    // for each word.
    const auto result = runProgram ({ stub.string(), "--updated", "two words" }, { "TVX_STUB_RECORD=" + record.string(), "PATH=" + std::string (std::getenv ("PATH")) },
                                    temp.root / "stderr.txt");
    EXPECT_EQ (result.exitCode, 0) << result.errorOutput;
    EXPECT_EQ (readFile (record), "--updated\ntwo words\n");
    EXPECT_FALSE (fs::exists (record.string() + ".part"));
}
} // namespace
