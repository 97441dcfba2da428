// libFuzzer target for everything that reads untrusted update data: the base64 decoder, the
// compact-JSON field reader, the version parser, the manifest file parser and the manifest
// verification. An input is read as a manifest file (line 1 the manifest, line 2 the
// signature). The manifest is checked once with the signature as given and once signed with
// the fuzz key, so the field checks behind the signature are reached as well.

#include "FuzzKey.h"
#include "verify/Base64.h"
#include "verify/JsonFields.h"
#include "verify/ManifestFile.h"
#include "verify/UpdateManifest.h"
#include "verify/Version.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

const char* const keys[] = { "product", "version", "channel", "file", "sha256", "released", "size", "rollback_from" };

void fuzzBase64 (std::string_view text)
{
    for (bool urlSafe : { false, true })
    {
        const auto bytes = tvx::base64Decode (text, urlSafe);
        require (bytes.size() <= text.size() * 3 / 4);
    }
}

void fuzzJsonReader (std::string_view json)
{
    for (const char* key : keys)
    {
        const auto pos = tvx::findJsonKey (json, key);
        require (pos == std::string::npos || pos <= json.size());
        tvx::jsonIntField (json, key);

        if (pos != std::string::npos)
        {
            auto end = pos;

            if (const auto value = tvx::jsonStringField (json, end))
                require (end > pos && end <= json.size() && value->size() <= 3 * (end - pos));
            else
                require (end == pos);
        }
    }

    // The string reader straight at the first positions of the text.
    for (std::size_t start = 0; start < json.size() && start < 16; ++start)
    {
        auto pos = start;
        const auto value = tvx::jsonStringField (json, pos);
        require (value ? (pos > start && pos <= json.size()) : pos == start);
    }
}

void checkAccepted (const std::string& result, std::string_view manifestText, const tvx::UpdateManifest& m)
{
    if (! result.empty())
        return;

    // What an accepted manifest promises to the update manager and the updater.
    require (m.product == "TessavoxPro");
    require (tvx::isValidVersion (m.version));
    require (m.sha256.size() == 64 && m.size > 0);
    require (m.file.size() >= 5 && m.file.compare (m.file.size() - 4, 4, ".exe") == 0);
    require (m.file.find_first_of ("/\\: ") == std::string::npos);
    require (manifestText.find_first_of ("\r\n") == std::string_view::npos);

    // It can be written to the manifest file and read back unchanged.
    const auto content = tvx::formatManifestFile (manifestText, "c2ln");
    require (content.has_value() && tvx::parseManifestFile (*content).manifest == manifestText);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const tvx::fuzz::FuzzKey key;
    const std::string_view text (reinterpret_cast<const char*> (data), size);

    fuzzBase64 (text);
    fuzzJsonReader (text);

    const auto lines = tvx::parseManifestFile (text);
    require (lines.manifest.size() + lines.signature.size() <= size);

    const auto version = tvx::parseVersion (lines.manifest);
    require (version.size() == 5 || version == std::vector<std::int64_t> { -1 });
    const auto order = tvx::compareVersions (lines.manifest, lines.signature);
    require (order == -tvx::compareVersions (lines.signature, lines.manifest));

    tvx::UpdateManifest asGiven;
    const auto givenResult = tvx::verifyUpdateManifest (lines.manifest, lines.signature, key.publicKeyText, asGiven);
    checkAccepted (givenResult, lines.manifest, asGiven);

    tvx::UpdateManifest signedHere;
    const auto signedResult = tvx::verifyUpdateManifest (lines.manifest, key.sign (lines.manifest), key.publicKeyText, signedHere);
    checkAccepted (signedResult, lines.manifest, signedHere);

    // A valid signature for this text is the same signature: both runs must agree.
    if (givenResult.empty())
        require (signedResult.empty());

    return 0;
}
