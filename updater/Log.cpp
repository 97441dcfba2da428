#include "updater/Log.h"

#include "updater/Processes.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvx::updater
{
void Log::line (std::string_view text) const
{
    if (file.empty())
        return;

    const auto now = std::time (nullptr);
    std::tm local {};
    localtime_r (&now, &local);

    char stamp[64];
    std::snprintf (stamp, sizeof (stamp), "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    std::string entry (stamp);
    entry.append (text);
    entry.push_back ('\n');

    // One write per line with O_APPEND, so lines of two runs never interleave mid-line.
    // O_NONBLOCK: a FIFO in the log's place would hold the open until a reader came; only a
    // regular file is written.
    const int fd = ::open (file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0600);

    if (fd < 0)
        return;

    struct stat info
    {
    };

    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
    {
        [[maybe_unused]] const auto written = ::write (fd, entry.data(), entry.size());
    }

    ::close (fd);
}

void showError (const Log& log, std::string_view text)
{
    log.line ("FEHLER: " + std::string (text));
    std::fprintf (stderr, "TessavoxUpdater: %.*s\n", static_cast<int> (text.size()), text.data());
    std::fflush (stderr);
    showMessageBox ("Tessavox Pro – Update", text);
}
} // namespace tvx::updater
