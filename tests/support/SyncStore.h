#pragma once

// The server side of the cloud backup, in memory: per account a map from "kind/name" to
// {version, data, deleted}. The test web service answers the sync routes with it, and tests
// that need no sockets call `handle` directly. The hooks (put, remove, …) stand for the user's
// other computer.

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <vector>

namespace tvx::test
{
struct SyncStoreReply
{
    int status = 200;
    juce::var json;
};

class SyncStore
{
public:
    struct Entry
    {
        int version = 0;
        juce::var data;
        bool deleted = false;
    };

    /** One request: method, path with query (e.g. "/api/v1/sync/preset/A?base_version=3&…"),
        body (void for none), and the account it is made for. Malformed paths (dot segments,
        unknown kinds, missing names, a query where none belongs) answer 400. */
    SyncStoreReply handle (const juce::String& account, const juce::String& method, const juce::String& pathAndQuery,
                           const juce::var& body);

    //==============================================================================
    // Hooks for the other computer; each change raises the version by one.
    int put (const juce::String& account, const juce::String& kind, const juce::String& name, const juce::var& data);
    int remove (const juce::String& account, const juce::String& kind, const juce::String& name);
    bool has (const juce::String& account, const juce::String& kind, const juce::String& name) const;
    Entry get (const juce::String& account, const juce::String& kind, const juce::String& name) const;
    std::map<juce::String, Entry> items (const juce::String& account) const;

    /** "METHOD path" of every request handled, in order. */
    juce::StringArray requestLog() const;
    void clearLog();
    int badRequests() const;

private:
    mutable std::mutex lock;
    std::map<juce::String, std::map<juce::String, Entry>> accounts;
    juce::StringArray log;
    int badRequestCount = 0;
};

/** Decodes %XX only ("+" stays "+"); false for a malformed escape. */
bool percentDecode (const juce::String& text, juce::String& decoded);
} // namespace tvx::test
