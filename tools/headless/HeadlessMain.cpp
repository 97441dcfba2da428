// tvx_headless, Tessavox Pro without a window: opens a microphone, runs the voice chain live and feeds the virtual
// cable (and, when asked, a monitor output), printing the engine's status once a second.
// Arguments are checked before any device opens; a bad one ends the program with the reason and
// exit code 2, a device that cannot open with exit code 1. Status and log lines are English.

#include "app/Translation.h"
#include "app/state/CableKeeper.h"
#include "engine/audio/AudioEngine.h"
#include "engine/core/BuiltinPresets.h"
#include "tools/headless/HeadlessOptions.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Set by the signal handler and polled by the runner's timer, so the handler itself touches
// neither the message loop nor the engine.
std::atomic<bool> quitRequested { false };

void onSignal (int) { quitRequested.store (true); }

/** The engine logs German sentences; the runner prints them in English, like its status. */
struct EnglishLog : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", tvx::translateUi (message).toRawUTF8());
        std::fflush (stderr);
    }
};

// Returns the code instead of exiting, so that main can return it and the destructors of whatever
// it has built so far still run.
int fail (const juce::String& message, int code)
{
    std::fprintf (stderr, "tvx_headless: %s\n", message.toRawUTF8());
    return code;
}

// Accepts the id or the display name, matched exactly and with case; the first hit wins. The
// result points into the preset list, so it is valid only as long as that list.
const tvx::BuiltinPreset* findPreset (const juce::String& id)
{
    for (auto& p : tvx::builtinPresets())
        if (id == juce::String (p.id) || id == juce::String::fromUTF8 (p.name.c_str()))
            return &p;
    return nullptr;
}

// Polls for the end ten times a second and prints the status on every tenth tick. The timer starts
// in the constructor, but its callbacks need the message loop, so main can still fill in
// wantedInput before it runs the loop.
class Runner : private juce::Timer
{
public:
    Runner (tvx::AudioEngine& e, std::optional<double> secondsToRun)
        : engine (e), seconds (secondsToRun)
    {
        startTimer (100);
    }

private:
    void timerCallback() override
    {
        ticks++;
        // Time is counted in ticks of 100 ms, not read from a clock: with --seconds=2.5 the run
        // ends at tick 25. Callbacks that come late therefore lengthen it.
        if (quitRequested.load() || (seconds && ticks * 0.1 >= *seconds))
        {
            stopTimer();
            // Makes runDispatchLoop return in main, which then ends normally and closes everything
            // through its destructors.
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }
        if (ticks % 10 != 0)
            return;

        const auto s = engine.getStatus();
        // Reading and resetting happen in one step, so each line shows the peak since the line
        // before, and a peak stored between a separate read and reset cannot get lost.
        const float peakIn = engine.chain.peakIn.exchange (0.0f);
        const float peakOut = engine.chain.peakOut.exchange (0.0f);
        // Amplitude to decibels: 1.0 gives 0 dB and 0.5 about -6 dB. Values up to 1.0e-6, which is
        // -120 dB, are shown as that floor, because the logarithm of 0 is minus infinity.
        auto db = [] (float v)
        { return v > 1.0e-6f ? 20.0f * std::log10 (v) : -120.0f; };
        const auto mic = tvx::tools::describeMicrophone (s.inputOpen, s.inputLost, s.inputName.toStdString(), wantedInput);
        const auto cable = tvx::tools::describeCable (s.cableOpen, s.cableName.toStdString());
        // The dropouts by kind as well: the FIFOs' underruns, the microphone's overflows (its
        // driver's xruns), the cable's and the monitor's stream underflows.
        std::printf ("mic %s @ %.0f Hz | cable %s | in %6.1f dB out %6.1f dB | load %3.0f%% | latency %.1f ms | underruns %d | mic xruns %d | cable underflows %d | monitor underflows %d | dropouts %d%s\n",
                     mic.c_str(), s.inputOpen ? s.inputSampleRate : 0.0, cable.c_str(), db (peakIn), db (peakOut), s.cpuLoad * 100.0f,
                     s.latencyMs, s.underruns, s.xruns, s.cableDropouts, s.monitorDropouts, s.dropouts,
                     s.inputSilent ? " | input delivers only zeros" : "");
        std::fflush (stdout);
    }

    // Borrowed from main, which declares the engine before the runner, so the runner is destroyed
    // first.
    tvx::AudioEngine& engine;
    std::optional<double> seconds;
    int ticks = 0;

public:
    std::string wantedInput;
};
} // namespace

int main (int argc, char* argv[])
{
    std::vector<std::string> args (argv + 1, argv + argc);
    std::string error;
    const auto options = tvx::tools::parseHeadlessOptions (args, error);
    if (! error.empty())
        return fail (error + "\n" + tvx::tools::headlessUsage(), 2);
    if (options.help)
    {
        std::printf ("%s", tvx::tools::headlessUsage().c_str());
        return 0;
    }

    // Sets up the message manager that the timer and the dispatch loop rely on. It is declared
    // before the JUCE objects below so that it is destroyed after them.
    juce::ScopedJuceInitialiser_GUI juceSystem;
    tvx::setUiLanguage ("en");
    EnglishLog log;
    juce::Logger::setCurrentLogger (&log);
    // JUCE keeps only a pointer to the logger. This object is declared after the log and so
    // destroyed before it, which clears the pointer while the log still exists. The engine is
    // declared later still, so messages it logs while closing are printed.
    struct LoggerReset
    {
        ~LoggerReset() { juce::Logger::setCurrentLogger (nullptr); }
    } loggerReset;

    // The pair first, so that the cable is listed below; then kept while the runner runs.
    tvx::CableKeeper cableKeeper;
    // The pair is attempted only when asked for, and a failure is just reported: the run goes on
    // without it.
    if (options.keepCable && tvx::keepCablePair() == tvx::CablePairState::failed)
        std::fprintf (stderr, "The virtual cable pair could not be made.\n");

    tvx::AudioEngine engine;
    if (options.keepCable)
    {
        // The callback holds a reference to cableKeeper, which has to outlive the engine;
        // declaring it before the engine ensures that.
        engine.onDevicesChanged = [&cableKeeper]
        { cableKeeper.checkSoon(); };
        cableKeeper.setWanted (true);
    }
    const auto inputs = engine.getInputDeviceNames();
    const auto outputs = engine.getCableOutputNames();

    if (options.list)
    {
        std::printf ("Device type: %s\nMicrophones:\n", engine.deviceTypeName.toRawUTF8());
        for (auto& n : inputs)
            std::printf ("  %s\n", n.toRawUTF8());
        std::printf ("Outputs:\n");
        for (auto& n : outputs)
            std::printf ("  %s%s\n", n.toRawUTF8(), tvx::isCableName (n) ? "  (virtual cable)" : "");
        std::printf ("Presets:\n");
        for (auto& p : tvx::builtinPresets())
            std::printf ("  %-18s %s\n", p.id.c_str(), p.name.c_str());
        return 0;
    }

    // Every name is checked against the lists before anything opens, so a typing error ends here
    // with the reason instead of running with a device missing.
    const auto checkName = [] (const juce::StringArray& names, const std::string& name, const char* what)
    {
        // An empty name means the option was not given and passes. Any other name must equal a
        // listed one in full, case included.
        if (name.empty() || names.contains (juce::String::fromUTF8 (name.c_str())))
            return juce::String();
        return juce::String (what) + " \"" + juce::String::fromUTF8 (name.c_str()) + "\" is not there (see --list)";
    };
    for (const auto& problem : { checkName (inputs, options.input, "microphone"), checkName (outputs, options.cable, "cable output"),
                                 checkName (outputs, options.monitor, "monitor output") })
        if (problem.isNotEmpty())
            return fail (problem, 2);

    if (! options.preset.empty())
    {
        const auto* preset = findPreset (juce::String::fromUTF8 (options.preset.c_str()));
        if (preset == nullptr)
            return fail ("unknown preset \"" + juce::String::fromUTF8 (options.preset.c_str()) + "\" (see --list)", 2);
        // Published before any device opens, so the voice does not start out with the earlier
        // settings.
        engine.liveParams.publish (preset->params);
    }

    // An option that was not given is filled from the engine's own request: --rate=48000 alone
    // leaves the buffer size as it was. This comes before the devices open, so they are opened
    // with these settings.
    if (options.sampleRate || options.bufferSize)
        engine.setSampleRateAndBufferSize (options.sampleRate.value_or (engine.requestedSampleRate),
                                           options.bufferSize.value_or (engine.requestedBufferSize));

    // Indexing an empty StringArray yields an empty string, not an invalid access, so a system
    // without microphones ends at the isEmpty check below.
    const auto input = options.input.empty() ? inputs[0] : juce::String::fromUTF8 (options.input.c_str());
    const auto cable = options.cable.empty() ? engine.findCableOutput() : juce::String::fromUTF8 (options.cable.c_str());

    if (input.isEmpty())
        return fail ("no microphone found (device type \"" + engine.deviceTypeName + "\")", 1);
    if (const auto inputError = engine.openInputDevice (input); inputError.isNotEmpty())
        return fail ("microphone \"" + input + "\": " + tvx::translateUi (inputError), 1);
    // A cable that was named or found but does not open ends the program, while having no cable at
    // all is only a warning.
    if (cable.isNotEmpty())
    {
        if (const auto cableError = engine.openCableDevice (cable); cableError.isNotEmpty())
            return fail ("cable \"" + cable + "\": " + tvx::translateUi (cableError), 1);
    }
    else
    {
        std::fprintf (stderr, "No virtual cable found: the voice is processed but goes nowhere. See the README to create one.\n");
    }
    if (! options.monitor.empty())
    {
        const auto monitor = juce::String::fromUTF8 (options.monitor.c_str());
        if (const auto monitorError = engine.openMonitorDevice (monitor); monitorError.isNotEmpty())
            return fail ("monitor \"" + monitor + "\": " + tvx::translateUi (monitorError), 1);
        // Switched on only after the monitor output has opened; a failure above has already left
        // main.
        engine.monitoring.store (true);
    }

    // By default these signals end the process without running destructors. With the handler, the
    // timer sees the flag at its next tick and main returns normally.
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    std::printf ("Tessavox Pro %s (headless): running, Ctrl+C ends.\n", JUCE_APPLICATION_VERSION_STRING);
    Runner runner (engine, options.seconds);
    runner.wantedInput = input.toStdString();
    // Blocks until the runner stops the loop.
    juce::MessageManager::getInstance()->runDispatchLoop();
    std::printf ("Stopped.\n");
    return 0;
}
