// The application's online services: the account page and the header's update notice read the
// real managers; the screenshot mode keeps them offline (no timer, no request, no file of the
// updates folder touched) and still shows the signed-out account page.

#include "tests/program/ProgramTestSupport.h"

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

} // namespace
} // namespace tvx::test
