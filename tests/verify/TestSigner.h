/*
 * Gives the tests what they need to build signed input: hex and base64 conversion and a signer on
 * top of libsodium. The key pair is made in the constructor, after the library is set up, and
 * stays the same for the signer's life.
 */
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::test
{
inline std::string toBase64 (const std::uint8_t* data, std::size_t size)
{
    // The length from libsodium counts the terminating zero, so 64 bytes ask for 89 characters and
    // leave 88 after the cut. Empty input asks for 1 and ends as an empty string.
    std::string text (sodium_base64_encoded_len (size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64 (text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize (text.size() - 1); // the terminating zero
    return text;
}

inline std::string toBase64 (const std::vector<std::uint8_t>& bytes) { return toBase64 (bytes.data(), bytes.size()); }

// Takes two digits at a time, so "af82" gives 0xaf and 0x82. A single digit left at the end is
// dropped, and a pair that does not start with a number makes std::stoi throw.
inline std::vector<std::uint8_t> fromHex (std::string_view hex)
{
    std::vector<std::uint8_t> bytes;

    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back (static_cast<std::uint8_t> (std::stoi (std::string (hex.substr (i, 2)), nullptr, 16)));

    return bytes;
}

/** An Ed25519 key pair made from a fixed, public test seed, so manifests are signed at test
    time and no real signing key is needed anywhere. */
class TestSigner
{
public:
    explicit TestSigner (std::uint8_t seedByte = 0x5a)
    {
        // Calling this again is harmless, so several signers can exist in one program.
        if (sodium_init() < 0)
            std::abort();

        std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed;
        seed.fill (seedByte);
        crypto_sign_seed_keypair (publicKey.data(), secretKey.data(), seed.data());
    }

    // Ed25519 signatures are deterministic: the same seed and message give the same 64 bytes, so
    // tests may sign a text twice and compare. The length pointer can be null because the size is
    // fixed.
    std::vector<std::uint8_t> signatureBytes (std::string_view message) const
    {
        std::vector<std::uint8_t> signature (crypto_sign_BYTES);
        crypto_sign_detached (signature.data(), nullptr, reinterpret_cast<const unsigned char*> (message.data()),
                              message.size(), secretKey.data());
        return signature;
    }

    std::string sign (std::string_view message) const { return toBase64 (signatureBytes (message)); }

    std::string publicKeyText() const { return toBase64 (publicKey.data(), publicKey.size()); }

private:
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey;
};
} // namespace tvx::test
