// Every account test runs with HOME and the XDG folders pointed at a scratch folder, so nothing
// touches the real user's files, and with JUCE's message manager on the test thread.

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace
{
class AccountTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        home = tvx::test::makeTempFolder ("tvx-account-home");
        setFolder ("HOME", home);
        setFolder ("XDG_CONFIG_HOME", home.getChildFile (".config"));
        setFolder ("XDG_DATA_HOME", home.getChildFile (".local/share"));
        setFolder ("XDG_CACHE_HOME", home.getChildFile (".cache"));
        setFolder ("XDG_RUNTIME_DIR", home.getChildFile ("run"));
        ::chmod (home.getChildFile ("run").getFullPathName().toRawUTF8(), 0700);
        juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        juceInit.reset();
        home.deleteRecursively();
    }

private:
    static void setFolder (const char* name, const juce::File& folder)
    {
        folder.createDirectory();
        ::setenv (name, folder.getFullPathName().toRawUTF8(), 1);
    }

    juce::File home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new AccountTestEnvironment);
} // namespace
