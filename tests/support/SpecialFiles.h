#pragma once

// Special files planted where the program reads one of its own (a FIFO would hold a reader that
// waits for a writer, a link to /dev/zero would feed one for ever), and a way to run a read in a
// child process that is stopped when it hangs or floods the memory, so a faulty reader fails
// its test instead of taking the test run (or the machine) with it.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TVX_SPECIAL_FILES_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TVX_SPECIAL_FILES_SANITIZED 1
#endif
#endif
#ifndef TVX_SPECIAL_FILES_SANITIZED
#define TVX_SPECIAL_FILES_SANITIZED 0
#endif

namespace tvx::test
{
/** Lets this process grow by at most `extraBytes` of address space from now on (the soft limit), so
    that a read of /dev/zero or another endless file fails the test, not the machine. Not in
    sanitizer builds, whose shadow memory needs far more. */
inline void limitAddressSpaceToNowPlus (rlim_t extraBytes)
{
    long pages = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose (statm);
    }
    rlimit bound {};
    if (pages <= 0 || ::getrlimit (RLIMIT_AS, &bound) != 0)
        return;
    bound.rlim_cur = (rlim_t) pages * (rlim_t)::sysconf (_SC_PAGESIZE) + extraBytes;
    if (bound.rlim_max != RLIM_INFINITY && bound.rlim_cur > bound.rlim_max)
        bound.rlim_cur = bound.rlim_max;
    ::setrlimit (RLIMIT_AS, &bound);
}

/** The special files a test plants, by name. */
enum class Planted
{
    fifo,
    zeroLink // a symbolic link to /dev/zero
};

inline const char* plantedName (Planted kind) { return kind == Planted::fifo ? "FIFO" : "link to /dev/zero"; }

/** Puts `kind` at `path` (its folder is created); true when it is there. */
inline bool plantSpecialFile (const std::string& path, Planted kind)
{
    std::error_code error;
    std::filesystem::create_directories (std::filesystem::path (path).parent_path(), error);
    std::filesystem::remove (path, error);
    if (kind == Planted::fifo)
        return ::mkfifo (path.c_str(), 0600) == 0;
    return ::symlink ("/dev/zero", path.c_str()) == 0;
}

/** Runs `call` in a forked child, killed after `seconds` and, outside sanitizer builds (their
    shadow memory needs the address space), refused more than 512 MB of new address space.
    Returns the value `call` returned (0-255), or -1 when the child hung, crashed or ran out of
    memory. */
inline int runBounded (const std::function<int()>& call, unsigned seconds = 10)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::alarm (seconds);
#if ! TVX_SPECIAL_FILES_SANITIZED
        limitAddressSpaceToNowPlus ((rlim_t) 512 * 1024 * 1024);
#endif
        int code = 0;
        try
        {
            code = call() & 0xff;
        }
        catch (...)
        {
            // Out of memory under the bound, or any other throw: a crash, never a return into the
            // test that forked (which would go on running the test in the child).
            std::abort();
        }
        ::_exit (code); // no destructors: the child shares nothing to clean up
    }
    int status = 0;
    if (child < 0 || ::waitpid (child, &status, 0) != child || ! WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}
} // namespace tvx::test
