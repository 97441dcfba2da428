// The test service's store itself: a client fault must show as 400, and versions must behave as
// the backup expects of any server.

#include "tests/account/sync/SyncTestSupport.h"

#include <gtest/gtest.h>

using tvx::test::jsonObject;
using tvx::test::SyncStore;

TEST (SyncStore, RoutesVersionsAndClientFaults)
{
    SyncStore store;
    const auto put = [&] (const juce::String& path, int base)
    {
        return store.handle ("a", "PUT", path, jsonObject ({ { "base_version", base }, { "data", jsonObject ({ { "x", 1 } }) } })).status;
    };
    const auto call = [&] (const juce::String& method, const juce::String& path)
    { return store.handle ("a", method, path, {}).status; };

    EXPECT_EQ (put ("/api/v1/sync/preset/A%20B", 0), 200);
    EXPECT_EQ (put ("/api/v1/sync/preset/A%20B", 0), 409); // not the current version
    EXPECT_EQ (put ("/api/v1/sync/preset/A%20B", 1), 200);
    EXPECT_EQ (store.get ("a", "preset", "A B").version, 2);
    EXPECT_EQ (call ("GET", "/api/v1/sync/preset/A%20B"), 200);
    EXPECT_EQ (call ("GET", "/api/v1/sync/preset/Other"), 404);
    EXPECT_EQ (call ("DELETE", "/api/v1/sync/preset/A%20B?base_version=1&device_name=x"), 409);
    EXPECT_EQ (call ("DELETE", "/api/v1/sync/preset/A%20B?base_version=2&device_name=x"), 200);
    EXPECT_TRUE (store.get ("a", "preset", "A B").deleted);
    EXPECT_EQ (store.get ("a", "preset", "A B").version, 3);
    EXPECT_EQ (call ("GET", "/api/v1/sync/preset/A%20B"), 404); // a tombstone has no data
    EXPECT_EQ (put ("/api/v1/sync/preset/A%20B", 3), 200); // stored again over the deletion
    EXPECT_TRUE (store.items ("b").empty()); // one store per account
    ASSERT_EQ (store.badRequests(), 0);

    for (auto path : { "/api/v1/sync/preset/..", "/api/v1/sync/preset/.", "/api/v1/sync/preset/%2E%2E", "/api/v1/sync/feedback/x",
                       "/api/v1/sync/preset/", "/api/v1/sync/preset/a/b", "/api/v1/sync/preset/%zz", "/api/v1/sync/../auth/x" })
        EXPECT_EQ (call ("GET", path), 400) << path;
    EXPECT_EQ (call ("DELETE", "/api/v1/sync/preset/A%20B"), 400); // no base version
    EXPECT_EQ (store.handle ("a", "PUT", "/api/v1/sync/preset/A", jsonObject ({ { "data", 1 } })).status, 400);
    EXPECT_EQ (store.badRequests(), 10);
}
