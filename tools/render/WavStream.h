#pragma once

// The renderer's WAV codec. The core has no JUCE, so tvx_render reads and writes WAV itself:
// PCM 8/16/24/32-bit and IEEE float 32/64-bit, plain or WAVE_FORMAT_EXTENSIBLE, read in blocks
// so that a file of any length needs the same small amount of memory.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tvx::tools
{
/** The rates the renderer accepts: below 8 kHz or above 384 kHz a file is damaged or not audio
    (the chain would quietly treat such a rate as 48 kHz). */
constexpr double minWavRate = 8000.0;
constexpr double maxWavRate = 384000.0;

/** Reads a RIFF/WAVE file frame by frame, mixing its channels to mono (their mean, as the
    engine's default channel choice does). Errors are one line of text that names the file. */
class WavReader
{
public:
    WavReader() = default;
    ~WavReader();
    WavReader (const WavReader&) = delete;
    WavReader& operator= (const WavReader&) = delete;

    /** Opens a file and checks its header and format chunk. Empty text on success. A folder, a
        device or a file without a single whole frame of audio is refused. */
    std::string open (const std::string& path);

    /** The same for an open stream (the reader closes it); `label` names it in errors. */
    std::string open (std::FILE* stream, const std::string& label);

    double sampleRate() const noexcept { return rate; }
    int channels() const noexcept { return numChannels; }
    int bitsPerSample() const noexcept { return bits; }
    bool isFloat() const noexcept { return floatSamples; }
    /** Whole frames present in the file. */
    std::uint64_t frames() const noexcept { return availableFrames; }
    /** Whole frames the data chunk declares; more than `frames()` when the file is cut off. */
    std::uint64_t declaredFrames() const noexcept { return declared; }

    /** Reads up to `count` mono frames from the current position; returns how many it read
        (0 at the end). A read error ends the stream early and sets `error()`. */
    std::size_t read (float* destination, std::size_t count);

    /** Back to the first frame. False (and `error()`) when the stream cannot seek. */
    bool rewind();

    const std::string& error() const noexcept { return lastError; }

private:
    std::string fail (const std::string& text);
    void close();

    std::FILE* file = nullptr;
    std::string name;
    std::string lastError;
    double rate = 0.0;
    int numChannels = 0, bits = 0, blockAlign = 0;
    bool floatSamples = false;
    std::int64_t dataOffset = 0;
    std::uint64_t availableFrames = 0, declared = 0, position = 0;
    std::vector<unsigned char> raw;
};

/** Writes mono 32-bit float (with a "fact" chunk) or 24-bit PCM into a temporary sibling of the
    target and moves it over the target only in `finish`, so a failed or abandoned render
    leaves an existing file untouched and no partial file behind. */
class WavWriter
{
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter (const WavWriter&) = delete;
    WavWriter& operator= (const WavWriter&) = delete;

    /** Creates the temporary file. Empty text on success. */
    std::string create (const std::string& targetPath, double sampleRate, bool pcm24);

    /** Appends samples. Empty text on success. */
    std::string write (const float* samples, std::size_t count);

    /** Completes the header, flushes to disk and renames onto the target. Empty on success. */
    std::string finish();

    /** Removes the temporary file (also done by the destructor unless `finish` succeeded). */
    void abandon();

private:
    std::string fail (const std::string& text);

    std::FILE* file = nullptr;
    std::string target, temporary;
    bool pcm24 = false;
    std::uint64_t samplesWritten = 0;
    std::vector<unsigned char> buffer;
};
} // namespace tvx::tools
