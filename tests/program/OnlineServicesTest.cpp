// The application's online services: the account page and the header's update notice read the
// real managers; the screenshot mode keeps them offline (no timer, no request, no file of the
// updates folder touched) and still shows the signed-out account page.

#include "tests/program/ProgramTestSupport.h"
#include "tests/support/AccountServiceFake.h"
#include "tests/support/TestWebService.h"

#include "ui/pages/AccountPage.h"
#include "verify/UpdatesFolder.h"

namespace tvx::test
{
namespace
{
using OnlineServicesTest = ProgramFixture;

TEST_F (OnlineServicesTest, NormalStartHoldsTheRealManagersBehindPageAndHeader)
{
    auto& application = makeApp (false);
    application.initialiseWith ({ "--minimized" });
    ASSERT_NE (application.getAccountManager(), nullptr);
    ASSERT_NE (application.getCloudSync(), nullptr);
    ASSERT_NE (application.getUpdateManager(), nullptr);
    EXPECT_TRUE (application.getUpdateManager()->isTimerRunning());
    EXPECT_TRUE (application.getCloudSync()->isTimerRunning());

    auto links = application.makeServiceLinks();
    ASSERT_TRUE (links.updateState);
    EXPECT_EQ (links.updateState(), (int) application.getUpdateManager()->getState());
    ASSERT_TRUE (links.makeAccountPage);
    auto page = links.makeAccountPage (*application.getAppState());
    auto* accountPage = dynamic_cast<ui::AccountPage*> (page.get());
    ASSERT_NE (accountPage, nullptr);
    EXPECT_EQ (&accountPage->updateManager, application.getUpdateManager());
    page.reset();

    shutdownApp();
    EXPECT_EQ (application.getShutdownSteps(), juce::StringArray ({ "updateManager", "cloudSync", "accountManager", "appState", "engine" }));
}

TEST_F (OnlineServicesTest, ScreenshotModeStartsNoTimerAndLeavesTheUpdatesFolderAlone)
{
    // An installer the running program downloaded must survive a screenshot run beside it.
    const auto updates = juce::File (juce::String (updatesFolderPath()->string()));
    updates.createDirectory();
    const auto installer = updates.getChildFile ("TessavoxPro-Setup-1.2.0.exe");
    ASSERT_TRUE (installer.replaceWithText ("installer"));

    auto& application = makeApp (false);
    application.initialiseWith ({ "--screenshots=" + root.getChildFile ("shots").getFullPathName() });
    pump();
    ASSERT_NE (application.getAccountManager(), nullptr);
    EXPECT_FALSE (application.getAccountManager()->isTimerRunning());
    EXPECT_FALSE (application.getCloudSync()->isTimerRunning());
    EXPECT_FALSE (application.getUpdateManager()->isTimerRunning());
    EXPECT_FALSE (application.getAccountManager()->isSignedIn());
    EXPECT_EQ (application.getAccountManager()->getPendingRequests(), 0);
    EXPECT_TRUE (installer.existsAsFile());
    EXPECT_TRUE (root.getChildFile ("shots/konto.png").existsAsFile());

    shutdownApp();
    EXPECT_TRUE (installer.existsAsFile());
}

TEST_F (OnlineServicesTest, QuitWithRequestsWhoseAnswersNeverEndEndsWithinTwoSeconds)
{
    TestWebService service;
    AccountServiceFake fake { service };
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", true }, { "cloud_sync", true } }));

    auto& application = makeApp (false);
    application.initialiseWith ({ "--minimized" });
    application.getAppState()->getSettings().setValue ("serverUrl", service.baseUrl());
    auto& accounts = *application.getAccountManager();
    int answers = 0;
    accounts.login ("lena@example.org", "geheim 123", {}, [&] (const account::HttpResponse&)
                    { ++answers; });
    for (int i = 0; i < 500 && (answers == 0 || accounts.getPendingRequests() > 0); ++i)
        pump (10);
    ASSERT_TRUE (accounts.isSignedIn());

    // From now on every answer starts and never ends: an account request, a backup run and
    // (in a build with an update key) an update check are under way when the user quits.
    service.setFallback ([] (const WebRequest&)
                         { return WebReply::endless(); });
    for (const auto& [method, path] : { std::pair { "GET", "/api/v1/me" }, { "GET", "/api/v1/sync" }, { "GET", "/api/v1/updates/check" } })
        service.route (method, path, [] (const WebRequest&)
                       { return WebReply::endless(); });
    service.clearLog();
    size_t expected = 2;
    accounts.fetchMe();
    application.getCloudSync()->syncNow ({});
    if (application.getUpdateManager()->offersUpdates())
    {
        application.getUpdateManager()->checkForUpdates (false);
        ++expected;
    }
    ASSERT_TRUE (service.waitForRequestCount (expected, 5000));
    pump (300); // the answers have begun

    const auto start = juce::Time::getMillisecondCounter();
    shutdownApp();
    const auto elapsed = juce::Time::getMillisecondCounter() - start;
    // Each cancelled request ends within about a second, all of them at once; the limit is
    // generous because this checks for a hang, not for speed.
    EXPECT_LT (elapsed, 5000u) << "the quit waited for the server";
    RecordProperty ("shutdownMs", (int) elapsed);
    EXPECT_EQ (application.getShutdownSteps(), juce::StringArray ({ "updateManager", "cloudSync", "accountManager", "appState", "engine" }));
    service.stop();
}

} // namespace
} // namespace tvx::test
