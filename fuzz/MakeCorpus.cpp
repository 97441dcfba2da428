// Writes the seed corpus of the verification fuzz target: manifest files (manifest line,
// signature line) signed with the fuzz key. Run: tvx_verify_fuzz_corpus <folder>.

#include "FuzzKey.h"
#include "verify/ManifestFile.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Turns a fixed table of manifest texts into signed files, one per entry, in the folder named by
// the single argument. The key comes from a constant seed and Ed25519 signing is deterministic, so
// repeated runs give the same signatures. The exit code is 2 for a wrong argument count, 1 at the
// first failed write and 0 otherwise.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }

    const tvx::fuzz::FuzzKey key;
    const std::string hash = "3f0a1c5e9b7d2468ace013579bdf02468ace13579bdf0246a8ce13579bdf0246";

    const std::vector<std::pair<std::string, std::string>> manifests = {
        { "stable", "{\"product\":\"TessavoxPro\",\"version\":\"1.2.0\",\"channel\":\"stable\",\"file\":\"TessavoxPro-Setup-1.2.0.exe\",\"sha256\":\"" + hash + "\",\"released\":\"2024-05-01\",\"size\":48213504,\"rollback_from\":[]}" },
        { "beta", "{\"product\":\"TessavoxPro\",\"version\":\"1.3.0-beta.2\",\"channel\":\"beta\",\"file\":\"TessavoxPro_Setup_1.3.0-beta.2.exe\",\"sha256\":\"" + hash + "\",\"released\":\"2024-06-12T08:00:00Z\",\"size\":49000000,\"rollback_from\":[]}" },
        { "correction", "{\"product\":\"TessavoxPro\",\"version\":\"1.1.5\",\"channel\":\"stable\",\"file\":\"Setup.exe\",\"sha256\":\"" + hash + "\",\"released\":\"2024-07-01\",\"size\":1,\"rollback_from\":[\"1.1.4\",\"1.2.0-rc.1\"]}" },
        { "reordered", "{\"size\":9223372036854775807,\"sha256\":\"" + hash + "\",\"file\":\"a.exe\",\"version\":\"2.0.0-rc.10\",\"product\":\"TessavoxPro\",\"extra\":{\"product\":\"x\",\"list\":[1,\"]\"]}}" },
        { "escapes", "{\"product\":\"Tessavox\\u0050ro\",\"version\":\"1.2.1-alpha.0\",\"channel\":\"st\\\"able\\\\\",\"file\":\"TessavoxPro-1.2.1.exe\",\"sha256\":\"" + hash + "\",\"released\":\"1. Mai \\u00e4\\ud83d\\ude00\\n\",\"size\":12.5}" },
    };

    const std::filesystem::path folder (argv[1]);
    // An existing folder is accepted; failure to create one throws before anything is written.
    std::filesystem::create_directories (folder);

    for (const auto& [name, manifest] : manifests)
    {
        // The signature covers the exact bytes, so the same string must be written below.
        const auto signature = key.sign (manifest);

        if (! tvx::writeManifestFile (folder / ("manifest-" + name), manifest, signature))
        {
            std::fprintf (stderr, "cannot write %s\n", name.c_str());
            return 1;
        }
    }

    return 0;
}
