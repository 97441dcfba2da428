#pragma once

#include <atomic>
#include <string>

namespace tvx
{
/** How a request for real-time scheduling ended. */
struct RealtimeOutcome
{
    bool granted = false;
    bool skipped = false; ///< TVX_NO_REALTIME=1: nothing was asked for
    int priority = 0; ///< SCHED_FIFO / SCHED_RR priority when granted
    std::string how; ///< "SCHED_FIFO", "RealtimeKit", or why it was refused (English, for the log)
};

/** The calling thread's kernel thread id. A system call: once per thread, never per block. */
long currentKernelThreadId() noexcept;

/** True when the environment says TVX_NO_REALTIME=1 (benchmarks compare with and without). */
bool realtimeSchedulingDisabled();

/** The priority to ask for within a limit (RLIMIT_RTPRIO or RealtimeKit's MaxRealtimePriority):
    `wanted` clamped to 1..limit, 0 when the limit allows none. */
int realtimePriorityWithin (int wanted, long limit) noexcept;

/** The RLIMIT_RTTIME soft and hard value to set before RealtimeKit is asked: its RTTimeUSecMax,
    or the current limit when that is already lower (an unlimited one counts as higher). */
unsigned long long realtimeTimeLimitFor (unsigned long long current, long long rtkitMaximum) noexcept;

/** Gives the thread `tid` of this process real-time scheduling the way desktop audio programs
    do: SCHED_FIFO directly where RLIMIT_RTPRIO (or root) allows it, else RealtimeKit over D-Bus
    (system bus, where its daemon runs, then the session bus), within its MaxRealtimePriority and
    RTTimeUSecMax after RLIMIT_RTTIME has been set to the latter. Blocks on a D-Bus round trip,
    so it is called from the message thread, never from the audio thread it is about. A refusal
    changes nothing. */
RealtimeOutcome makeThreadRealtime (long tid, int wantedPriority = 5);

/** RealtimeKit alone (system bus, then session bus), the way a desktop user without
    RLIMIT_RTPRIO gets real-time scheduling: MaxRealtimePriority and RTTimeUSecMax are read,
    RLIMIT_RTTIME is lowered to the latter, then MakeThreadRealtime is asked for `tid`. Part of
    makeThreadRealtime, apart for its tests. */
RealtimeOutcome makeThreadRealtimeWithRealtimeKit (long tid, int wantedPriority = 5);

/** One device thread's hand-over to the message thread: the audio thread notes its id once per
    start (one relaxed load per block after that), the message thread takes it and asks. */
struct RealtimeThreadSlot
{
    /** Audio thread, every block: the first block after `rearm` stores the thread's id. */
    void noteFromAudioThread() noexcept
    {
        if (noted.load (std::memory_order_relaxed))
            return;
        noted.store (true, std::memory_order_relaxed);
        pendingTid.store (currentKernelThreadId(), std::memory_order_release);
    }

    /** Message thread, when a device starts: the next block notes its thread again. */
    void rearm() noexcept { noted.store (false, std::memory_order_relaxed); }

    /** Message thread: the id noted since the last call, or 0. */
    long take() noexcept { return pendingTid.exchange (0, std::memory_order_acquire); }

    std::atomic<bool> noted { false };
    std::atomic<long> pendingTid { 0 };
    long lastTid = 0; ///< message thread: the thread asked for last
    int lastLogged = -1; ///< message thread: -1 nothing logged, 0 refused, 1 granted
};
} // namespace tvx
