#pragma once

#include "engine/core/ChainParams.h"
#include "tools/render/WavStream.h"

#include <functional>
#include <string>
#include <vector>

namespace tvx::tools
{
/** Renders the reader's audio from its first frame through a private chain, block by block with
    constant memory, and hands the result to `sink` aligned with the input and of the same
    length: the same samples `renderOffline` returns for the whole file. `sink` returns an error
    text (empty to go on). Returns the first error, empty on success. */
std::string renderStream (WavReader& reader, const ChainParams& params, const std::vector<float>* noiseProfile,
                          const std::function<std::string (const float*, std::size_t)>& sink);

/** Applies "key=value" overrides by stored parameter key on top of `params` (sanitized as a
    stored record is). Empty text on success; an unknown key or a value that is not a finite
    number is an error naming it. */
std::string applyOverrides (const std::vector<std::string>& assignments, ChainParams& params);
} // namespace tvx::tools
