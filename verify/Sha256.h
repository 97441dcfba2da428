#pragma once

#include <cstdint>
#include <string>

namespace tvx
{
/** Running SHA-256 (FIPS 180-4) of a byte stream. Installers are hashed in chunks of
    64 KiB, so update() works on whole blocks straight from the caller's buffer and keeps
    at most one partial block of its own. One object belongs to one thread. */
class Sha256
{
public:
    Sha256();

    /** Adds the next size bytes; any number of calls, also with 0 bytes. */
    void update (const void* data, std::uint64_t size);

    /** Completes the hash and returns it as 64 lower-case hex digits. Every caller compares
        digests as exact texts, so the case matters. The object is spent afterwards. */
    std::string finalHex();

private:
    void transform (const std::uint8_t* block);

    std::uint32_t state[8];
    std::uint8_t buffer[64];
    std::uint64_t totalBytes = 0;
    std::uint64_t bufferedBytes = 0;
};

/** The SHA-256 of one whole buffer, as 64 lower-case hex digits. */
std::string sha256Hex (const void* data, std::uint64_t size);
} // namespace tvx
