#include "verify/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
struct KnownAnswer
{
    std::string message;
    const char* digest;
};

// FIPS 180-2 appendix B and the empty message.
const std::vector<KnownAnswer> fipsVectors = {
    { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
    { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
};

TEST (Sha256, KnownAnswersInOneCall)
{
    for (const auto& v : fipsVectors)
        EXPECT_EQ (tvx::sha256Hex (v.message.data(), v.message.size()), v.digest) << "length " << v.message.size();
}

TEST (Sha256, KnownAnswersInUnevenChunks)
{
    // Chunk sizes around the 64-byte block, so partial blocks are topped up and whole
    // blocks are hashed in place; a 0-byte update in between must change nothing.
    for (const auto& v : fipsVectors)
    {
        for (std::size_t chunk : { 1, 63, 64, 65, 65536 })
        {
            tvx::Sha256 hash;
            hash.update (nullptr, 0);

            for (std::size_t offset = 0; offset < v.message.size(); offset += chunk)
                hash.update (v.message.data() + offset, std::min (chunk, v.message.size() - offset));

            EXPECT_EQ (hash.finalHex(), v.digest) << "length " << v.message.size() << ", chunk " << chunk;
        }
    }
}

TEST (Sha256, PaddingBoundaries)
{
    // 55 bytes still take the length in the same block, 56..63 need a second one, 64 a full
    // extra block. The digests come from an independent implementation (coreutils sha256sum).
    const std::vector<std::pair<std::size_t, const char*>> table = {
        { 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318" },
        { 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a" },
        { 63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34" },
        { 64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb" },
    };

    for (const auto& [length, digest] : table)
    {
        const std::string message (length, 'a');
        EXPECT_EQ (tvx::sha256Hex (message.data(), message.size()), digest) << "length " << length;
    }
}
} // namespace
