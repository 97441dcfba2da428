/*
 * Derives the updates folder from the environment alone: a base variable that is unset, empty or
 * relative counts as missing, and the next one is tried.
 */
#include "verify/UpdatesFolder.h"

#include <cstdlib>

namespace tvx
{
namespace
{
std::optional<std::filesystem::path> absoluteFromEnvironment (const char* name)
{
    const char* value = std::getenv (name);

    if (value == nullptr || *value == '\0')
        return std::nullopt;

    std::filesystem::path path (value);

    if (! path.is_absolute())
        return std::nullopt;

    return path;
}
} // namespace

std::optional<std::filesystem::path> updatesFolderPath()
{
    std::filesystem::path base;

    if (auto dataHome = absoluteFromEnvironment ("XDG_DATA_HOME"))
        base = *dataHome;
    else if (auto home = absoluteFromEnvironment ("HOME"))
        base = *home / ".local" / "share";
    else
        return std::nullopt;

    // Normalising works on the path text only and neither follows links nor touches the disk.
    return (base / "Tessavox Pro" / "updates").lexically_normal();
}
} // namespace tvx
