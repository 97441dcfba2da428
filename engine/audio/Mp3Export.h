#pragma once

#include <cstdint>
#include <string>

namespace tvx
{

/** Encodes mono float samples as a mono MP3 file of about 192 kbit/s with LAME.

    44100, 48000 and 32000 Hz are encoded as they are; any other rate is first resampled to
    48000 Hz by linear interpolation. Samples beyond +-1 are clipped. The file is written into a
    hidden temporary file beside the target and moved over the target only when the encoding
    has succeeded, so a failed export never damages an existing file at that path.

    Synchronous on the calling thread. Returns the empty string on success, else a German error
    text (UTF-8).
*/
std::string exportMp3 (const float* samples, int numSamples, double sampleRate, const std::wstring& path);

/** An encoder error code as eight upper-case hexadecimal digits (two's complement for negative
    LAME codes, so -1 gives "FFFFFFFF"). */
std::string formatErrorCode (std::int32_t code);

/** Lowest and highest sample rate accepted by exportMp3; a recording outside this range (or a
    rate that is not finite) is refused with an error text rather than resampled. */
constexpr double mp3MinSampleRate = 8000.0;
constexpr double mp3MaxSampleRate = 768000.0;

} // namespace tvx
