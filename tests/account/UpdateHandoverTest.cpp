// The whole hand-over with real parts: the update manager downloads a release installer made by
// the packaging script from the local web service, starts the run copy of the updater (its test
// build), the "main program" quits, and the updater installs into a temporary program folder and
// starts the program again with "--updated".
#include "tests/account/UpdateFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace
{
using namespace tvx::test;
using tvx::account::UpdateState;

class UpdateHandoverTest : public UpdateFixture
{
};

TEST_F (UpdateHandoverTest, DownloadedReleaseIsInstalledAndTheProgramRestarted)
{
    TempFolder temp;
    const auto programFolder = temp.root / "Tessavox Pro";
    const auto record = temp.root / "restarted.txt";
    writeFile (programFolder / "TessavoxPro", stubProgramScript ("1.1.4"), fs::perms (0755));
    fs::copy_file (TVX_TEST_UPDATER, programFolder / "TessavoxUpdater");

    const auto payload = temp.root / "payload";
    writeFile (payload / "TessavoxPro", stubProgramScript ("1.2.0"), fs::perms (0755));
    fs::copy_file (TVX_TEST_UPDATER, payload / "TessavoxUpdater");
    writeFile (payload / "data" / "new-in-1.2.txt", "new\n");
    ASSERT_TRUE (packageInstaller (payload, "1.2.0", temp.root / "packaged.exe"));

    Offer release;
    release.content = readFile (temp.root / "packaged.exe");
    offer (release);

    // The running "main program": a process the updater must wait for; the quit request ends it.
    pid_t program = 0;
    char sleepName[] = "sleep", seconds[] = "60";
    char* sleepArgs[] = { sleepName, seconds, nullptr };
    ASSERT_EQ (::posix_spawnp (&program, "sleep", nullptr, nullptr, sleepArgs, environ), 0);

    auto& updates = startUpdates();
    updates.setProgramFiles ({ juce::File (programFolder.string()).getChildFile ("TessavoxPro"), static_cast<int> (program) });
    int quits = 0;
    updates.setQuitRequest ([&]
                            {
                                ++quits;
                                ::kill (program, SIGTERM);
                                ::waitpid (program, nullptr, 0); });
    ::setenv ("TVX_STUB_RECORD", record.c_str(), 1);

    ASSERT_EQ (check(), UpdateState::available);
    ASSERT_EQ (downloadNow(), UpdateState::ready) << updates.getStatusText();
    const auto installer = updates.getInstallerFile().getFullPathName().toStdString();
    ASSERT_EQ (updates.installUpdate(), juce::String());
    EXPECT_EQ (quits, 1);

    const auto restarted = waitForFile (record, "--updated\n", 30000);
    ::unsetenv ("TVX_STUB_RECORD");
    while (::waitpid (-1, nullptr, WNOHANG) > 0) // the updater, started by this process
    {
    }

    const auto log = readFile (updatesFolder().getChildFile ("updater.log").getFullPathName().toStdString());
    ASSERT_EQ (restarted, "--updated\n") << log;
    EXPECT_NE (readFile (programFolder / "TessavoxPro").find ("1.2.0"), std::string::npos);
    EXPECT_EQ (readFile (programFolder / "data" / "new-in-1.2.txt"), "new\n");
    EXPECT_FALSE (fs::exists (installer));
    EXPECT_FALSE (fs::exists (installer + ".tvxmanifest"));
    EXPECT_NE (log.find ("Signatur und Prüfsumme gültig: Version 1.2.0"), std::string::npos);
    EXPECT_NE (log.find ("Update erfolgreich."), std::string::npos);
}
} // namespace
