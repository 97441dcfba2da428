#pragma once

// One account manager against the local test web service with its default account routes.

#include "account/AccountManager.h"
#include "account/SessionFile.h"
#include "tests/account/AccountTestSupport.h"
#include "tests/support/AccountServiceFake.h"
#include "tests/support/TestWebService.h"

#include <sys/stat.h>

#include <optional>

namespace tvx::test
{
/** Keeps the last response a callback got, and how many it got. */
struct ResponseCatcher
{
    std::optional<tvx::account::HttpResponse> last;
    int calls = 0;

    tvx::account::AccountManager::ResponseCallback callback()
    {
        return [this] (const tvx::account::HttpResponse& r)
        {
            last = r;
            ++calls;
        };
    }
};

struct CountingListener : tvx::account::AccountManager::Listener
{
    int notices = 0;
    void accountChanged() override { ++notices; }
};

class AccountFixture : public ::testing::Test
{
protected:
    AccountFixture()
    {
        settings.setValue ("serverUrl", service.baseUrl());
    }

    ~AccountFixture() override { manager.reset(); }

    tvx::account::AccountManager& start()
    {
        manager = std::make_unique<tvx::account::AccountManager> (settings, scratch.folder);
        manager->setUrlOpener ([this] (const juce::String& url)
                               {
                                   opened.add (url);
                                   return true; });
        manager->setBrowserLoginTiming (20, 300);
        return *manager;
    }

    /** Runs the message loop until the manager has no request running. */
    bool settle (int timeoutMs = 10000)
    {
        return pumpUntil ([this]
                          { return manager->getPendingRequests() == 0; },
                          timeoutMs);
    }

    /** Signs in with the fake account's password and waits for the account fetch. */
    void signIn()
    {
        ResponseCatcher done;
        manager->login ("lena@example.org", "geheim 123", {}, done.callback());
        ASSERT_TRUE (pumpUntil ([&]
                                { return done.calls == 1; }));
        ASSERT_EQ (done.last->status, 200);
        ASSERT_TRUE (settle());
        ASSERT_TRUE (manager->isSignedIn());
    }

    juce::File sessionFile() const { return scratch.folder.getChildFile ("account.dat"); }

    /** The plain session as the manager stored it (void when none could be read). */
    juce::var storedSession() const
    {
        return juce::JSON::parse (tvx::account::session_file::read (scratch.folder));
    }

    static int fileMode (const juce::File& file)
    {
        struct stat info
        {
        };
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return -1;
        return (int) (info.st_mode & 0777);
    }

    TestWebService service;
    AccountServiceFake fake { service };
    ScratchFolder scratch;
    juce::PropertySet settings;
    juce::StringArray opened;
    std::unique_ptr<tvx::account::AccountManager> manager;
};

} // namespace tvx::test
