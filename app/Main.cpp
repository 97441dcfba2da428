// Tessavox Pro, headless: opens a microphone, runs the voice chain live and feeds the virtual
// cable (and, when asked, a monitor output), printing the engine's status once a second.
// The windowed application replaces this entry once its user interface exists.

#include "engine/audio/AudioEngine.h"
#include "engine/core/BuiltinPresets.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace
{
// Set by the signal handler and polled by Runner's timer; atomic because a signal can arrive at
// any moment.
std::atomic<bool> quitRequested { false };

// Only stores the flag, since very little else is permitted inside a signal handler. The loop
// itself is ended by Runner on its next tick.
void onSignal (int) { quitRequested.store (true); }

juce::String option (const juce::StringArray& args, const juce::String& name)
{
    // The first match wins. The "=" is part of the prefix, so a bare "--input" is ignored, and
    // "--input=" gives the same empty text as a missing option. Only the first "=" splits:
    // "--input=A=B" yields "A=B".
    for (auto& a : args)
        if (a.startsWith (name + "="))
            return a.fromFirstOccurrenceOf ("=", false, false).unquoted();
    return {};
}

void printUsage()
{
    std::printf ("Usage: TessavoxPro [--list] [--input=NAME] [--cable=NAME] [--monitor=NAME]\n"
                 "                   [--preset=ID] [--rate=HZ] [--buffer=SAMPLES] [--seconds=N]\n"
                 "Without --input the default microphone is used; without --cable the device\n"
                 "whose name marks the virtual cable (\"CABLE Input\").\n");
}

const tvx::BuiltinPreset* findPreset (const juce::String& id)
{
    // Accepts either the id or the display name, both compared with letter case; the first match
    // wins.
    for (auto& p : tvx::builtinPresets())
        if (id == juce::String (p.id) || id == juce::String::fromUTF8 (p.name.c_str()))
            return &p;
    return nullptr;
}

// Ends the dispatch loop on a signal or after the time limit, and prints the status in between.
// The callbacks arrive on the message thread, so nothing happens until main runs the loop. It
// holds a reference to the engine, which therefore has to outlive it.
class Runner : private juce::Timer
{
public:
    Runner (tvx::AudioEngine& e, double secondsToRun)
        : engine (e), seconds (secondsToRun)
    {
        // Ticking every 100 ms lets a quit request take effect quickly, although a status line is
        // due only on every tenth tick.
        startTimer (100);
    }

private:
    void timerCallback() override
    {
        ticks++;
        // Time is counted in ticks, not by a clock, so late callbacks lengthen the run. With
        // --seconds=2.5 the loop ends at tick 25; zero, which a missing option also gives, means
        // no limit.
        if (quitRequested.load() || (seconds > 0.0 && ticks * 0.1 >= seconds))
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }
        if (ticks % 10 != 0)
            return;

        const auto s = engine.getStatus();
        // Reading and resetting in one atomic step keeps a peak stored in between from being lost,
        // and makes the next line start afresh.
        const float peakIn = engine.chain.peakIn.exchange (0.0f);
        const float peakOut = engine.chain.peakOut.exchange (0.0f);
        // Full scale 1.0 gives 0 dB and 0.5 about -6 dB. The floor of -120 dB keeps silence from
        // reaching log10 as zero.
        auto db = [] (float v)
        { return v > 1.0e-6f ? 20.0f * std::log10 (v) : -120.0f; };
        std::printf ("mic %s%s @ %.0f Hz | cable %s | in %6.1f dB out %6.1f dB | load %3.0f%% | latency %.1f ms | underruns %d | dropouts %d%s\n",
                     s.inputOpen ? s.inputName.toRawUTF8() : "-", s.inputLost ? " (lost)" : "", s.inputSampleRate,
                     s.cableOpen ? s.cableName.toRawUTF8() : (s.cableFound ? "found, closed" : "not found"),
                     db (peakIn), db (peakOut), s.cpuLoad * 100.0f, s.latencyMs, s.underruns, s.xruns,
                     s.inputSilent ? " | input delivers only zeros" : "");
        // Without the flush, lines would sit in the buffer when the output goes to a pipe or file.
        std::fflush (stdout);
    }

    tvx::AudioEngine& engine;
    double seconds;
    int ticks = 0;
};
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.contains ("--help") || args.contains ("-h"))
    {
        printUsage();
        return 0;
    }

    // Declared before the engine so that JUCE is up first and, as locals are destroyed in reverse
    // order, shut down last.
    juce::ScopedJuceInitialiser_GUI juceSystem;
    tvx::AudioEngine engine;

    if (args.contains ("--list"))
    {
        std::printf ("Device type: %s\nMicrophones:\n", engine.deviceTypeName.toRawUTF8());
        for (auto& n : engine.getInputDeviceNames())
            std::printf ("  %s\n", n.toRawUTF8());
        std::printf ("Outputs:\n");
        for (auto& n : engine.getCableOutputNames())
            std::printf ("  %s%s\n", n.toRawUTF8(), tvx::isCableName (n) ? "  (virtual cable)" : "");
        std::printf ("Presets:\n");
        for (auto& p : tvx::builtinPresets())
            std::printf ("  %-18s %s\n", p.id.c_str(), p.name.c_str());
        return 0;
    }

    const auto presetId = option (args, "--preset");
    if (presetId.isNotEmpty())
    {
        const auto* preset = findPreset (presetId);
        if (preset == nullptr)
        {
            std::fprintf (stderr, "Unknown preset \"%s\" (see --list)\n", presetId.toRawUTF8());
            // Exit code 2 marks a bad argument; microphone failures return 1.
            return 2;
        }
        engine.liveParams.publish (preset->params);
    }

    const double rate = option (args, "--rate").getDoubleValue();
    const int buffer = option (args, "--buffer").getIntValue();
    // Missing or non-numeric options read as 0 and keep the engine's present value: --rate=48000
    // alone changes the rate and passes requestedBufferSize on.
    if (rate > 0.0 || buffer > 0)
        engine.setSampleRateAndBufferSize (rate > 0.0 ? rate : engine.requestedSampleRate,
                                           buffer > 0 ? buffer : engine.requestedBufferSize);

    auto input = option (args, "--input");
    // Indexing an empty StringArray yields an empty string, so having no microphone at all is
    // caught by the check further down.
    if (input.isEmpty())
        input = engine.getInputDeviceNames()[0];
    auto cable = option (args, "--cable");
    if (cable.isEmpty())
        cable = engine.findCableOutput();

    if (input.isEmpty())
    {
        std::fprintf (stderr, "No microphone found (device type \"%s\").\n", engine.deviceTypeName.toRawUTF8());
        return 1;
    }
    const auto inputError = engine.openInputDevice (input);
    if (inputError.isNotEmpty())
    {
        std::fprintf (stderr, "Microphone \"%s\": %s\n", input.toRawUTF8(), inputError.toRawUTF8());
        return 1;
    }
    // Unlike the microphone, the cable is optional: a missing one or a failed opening is reported
    // and the run goes on.
    if (cable.isNotEmpty())
    {
        const auto cableError = engine.openCableDevice (cable);
        if (cableError.isNotEmpty())
            std::fprintf (stderr, "Cable \"%s\": %s\n", cable.toRawUTF8(), cableError.toRawUTF8());
    }
    else
    {
        std::fprintf (stderr, "No virtual cable found: the voice is processed but goes nowhere. See the README to create one.\n");
    }
    const auto monitor = option (args, "--monitor");
    if (monitor.isNotEmpty())
    {
        const auto monitorError = engine.openMonitorDevice (monitor);
        if (monitorError.isNotEmpty())
            std::fprintf (stderr, "Monitor \"%s\": %s\n", monitor.toRawUTF8(), monitorError.toRawUTF8());
        else
            engine.monitoring.store (true);
    }

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    std::printf ("Tessavox Pro %s: running, Ctrl+C ends.\n", JUCE_APPLICATION_VERSION_STRING);
    Runner runner (engine, option (args, "--seconds").getDoubleValue());
    // Blocks until Runner stops the loop.
    juce::MessageManager::getInstance()->runDispatchLoop();
    std::printf ("Beenden\n");
    return 0;
}
