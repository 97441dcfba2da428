#pragma once

// The cloud backup's routes on the test web service: "/api/v1/sync" and
// "/api/v1/sync/<kind>/<name>" (GET, PUT, DELETE), answered from a SyncStore for the account that
// the bearer token belongs to. Requests without a valid access token get 401.

#include "tests/support/AccountServiceFake.h"
#include "tests/support/SyncStore.h"
#include "tests/support/TestWebService.h"

namespace tvx::test
{
class SyncServiceFake
{
public:
    /** Installs the routes; `service`, `accounts` and `store` must outlive this object's use.
        Every signed-in request of `accounts` works on the store's entries of `accountName`. */
    SyncServiceFake (TestWebService& service, AccountServiceFake& accounts, SyncStore& store,
                     juce::String accountName = "lena@example.org");

    const juce::String& account() const noexcept { return accountName; }

private:
    WebReply answer (const WebRequest& request);

    AccountServiceFake& accounts;
    SyncStore& store;
    const juce::String accountName;
};
} // namespace tvx::test
