#include "verify/UpdateManifest.h"

#include "verify/Base64.h"
#include "verify/JsonFields.h"
#include "verify/Version.h"

#include <sodium.h>

namespace tvx
{
namespace
{
const char* const signatureInvalid = "Update-Signatur ungültig – das Paket stammt nicht vom offiziellen Herausgeber.";
const char* const otherProduct = "Update gehört zu einem anderen Produkt.";
const char* const invalidVersion = "Ungültige Versionsnummer im Update.";
const char* const incomplete = "Update-Manifest unvollständig.";
const char* const invalidFileName = "Ungültiger Dateiname im Update.";

bool signatureMatches (std::string_view message, const std::vector<std::uint8_t>& signature,
                       const std::vector<std::uint8_t>& publicKey)
{
    // sodium_init is idempotent and thread-safe; it fails only when the library cannot work
    // at all, and then nothing is accepted.
    static const bool sodiumReady = sodium_init() >= 0;

    if (! sodiumReady)
        return false;

    static const unsigned char noBytes[1] = {};
    const auto* bytes = message.empty() ? noBytes : reinterpret_cast<const unsigned char*> (message.data());

    return crypto_sign_verify_detached (signature.data(), bytes, message.size(), publicKey.data()) == 0;
}

std::string stringMember (std::string_view json, std::string_view key)
{
    auto pos = findJsonKey (json, key);

    if (pos == std::string::npos)
        return {};

    return jsonStringField (json, pos).value_or (std::string());
}

std::vector<std::string> stringListMember (std::string_view json, std::string_view key)
{
    std::vector<std::string> list;
    auto pos = findJsonKey (json, key);

    if (pos == std::string::npos || pos >= json.size() || json[pos] != '[')
        return list;

    ++pos;

    while (pos < json.size() && json[pos] != ']')
    {
        auto element = jsonStringField (json, pos);

        if (! element)
            break; // a non-string element ends the list

        list.push_back (std::move (*element));

        if (pos < json.size() && json[pos] == ',')
            ++pos;
    }

    return list;
}

bool isAllowedFileName (const std::string& name)
{
    if (name.size() < 5 || name.compare (name.size() - 4, 4, ".exe") != 0)
        return false;

    for (auto c : name)
    {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                             || c == '.' || c == '_' || c == '-';

        if (! allowed)
            return false;
    }

    return true;
}
} // namespace

std::string verifyUpdateManifest (std::string_view manifestText, std::string_view signatureText,
                                  std::string_view publicKeyText, UpdateManifest& out)
{
    const auto publicKey = base64Decode (publicKeyText, false);
    const auto signature = base64Decode (signatureText, false);

    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return signatureInvalid;

    // The signature is checked before a single field is read: the reader only sees signed text.
    if (! signatureMatches (manifestText, signature, publicKey))
        return signatureInvalid;

    out.product = stringMember (manifestText, "product");
    out.version = stringMember (manifestText, "version");
    out.channel = stringMember (manifestText, "channel");
    out.file = stringMember (manifestText, "file");
    out.sha256 = stringMember (manifestText, "sha256");
    out.released = stringMember (manifestText, "released");
    out.size = jsonIntField (manifestText, "size").value_or (0);
    out.rollback_from = stringListMember (manifestText, "rollback_from");

    if (out.product != "TessavoxPro")
        return otherProduct;

    // Also rejects numbers beyond 64 bits, which the syntax alone would let through to a
    // version comparison that cannot represent them.
    if (! isValidVersion (out.version))
        return invalidVersion;

    // The manifest file carries the text as one line: with a raw line break in it the updater
    // would read only part of the signed text and refuse an installer accepted here.
    if (out.sha256.size() != 64 || out.size <= 0
        || manifestText.find_first_of ("\r\n") != std::string_view::npos)
        return incomplete;

    if (! isAllowedFileName (out.file))
        return invalidFileName;

    return {};
}
} // namespace tvx
