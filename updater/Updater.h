#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvx::updater
{
/** The outcome of one run, returned as the process exit code. */
enum ExitCode
{
    updated = 0,
    badArguments = 2,
    appStillRunning = 3,
    badLocation = 4,
    manifestRejected = 5,
    fileNameMismatch = 6,
    installerUnreadable = 7,
    checksumMismatch = 8,
    installFailed = 9
};

struct Arguments
{
    std::string installer;
    std::string manifest;
    std::string app;
    long long pid = 0;
};

/** Reads name/value pairs ("--installer", "--manifest", "--app", "--pid") in any order; names
    are exact, any other name consumes the value after it. args excludes the program name. */
Arguments parseArguments (const std::vector<std::string>& args);

/** Decimal with leading blanks and a sign; reading stops at the first non-digit; no digits, or
    a number no process can have, give 0 (no wait). */
long long parsePid (std::string_view text);

struct Settings
{
    std::string_view publicKey;
    int appWaitMs = 30000;
    int pauseAfterAppMs = 500;
    int installerTimeoutMs = 600000;
};

/** One whole update: wait for the main program, check manifest and installer, back up the
    program folder, install, restore on failure, restart the main program. */
int runUpdate (const std::vector<std::string>& args, const Settings& settings);
} // namespace tvx::updater
