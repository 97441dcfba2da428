#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvx
{
/** The fields of a signed update manifest. Every field comes from the signed text only, so
    whatever is decided from it (which version, which file, which hash) was signed. */
struct UpdateManifest
{
    std::string product;
    std::string version;
    std::string channel;
    std::string file;
    std::string sha256;
    std::string released;
    std::int64_t size = 0;
    std::vector<std::string> rollback_from;
};

/** Checks the Ed25519 signature (base64) of the manifest text with the public key (base64,
    32 bytes), then reads the manifest's fields into out and checks them. Returns an empty
    text when the manifest is valid, otherwise the German message for the user. After a
    signature failure out is untouched; after a later failure it holds what was read. */
std::string verifyUpdateManifest (std::string_view manifestText, std::string_view signatureText,
                                  std::string_view publicKeyText, UpdateManifest& out);
} // namespace tvx
