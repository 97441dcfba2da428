// tvx_render: renders a WAV file through one built-in preset with the offline renderer,
// writes the result as a mono WAV file and prints the real-time factor, so the chain can be
// compared side by side with other tools on the same recording.
//
//   tvx_render --list
//   tvx_render <input.wav> <output.wav> [preset] [--repeat N] [--learn-noise SECONDS] [--pcm24]
//
// The preset is a built-in id ("podcast-pro"), its name ("Podcast Professional"), its row
// (0 .. 11) or "defaults" for the factory defaults; the first built-in preset when omitted.
// Several channels are mixed to mono (their mean), as the engine's default channel choice
// does. The output is 32-bit float unless --pcm24 is given. With --learn-noise the first
// SECONDS of the input are taken as silence and their noise profile is handed to the renderer,
// as the calibration does. The real-time factor is seconds of audio per CPU second of the
// rendering thread (the best of --repeat runs).
//
// The core has no JUCE, so this program reads and writes WAV with a small codec of its own:
// PCM 8/16/24/32-bit and IEEE float 32/64-bit, plain or WAVE_FORMAT_EXTENSIBLE.

#include "engine/core/BuiltinPresets.h"
#include "engine/core/NoiseSuppressor.h"
#include "engine/core/VoiceChain.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
//==============================================================================
struct Audio
{
    double sampleRate = 0.0;
    int channels = 0;
    std::vector<float> mono;
};

std::uint32_t readLe (const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

/** Reads a RIFF/WAVE file into mono floats. Returns an error text, empty on success. */
std::string readWav (const std::string& path, Audio& audio)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        return "cannot open " + path + ": " + std::strerror (errno);
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return path + " is not a RIFF/WAVE file";

    int format = 0, channels = 0, bits = 0, blockAlign = 0;
    std::uint32_t rate = 0;
    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;

    for (std::size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const unsigned char* chunk = bytes.data() + pos;
        const std::size_t size = readLe (chunk + 4, 4);
        const std::size_t available = std::min (size, bytes.size() - pos - 8); // a cut-off file keeps what it has
        if (std::memcmp (chunk, "fmt ", 4) == 0 && available >= 16)
        {
            format = (int) readLe (chunk + 8, 2);
            channels = (int) readLe (chunk + 10, 2);
            rate = readLe (chunk + 12, 4);
            blockAlign = (int) readLe (chunk + 20, 2);
            bits = (int) readLe (chunk + 22, 2);
            if (format == 0xFFFE && available >= 26)
                format = (int) readLe (chunk + 32, 2); // the sub-format GUID starts with the format tag
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            data = chunk + 8;
            dataSize = available;
        }
        pos += 8 + size + (size & 1); // chunks are padded to even sizes
    }

    if (format == 0 || data == nullptr)
        return path + ": no fmt or data chunk";
    const bool isFloat = format == 3;
    if (! ((format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) || (isFloat && (bits == 32 || bits == 64))))
        return path + ": unsupported sample format " + std::to_string (format) + " with " + std::to_string (bits) + " bits";
    const int bytesPerSample = bits / 8;
    if (channels < 1 || rate == 0 || blockAlign < channels * bytesPerSample)
        return path + ": inconsistent format chunk";

    const std::size_t frames = dataSize / (std::size_t) blockAlign;
    audio.sampleRate = rate;
    audio.channels = channels;
    audio.mono.assign (frames, 0.0f);
    for (std::size_t f = 0; f < frames; ++f)
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const unsigned char* p = data + f * (std::size_t) blockAlign + (std::size_t) (c * bytesPerSample);
            double v;
            if (isFloat && bits == 32)
            {
                float x;
                std::uint32_t u = readLe (p, 4);
                std::memcpy (&x, &u, 4);
                v = x;
            }
            else if (isFloat)
            {
                std::uint64_t u = (std::uint64_t) readLe (p, 4) | ((std::uint64_t) readLe (p + 4, 4) << 32);
                double x;
                std::memcpy (&x, &u, 8);
                v = x;
            }
            else if (bits == 8)
                v = ((int) p[0] - 128) / 128.0; // 8-bit WAV is unsigned
            else
            {
                // Sign-extend from the top byte.
                const std::uint32_t u = readLe (p, bytesPerSample) << (32 - bits);
                v = (double) (std::int32_t) u / 2147483648.0;
            }
            sum += v;
        }
        audio.mono[f] = (float) (sum / channels);
    }
    return {};
}

void putLe (std::vector<unsigned char>& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((unsigned char) (v >> (8 * i)));
}

/** Writes mono 32-bit float or 24-bit PCM. Returns an error text, empty on success. */
std::string writeWav (const std::string& path, const std::vector<float>& samples, double sampleRate, bool pcm24)
{
    const int bytesPerSample = pcm24 ? 3 : 4;
    const std::uint32_t dataBytes = (std::uint32_t) (samples.size() * (std::size_t) bytesPerSample);
    std::vector<unsigned char> out;
    out.reserve (64 + dataBytes);
    const auto tag = [&] (const char* t)
    { out.insert (out.end(), t, t + 4); };

    tag ("RIFF");
    putLe (out, 0, 4); // patched below
    tag ("WAVE");
    tag ("fmt ");
    putLe (out, pcm24 ? 16 : 18, 4);
    putLe (out, pcm24 ? 1 : 3, 2); // PCM or IEEE float
    putLe (out, 1, 2);
    putLe (out, (std::uint32_t) std::lround (sampleRate), 4);
    putLe (out, (std::uint32_t) std::lround (sampleRate) * (std::uint32_t) bytesPerSample, 4);
    putLe (out, (std::uint32_t) bytesPerSample, 2);
    putLe (out, (std::uint32_t) bytesPerSample * 8, 2);
    if (! pcm24)
    {
        putLe (out, 0, 2); // no extension
        tag ("fact");
        putLe (out, 4, 4);
        putLe (out, (std::uint32_t) samples.size(), 4);
    }
    tag ("data");
    putLe (out, dataBytes, 4);
    for (float x : samples)
    {
        if (pcm24)
        {
            const double clipped = std::clamp ((double) x, -1.0, 8388607.0 / 8388608.0);
            putLe (out, (std::uint32_t) (std::int32_t) std::lround (clipped * 8388608.0), 3);
        }
        else
        {
            std::uint32_t u;
            std::memcpy (&u, &x, 4);
            putLe (out, u, 4);
        }
    }
    if (out.size() & 1)
        out.push_back (0);
    const std::uint32_t riffSize = (std::uint32_t) out.size() - 8;
    for (int i = 0; i < 4; ++i)
        out[(std::size_t) (4 + i)] = (unsigned char) (riffSize >> (8 * i));

    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    if (! file)
        return "cannot create " + path + ": " + std::strerror (errno);
    file.write (reinterpret_cast<const char*> (out.data()), (std::streamsize) out.size());
    file.close();
    if (! file)
        return "cannot write " + path;
    return {};
}

//==============================================================================
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

double wallSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

void listPresets()
{
    const auto& presets = tvx::builtinPresets();
    for (std::size_t i = 0; i < presets.size(); ++i)
        std::printf ("%2zu  %-18s %s\n", i, presets[i].id.c_str(), presets[i].name.c_str());
    std::printf ("    %-18s %s\n", "defaults", "factory defaults");
}

bool findPreset (const std::string& wanted, tvx::ChainParams& params, std::string& label)
{
    if (wanted == "defaults")
    {
        params = tvx::ChainParams::defaults();
        label = "factory defaults";
        return true;
    }
    const auto& presets = tvx::builtinPresets();
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (wanted == presets[i].id || wanted == presets[i].name || wanted == std::to_string (i))
        {
            params = presets[i].params;
            label = presets[i].id;
            return true;
        }
    return false;
}

int usage()
{
    std::fprintf (stderr, "usage: tvx_render --list\n"
                          "       tvx_render <input.wav> <output.wav> [preset] [--repeat N] [--learn-noise SECONDS] [--pcm24]\n");
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> positional;
    int repeat = 1;
    double learnSeconds = 0.0;
    bool pcm24 = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--list")
        {
            listPresets();
            return 0;
        }
        if (arg == "--pcm24")
            pcm24 = true;
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max (1, std::atoi (argv[++i]));
        else if (arg == "--learn-noise" && i + 1 < argc)
            learnSeconds = std::max (0.0, std::atof (argv[++i]));
        else if (arg.rfind ("--", 0) == 0)
            return usage();
        else
            positional.push_back (arg);
    }
    if (positional.size() < 2 || positional.size() > 3)
        return usage();

    tvx::ChainParams params;
    std::string label;
    const std::string presetName = positional.size() == 3 ? positional[2] : tvx::builtinPresets().front().id;
    if (! findPreset (presetName, params, label))
    {
        std::fprintf (stderr, "unknown preset \"%s\"; --list shows them\n", presetName.c_str());
        return 1;
    }

    Audio audio;
    if (const auto error = readWav (positional[0], audio); ! error.empty())
    {
        std::fprintf (stderr, "%s\n", error.c_str());
        return 2;
    }

    std::vector<float> profile;
    if (learnSeconds > 0.0)
    {
        tvx::NoiseSuppressor learner;
        learner.prepare (audio.sampleRate);
        const int count = (int) std::min ((double) audio.mono.size(), learnSeconds * audio.sampleRate);
        learner.learnProfile (audio.mono.data(), count);
        if (learner.isNoiseReady())
            profile = learner.noiseProfile();
    }

    std::vector<float> rendered;
    double bestCpu = 0.0, bestWall = 0.0;
    for (int run = 0; run < repeat; ++run)
    {
        const double cpu0 = threadCpuSeconds(), wall0 = wallSeconds();
        rendered = tvx::renderOffline (params, audio.mono, audio.sampleRate, profile.empty() ? nullptr : &profile);
        const double cpu = threadCpuSeconds() - cpu0, wall = wallSeconds() - wall0;
        if (run == 0 || cpu < bestCpu)
            bestCpu = cpu;
        if (run == 0 || wall < bestWall)
            bestWall = wall;
    }

    if (const auto error = writeWav (positional[1], rendered, audio.sampleRate, pcm24); ! error.empty())
    {
        std::fprintf (stderr, "%s\n", error.c_str());
        return 3;
    }

    tvx::VoiceChain probe;
    probe.setParams (params);
    probe.prepare (audio.sampleRate, 512);
    const double seconds = (double) audio.mono.size() / audio.sampleRate;
    std::printf ("preset        %s\n", label.c_str());
    std::printf ("input         %s: %.0f Hz, %d channel%s, %.2f s\n", positional[0].c_str(), audio.sampleRate, audio.channels,
                 audio.channels == 1 ? "" : "s (mixed to mono)", seconds);
    if (profile.empty())
        std::printf ("noise profile none\n");
    else
        std::printf ("noise profile learned from the first %g s\n", learnSeconds);
    std::printf ("chain latency %d samples (compensated)\n", probe.latencySamples());
    std::printf ("render        %.3f s CPU, %.3f s wall (best of %d)\n", bestCpu, bestWall, repeat);
    std::printf ("real time     %.1fx (audio seconds per CPU second, one thread)\n", bestCpu > 0.0 ? seconds / bestCpu : 0.0);
    std::printf ("output        %s (%s)\n", positional[1].c_str(), pcm24 ? "24-bit PCM" : "32-bit float");
    return 0;
}
