/*
 * Connects the web service's sync routes to the store: each request is checked for a valid access
 * token, turned into the store's arguments, and the store's status and JSON go back as the reply.
 */
#include "tests/support/SyncServiceFake.h"

namespace tvx::test
{
SyncServiceFake::SyncServiceFake (TestWebService& service, AccountServiceFake& accountService, SyncStore& syncStore,
                                  juce::String name)
    : accounts (accountService), store (syncStore), accountName (std::move (name))
{
    // POST and PATCH are routed too, so that the store itself refuses them.
    for (const char* method : { "GET", "PUT", "DELETE", "POST", "PATCH" })
    {
        service.route (method, "/api/v1/sync", [this] (const WebRequest& r)
                       { return answer (r); });
        service.routePrefix (method, "/api/v1/sync/", [this] (const WebRequest& r)
                             { return answer (r); });
    }
}

WebReply SyncServiceFake::answer (const WebRequest& request)
{
    if (! accounts.isValidAccessToken (request.bearer()))
        return WebReply::json (401, obj ({ { "error", "unauthorized" } }));

    // Path and query are joined again because the store takes them as one string and splits at the
    // first "?".
    juce::String path = juce::String::fromUTF8 (request.path.c_str());
    if (! request.query.empty())
        path << "?" << juce::String::fromUTF8 (request.query.c_str());
    const auto reply = store.handle (accountName, juce::String (request.method), path, request.json());
    return WebReply::json (reply.status, reply.json);
}
} // namespace tvx::test
