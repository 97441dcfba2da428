/*
 * Takes a real update manager through check, download and installation against the local web
 * service, and looks at its state, its status text, the files it leaves and the requests the
 * service logged. A test publishes an offer, checks, downloads and then installs, and each step
 * builds on the state the one before left in the manager. startUpdates() has to run first, because
 * check() and downloadNow() use the manager it creates. Answers arrive while the message loop is
 * pumped, so a test that expects nothing to happen pumps for a moment before it counts requests.
 * The cleanup test at the end does without the fixture, since its files must exist before a
 * manager is built.
 */
#include "tests/account/UpdateFixture.h"
#include "tests/support/SpecialFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace tvx::test;
using tvx::account::UpdateState;

// The expected texts hold umlauts and dashes, while juce::String's constructor from a plain char
// pointer expects ASCII, so the bytes are read as UTF-8 explicitly.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

class UpdateManagerTest : public UpdateFixture
{
};

// The rows share one manager and run in order, so each starts from the state the row before it
// left, and the version expected after the loop depends on which row was accepted last.
TEST_F (UpdateManagerTest, CheckOutcomes)
{
    const struct
    {
        const char* name;
        std::function<void (UpdateManagerTest&)> serve;
        // Decides what a check without a result leaves behind. The automatic row with the dropped
        // answer returns to idle but still sets its status text, while the manual row with the 503
        // ends in failed.
        bool manual;
        UpdateState state;
        // Compared as a prefix, so the status text may go on after it.
        const char* text;
    } rows[] = {
        { "available", [] (UpdateManagerTest& t)
          { t.offer (Offer()); },
          true, UpdateState::available, "Neue Version 1.2.0 verfügbar" },
        { "critical", [] (UpdateManagerTest& t)
          {
              Offer o;
              o.critical = true;
              t.offer (o);
          },
          false, UpdateState::available, "Neue Version 1.2.0 verfügbar – wichtiges Sicherheitsupdate" },
        { "up to date", [] (UpdateManagerTest& t)
          { t.offerNothing(); },
          true, UpdateState::upToDate, "Tessavox Pro ist aktuell (1.1.4)." },
        { "server error, manual", [] (UpdateManagerTest& t)
          { t.service.route ("GET", "/api/v1/updates/check", [] (const WebRequest&)
                             { return WebReply::empty (503); }); },
          true, UpdateState::failed, "Der Server ist gerade nicht erreichbar. Bitte später erneut versuchen." },
        { "no answer, automatic", [] (UpdateManagerTest& t)
          { t.service.route ("GET", "/api/v1/updates/check", [] (const WebRequest&)
                             { return WebReply::dropped(); }); },
          false, UpdateState::idle, "Keine Verbindung zum Server." },
        { "rejected signature", [] (UpdateManagerTest& t)
          {
              // The signature covers exactly the manifest text being offered and is wrong only in
              // its key, so the refusal can't come from differing texts.
              Offer o;
              o.signature = TestSigner (0x11).sign (o.manifest());
              t.offer (o);
          },
          true, UpdateState::failed, "Update-Signatur ungültig – das Paket stammt nicht vom offiziellen Herausgeber." },
        { "same version", [] (UpdateManagerTest& t)
          {
              // 1.1.4 is the version the program reports in its own query. An equal version is
              // refused although its signature is valid.
              Offer o;
              o.version = "1.1.4";
              t.offer (o);
          },
          true, UpdateState::failed, "Der Server hat ein unzulässiges Update angeboten – ignoriert." },
        { "older without signed rollback", [] (UpdateManagerTest& t)
          {
              // The running 1.1.4 is newer than 1.1.3, and the signed list names only 1.1.2. The
              // kind "rollback" alone therefore doesn't allow the step back.
              Offer o;
              o.version = "1.1.3";
              o.kind = "rollback"; // the kind is not signed; the list of versions it corrects is
              o.rollbackFrom = "1.1.2";
              t.offer (o);
          },
          true, UpdateState::failed, "Der Server hat ein unzulässiges Update angeboten – ignoriert." },
        { "rollback", [] (UpdateManagerTest& t)
          {
              // Differs from the row above only in the signed list, which now names the running
              // 1.1.4. That turns the refusal into an offer, announced as a correction instead of
              // a new version.
              Offer o;
              o.version = "1.1.3";
              o.kind = "rollback";
              o.rollbackFrom = "1.1.4";
              t.offer (o);
          },
          true, UpdateState::available, "Korrekturversion 1.1.3 verfügbar" },
        { "beta release for a signed-out user", [] (UpdateManagerTest& t)
          {
              // Validly signed and newer, but the signed channel is beta while a signed-out user
              // asks for stable, so the release is refused.
              Offer o;
              o.version = "1.2.0-beta.1";
              o.channel = "beta";
              t.offer (o);
          },
          true, UpdateState::failed, "Der Server hat ein unzulässiges Update angeboten – ignoriert." },
    };

    auto& updates = startUpdates();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        row.serve (*this);
        // Drops the requests of the earlier rows, so that the count below covers this row's check
        // alone.
        service.clearLog();

        EXPECT_EQ (check (row.manual), row.state);
        EXPECT_TRUE (updates.getStatusText().startsWith (utf8 (row.text))) << updates.getStatusText();

        // Exactly one request also holds for the 503 and the dropped answer: a failed check isn't
        // repeated on its own.
        const auto sent = service.requestsTo ("GET", "/api/v1/updates/check");
        ASSERT_EQ (sent.size(), 1u);
        // Compared as a whole, so a further parameter or another order fails here too. Nobody is
        // signed in, hence the stable channel and no authorization header.
        EXPECT_EQ (sent[0].query, "version=1.1.4&device=" + manager->getMachineId().toStdString() + "&channel=stable");
        EXPECT_FALSE (sent[0].hasHeader ("authorization"));
    }

    // The rollback row is the last one accepted, and the beta row after it is refused and leaves
    // the manifest alone. A new accepted row at the end of the table changes the version expected
    // here.
    EXPECT_EQ (updates.getManifest().version, "1.1.3") << "the last accepted release stays";
}

TEST_F (UpdateManagerTest, BetaTesterAsksTheBetaChannelAndAcceptsABetaRelease)
{
    // Set before signing in, so that the account already carries the beta flag when the manager
    // first learns of the user.
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "beta_tester", true } }));
    // Started by hand because the sign-in needs a running account manager; startUpdates() then
    // finds it and doesn't start another.
    start();
    signIn();
    auto& updates = startUpdates();

    Offer o;
    o.version = "1.2.0-beta.1";
    o.channel = "beta";
    o.notes = "Neue Stimme.";
    offer (o);
    service.clearLog();

    EXPECT_EQ (check(), UpdateState::available);
    EXPECT_EQ (updates.getManifest().version, "1.2.0-beta.1");
    EXPECT_EQ (updates.getReleaseNotes(), "Neue Stimme.");

    const auto sent = service.requestsTo ("GET", "/api/v1/updates/check");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_NE (sent[0].query.find ("&channel=beta"), std::string::npos);
    // Signed in, the check carries the user's access token, unlike the signed-out checks in
    // CheckOutcomes.
    EXPECT_TRUE (fake.isValidAccessToken (sent[0].bearer()));
}

TEST_F (UpdateManagerTest, LateAccountAnswersAfterSignOutAreDroppedSoTheCheckStaysStable)
{
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "beta_tester", true }, { "cloud_sync", false } }));
    start();
    signIn();
    auto& updates = startUpdates();
    offerNothing();

    // The account fetch and the backup switch are answered only after the user signed out.
    const auto betaUser = obj ({ { "email", "lena@example.org" }, { "beta_tester", true }, { "cloud_sync", true } });
    // One late answer for each request made below: GET for fetchMe() and PATCH for the backup
    // switch.
    for (const char* method : { "GET", "PATCH" })
    {
        auto late = WebReply::json (200, betaUser);
        // Has to outlast the wait for both requests and the call of logout(). An answer that came
        // earlier would reach a user who is still signed in, and the test would prove nothing.
        late.delayMs = 400;
        service.queue (method, "/api/v1/me", late);
    }
    // Taken before the two calls, so that before + 2 means both requests have reached the service.
    // Signing out sooner could leave no answer under way to be dropped.
    const auto before = service.requests().size();
    manager->fetchMe();
    manager->setCloudSyncEnabled (true, {});
    ASSERT_TRUE (service.waitForRequestCount (before + 2, 5000));
    manager->logout();
    ASSERT_TRUE (settle());

    EXPECT_FALSE (manager->isSignedIn());
    EXPECT_TRUE (manager->getUser().isVoid()) << juce::JSON::toString (manager->getUser());
    EXPECT_EQ (manager->getEmail(), juce::String());

    service.clearLog();
    EXPECT_EQ (check(), UpdateState::upToDate);
    const auto sent = service.requestsTo ("GET", "/api/v1/updates/check");
    ASSERT_EQ (sent.size(), 1u);
    // Both late answers carry beta_tester. Had either been taken over, the query would ask for
    // beta, as it does for the signed-in tester above.
    EXPECT_NE (sent[0].query.find ("&channel=stable"), std::string::npos) << sent[0].query;
    EXPECT_EQ (updates.getState(), UpdateState::upToDate);
}

TEST_F (UpdateManagerTest, ShutdownDuringACheckWhoseAnswerNeverEndsKillsNoThread)
{
    // Signed in, the check goes through the account manager; the server starts its answer and
    // never finishes it. Each owner ends within its wait, and nothing is killed by force.
    start();
    signIn();
    startUpdates();
    service.route ("GET", "/api/v1/updates/check", [] (const WebRequest&)
                   { return WebReply::endless(); });
    const auto before = service.requests().size();
    updates->checkForUpdates (false);
    ASSERT_TRUE (service.waitForRequestCount (before + 1, 5000));
    // The request has arrived by now; the pause lets the endless answer begin, so that the
    // shutdown meets a transfer under way.
    pumpFor (300);

    const auto start = juce::Time::getMillisecondCounter();
    // The update manager was built on the account manager and has to go before it. The listener is
    // taken off first, while there is still a manager to take it from; the fixture's destructor
    // skips both steps once the pointer is empty.
    updates->removeListener (&recorder);
    updates.reset();
    manager.reset();
    // The counter is unsigned, so the difference stays right even if it wraps in between. The
    // answer never ends, so a shutdown that waited for it could not meet this limit.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u) << "the shutdown waited for the server";
}

TEST_F (UpdateManagerTest, TimerChecksAfter20SecondsThenEverySixHoursOnlyWhenNothingStands)
{
    auto& updates = startUpdates();
    // In milliseconds. The test calls timerCallback() itself instead of waiting out the 20
    // seconds.
    EXPECT_EQ (updates.getTimerInterval(), 20000);

    offer (Offer());
    updates.timerCallback();
    // 6 * 60 * 60 * 1000 ms. The longer interval is set within the callback, before the check has
    // its answer.
    EXPECT_EQ (updates.getTimerInterval(), 21600000);
    pumpUntil ([&]
               { return updates.getState() == UpdateState::available; });
    EXPECT_EQ (service.count ("GET", "/api/v1/updates/check"), 1);

    updates.timerCallback(); // an offer stands: not looked at again
    // Gives a check started by mistake the time to reach the service before the requests are
    // counted.
    pumpFor (100);
    EXPECT_EQ (service.count ("GET", "/api/v1/updates/check"), 1);
}

TEST_F (UpdateManagerTest, BuildWithoutKeyOffersNothing)
{
    // Replaces the fixture's default, the test signer's public key. Both checks below are decided
    // within the call, which is why the state is read without pumping: the automatic one stays
    // silent, the manual one tells the user why.
    auto& updates = startUpdates ({});
    updates.checkForUpdates (false);
    EXPECT_EQ (updates.getState(), UpdateState::idle);
    updates.checkForUpdates (true);
    EXPECT_EQ (updates.getState(), UpdateState::failed);
    EXPECT_EQ (updates.getStatusText(), utf8 ("In diesem Build ist kein Update-Schlüssel hinterlegt (Entwicklungsversion)."));
    pumpFor (50);
    EXPECT_EQ (service.count ("GET", "/api/v1/updates/check"), 0);
}

TEST_F (UpdateManagerTest, DownloadShowsProgressAndWritesTheAcceptedManifestBesideTheInstaller)
{
    auto& updates = startUpdates();
    const Offer o;
    offer (o);
    ASSERT_EQ (check(), UpdateState::available);

    ASSERT_EQ (downloadNow(), UpdateState::ready) << updates.getStatusText();
    EXPECT_EQ (updates.getStatusText(), "Update 1.2.0 ist bereit zur Installation.");

    // The recorder notes a value for each notice that arrives while the state is downloading. The
    // change to ready isn't among them, so the last value has to be past one half but need not be
    // 1.
    ASSERT_GE (recorder.progress.size(), 3u);
    EXPECT_TRUE (std::is_sorted (recorder.progress.begin(), recorder.progress.end()));
    EXPECT_GT (recorder.progress.back(), 0.5f);
    EXPECT_LE (recorder.progress.back(), 1.0f);

    // Each version has a folder of its own, here "1.2.0", and the installer keeps the file name
    // from the manifest.
    const auto installer = updatesFolder().getChildFile ("1.2.0").getChildFile (o.fileName());
    EXPECT_EQ (updates.getInstallerFile(), installer);
    EXPECT_EQ (readFile (installer.getFullPathName().toStdString()), o.content);
    // Manifest text and signature, each followed by CR LF. The comparison is byte for byte,
    // because a changed manifest text would no longer match the signature stored with it.
    EXPECT_EQ (readFile (installer.getFullPathName().toStdString() + ".tvxmanifest"),
               o.manifest() + "\r\n" + TestSigner().sign (o.manifest()) + "\r\n");
}

TEST_F (UpdateManagerTest, DownloadThatDiffersFromTheManifestIsDeleted)
{
    const struct
    {
        const char* name;
        // Gets the bytes the manifest describes and returns those the service sends instead. With
        // 200000 signed bytes the first two rows send 200001 and 199999.
        std::function<std::string (const std::string&)> serve;
        const char* text;
    } rows[] = {
        { "one byte longer", [] (const std::string& c)
          { return c + "x"; },
          "Dateigröße stimmt nicht – Download beschädigt oder manipuliert." },
        { "one byte shorter", [] (const std::string& c)
          { return c.substr (0, c.size() - 1); },
          "Dateigröße stimmt nicht – Download beschädigt oder manipuliert." },
        { "one byte changed", [] (const std::string& c)
          {
              auto changed = c;
              // Turns an 'i' into an 'h' and keeps the length, so the size check passes and only
              // the checksum can tell.
              changed[1000] ^= 1;
              return changed;
          },
          "Prüfsumme stimmt nicht – Update wurde verworfen." },
    };

    auto& updates = startUpdates();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const Offer o;
        // The manifest is still made from o.content; only the served bytes differ, so the check
        // succeeds and the fault shows in the download.
        offer (o, row.serve (o.content));
        ASSERT_EQ (check(), UpdateState::available);

        EXPECT_EQ (downloadNow(), UpdateState::failed);
        EXPECT_EQ (updates.getStatusText(), utf8 (row.text));
        // Neither the rejected installer nor a manifest file beside it may stay behind.
        EXPECT_FALSE (updates.getInstallerFile().exists());
        EXPECT_FALSE (juce::File (updates.getInstallerFile().getFullPathName() + ".tvxmanifest").exists());
    }
}

TEST_F (UpdateManagerTest, DownloadLongerThanTheSignedSizeStopsThereAndFails)
{
    // 64 MB announced, and blanks without a length that never end. A download without a bound
    // takes all the service sends (64 MB, then it holds the connection); one that stops at the
    // signed size (200000 bytes) lets go there, and the sockets' buffers hold the rest of what
    // was sent by then.
    const struct
    {
        const char* name;
        WebReply reply;
    } rows[] = {
        { "announced longer", WebReply::flood (64 * 1024 * 1024) },
        { "endless", WebReply::flood() },
    };

    auto& updates = startUpdates();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A service of its own for each row, so that bodyBytesSent() counts this download alone.
        TestWebService flood;
        flood.queue ("GET", "/downloads/installer.exe", row.reply);
        Offer o;
        // Only the address leads to the other service. The manifest still signs the default 200000
        // bytes, which is the bound the download must keep.
        o.downloadUrl = (flood.baseUrl() + "/downloads/installer.exe").toStdString();
        offer (o);
        ASSERT_EQ (check(), UpdateState::available);

        EXPECT_EQ (downloadNow(), UpdateState::failed);
        EXPECT_EQ (updates.getStatusText(), utf8 ("Dateigröße stimmt nicht – Download beschädigt oder manipuliert."));
        EXPECT_FALSE (updates.getInstallerFile().exists());
        // The limit is 200000 + 25165824 = 25365824 bytes. The 24 MB leave room for what the
        // sockets buffer, and the sum stays well below the 67108864 bytes that a download without
        // a bound would take.
        EXPECT_LT (flood.bodyBytesSent(), (std::int64_t) o.content.size() + 24 * 1024 * 1024);
        RecordProperty (std::string (row.name) + " bytes sent", std::to_string (flood.bodyBytesSent()));

        // The service stops before the download task goes: a task still reading is ended.
        flood.stop();
        pumpFor (50);
    }

    // A right answer after them is downloaded and checked as ever.
    offer (Offer());
    ASSERT_EQ (check(), UpdateState::available);
    EXPECT_EQ (downloadNow(), UpdateState::ready) << updates.getStatusText();
}

TEST_F (UpdateManagerTest, RefusedDownloadAddressesAndAMissingFile)
{
    const struct
    {
        // Empty stands for a path on the test service that has no entry in `downloads`.
        std::string url;
        const char* text;
    } rows[] = {
        { "http://example.org/TessavoxPro-Setup-1.2.0.exe", "Unsichere Download-Adresse." },
        { "http://localhost.example.org/TessavoxPro-Setup-1.2.0.exe", "Unsichere Download-Adresse." },
        { "http://127.0.0.1@example.org/TessavoxPro-Setup-1.2.0.exe", "Unsichere Download-Adresse." },
        { "HTTPS://example.org/TessavoxPro-Setup-1.2.0.exe", "Unsichere Download-Adresse." },
        { "", "Download fehlgeschlagen. Bitte später erneut versuchen." }, // the service answers 404
    };

    auto& updates = startUpdates();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.url);
        Offer o;
        o.downloadUrl = row.url.empty() ? (service.baseUrl() + "/downloads/missing.exe").toStdString() : row.url;
        offer (o);
        // The download address isn't part of the signed manifest and doesn't stop the check; it is
        // judged when the download starts.
        ASSERT_EQ (check(), UpdateState::available);

        EXPECT_EQ (downloadNow(), UpdateState::failed);
        EXPECT_EQ (updates.getStatusText(), utf8 (row.text));
    }

    // A 404 is final for this download: the file isn't asked for a second time.
    EXPECT_EQ (service.count ("GET", "/downloads/missing.exe"), 1);
}

TEST_F (UpdateManagerTest, RejectedLaterOfferNeverReachesTheManifestFile)
{
    auto& updates = startUpdates();
    const Offer accepted;
    offer (accepted);
    ASSERT_EQ (check(), UpdateState::available);
    ASSERT_EQ (downloadNow(), UpdateState::ready);

    // The server now offers a release with a signature of another key, then the user asks for
    // the download again: the accepted release is fetched, with its own manifest texts.
    Offer forged;
    forged.version = "1.3.0";
    // Signed after the version is set, because manifest() builds its text from the current fields.
    forged.signature = TestSigner (0x11).sign (forged.manifest());
    offer (forged);
    downloads["/downloads/" + accepted.fileName()] = accepted.content;
    ASSERT_EQ (check(), UpdateState::failed);

    // The state is failed after the refused offer, yet a download may start, since the manager
    // still holds the accepted 1.2.0 with its address and texts.
    ASSERT_EQ (downloadNow(), UpdateState::ready) << updates.getStatusText();
    EXPECT_EQ (updates.getManifest().version, "1.2.0");
    EXPECT_EQ (readFile (updates.getInstallerFile().getFullPathName().toStdString() + ".tvxmanifest"),
               accepted.manifest() + "\r\n" + TestSigner().sign (accepted.manifest()) + "\r\n");
}

TEST_F (UpdateManagerTest, ManifestFileThatCannotBeWrittenStopsBeforeReady)
{
    auto& updates = startUpdates();
    const Offer o;
    offer (o);
    ASSERT_EQ (check(), UpdateState::available);

    // Not downloadNow(), which would pump to the end before the folder below could be put in the
    // way.
    updates.startDownload();
    // A folder where the manifest file belongs: the write (through a temporary file and a
    // rename) must fail.
    const auto folder = updatesFolder().getChildFile ("1.2.0");
    ASSERT_TRUE (folder.getChildFile (o.fileName() + ".tvxmanifest").createDirectory());
    pumpUntil ([&]
               { return updates.getState() != UpdateState::downloading; },
               20000);

    EXPECT_EQ (updates.getState(), UpdateState::failed);
    EXPECT_EQ (updates.getStatusText(), utf8 ("Update-Manifest konnte nicht gespeichert werden."));
    // installUpdate() returns the reason for a refusal, or an empty string on success. Without a
    // manifest file the update never counts as ready, although the installer itself arrived
    // intact.
    EXPECT_EQ (updates.installUpdate(), utf8 ("Kein geprüftes Update bereit."));
}

/** A program folder whose "TessavoxUpdater" is a script that records how it was started. */
struct FakeProgramFolder
{
    FakeProgramFolder()
    {
        writeFile (folder / "TessavoxPro", "#!/bin/sh\n", fs::perms (0755));
        // Executable, because the update manager starts a copy of it. The single quotes keep the
        // record's path one word for the shell.
        writeFile (folder / "TessavoxUpdater", "#!/bin/sh\n" + recordArgumentsCommand ("'" + record.string() + "'"), fs::perms (0755));
    }

    // Declared first, because the two paths below are built from temp.root and members are
    // initialised in the order of their declaration.
    TempFolder temp;
    fs::path folder = temp.root / "Tessavox Pro";
    fs::path record = temp.root / "updater-started.txt";
};

TEST_F (UpdateManagerTest, InstallChecksFileAndManifestAgainThenStartsTheRunCopyAndQuits)
{
    auto& updates = startUpdates();
    FakeProgramFolder program;
    // 4242 is merely handed on and has to turn up after "--pid"; the recording script waits for no
    // process.
    updates.setProgramFiles ({ juce::File (program.folder.string()).getChildFile ("TessavoxPro"), 4242 });
    int quits = 0;
    updates.setQuitRequest ([&]
                            { ++quits; });

    const Offer o;
    offer (o);
    // An offer on the server isn't enough: before a check and a download there is nothing to
    // install.
    EXPECT_EQ (updates.installUpdate(), utf8 ("Kein geprüftes Update bereit."));
    ASSERT_EQ (check(), UpdateState::available);
    ASSERT_EQ (downloadNow(), UpdateState::ready);
    const auto installer = updates.getInstallerFile().getFullPathName().toStdString();

    // Missing updater: the message, and the update stays ready.
    fs::rename (program.folder / "TessavoxUpdater", program.temp.root / "away");
    EXPECT_EQ (updates.installUpdate(), utf8 ("TessavoxUpdater fehlt – bitte den Installer manuell von der Website laden."));
    EXPECT_EQ (updates.getState(), UpdateState::ready);
    fs::rename (program.temp.root / "away", program.folder / "TessavoxUpdater");

    EXPECT_EQ (updates.installUpdate(), juce::String());
    // Still one, so the two refused calls before didn't ask the program to quit.
    EXPECT_EQ (quits, 1);
    const auto runCopy = updatesFolder().getChildFile ("TessavoxUpdater-run");
    // The run copy belongs to its owner alone, although the script it was copied from has 0755.
    EXPECT_EQ (fs::status (runCopy.getFullPathName().toStdString()).permissions(), fs::perms (0700));
    const auto arguments = "--installer\n" + installer + "\n--manifest\n" + installer + ".tvxmanifest\n--pid\n4242\n--app\n"
                           + (program.folder / "TessavoxPro").string() + "\n";
    // The updater is a process of its own and may write its record after installUpdate() has
    // returned, hence the wait. The program folder's name holds a blank, so this also shows that
    // each path arrives as one argument.
    EXPECT_EQ (waitForFile (program.record, arguments, 5000), arguments);
}

/** While it lives, opens a FIFO at `path` for writing whenever a reader waits in its open, and
    closes it at once: the waiting reader gets the end of the file instead of hanging the test. */
class FifoReleaser
{
public:
    explicit FifoReleaser (std::string p)
        : path (std::move (p)), thread ([this]
                                        { run(); }) {}
    // The thread has to be joined, since destroying a running std::thread ends the program. It
    // notices `stop` after its current pause, so this takes about 20 ms at most.
    ~FifoReleaser()
    {
        stop = true;
        thread.join();
    }

private:
    void run()
    {
        while (! stop)
        {
            // The braces are an empty initialiser, and `struct` is needed because stat is also a
            // function. lstat() doesn't follow links, so an ordinary installer or the link to
            // /dev/zero is never opened for writing; in those rows the thread just idles.
            struct stat info
            {
            };
            // A write open without blocking succeeds only while a reader has the FIFO open.
            if (::lstat (path.c_str(), &info) == 0 && S_ISFIFO (info.st_mode))
                if (const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                    ::close (fd);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    const std::string path;
    std::atomic<bool> stop { false };
    // Declared last, because run() starts at once and reads `path` and `stop`, which must be
    // initialised by then.
    std::thread thread;
};

TEST_F (UpdateManagerTest, InstallRefusesAChangedInstallerOrManifestFile)
{
    const struct
    {
        const char* name;
        // Changes the files between ready and the installation. The first row replaces one byte
        // and keeps the size, so only the checksum gives it away.
        std::function<void (const std::string& installer)> tamper;
        const char* text;
    } rows[] = {
        { "installer changed", [] (const std::string& installer)
          { writeFile (installer, readFile (installer).replace (5, 1, "X")); },
          "Prüfsumme stimmt nicht – Update wurde verworfen." },
        { "manifest file removed", [] (const std::string& installer)
          { fs::remove (installer + ".tvxmanifest"); },
          "Update-Manifest fehlt oder wurde verändert – bitte das Update erneut herunterladen." },
        { "manifest file of another release", [] (const std::string& installer)
          {
              Offer other;
              // This manifest is validly signed with the right key, just for 1.3.0. A good
              // signature isn't enough: the file must hold the texts of the release that was
              // accepted.
              other.version = "1.3.0";
              tvx::writeManifestFile (installer + ".tvxmanifest", other.manifest(), TestSigner().sign (other.manifest()));
          },
          "Update-Manifest fehlt oder wurde verändert – bitte das Update erneut herunterladen." },
        // The check opened the installer blocking, on the message thread: a FIFO in its place
        // held the window until a writer came (the releaser below is that writer, so the old
        // code ends, with the size text).
        { "installer replaced by a FIFO", [] (const std::string& installer)
          { ASSERT_TRUE (plantSpecialFile (installer, Planted::fifo)); },
          "Heruntergeladene Datei nicht lesbar." },
        { "installer replaced by a link to /dev/zero", [] (const std::string& installer)
          { ASSERT_TRUE (plantSpecialFile (installer, Planted::zeroLink)); },
          "Heruntergeladene Datei nicht lesbar." },
    };

    auto& updates = startUpdates();
    FakeProgramFolder program;
    updates.setProgramFiles ({ juce::File (program.folder.string()).getChildFile ("TessavoxPro"), 4242 });
    int quits = 0;
    updates.setQuitRequest ([&]
                            { ++quits; });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A refusal ends in failed, so each row checks and downloads afresh. The version is the
        // same throughout, so the download has to reach ready at the very path where the row
        // before left its changed files.
        offer (Offer());
        ASSERT_EQ (check(), UpdateState::available);
        ASSERT_EQ (downloadNow(), UpdateState::ready);

        const auto installer = updates.getInstallerFile().getFullPathName().toStdString();
        row.tamper (installer);
        {
            // Lives just for the installation, and its thread has ended before the state is read.
            FifoReleaser releaser (installer);
            EXPECT_EQ (updates.installUpdate(), utf8 (row.text));
        }
        // Unlike a missing updater, which leaves the update ready, a changed file costs the user a
        // new download.
        EXPECT_EQ (updates.getState(), UpdateState::failed);
        EXPECT_EQ (updates.getStatusText(), utf8 (row.text));
    }

    EXPECT_EQ (quits, 0);
    EXPECT_FALSE (fs::exists (program.record));
}

TEST_F (UpdateManagerTest, UpdateQuitEndsRequestsUnderWaySoTheProgramEndsInTime)
{
    start();
    signIn();
    auto& updates = startUpdates();
    FakeProgramFolder program;
    updates.setProgramFiles ({ juce::File (program.folder.string()).getChildFile ("TessavoxPro"), 4242 });
    // Does nothing, because the test plays the quitting program itself by taking down both
    // managers below.
    updates.setQuitRequest ([] {});

    offer (Offer());
    ASSERT_EQ (check(), UpdateState::available);
    ASSERT_EQ (downloadNow(), UpdateState::ready);

    // An account request that the server never answers is under way when the user installs.
    service.queue ("GET", "/api/v1/me", WebReply::hanging());
    manager->fetchMe();
    ASSERT_TRUE (service.waitForRequestCount (service.requests().size(), 2000));
    // Makes sure that a request is open; otherwise the wait for zero below would succeed without
    // proving anything.
    ASSERT_EQ (manager->getPendingRequests(), 1);

    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_EQ (updates.installUpdate(), juce::String());
    // The server never answers, so the count can fall to zero only if the installation ends the
    // request itself.
    EXPECT_TRUE (pumpUntil ([&]
                            { return manager->getPendingRequests() == 0; },
                            5000));
    updates.removeListener (&recorder);
    // The local reference hides the member, hence `this->`. The reference is dead from here on.
    this->updates.reset();
    manager.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u) << "the quit waited for the network";
}

TEST (UpdatesFolderCleanup, StartRemovesDownloadsAndRunCopiesButKeepsLogAndBackup)
{
    const auto folder = tvx::account::updatesFolder();
    // Checked before anything is created, since without a real folder the paths below would lead
    // elsewhere.
    ASSERT_NE (folder, juce::File());
    folder.getChildFile ("1.0.0").getChildFile ("TessavoxPro-Setup-1.0.0.exe").create();
    folder.getChildFile ("TessavoxUpdater-run").create();
    // Goes with the downloads, whereas "updater.log", created next, has to stay.
    folder.getChildFile ("install.log").create();
    folder.getChildFile ("updater.log").replaceWithText ("old log");
    folder.getChildFile ("backup").getChildFile ("TessavoxPro").create();

    juce::PropertySet settings;
    ScratchFolder scratch;
    tvx::account::AccountManager account (settings, scratch.folder);
    // The constructor does the cleaning: the folder is listed right after it, without pumping. The
    // key plays no part here, as nothing is checked or downloaded.
    tvx::account::UpdateManager updates (account, "key");

    juce::StringArray left;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        left.add (entry.getFileName());
    // The order of a directory listing isn't fixed, and the comparison below needs one.
    left.sort (false);

    EXPECT_EQ (left.joinIntoString (","), "backup,updater.log");
    // The listing covers just the top level, so the content of the backup is looked at separately.
    EXPECT_TRUE (folder.getChildFile ("backup").getChildFile ("TessavoxPro").exists());
}
} // namespace
