#pragma once

#include <string>
#include <vector>

namespace tvx
{
/** Whose processes listRunningProcesses reads. */
enum class ProcessOwner
{
    anyone,
    currentUser, ///< only those whose /proc folder belongs to our real user id
};

/** Executable names of the running processes, read from /proc: the base name of each
    process's "exe" link, else its "comm"; lower-cased (ASCII), sorted, without duplicates. */
std::vector<std::string> listRunningProcesses (ProcessOwner owner = ProcessOwner::anyone);
} // namespace tvx
