/*
 * Runs known Ed25519 vectors, and altered copies of them, through verifyUpdateManifest instead of
 * calling libsodium's check directly. The messages are raw bytes without a product member, so even
 * a good signature ends in an error text, and which text comes back tells whether the signature
 * held. This relies on the signature being checked before the product. Keys and signatures are
 * turned from hex into bytes, changed where a test needs it, and handed over as base64.
 */
#include "TestSigner.h"
#include "verify/UpdateManifest.h"

#include <gtest/gtest.h>

namespace
{
using tvx::test::fromHex;
using tvx::test::toBase64;

const std::string signatureInvalid = "Update-Signatur ungültig – das Paket stammt nicht vom offiziellen Herausgeber.";
// These messages are no manifests: a good signature gets as far as the product check.
const std::string signatureAccepted = "Update gehört zu einem anderen Produkt.";

struct Rfc8032Vector
{
    const char* secretKey;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const Rfc8032Vector rfcVectors[] = {
    { "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
      "",
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b" },
    { "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
      "72",
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00" },
    { "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
      "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
      "af82",
      "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a" },
};

// Encodes the raw bytes the way the update code takes them and returns its status text. The filled
// record is dropped, since the tests here compare the text alone. The message may hold arbitrary
// bytes, so the string is built from iterators and not from a C string.
std::string verify (const std::vector<std::uint8_t>& message, const std::vector<std::uint8_t>& signature,
                    const std::vector<std::uint8_t>& publicKey)
{
    tvx::UpdateManifest manifest;
    return tvx::verifyUpdateManifest (std::string (message.begin(), message.end()), toBase64 (signature),
                                      toBase64 (publicKey), manifest);
}

TEST (Ed25519, Rfc8032VectorsVerify)
{
    for (const auto& v : rfcVectors)
    {
        // The typed-in key pair must be what the seed gives, so the table itself is right.
        std::uint8_t derivedPublic[crypto_sign_PUBLICKEYBYTES], derivedSecret[crypto_sign_SECRETKEYBYTES];
        // sodium_init gives 1 when the library is already set up, so both 0 and 1 are fine and
        // just a negative value is a failure.
        ASSERT_GE (sodium_init(), 0);
        crypto_sign_seed_keypair (derivedPublic, derivedSecret, fromHex (v.secretKey).data());
        EXPECT_EQ (std::vector<std::uint8_t> (derivedPublic, derivedPublic + 32), fromHex (v.publicKey));

        EXPECT_EQ (verify (fromHex (v.message), fromHex (v.signature), fromHex (v.publicKey)), signatureAccepted) << v.signature;
    }
}

TEST (Ed25519, AlteredSignaturesAreRejected)
{
    for (const auto& v : rfcVectors)
    {
        const auto message = fromHex (v.message);
        const auto signature = fromHex (v.signature);
        const auto publicKey = fromHex (v.publicKey);

        // A flipped bit in the message (an extra byte for the empty one), in R and in S.
        auto longerMessage = message;
        longerMessage.push_back (0);
        EXPECT_EQ (verify (longerMessage, signature, publicKey), signatureInvalid);

        if (! message.empty())
        {
            auto changed = message;
            changed.back() ^= 0x01;
            EXPECT_EQ (verify (changed, signature, publicKey), signatureInvalid);
        }

        // Bytes 0 to 31 are R and 32 to 63 are S. In byte 63 the vectors hold 0x0b, 0x00 and 0x0a,
        // which become 0x0f, 0x04 and 0x0e. These stay below the 0x10 on top of the group order,
        // so S is still in range and the signature equation itself has to fail.
        for (std::size_t byte : { 0, 17, 31, 32, 50, 63 })
        {
            auto changed = signature;
            changed[byte] ^= 0x04;
            EXPECT_EQ (verify (message, changed, publicKey), signatureInvalid) << "byte " << byte;
        }

        // Another key.
        auto otherKey = publicKey;
        otherKey[5] ^= 0x01;
        EXPECT_EQ (verify (message, signature, otherKey), signatureInvalid);

        // S + L is the same point equation but not a reduced scalar: malleability is refused.
        const auto groupOrder = fromHex ("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
        // Adds the group order to S byte by byte, lowest byte first, as both numbers are
        // little-endian. In the first vector 0x5f + 0xed = 0x14c stores 0x4c and carries 1, then
        // 0xb8 + 0xd3 + 1 = 0x18c stores 0x8c and carries 1 again.
        auto unreduced = signature;
        unsigned carry = 0;

        for (std::size_t i = 0; i < 32; ++i)
        {
            const auto sum = unsigned (unreduced[32 + i]) + groupOrder[i] + carry;
            unreduced[32 + i] = static_cast<std::uint8_t> (sum);
            carry = sum >> 8;
        }

        // S is below L, so S + L is below 2^254 and fits the 32 bytes. A carry left here would
        // mean that the test had built a different number.
        ASSERT_EQ (carry, 0u);
        EXPECT_EQ (verify (message, unreduced, publicKey), signatureInvalid);
    }
}

TEST (Ed25519, WrongLengthsAreRejected)
{
    const auto& v = rfcVectors[1];
    const auto message = fromHex (v.message);
    const auto signature = fromHex (v.signature);
    const auto publicKey = fromHex (v.publicKey);

    auto shortSignature = signature;
    shortSignature.pop_back();
    auto longSignature = signature;
    longSignature.push_back (0);
    auto shortKey = publicKey;
    shortKey.pop_back();
    auto longKey = publicKey;
    longKey.push_back (0);

    EXPECT_EQ (verify (message, shortSignature, publicKey), signatureInvalid);
    EXPECT_EQ (verify (message, longSignature, publicKey), signatureInvalid);
    EXPECT_EQ (verify (message, {}, publicKey), signatureInvalid);
    EXPECT_EQ (verify (message, signature, shortKey), signatureInvalid);
    EXPECT_EQ (verify (message, signature, longKey), signatureInvalid);
    EXPECT_EQ (verify (message, signature, {}), signatureInvalid);

    // Text that is no base64 at all decodes to nothing.
    tvx::UpdateManifest manifest;
    // "r" is 0x72, the message of this vector, so without the added tab or exclamation mark both
    // calls would get past the signature check.
    EXPECT_EQ (tvx::verifyUpdateManifest ("r", toBase64 (signature) + "\t", toBase64 (publicKey), manifest), signatureInvalid);
    EXPECT_EQ (tvx::verifyUpdateManifest ("r", toBase64 (signature), toBase64 (publicKey) + "!", manifest), signatureInvalid);
}
} // namespace
