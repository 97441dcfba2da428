/*
 * Streams a recording through a voice chain in fixed blocks, and turns KEY=VALUE texts into chain
 * parameters. The two functions share no state: a caller applies the overrides first and passes
 * the resulting parameters to the renderer. Rendering pulls frames from the reader, processes them
 * in place and pushes the part to keep into the sink; the first error text from either side ends
 * it.
 */
#include "tools/render/StreamRender.h"

#include "engine/core/ParamKeys.h"
#include "engine/core/VoiceChain.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tvx::tools
{
std::string renderStream (WavReader& reader, const ChainParams& params, const std::vector<float>* noiseProfile,
                          const std::function<std::string (const float*, std::size_t)>& sink)
{
    // The same block size as renderOffline, so the chain sees the same sequence of calls.
    constexpr std::size_t blockSize = 512;

    // The caller may already have read frames, to learn noise or in an earlier run, so the
    // position is reset here.
    if (! reader.rewind())
        return reader.error();
    VoiceChain chain;
    chain.setParams (params);
    chain.prepare (reader.sampleRate(), (int) blockSize);
    if (noiseProfile != nullptr)
        chain.getNoiseSuppressor().setProfile (noiseProfile->data(), (int) noiseProfile->size());

    // The chain delays by its latency: run that many zeros after the recording and keep the
    // part that lines up with the input.
    const auto frames = reader.frames();
    const auto latency = (std::uint64_t) chain.latencySamples();
    const std::uint64_t total = frames + latency;
    std::vector<float> block (blockSize);

    // With 1000 frames and a latency of 480, total is 1480: the block at 0 keeps 32 samples, the
    // one at 512 takes 488 frames plus 24 zeros and keeps 512, the one at 1024 is 456 zeros and
    // keeps 456. That adds up to 1000.
    for (std::uint64_t start = 0; start < total; start += blockSize)
    {
        const auto count = (std::size_t) std::min<std::uint64_t> (blockSize, total - start);
        std::size_t got = 0;
        if (start < frames)
        {
            const auto wanted = (std::size_t) std::min<std::uint64_t> (count, frames - start);
            got = reader.read (block.data(), wanted);
            if (got != wanted)
                return reader.error().empty() ? "the input ended early" : reader.error();
        }
        // The buffer still holds the previous block's output, so the part that was not read must
        // be cleared.
        std::fill (block.begin() + (long) got, block.begin() + (long) count, 0.0f);
        chain.process (block.data(), (int) count);

        // Output positions [start, start + count) map to input positions minus the latency.
        const std::uint64_t keepFrom = std::max (start, latency);
        const std::uint64_t keepTo = std::min (start + count, frames + latency);
        // A block that lies wholly within the latency keeps nothing, and the sink is not called
        // for it.
        if (keepFrom < keepTo)
            if (auto error = sink (block.data() + (keepFrom - start), (std::size_t) (keepTo - keepFrom)); ! error.empty())
                return error;
    }
    return {};
}

// Gathers the values in a map and assigns params only at the end, so an error leaves it unchanged.
// A key given twice takes its last value.
std::string applyOverrides (const std::vector<std::string>& assignments, ChainParams& params)
{
    ParamMap values;
    for (const auto& assignment : assignments)
    {
        const auto equals = assignment.find ('=');
        if (equals == std::string::npos || equals == 0)
            return "--set takes KEY=VALUE, not \"" + assignment + "\"";
        const auto key = assignment.substr (0, equals);
        const auto text = assignment.substr (equals + 1);
        const auto& table = fields();
        if (std::none_of (table.begin(), table.end(), [&] (const Field& f)
                          { return f.key == key; }))
            return "unknown parameter key \"" + key + "\" (--keys lists them)";
        char* end = nullptr;
        errno = 0;
        const double value = text.empty() ? 0.0 : std::strtod (text.c_str(), &end);
        // The number must use up the whole text: "12x" stops at the x and is refused. "inf", "nan"
        // and an overflowing "1e999" do parse, but are not finite.
        if (text.empty() || end != text.c_str() + text.size() || ! std::isfinite (value))
            return "the value of " + key + " must be a finite number, not \"" + text + "\"";
        values[key] = value;
    }
    params = paramsFromMap (values, params);
    return {};
}
} // namespace tvx::tools
