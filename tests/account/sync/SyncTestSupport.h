#pragma once

#include "account/sync/SyncCollect.h"
#include "account/sync/SyncProcedure.h"
#include "tests/support/SyncStore.h"
#include "tests/support/TempFolder.h"

#include <juce_core/juce_core.h>

namespace tvx::test
{
/** A JSON object with its members in the given order. */
inline juce::var jsonObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : members)
        o->setProperty (k, v);
    return juce::var (o);
}

inline account::SyncItem makeItem (const juce::String& kind, const juce::String& name, const juce::var& data)
{
    return { kind, name, data, account::itemHash (data) };
}

/** The store answering as the server of one account, logging "METHOD path" per request. */
inline account::SyncRequest storeRequest (SyncStore& store, const juce::String& accountName)
{
    return [&store, accountName] (const juce::String& method, const juce::String& path, const juce::var& body)
    {
        const auto reply = store.handle (accountName, method, path, body);
        account::SyncReply r;
        r.status = reply.status;
        r.json = reply.json;
        if (! r.ok())
            r.errorMessage = "Serverfehler " + juce::String (reply.status);
        return r;
    };
}

/** Sets an entry to exactly `version`, by writing it as often as needed. */
inline void putAtVersion (SyncStore& store, const juce::String& accountName, const juce::String& kind,
                          const juce::String& name, const juce::var& data, int version)
{
    while (store.get (accountName, kind, name).version < version - 1)
        store.put (accountName, kind, name, data);
    store.put (accountName, kind, name, data);
}
} // namespace tvx::test

namespace tvx::test
{
inline juce::String toJsonText (const juce::var& v)
{
    return juce::JSON::toString (v, true, 15);
}
} // namespace tvx::test
