/*
 * Turns the runner's arguments into a HeadlessOptions and words the device parts of its status
 * line, without touching a device. The parser takes the arguments in order and stops at the first
 * error. It then still returns the options read so far, so the caller has to look at the error
 * text before using them.
 */
#include "tools/headless/HeadlessOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tvx::tools
{
namespace
{
/** A finite number with nothing after it, or nothing. */
std::optional<double> parseNumber (const std::string& text)
{
    // strtod skips leading white space by itself, so " 48000" would pass the end check below if
    // blanks were not refused first.
    if (text.empty() || text.find_first_of (" \t\n") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const double value = std::strtod (text.c_str(), &end);
    // The end pointer must reach the end of the text: "480x" stops at the x and is refused. "inf"
    // and "nan" are valid to strtod and are turned away by isfinite, "1e999" by ERANGE.
    if (end != text.c_str() + text.size() || errno == ERANGE || ! std::isfinite (value))
        return std::nullopt;
    return value;
}
} // namespace

std::string headlessUsage()
{
    return "Usage: tvx_headless [--list] [--input=NAME] [--cable=NAME] [--monitor=NAME]\n"
           "                    [--preset=ID] [--rate=HZ] [--buffer=SAMPLES] [--seconds=N] [--keep-cable]\n"
           "Without --input the default microphone is used; without --cable the device\n"
           "whose name marks the virtual cable (\"CABLE Input\"). --rate takes 8000 to 192000 Hz,\n"
           "--buffer 16 to 4096 samples, --seconds a time above 0 (without it: until Ctrl+C).\n"
           "--keep-cable makes the virtual cable pair and makes it again whenever the sound\n"
           "server lost it (a pair made by hand is left alone).\n";
}

HeadlessOptions parseHeadlessOptions (const std::vector<std::string>& args, std::string& error)
{
    HeadlessOptions o;
    error.clear();
    std::vector<std::string> seen;

    for (const auto& arg : args)
    {
        // Help does not stop the parsing, so a bad argument after it still sets the error. The
        // plain flags skip the list of seen names and may be repeated.
        if (arg == "--help" || arg == "-h")
        {
            o.help = true;
            continue;
        }
        if (arg == "--list")
        {
            o.list = true;
            continue;
        }
        if (arg == "--keep-cable")
        {
            o.keepCable = true;
            continue;
        }
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (arg.rfind ("--", 0) != 0)
        {
            error = "unexpected argument \"" + arg + "\" (options are written --name=value)";
            return o;
        }
        const auto equals = arg.find ('=');
        // Without an equals sign the position is npos and substr takes the whole argument, so the
        // name is complete either way.
        const std::string name = arg.substr (0, equals);
        if (equals == std::string::npos)
        {
            // These names have to match the chain of comparisons below. An option added only there
            // would be called unknown when its value is missing.
            const bool known = name == "--input" || name == "--cable" || name == "--monitor" || name == "--preset"
                               || name == "--rate" || name == "--buffer" || name == "--seconds";
            error = known ? name + " needs a value: " + name + "=..." : "unknown option " + name + " (see --help)";
            return o;
        }
        std::string value = arg.substr (equals + 1);
        // Removes one pair of quotes that reached the program as part of the value. The size check
        // keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr (1, value.size() - 2);

        for (const auto& s : seen)
            if (s == name)
            {
                error = name + " is given twice";
                return o;
            }
        seen.push_back (name);

        auto nameValue = [&] (std::string& target)
        {
            if (value.empty())
                error = name + " needs a device or preset name";
            target = value;
        };

        if (name == "--input")
            nameValue (o.input);
        else if (name == "--cable")
            nameValue (o.cable);
        else if (name == "--monitor")
            nameValue (o.monitor);
        else if (name == "--preset")
            nameValue (o.preset);
        else if (name == "--rate")
        {
            const auto rate = parseNumber (value);
            // The empty case is tested first, so the optional is not dereferenced without a value.
            // 44100 passes and so does 8e3, read as 8000, but 44100.5 differs from its floor and
            // is refused.
            if (! rate || *rate < minRunnerRate || *rate > maxRunnerRate || *rate != std::floor (*rate))
                error = "--rate takes a whole number of Hz from 8000 to 192000, not \"" + value + "\"";
            else
                o.sampleRate = *rate;
        }
        else if (name == "--buffer")
        {
            // The range and whole-number tests come before the cast to int, which therefore loses
            // nothing.
            const auto size = parseNumber (value);
            if (! size || *size < minRunnerBuffer || *size > maxRunnerBuffer || *size != std::floor (*size))
                error = "--buffer takes a whole number of samples from 16 to 4096, not \"" + value + "\"";
            else
                o.bufferSize = (int) *size;
        }
        else if (name == "--seconds")
        {
            const auto seconds = parseNumber (value);
            // Fractions are allowed here, unlike for the rate and the buffer: 0.5 is accepted, 0
            // is not.
            if (! seconds || *seconds <= 0.0 || *seconds > 1.0e7)
                error = "--seconds takes a time in seconds above 0, not \"" + value + "\"";
            else
                o.seconds = *seconds;
        }
        else
            error = "unknown option " + name + " (see --help)";

        if (! error.empty())
            return o;
    }
    return o;
}

std::string describeMicrophone (bool open, bool lost, const std::string& name, const std::string& wanted)
{
    const std::string shown = ! wanted.empty() ? wanted : name;
    // Tested before the open state, so a lost microphone that still counts as open is shown as
    // lost. With an empty device name and "USB Mic" wanted, the result is "USB Mic (lost)".
    if (lost && ! shown.empty())
        return shown + " (lost)";
    if (open && ! name.empty())
        return name;
    return "-";
}

std::string describeCable (bool open, const std::string& wanted)
{
    if (wanted.empty())
        return "-";
    return open ? wanted : wanted + " (closed)";
}
} // namespace tvx::tools
