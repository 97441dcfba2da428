/*
 * Answers sync requests from versioned entries held in memory. A writing request names the version
 * it is based on and gets 409 with the current version when the two differ, while the direct hooks
 * write unconditionally. Deleting keeps the entry, without its data and with a raised version, so
 * an entry's version never falls back. The store's methods take the same mutex, so requests and
 * hooks may come from different threads; the helper functions rely on their caller for that.
 */
#include "tests/support/SyncStore.h"

namespace tvx::test
{
namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : members)
        o->setProperty (k, v);
    // The var takes shared ownership of the new object, so nothing else has to delete it.
    return juce::var (o);
}

SyncStoreReply error (int status, const char* code)
{
    return { status, object ({ { "error", code } }) };
}

bool knownKind (const juce::String& kind)
{
    return kind == "preset" || kind == "profile" || kind == "app_rules" || kind == "settings";
}
} // namespace

bool percentDecode (const juce::String& text, juce::String& decoded)
{
    // Raw bytes are collected first, since one character can span several escapes: "%C3%A9" is two
    // bytes but a single letter. `decoded` is written only on success.
    juce::MemoryOutputStream bytes;
    const auto* raw = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    for (size_t i = 0; i < size; ++i)
    {
        if (raw[i] != '%')
        {
            bytes.writeByte (raw[i]);
            continue;
        }
        // Both hex digits must be there: "%4" has size 2, and 0 + 2 >= 2 refuses it.
        if (i + 2 >= size)
            return false;
        const auto hi = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) raw[i + 1]);
        const auto lo = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) raw[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.writeByte ((char) (hi * 16 + lo));
        i += 2;
    }
    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getDataSize()))
        return false;
    decoded = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getDataSize());
    return true;
}

SyncStoreReply SyncStore::handle (const juce::String& account, const juce::String& method,
                                  const juce::String& pathAndQuery, const juce::var& body)
{
    // Held for the whole request, so that no other write can come between the version check and
    // the change.
    std::lock_guard<std::mutex> guard (lock);
    log.add (method + " " + pathAndQuery);

    // Counts the 400 replies only; 404, 405 and 409 leave the counter alone.
    const auto bad = [this] (const char* code)
    {
        ++badRequestCount;
        return error (400, code);
    };

    const auto path = pathAndQuery.upToFirstOccurrenceOf ("?", false, false);
    const auto query = pathAndQuery.contains ("?") ? pathAndQuery.fromFirstOccurrenceOf ("?", false, false) : juce::String();
    // An account not seen before is created empty here, so its listing succeeds with no items.
    auto& items = accounts[account];

    if (path == "/api/v1/sync")
    {
        if (method != "GET" || query.isNotEmpty())
            return bad ("bad_request");
        juce::Array<juce::var> list;
        // Deleted entries are listed as well, which is how a client learns of a deletion. Keys
        // split at the first "/", so "preset/A/B" gives the name "A/B".
        for (const auto& [key, entry] : items)
            list.add (object ({ { "kind", key.upToFirstOccurrenceOf ("/", false, false) },
                                { "name", key.fromFirstOccurrenceOf ("/", false, false) },
                                { "version", entry.version },
                                { "deleted", entry.deleted } }));
        return { 200, object ({ { "items", list } }) };
    }

    if (! path.startsWith ("/api/v1/sync/"))
        return error (404, "not_found");

    juce::StringArray segments;
    // 13 is the length of "/api/v1/sync/". Splitting before decoding lets a name contain "%2F"
    // without becoming a third segment.
    segments.addTokens (path.substring (13), "/", {});
    if (segments.size() != 2)
        return bad ("bad_path");

    const auto kind = segments[0];
    juce::String name;
    // The decoded name is checked too, so "%2E%2E" is refused like "..".
    if (! knownKind (kind) || ! percentDecode (segments[1], name) || name.isEmpty() || name == "." || name == ".."
        || segments[1] == "." || segments[1] == "..")
        return bad ("bad_path");

    const auto key = kind + "/" + name;
    const auto found = items.find (key);
    // 0 stands for never stored, so a first PUT needs base_version 0. An entry deleted at version
    // 4 still counts as 4, and writing it again needs 4.
    const int current = found == items.end() ? 0 : found->second.version;

    if (method == "GET")
    {
        if (query.isNotEmpty())
            return bad ("bad_request");
        if (found == items.end() || found->second.deleted)
            return error (404, "not_found");
        return { 200, object ({ { "kind", kind }, { "name", name }, { "version", current }, { "data", found->second.data } }) };
    }

    if (method == "PUT")
    {
        // The type check keeps a missing or textual base_version from being read as 0 and passing
        // for a first write.
        if (query.isNotEmpty() || body.getDynamicObject() == nullptr || ! body.getProperty ("base_version", {}).isInt())
            return bad ("bad_request");
        if ((int) body.getProperty ("base_version", 0) != current)
            return { 409, object ({ { "error", "conflict" }, { "version", current } }) };
        auto& entry = items[key];
        // Replacing the whole entry also clears the deleted mark, so a PUT brings a deleted name
        // back.
        entry = { current + 1, body.getProperty ("data", {}), false };
        return { 200, object ({ { "version", entry.version } }) };
    }

    if (method == "DELETE")
    {
        juce::StringPairArray params;
        juce::StringArray pairs;
        pairs.addTokens (query, "&", {});
        // A malformed escape in any parameter's value fails the request, even in one that is not
        // used.
        for (const auto& p : pairs)
        {
            juce::String value;
            if (! percentDecode (p.fromFirstOccurrenceOf ("=", false, false), value))
                return bad ("bad_query");
            params.set (p.upToFirstOccurrenceOf ("=", false, false), value);
        }
        if (! params.containsKey ("base_version") || ! params.getValue ("base_version", {}).containsOnly ("0123456789"))
            return bad ("bad_query");
        // Unlike GET, this finds entries already marked deleted; deleting one again with the right
        // version raises it once more.
        if (found == items.end())
            return error (404, "not_found");
        if (params["base_version"].getIntValue() != current)
            return { 409, object ({ { "error", "conflict" }, { "version", current } }) };
        found->second = { current + 1, {}, true };
        return { 200, object ({ { "version", current + 1 } }) };
    }

    return error (405, "method_not_allowed");
}

int SyncStore::put (const juce::String& account, const juce::String& kind, const juce::String& name, const juce::var& data)
{
    std::lock_guard<std::mutex> guard (lock);
    auto& entry = accounts[account][kind + "/" + name];
    // No base version is asked for. A new entry starts at 0, so the first put returns 1; a client
    // still based on the earlier version then gets 409.
    entry = { entry.version + 1, data, false };
    return entry.version;
}

int SyncStore::remove (const juce::String& account, const juce::String& kind, const juce::String& name)
{
    std::lock_guard<std::mutex> guard (lock);
    auto& entry = accounts[account][kind + "/" + name];
    // A name never stored gets a deleted entry at version 1.
    entry = { entry.version + 1, {}, true };
    return entry.version;
}

bool SyncStore::has (const juce::String& account, const juce::String& kind, const juce::String& name) const
{
    std::lock_guard<std::mutex> guard (lock);
    // Looked up with find, since operator[] would add the account and cannot be used in a const
    // method.
    const auto a = accounts.find (account);
    if (a == accounts.end())
        return false;
    const auto e = a->second.find (kind + "/" + name);
    return e != a->second.end() && ! e->second.deleted;
}

// Deleted entries are returned too, with their mark set; version 0 means there was none.
SyncStore::Entry SyncStore::get (const juce::String& account, const juce::String& kind, const juce::String& name) const
{
    std::lock_guard<std::mutex> guard (lock);
    const auto a = accounts.find (account);
    if (a == accounts.end())
        return {};
    const auto e = a->second.find (kind + "/" + name);
    return e == a->second.end() ? Entry {} : e->second;
}

// The map is a copy, but object and array data inside a var is shared with the store, so callers
// should only read it.
std::map<juce::String, SyncStore::Entry> SyncStore::items (const juce::String& account) const
{
    std::lock_guard<std::mutex> guard (lock);
    const auto a = accounts.find (account);
    return a == accounts.end() ? std::map<juce::String, Entry> {} : a->second;
}

juce::StringArray SyncStore::requestLog() const
{
    std::lock_guard<std::mutex> guard (lock);
    return log;
}

// Resets the log and the count of bad requests together; the entries and their versions stay.
void SyncStore::clearLog()
{
    std::lock_guard<std::mutex> guard (lock);
    log.clear();
    badRequestCount = 0;
}

int SyncStore::badRequests() const
{
    std::lock_guard<std::mutex> guard (lock);
    return badRequestCount;
}
} // namespace tvx::test
