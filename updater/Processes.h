#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvx::updater
{
/** Codes of runAndWait besides the program's own exit code. */
enum RunResult
{
    notStarted = -1,
    timedOut = -2
};

/** Waits up to timeoutMs for a process that is not our child to end (pidfd_open and poll,
    else kill (pid, 0) every 50 ms). True when it ended within the time, and also when it cannot
    be watched at all (already gone, or not ours); a pid of 0 or less is not waited for. */
bool waitForProcessEnd (long long pid, int timeoutMs);

/** Starts argv[0] with the given arguments (no shell, the updater's environment) in a process
    group of its own and waits up to timeoutMs. Result: its exit code (128 + the signal when a
    signal ended it), notStarted, or timedOut. Whatever of the group is still running when the
    program has ended or the time is up is ended too (SIGTERM, 2 s later SIGKILL), so nothing
    keeps writing into the program folder while the backup is put back. */
int runAndWait (const std::vector<std::string>& argv, int timeoutMs);

/** Starts the program with one argument in a session of its own and does not wait. */
bool startDetached (const std::string& program, const std::string& argument);

/** A modal error box through zenity, kdialog or xmessage (the first one that starts) when a
    display is set; without a display nothing is shown. Returns when the box is closed. */
void showMessageBox (std::string_view title, std::string_view text);
} // namespace tvx::updater
