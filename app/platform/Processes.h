#pragma once

#include <string>
#include <vector>

namespace tvx
{
/** Executable names of the running processes, read from /proc: the base name of each
    process's "exe" link, else its "comm"; lower-cased (ASCII), sorted, without duplicates. */
std::vector<std::string> listRunningProcesses();
} // namespace tvx
