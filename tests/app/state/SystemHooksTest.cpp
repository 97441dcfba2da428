/*
 * Switches autostart on and off through AppState and checks the entry on disk, then looks for the
 * test's own executable in the running process list.
 */
#include "app/platform/Autostart.h"
#include "app/rules/AppRules.h"
#include "tests/app/AppStateFixture.h"

namespace
{
class SystemHooksTest : public tvx::test::AppStateFixture
{
};

TEST_F (SystemHooksTest, AutostartThroughTheStateIsOneEntryBesideTheSettings)
{
    EXPECT_FALSE (tvx::AppState::isAutostartEnabled());
    tvx::AppState::setAutostart (true);
    // Enabling twice must still leave a single file, which the count below checks.
    tvx::AppState::setAutostart (true);
    const auto entry = tvx::platform::getAutostartFile();
    EXPECT_TRUE (entry.isAChildOf (root)) << entry.getFullPathName();
    // The entry lies one folder deeper than the settings folder itself, hence two steps up against
    // one.
    EXPECT_EQ (entry.getParentDirectory().getParentDirectory(), tvx::getAppDataFolder().getParentDirectory())
        << "the entry and the settings share the XDG configuration folder";
    EXPECT_EQ (entry.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_TRUE (entry.loadFileAsString().contains ("--minimized"));
    EXPECT_TRUE (tvx::AppState::isAutostartEnabled());
    tvx::AppState::setAutostart (false);
    EXPECT_FALSE (tvx::AppState::isAutostartEnabled());
    EXPECT_FALSE (entry.exists());
}

TEST (RunningProcesses, TheTestItselfIsListedByItsLowerCaseExecutableName)
{
    const auto names = tvx::getRunningProcessNames();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName().toLowerCase();
    EXPECT_TRUE (names.contains (self)) << self;
    // Sorting a copy and dropping duplicates, both case-sensitively, changes nothing only if the
    // list was already ordered and unique.
    auto sorted = names;
    sorted.sort (false);
    sorted.removeDuplicates (false);
    EXPECT_EQ (sorted, names) << "sorted and unique";
}
} // namespace
