#pragma once

#include <juce_core/juce_core.h>

#include <functional>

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
/** True when JUCE may read ~/.config/user-dirs.dirs itself: there is no such file, or it is a
    regular file the bounded reader takes (at most 64 KB). */
bool juceMayReadUserDirs();

/** Runs `call`, and when JUCE may not read ~/.config/user-dirs.dirs (juceMayReadUserDirs), with
    HOME naming no folder ("/dev/null") meanwhile: JUCE's lookups find no such file there and take
    their fallbacks. For the lookups of JUCE's own that the program cannot replace (the
    constructor of JUCE's file browser): message thread only, and as short as that call, since
    HOME is the whole process's. HOME is back as it was when `call` returns or throws. */
void withUserDirsKeptFromJuce (const std::function<void()>& call);
} // namespace tvx::platform
