// libFuzzer target for the share-code decoder: pasted text is untrusted. An input whose first
// byte is even is pasted as it is; one whose first byte is odd is taken as the JSON payload and
// wrapped into a well-formed code first (zlib, base64, prefix), so the fuzzer also reaches the
// JSON and parameter handling behind the compression. Never a crash, a hang or an unbounded
// allocation (the decoder caps the code length, the inflated size and the nesting).

#include "app/presets/ShareCode.h"
#include "app/state/ParamsJson.h"

#include <cstdint>
#include <cstdlib>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

juce::String wrapAsCode (const uint8_t* data, size_t size)
{
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 1);
        zlib.write (data, size);
    }
    return juce::String (tvx::sharecode::prefix) + juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const bool wrap = (data[0] & 1) != 0;
    const auto code = wrap ? wrapAsCode (data + 1, size - 1) : tvx::textFromUntrustedBytes (data + 1, size - 1);

    tvx::sharecode::Decoded decoded;
    const auto error = tvx::sharecode::decode (code, decoded);
    require (error == tvx::sharecode::DecodeError::none || tvx::sharecode::errorText (error).isNotEmpty());

    if (error == tvx::sharecode::DecodeError::none)
    {
        // What was accepted encodes again, and that code is accepted as well.
        tvx::sharecode::Decoded again;
        const auto reencoded = tvx::sharecode::encode (decoded.name.substring (0, 60), decoded.description.substring (0, 200), decoded.params);
        require (tvx::sharecode::decode (reencoded, again) == tvx::sharecode::DecodeError::none);
    }
    return 0;
}
