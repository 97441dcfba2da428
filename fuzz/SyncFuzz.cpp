// libFuzzer target for what the backup reads from the web service: the saved state, the server's
// item list and every later answer (fetched items, stores, deletions) are fed to the sync
// decision through a scripted request function, and the downloads are written the way the
// program writes them. Three things must never happen: a crash, a request outside the backup's
// own routes, or a file written anywhere but directly in the presets folder.
//
// Input: segments separated by a zero byte. Segment 0 is the saved state, segment 1 the list
// answer's body, each further segment one answer in order: its first byte picks the status
// (200, 404, 409, 500 or no answer), the rest is the body.
//
// The local files go through the program's own readers too: segment 0 is also written as
// "cloud_sync_state.json" and read back with loadSyncState, and the last segment is written as a
// preset file and given, as file and as profile and rule text, to collectItems.

#include "account/sync/SyncApply.h"
#include "account/sync/SyncCollect.h"
#include "account/sync/SyncProcedure.h"
#include "account/sync/SyncState.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace
{
using namespace tvx::account;

void require (bool condition)
{
    if (! condition)
        std::abort();
}

juce::var jsonFrom (const std::string& bytes)
{
    // As the HTTP layer reads an answer: the limited parser.
    return tvx::parseUntrustedJson (tvx::textFromUntrustedBytes (bytes.data(), bytes.size()));
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : members)
        o->setProperty (k, v);
    return juce::var (o);
}

const juce::File& scratchRoot()
{
    static const juce::File root = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tvx-sync-fuzz", "", false);
        f.createDirectory();
        return f;
    }();
    return root;
}

LocalCollection localItems()
{
    LocalCollection local;
    const auto add = [&] (const char* kind, const juce::String& name, const juce::var& data)
    {
        local.items.push_back ({ kind, name, data, itemHash (data) });
    };
    const auto longName = juce::String::repeatedString ("n", 120);
    add ("preset", "A", object ({ { "name", "A" }, { "x", 1 } }));
    add ("preset", "Podcast", object ({ { "name", "Podcast" }, { "x", 2 } }));
    add ("preset", longName, object ({ { "name", longName } }));
    add ("preset", "A (Cloud)", object ({ { "name", "A (Cloud)" } }));
    add ("profile", "USB Mic", object ({ { "mic", "USB Mic" } }));
    add ("app_rules", "main", object ({ { "rules", juce::Array<juce::var>() }, { "autoSwitch", false } }));
    add ("settings", "main", object ({ { "uiMode", 0 }, { "monitorVolume", (double) 0.8f } }));
    local.presetFileStems = { "A", "Podcast", longName, "A (Cloud)", "Broken" };
    local.damaged.presetFileStems = { "Broken" };
    local.damaged.itemKeys = { "profile/Old Mic" };
    return local;
}

bool isSyncRoute (const juce::String& method, const juce::String& path)
{
    if (path == "/api/v1/sync")
        return method == "GET";

    static const std::regex item ("^/api/v1/sync/(preset|profile|app_rules|settings)/([A-Za-z0-9,$_.*!'%-]+)"
                                  "(\\?base_version=-?[0-9]+&device_name=[A-Za-z0-9_.~()%-]*)?$");
    std::smatch m;
    const auto text = path.toStdString();
    if (! std::regex_match (text, m, item))
        return false;
    const bool hasQuery = m[3].matched;
    if (hasQuery != (method == "DELETE") || (method != "GET" && method != "PUT" && method != "DELETE"))
        return false;
    // Decoded, the name must be one segment that is not a dot segment.
    const auto name = juce::URL::removeEscapeChars (juce::String (m[2].str()).replace ("+", "%2B"));
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

void requireOnlyPresetFiles (const juce::File& root, const juce::File& presets)
{
    for (const auto& file : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        if (file == presets)
            continue;
        require (file.getParentDirectory() == presets);
        require (file.existsAsFile() && file.hasFileExtension (".tvxpreset"));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> segments (1);
    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
            segments.emplace_back();
        else
            segments.back().push_back ((char) data[i]);
    }

    const auto& root = scratchRoot();
    const auto presets = root.getChildFile ("Presets");

    // The local readers: the saved state file and a preset file, profile and rules.
    {
        const auto stateFile = root.getChildFile ("cloud_sync_state.json");
        stateFile.replaceWithData (segments[0].data(), segments[0].size());
        const auto loaded = loadSyncState (stateFile, "fuzz@example.invalid");
        require (isJsonObject (loaded));
        stateFile.deleteFile();

        presets.createDirectory();
        const auto& last = segments.back();
        const auto presetFile = presets.getChildFile ("Lokal.tvxpreset");
        presetFile.replaceWithData (last.data(), last.size());
        LocalSources sources;
        sources.presets.push_back ({ "Lokal", presetFile });
        sources.presetsFolder = presets;
        const auto text = tvx::textFromUntrustedBytes (last.data(), last.size());
        sources.profileSettings.push_back ({ "profile_fuzz", text });
        sources.appRulesText = text;
        const auto collected = collectItems (sources);
        for (const auto& item : collected.items)
            require (isKnownItemKind (item.kind) && isUsableItemName (item.name));
        presets.deleteRecursively();
    }

    SyncInput input;
    input.local = localItems();
    input.savedState = jsonFrom (segments[0]);
    input.deviceName = juce::String::fromUTF8 ("B\xc3\xbcro PC (2)");

    std::size_t next = 1;
    const auto request = [&] (const juce::String& method, const juce::String& path, const juce::var& body)
    {
        require (isSyncRoute (method, path));
        require (method != "PUT" || isJsonObject (body));
        SyncReply reply;
        if (next >= segments.size())
            return reply; // no answer
        const auto& segment = segments[next++];
        static const int statuses[] = { 200, 404, 409, 500, 0 };
        reply.status = next == 2 ? 200 : statuses[segment.empty() ? 0 : (unsigned char) segment[0] % 5];
        reply.json = jsonFrom (next == 2 ? segment : segment.substr (segment.empty() ? 0 : 1));
        if (! reply.ok())
            reply.errorMessage = "Fehler";
        return reply;
    };

    auto result = runSyncProcedure (input, request);
    std::vector<FetchedItem> applied;
    for (const auto& fetched : result.fetched)
    {
        require (isKnownItemKind (fetched.kind) && isUsableItemName (fetched.name));
        if (fetched.kind == itemKinds::preset)
        {
            const auto written = writeDownloadedPreset (presets, fetched.name, fetched.data, fetched.version < 0);
            if (written.file != juce::File())
            {
                require (written.file.getParentDirectory() == presets);
                applied.push_back (fetched);
            }
        }
        else if (fetched.kind == itemKinds::settings)
        {
            const auto s = readRemoteSettings (fetched.data);
            require (s.uiMode >= 0 && s.uiMode <= 2);
        }
        else if (fetched.kind == itemKinds::appRules)
        {
            readRemoteRules (fetched.data);
        }
    }
    for (const auto& [kind, name] : result.toDeleteLocally)
    {
        require (isKnownItemKind (kind) && isUsableItemName (name));
        const auto file = presetFileFor (presets, name);
        require (file == juce::File() || file.getParentDirectory() == presets);
    }

    recordAppliedDownloads (result.state, applied, input.local.items);
    syncStatusLine (result, juce::Time (0));
    toMultiLineJson (result.state);

    requireOnlyPresetFiles (root, presets);
    presets.deleteRecursively();
    return 0;
}
