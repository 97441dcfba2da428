#pragma once

#include <juce_core/juce_core.h>

namespace tvx::platform
{
/** The user's documents folder as JUCE's userDocumentsDirectory gives it (XDG_DOCUMENTS_DIR from
    ~/.config/user-dirs.dirs when that names a folder, else ~/Documents), but with the file read
    by the bounded reader: JUCE reads it whole and blocking, so a FIFO there held the start and a
    link to /dev/zero filled the memory. */
juce::File getUserDocumentsFolder();
} // namespace tvx::platform
