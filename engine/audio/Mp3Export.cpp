#include "engine/audio/Mp3Export.h"

#include <juce_core/juce_core.h>
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tvx
{
namespace
{
constexpr int bitRateKbps = 192;

std::string encoderFailure (int code)
{
    return "MP3-Export fehlgeschlagen (Fehlercode 0x" + formatErrorCode (code) + ").";
}

std::string writeFailure (const juce::File& target)
{
    return ("MP3-Datei kann nicht geschrieben werden: " + target.getFullPathName()).toStdString();
}

// Clamp to +-1 and round half away from zero onto the 16-bit grid; a sample that is not a
// number would otherwise turn into an arbitrary integer, so it becomes silence.
short toPcm16 (float sample)
{
    if (! std::isfinite (sample))
        return 0;
    const float clipped = std::clamp (sample, -1.0f, 1.0f);
    return static_cast<short> (std::lround (clipped * 32767.0f));
}

juce::File resolveTarget (const std::wstring& path)
{
    const juce::String text (path.c_str());
    if (text.isEmpty())
        return {};
    if (juce::File::isAbsolutePath (text))
        return juce::File (text);
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

struct LameEncoder
{
    LameEncoder()
        : flags (lame_init()) {}
    ~LameEncoder()
    {
        if (flags != nullptr)
            lame_close (flags);
    }
    LameEncoder (const LameEncoder&) = delete;
    LameEncoder& operator= (const LameEncoder&) = delete;

    lame_global_flags* flags;
};

// Mono, constant 192 kbit/s, no resampling inside LAME, and the Info tag that tells decoders
// the encoder delay and padding so that they play exactly the samples given.
int configure (lame_global_flags* flags, int rate)
{
    int rc = 0;
    if ((rc = lame_set_in_samplerate (flags, rate)) < 0
        || (rc = lame_set_out_samplerate (flags, rate)) < 0
        || (rc = lame_set_num_channels (flags, 1)) < 0
        || (rc = lame_set_mode (flags, MONO)) < 0
        || (rc = lame_set_VBR (flags, vbr_off)) < 0
        || (rc = lame_set_brate (flags, bitRateKbps)) < 0
        || (rc = lame_set_bWriteVbrTag (flags, 1)) < 0)
        return rc;
    return lame_init_params (flags);
}
} // namespace

std::string formatErrorCode (std::int32_t code)
{
    char text[16];
    std::snprintf (text, sizeof (text), "%08lX", static_cast<unsigned long> (static_cast<std::uint32_t> (code)));
    return text;
}

std::string exportMp3 (const float* samples, int numSamples, double sampleRate, const std::wstring& path)
{
    if (samples == nullptr || numSamples <= 0)
        return "Keine Audiodaten.";

    if (! std::isfinite (sampleRate) || sampleRate < mp3MinSampleRate || sampleRate > mp3MaxSampleRate)
        return "Ungültige Abtastrate für den MP3-Export.";

    const juce::File target = resolveTarget (path);
    if (target == juce::File())
        return writeFailure (target);

    // MPEG-1 Layer III offers these rates at 192 kbit/s; everything else becomes 48000 Hz.
    const auto roundedRate = static_cast<int> (std::lround (sampleRate));
    const bool resample = roundedRate != 48000 && roundedRate != 44100 && roundedRate != 32000;
    const int rate = resample ? 48000 : roundedRate;
    const double factor = sampleRate / 48000.0;
    const auto outputCount = resample ? static_cast<std::int64_t> (numSamples / factor) : static_cast<std::int64_t> (numSamples);
    if (outputCount <= 0)
        return "Keine Audiodaten.";

    // Linear interpolation, computed per chunk so that no resampled copy of the recording is held.
    auto sampleAt = [&] (std::int64_t i) -> float
    {
        if (! resample)
            return samples[i];
        const double x = static_cast<double> (i) * factor;
        const auto whole = static_cast<std::int64_t> (std::floor (x));
        const auto a = std::min<std::int64_t> (whole, numSamples - 1);
        const auto b = std::min<std::int64_t> (whole + 1, numSamples - 1);
        return static_cast<float> (samples[a] + (x - static_cast<double> (a)) * (samples[b] - samples[a]));
    };

    LameEncoder encoder;
    if (encoder.flags == nullptr)
        return encoderFailure (LAME_NOMEM);
    if (const int rc = configure (encoder.flags, rate); rc < 0)
        return encoderFailure (rc);

    // 100 ms per encoder call keeps the buffers small for any recording length.
    const int chunk = rate / 10;
    std::vector<short> pcm (static_cast<size_t> (chunk));
    std::vector<unsigned char> mp3 (static_cast<size_t> (chunk + chunk / 4 + 7200));

    // The old file stays untouched until the new one is complete: a hidden file beside the
    // target takes the data and replaces the target only at the end. The temporary file object
    // deletes whatever is left of it on every early return.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile(), 65536);
        if (out.failedToOpen())
            return writeFailure (target);

        for (std::int64_t start = 0; start < outputCount; start += chunk)
        {
            const int n = static_cast<int> (std::min<std::int64_t> (chunk, outputCount - start));
            for (int i = 0; i < n; ++i)
                pcm[static_cast<size_t> (i)] = toPcm16 (sampleAt (start + i));

            const int bytes = lame_encode_buffer (encoder.flags, pcm.data(), nullptr, n, mp3.data(), static_cast<int> (mp3.size()));
            if (bytes < 0)
                return encoderFailure (bytes);
            if (bytes > 0 && ! out.write (mp3.data(), static_cast<size_t> (bytes)))
                return writeFailure (target);
        }

        const int tail = lame_encode_flush (encoder.flags, mp3.data(), static_cast<int> (mp3.size()));
        if (tail < 0)
            return encoderFailure (tail);
        if (tail > 0 && ! out.write (mp3.data(), static_cast<size_t> (tail)))
            return writeFailure (target);

        // LAME began the stream with an empty frame that now receives the final Info tag.
        unsigned char tag[2880];
        const size_t tagSize = lame_get_lametag_frame (encoder.flags, tag, sizeof (tag));
        if (tagSize > 0 && tagSize <= sizeof (tag))
            if (! out.setPosition (0) || ! out.write (tag, tagSize))
                return writeFailure (target);

        out.flush();
        if (out.getStatus().failed())
            return writeFailure (target);
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return writeFailure (target);

    return {};
}

} // namespace tvx
