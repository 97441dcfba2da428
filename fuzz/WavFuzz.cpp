// libFuzzer target for the offline renderer's WAV reader: header and chunk walk, format checks
// and the sample conversion of every format it accepts. The reader must refuse or read every
// input without touching memory it does not own, never return more frames than the bytes
// present can hold, and read the same samples again after a rewind.

#include "tools/render/WavStream.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

/** Reads everything in uneven pieces; returns the frames. */
std::vector<float> readAll (tvx::tools::WavReader& reader)
{
    std::vector<float> all;
    std::vector<float> block (1000);
    for (std::size_t piece = 1;; piece = piece % 997 + 37)
    {
        const auto got = reader.read (block.data(), piece);
        require (got <= piece);
        if (got == 0)
            break;
        all.insert (all.end(), block.begin(), block.begin() + (long) got);
    }
    return all;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // fmemopen reads the caller's bytes in place; the reader only reads.
    std::FILE* stream = ::fmemopen (const_cast<std::uint8_t*> (data), size, "rb");
    if (stream == nullptr)
        return 0;

    tvx::tools::WavReader reader;
    if (! reader.open (stream, "input").empty())
        return 0;

    require (reader.sampleRate() >= tvx::tools::minWavRate && reader.sampleRate() <= tvx::tools::maxWavRate);
    require (reader.channels() >= 1 && reader.frames() >= 1);
    require (reader.frames() <= reader.declaredFrames());
    require (reader.frames() * (std::uint64_t) reader.channels() * (std::uint64_t) (reader.bitsPerSample() / 8) <= size);

    const auto first = readAll (reader);
    require (first.size() == reader.frames());
    if (! reader.isFloat())
        for (float x : first)
            require (x >= -1.0f && x <= 1.0f); // integer formats stay within full scale

    require (reader.rewind());
    const auto second = readAll (reader);
    require (second.size() == first.size() && std::memcmp (second.data(), first.data(), first.size() * sizeof (float)) == 0);
    return 0;
}
