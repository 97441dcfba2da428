#pragma once

#include <juce_core/juce_core.h>

namespace tvx::platform
{
/** A folder as JUCE's File::getSpecialLocation resolves it on Linux: the first line of
    ~/.config/user-dirs.dirs that starts with `key` and names a folder ("$HOME" replaced), else
    `fallback`. JUCE reads that file whole and blocking wherever such a folder is asked for, so a
    FIFO there held the start for ever and a link to /dev/zero filled the memory; here it is read
    by the bounded reader (a regular file of at most 64 KB). */
juce::File resolveUserFolder (const char* key, const char* fallback);

/** The user's documents folder as JUCE's userDocumentsDirectory gives it (XDG_DOCUMENTS_DIR,
    else ~/Documents), read the bounded way. */
juce::File getUserDocumentsFolder();

/** JUCE's userApplicationDataDirectory, read the bounded way: JUCE looks for a line
    "XDG_CONFIG_HOME" in user-dirs.dirs (not at the environment variable), else ~/.config. */
juce::File getUserApplicationDataFolder();
} // namespace tvx::platform
