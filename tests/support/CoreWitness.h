#pragma once

// One core's witness of the machine's stops, for the in-process witness of the tests
// (StallWitness.h) and the cut benchmark's own process (bench/program/CableCuts.cpp): the standard
// library and the system only, so that neither leans on the code it judges.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace tvx::test
{
/** CLOCK_MONOTONIC in seconds: the clock of the engine's hiResSeconds() and of the recorders. */
inline double monotonicSeconds() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

/** Holds the calling thread to `core` at SCHED_FIFO `priority`, then wakes it every millisecond
    until `stop` and hands each wake-up 2 ms or more late to `late (when, lateBy)` (seconds).
    Where the priority is denied it returns false at once, unless `evenWithoutPriority`: a
    witness at normal priority is held by every real-time thread and proves nothing of the
    machine, but still shows what such a thread would meet. */
template <typename Late>
bool watchCore (int core, int priority, const std::atomic<bool>& stop, Late&& late, bool evenWithoutPriority = false)
{
    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET (core, &one);
    pthread_setaffinity_np (pthread_self(), sizeof one, &one);
    sched_param param {};
    param.sched_priority = priority;
    if (pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) != 0 && ! evenWithoutPriority)
        return false;
    double due = monotonicSeconds();
    while (! stop.load (std::memory_order_relaxed))
    {
        due += 0.001;
        timespec at {};
        at.tv_sec = (time_t) due;
        at.tv_nsec = (long) ((due - (double) at.tv_sec) * 1.0e9);
        while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR)
        {
        }
        const double now = monotonicSeconds();
        if (now - due >= 0.002)
            late (now, now - due);
        // A late wake-up starts the count again: the next one is a millisecond after it.
        if (now - due >= 0.001)
            due = now;
    }
    return true;
}
} // namespace tvx::test
