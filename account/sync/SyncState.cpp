/*
 * Reads and writes the JSON record of what this computer and the server last agreed on, and of the
 * server versions refused here. A caller loads the state for one account, changes it in memory and
 * has to save it for the changes to last. The setters change the object the var refers to, so
 * every var sharing that object sees the change.
 */
#include "account/sync/SyncState.h"

#include "account/sync/SyncItems.h"

namespace tvx::account
{
juce::var loadSyncState (const juce::File& file, const juce::String& accountEmail)
{
    const auto parsed = parseUntrustedJson (loadUntrustedTextFile (file));
    // The match is exact, letter case included; a mismatch means starting from an empty state.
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
    // A malformed value still counts as recorded; its version then falls back to -1 and its hash
    // to empty text.
    entry.recorded = true;
    entry.version = readIntSafely (value.getProperty ("v", -1), -1);
    const auto h = value.getProperty ("h", {});
    entry.hash = h.isString() ? h.toString() : juce::String();
    const auto f = value.getProperty ("f", {});
    entry.fileName = f.isString() ? f.toString() : juce::String();
    return entry;
}

int readRefusedVersion (const juce::var& state, const juce::String& key)
{
    const auto refused = state.getProperty (refusedStateMember, {});
    auto* object = refused.getDynamicObject();
    if (object == nullptr || ! object->hasProperty (key))
        return -1;
    return readIntSafely (object->getProperty (key), -1);
}

void setRefusedVersion (juce::var& state, const juce::String& key, int version)
{
    auto* object = state.getDynamicObject();
    // Negative versions are not stored, because -1 is how readRefusedVersion reports that nothing
    // was refused.
    if (object == nullptr || version < 0)
        return;
    auto refused = object->getProperty (refusedStateMember);
    if (refused.getDynamicObject() == nullptr)
    {
        refused = juce::var (new juce::DynamicObject());
        object->setProperty (refusedStateMember, refused);
    }
    // The local var and the state's member share one reference-counted object, so this write
    // reaches the state.
    refused.getDynamicObject()->setProperty (key, version);
}

void forgetRefused (juce::var& state, const juce::String& key)
{
    if (auto* refused = state.getProperty (refusedStateMember, {}).getDynamicObject())
        refused->removeProperty (key);
}
} // namespace tvx::account
