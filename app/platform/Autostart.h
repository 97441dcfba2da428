#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace tvx::platform
{
/** $XDG_CONFIG_HOME/autostart/tessavox-pro.desktop (XDG_CONFIG_HOME defaults to ~/.config). */
juce::File getAutostartFile();

/** True when the autostart entry exists and is not marked "Hidden=true". */
bool isAutostartEnabled();

/** On: writes the entry starting `executable` (quoted by the desktop-entry rules) with
    "--minimized"; off: removes it. Nothing is reported. */
void setAutostart (bool enabled, const juce::File& executable);

/** The "Exec" value of the entry as it stands in the file: the executable in double quotes
    (inside them a double quote, backtick, dollar sign and backslash get a backslash in front,
    and "%" becomes "%%"), then " --minimized"; over that the value's own escapes (a backslash
    doubled; newline, tab and return written as backslash-n, -t, -r). */
std::string makeAutostartExec (const std::string& executablePath);

/** Reads an "Exec" value back into its arguments (value escapes, then quoting, then "%%"), the
    way a desktop launches it. Field codes other than "%%" are kept as written. */
std::vector<std::string> splitDesktopExec (const std::string& execValue);
} // namespace tvx::platform
