#pragma once

// The command line of the headless runner, parsed apart from the devices so it can be tested.

#include <optional>
#include <string>
#include <vector>

namespace tvx::tools
{
/** What the runner was asked for. Absent values keep the engine's own choice. */
struct HeadlessOptions
{
    bool help = false;
    bool list = false;
    bool keepCable = false; ///< make the virtual cable pair and keep it, as the program does once the user created it
    std::string input, cable, monitor, preset; ///< empty: the default microphone, the cable found, no monitor, the current preset
    std::optional<double> sampleRate;
    std::optional<int> bufferSize;
    std::optional<double> seconds; ///< absent: until Ctrl+C
};

/** The device settings the runner can ask for: the rates and block sizes a sound card or the
    PulseAudio device type opens. */
constexpr double minRunnerRate = 8000.0;
constexpr double maxRunnerRate = 192000.0;
constexpr int minRunnerBuffer = 16;
constexpr int maxRunnerBuffer = 4096;

/** Parses the arguments after the program name. On a bad argument `error` says which and why
    (one line) and the options are not to be used. Options take "--name=value"; values are
    checked: a rate of 8000 to 192000 Hz, a block of 16 to 4096 samples, seconds above 0; a
    name may not be empty; an option given twice, an unknown option or a stray word is an error. */
HeadlessOptions parseHeadlessOptions (const std::vector<std::string>& args, std::string& error);

/** The usage text, several lines. */
std::string headlessUsage();

/** The microphone's part of the status line: "NAME" while it runs, "NAME (lost)" once a
    microphone that ran has gone (however far the engine has got in closing it), "-" when
    none is open. `wanted` is the name the user chose, shown when the device's own is gone. */
std::string describeMicrophone (bool open, bool lost, const std::string& name, const std::string& wanted);

/** The cable's part: "NAME" while it plays, "NAME (closed)" while the engine waits for it to
    come back, "-" when none is chosen. */
std::string describeCable (bool open, const std::string& wanted);
} // namespace tvx::tools
