#include "account/sync/SyncState.h"

#include "account/sync/SyncItems.h"

namespace tvx::account
{
juce::var loadSyncState (const juce::File& file, const juce::String& accountEmail)
{
    const auto parsed = parseUntrustedJson (loadUntrustedTextFile (file));
    if (isJsonObject (parsed) && parsed.getProperty ("account", {}).toString() == accountEmail)
        return parsed;
    return juce::var (new juce::DynamicObject());
}

bool saveSyncState (const juce::File& file, const juce::var& state, const juce::String& accountEmail)
{
    if (auto* object = state.getDynamicObject())
        object->setProperty ("account", accountEmail);
    return file.replaceWithText (toMultiLineJson (state), false, false, "\r\n");
}

StateEntry readStateEntry (const juce::var& state, const juce::String& key)
{
    StateEntry entry;
    auto* object = state.getDynamicObject();
    if (object == nullptr || ! object->hasProperty (key))
        return entry;

    const auto value = object->getProperty (key);
    entry.recorded = true;
    entry.version = readIntSafely (value.getProperty ("v", -1), -1);
    const auto h = value.getProperty ("h", {});
    entry.hash = h.isString() ? h.toString() : juce::String();
    const auto f = value.getProperty ("f", {});
    entry.fileName = f.isString() ? f.toString() : juce::String();
    return entry;
}
} // namespace tvx::account
