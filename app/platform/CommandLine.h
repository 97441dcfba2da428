#pragma once

#include <string>
#include <vector>

namespace tvx::platform
{
/** What the program's arguments ask for at start. */
struct StartOptions
{
    bool minimized = false; ///< "--minimized": no window, tray icon only (the autostart entry)
    bool updated = false; ///< "--updated": the updater installed a new version
    bool updateFailed = false; ///< "--update-failed": the update was rolled back
    std::string screenshotFolder; ///< "--screenshots=<folder>"; empty means a normal start
    bool darkTheme = false; ///< "--theme=dark" (screenshot mode only)
    bool english = false; ///< "--lang=en" (screenshot mode only)

    bool isScreenshotMode() const { return ! screenshotFolder.empty(); }
};

/** Reads the arguments after the program's name, one element at a time, so a folder with a
    blank arrives whole (a command line rebuilt from them would quote it). Inside an element an
    option is found anywhere as plain text, as the options always were; the folder is the text
    after the first "--screenshots=", cut before a " --" that follows within the element and
    freed of one pair of enclosing double or single quotes. */
StartOptions parseStartOptions (const std::vector<std::string>& arguments);
} // namespace tvx::platform
