#pragma once

// For tests of calls that must not wait for ever on a server: the call's time in milliseconds,
// and a watchdog that fails the test program when the call has not returned long after its
// bound (a call that waits for ever would otherwise hold ctest until its own time-out, and a
// test bed server the test stopped would stay stopped).

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace tvx::test
{
/** Runs `call` on this thread and returns its time in ms; after `giveUpMs` without a return,
    runs `onHang` (to put back what the test changed), reports and ends the program. */
template <typename Call>
int millisecondsTaken (Call&& call, int giveUpMs, const char* what, std::function<void()> onHang = {})
{
    std::mutex lock;
    std::condition_variable returned;
    bool done = false;
    std::thread watchdog ([&]
                          {
                              std::unique_lock<std::mutex> l (lock);
                              if (returned.wait_for (l, std::chrono::milliseconds (giveUpMs), [&] { return done; }))
                                  return;
                              if (onHang)
                                  onHang();
                              std::fprintf (stderr, "FAILED: %s did not return within %d ms\n", what, giveUpMs);
                              std::fflush (stderr);
                              std::_Exit (1); });

    const auto start = std::chrono::steady_clock::now();
    call();
    const auto taken = std::chrono::steady_clock::now() - start;
    {
        const std::lock_guard<std::mutex> l (lock);
        done = true;
    }
    returned.notify_all();
    watchdog.join();
    return (int) std::chrono::duration_cast<std::chrono::milliseconds> (taken).count();
}
} // namespace tvx::test
