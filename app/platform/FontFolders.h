#pragma once

#include <juce_core/juce_core.h>

namespace tvx::platform
{
/** The font folders JUCE would scan, split into those it may scan and those it must not. */
struct FontFolders
{
    juce::StringArray safe;
    /** One German line per folder left out: the folder and why. */
    juce::StringArray leftOut;
};

/** The folders JUCE's font list scans on Linux, as JUCE finds them: those named by
    JUCE_FONT_PATH (";" or "," between), else every <dir> of the first fonts.conf JUCE reads
    ("xdg" ones below XDG_DATA_HOME, else ~/.local/share). JUCE walks each tree, following
    links, and hands every file named *.ttf, *.otf, *.pfb or *.pcf to FreeType, which opens it
    blocking: a FIFO of that name in ~/.fonts held the start for ever (SIGTERM ignored), and
    two folder links back into the tree never end. A folder is left out when its tree holds
    such a name that is not a regular file, a folder link that leads back into the tree, more
    than `maxFontTreeEntries` entries or more than `maxFontTreeDepth` levels; only what is
    missing from the disk (no such folder) is neither. */
FontFolders findFontFolders();

constexpr int maxFontTreeEntries = 200000;
constexpr int maxFontTreeDepth = 32;

/** What JUCE_FONT_PATH names when no font folder is safe: no folder, so JUCE scans nothing. */
constexpr const char* noFontFolder = "/dev/null";

/** Runs before the first text is measured or drawn: points JUCE_FONT_PATH at the safe folders
    (at noFontFolder when none is) so that JUCE scans only those, and returns the lines for the
    folders left out (empty when every folder is safe, and then the environment stays as it
    was). */
juce::StringArray keepFontScanToSafeFolders();
} // namespace tvx::platform
