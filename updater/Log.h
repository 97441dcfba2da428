#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tvx::updater
{
/** "updater.log" in the updates folder: every line is appended on its own, file opened and
    closed each time, so a crash loses nothing and the main program can read it at any time.
    Errors of the log itself are ignored; without a folder nothing is written. */
class Log
{
public:
    explicit Log (std::filesystem::path logFile = {})
        : file (std::move (logFile)) {}

    /** Local time as "YYYY-MM-DD hh:mm:ss ", the UTF-8 text, a line break. */
    void line (std::string_view text) const;

    const std::filesystem::path& path() const { return file; }

private:
    std::filesystem::path file;
};

/** Logs "FEHLER: " + text, writes the text to stderr and shows it in a message box when a
    display is there; returns after the box is closed. */
void showError (const Log& log, std::string_view text);
} // namespace tvx::updater
