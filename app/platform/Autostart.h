#pragma once

#include <juce_core/juce_core.h>

namespace tvx::platform
{
/** $XDG_CONFIG_HOME/autostart/tessavox-pro.desktop (XDG_CONFIG_HOME defaults to ~/.config). */
juce::File getAutostartFile();

/** True when the autostart entry exists and is not marked "Hidden=true". */
bool isAutostartEnabled();

/** On: writes the entry starting `executable` (quoted by the desktop-entry rules) with
    "--minimized"; off: removes it. Nothing is reported. */
void setAutostart (bool enabled, const juce::File& executable);
} // namespace tvx::platform
