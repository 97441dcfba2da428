#pragma once

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tvx::fuzz
{
/** The fuzz target's own Ed25519 key pair, made from a fixed seed that is public on purpose:
    it signs nothing but fuzz inputs and the seed corpus. */
class FuzzKey
{
public:
    FuzzKey()
    {
        if (sodium_init() < 0)
            std::abort();

        const std::string_view seed = "tessavox verify fuzz, not secret";
        static_assert (crypto_sign_SEEDBYTES == 32);
        crypto_sign_seed_keypair (publicKey.data(), secretKey.data(), reinterpret_cast<const unsigned char*> (seed.data()));
        publicKeyText = toBase64 (publicKey.data(), publicKey.size());
    }

    std::string sign (std::string_view message) const
    {
        std::array<unsigned char, crypto_sign_BYTES> signature;
        crypto_sign_detached (signature.data(), nullptr, reinterpret_cast<const unsigned char*> (message.data()),
                              message.size(), secretKey.data());
        return toBase64 (signature.data(), signature.size());
    }

    std::string publicKeyText;

private:
    static std::string toBase64 (const unsigned char* data, std::size_t size)
    {
        std::string text (sodium_base64_encoded_len (size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64 (text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
        text.pop_back(); // the terminating zero
        return text;
    }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey;
};
} // namespace tvx::fuzz
