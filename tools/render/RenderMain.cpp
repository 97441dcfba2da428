// tvx_render: renders a WAV file through one built-in preset with the offline renderer,
// writes the result as a mono WAV file and prints the real-time factor, so the chain can be
// compared side by side with other tools on the same recording.
//
//   tvx_render --list | --keys
//   tvx_render <input.wav> <output.wav> [preset] [--set KEY=VALUE]... [--repeat N]
//              [--learn-noise SECONDS] [--pcm24]
//
// The preset is a built-in id ("podcast-pro"), its name ("Podcast Professional"), its row
// (0 .. 11) or "defaults" for the factory defaults; the first built-in preset when omitted.
// --set changes one stored parameter of it by key ("noise.engine=0" runs the classic filter
// instead of the neural one); --keys lists the keys. Several channels are mixed to mono (their
// mean), as the engine's default channel choice does. The output is 32-bit float unless --pcm24
// is given; it goes to a temporary file beside the target that replaces the target only when
// everything is written. With --learn-noise the first SECONDS of the input are taken as silence
// and their noise profile is handed to the renderer, as the calibration does. The real-time
// factor is seconds of audio per CPU second of the rendering thread (the best of --repeat runs,
// reading included). Any failure is one line on stderr and a non-zero exit.

#include "engine/core/BuiltinPresets.h"
#include "engine/core/NoiseSuppressor.h"
#include "engine/core/ParamKeys.h"
#include "engine/core/VoiceChain.h"
#include "tools/render/StreamRender.h"
#include "tools/render/WavStream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace
{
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

void listKeys()
{
    const auto defaults = tvx::paramsToMap (tvx::ChainParams::defaults());
    for (const auto& field : tvx::fields())
        std::printf ("%-28s %g\n", field.key.c_str(), defaults.at (field.key));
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

const char* const usageText = "usage: tvx_render --list | --keys\n"
                              "       tvx_render <input.wav> <output.wav> [preset] [--set KEY=VALUE]... [--repeat N]\n"
                              "                  [--learn-noise SECONDS] [--pcm24]\n";

int fail (const std::string& message, int code)
{
    std::fprintf (stderr, "tvx_render: %s\n", message.c_str());
    return code;
}

/** A whole number in [low, high], or a text saying why not. */
std::string parseCount (const std::string& option, const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol (text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || value < low || value > high)
        return option + " takes a whole number from " + std::to_string (low) + " to " + std::to_string (high) + ", not \"" + text + "\"";
    out = value;
    return {};
}

int run (int argc, char** argv)
{
    std::vector<std::string> positional, overrides;
    long repeat = 1;
    double learnSeconds = 0.0;
    bool pcm24 = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--list")
        {
            listPresets();
            return 0;
        }
        if (arg == "--keys")
        {
            listKeys();
            return 0;
        }
        if (arg == "--help" || arg == "-h")
        {
            std::printf ("%s", usageText);
            return 0;
        }
        if (arg == "--pcm24")
            pcm24 = true;
        else if (arg == "--set" && hasValue)
            overrides.push_back (argv[++i]);
        else if (arg.rfind ("--set=", 0) == 0)
            overrides.push_back (arg.substr (6));
        else if (arg == "--repeat" && hasValue)
        {
            if (auto error = parseCount ("--repeat", argv[++i], 1, 1000, repeat); ! error.empty())
                return fail (error, 1);
        }
        else if (arg == "--learn-noise" && hasValue)
        {
            const char* text = argv[++i];
            char* end = nullptr;
            learnSeconds = std::strtod (text, &end);
            if (*text == '\0' || *end != '\0' || ! (learnSeconds > 0.0 && learnSeconds <= 60.0))
                return fail (std::string ("--learn-noise takes seconds above 0 and up to 60, not \"") + text + "\"", 1);
        }
        else if (arg.rfind ("-", 0) == 0 && arg.size() > 1)
            return fail ("unknown option or missing value: " + arg + "\n" + usageText, 1);
        else
            positional.push_back (arg);
    }
    if (positional.size() < 2 || positional.size() > 3)
        return fail (std::string ("an input and an output file are needed\n") + usageText, 1);

    tvx::ChainParams params;
    std::string label;
    const std::string presetName = positional.size() == 3 ? positional[2] : tvx::builtinPresets().front().id;
    if (! findPreset (presetName, params, label))
        return fail ("unknown preset \"" + presetName + "\"; --list shows them", 1);
    if (auto error = tvx::tools::applyOverrides (overrides, params); ! error.empty())
        return fail (error, 1);

    tvx::tools::WavReader reader;
    if (auto error = reader.open (positional[0]); ! error.empty())
        return fail (error, 2);
    const double rate = reader.sampleRate();

    std::vector<float> profile;
    if (learnSeconds > 0.0)
    {
        const auto count = (std::size_t) std::min ((double) reader.frames(), learnSeconds * rate);
        std::vector<float> head (count);
        if (reader.read (head.data(), count) != count)
            return fail (reader.error(), 2);
        tvx::NoiseSuppressor learner;
        learner.prepare (rate);
        learner.learnProfile (head.data(), (int) count);
        if (learner.isNoiseReady())
            profile = learner.noiseProfile();
    }

    double bestCpu = 0.0, bestWall = 0.0;
    for (long runIndex = 0; runIndex < repeat; ++runIndex)
    {
        // The first run writes the file; the others only time the rendering.
        tvx::tools::WavWriter writer;
        if (runIndex == 0)
            if (auto error = writer.create (positional[1], rate, pcm24); ! error.empty())
                return fail (error, 3);
        const auto sink = [&] (const float* samples, std::size_t count)
        { return runIndex == 0 ? writer.write (samples, count) : std::string(); };

        const double cpu0 = threadCpuSeconds(), wall0 = wallSeconds();
        if (auto error = tvx::tools::renderStream (reader, params, profile.empty() ? nullptr : &profile, sink); ! error.empty())
            return fail (error, runIndex == 0 && error.rfind (positional[1], 0) == 0 ? 3 : 2);
        const double cpu = threadCpuSeconds() - cpu0, wall = wallSeconds() - wall0;
        if (runIndex == 0 || cpu < bestCpu)
            bestCpu = cpu;
        if (runIndex == 0 || wall < bestWall)
            bestWall = wall;
        if (runIndex == 0)
            if (auto error = writer.finish(); ! error.empty())
                return fail (error, 3);
    }

    tvx::VoiceChain probe;
    probe.setParams (params);
    probe.prepare (rate, 512);
    const double seconds = (double) reader.frames() / rate;
    std::printf ("preset        %s%s\n", label.c_str(), overrides.empty() ? "" : " with overrides");
    for (const auto& o : overrides)
        std::printf ("  set         %s\n", o.c_str());
    std::printf ("input         %s: %.0f Hz, %d channel%s, %.2f s\n", positional[0].c_str(), rate, reader.channels(),
                 reader.channels() == 1 ? "" : "s (mixed to mono)", seconds);
    if (reader.declaredFrames() > reader.frames())
        std::printf ("              cut off: %llu of %llu declared frames present\n", (unsigned long long) reader.frames(),
                     (unsigned long long) reader.declaredFrames());
    if (profile.empty())
        std::printf ("noise profile %s\n", learnSeconds > 0.0 ? "none (too little audio to learn from)" : "none");
    else
        std::printf ("noise profile learned from the first %g s\n", learnSeconds);
    if (params.noise.level > 0)
    {
        const char* engineText = "classic spectral filter";
        if (params.noise.engine == 1)
            engineText = probe.getNoiseSuppressor().isNeuralActive() ? "neural" : rate != 48000.0 ? "classic spectral filter (the neural one needs 48000 Hz)"
                                                                                                  : "classic spectral filter (the neural one could not start)";
        std::printf ("noise engine  %s\n", engineText);
    }
    std::printf ("chain latency %d samples (compensated)\n", probe.latencySamples());
    std::printf ("render        %.3f s CPU, %.3f s wall (best of %ld)\n", bestCpu, bestWall, repeat);
    std::printf ("real time     %.1fx (audio seconds per CPU second, one thread)\n", bestCpu > 0.0 ? seconds / bestCpu : 0.0);
    std::printf ("output        %s (%s)\n", positional[1].c_str(), pcm24 ? "24-bit PCM" : "32-bit float");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Past a file-size limit a write should fail with EFBIG and be reported, not end the program.
    std::signal (SIGXFSZ, SIG_IGN);
    try
    {
        return run (argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        return fail ("out of memory", 4);
    }
    catch (const std::exception& e)
    {
        return fail (e.what(), 4);
    }
}
