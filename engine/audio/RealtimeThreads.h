#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tvx
{
/** What became of a request for real-time scheduling. */
enum class RealtimeResult
{
    grantedFifo, ///< SCHED_FIFO set directly (RLIMIT_RTPRIO above 0, or root)
    grantedRealtimeKit, ///< RealtimeKit made the thread real-time
    skipped, ///< TVX_NO_REALTIME=1: nothing was asked for
    threadGone, ///< the thread had ended before it could be given the priority
    noRealtimeKit, ///< no RLIMIT_RTPRIO, and no RealtimeKit on the system or session bus
    noReply, ///< RealtimeKit took the request but sent no answer within the reply time
    refused, ///< RealtimeKit answered with an error (`errorName`)
    noPriorityAllowed, ///< RealtimeKit's MaxRealtimePriority is 0
    rtTimeNotSettable, ///< RLIMIT_RTTIME could not be lowered to RealtimeKit's RTTimeUSecMax
    abandoned ///< the requests were stopped (program end) while one waited for an answer
};

/** How a request for real-time scheduling ended. */
struct RealtimeOutcome
{
    RealtimeResult result = RealtimeResult::noRealtimeKit;
    int priority = 0; ///< SCHED_FIFO / SCHED_RR priority when granted
    std::string errorName; ///< `refused`: the D-Bus error RealtimeKit answered with

    bool granted() const noexcept { return result == RealtimeResult::grantedFifo || result == RealtimeResult::grantedRealtimeKit; }
};

/** The device threads the engine asks for: one table, one log format. */
enum class RealtimeRole
{
    microphone,
    cable,
    monitor
};
inline constexpr int realtimeRoleCount = 3;

/** The log line for one device thread's outcome, in German as every line of the log (UTF-8):
    "Echtzeit-Priorität für das Kabel gewährt: RealtimeKit 5", "Echtzeit-Priorität für das
    Kabel nicht gewährt: RealtimeKit antwortet nicht". Empty for `threadGone` and `abandoned`:
    those say nothing about a thread that runs. */
std::string realtimeLogLine (RealtimeRole role, const RealtimeOutcome& outcome);

/** The calling thread's kernel thread id. A system call: once per thread, never per block. */
long currentKernelThreadId() noexcept;

/** True while thread `tid` of this process exists (a system call). */
bool threadOfThisProcessExists (long tid) noexcept;

/** True when the environment says TVX_NO_REALTIME=1 (benchmarks compare with and without). */
bool realtimeSchedulingDisabled();

/** The highest SCHED_FIFO priority this process may take without asking anyone: any as root,
    otherwise RLIMIT_RTPRIO's (0: none). */
long schedFifoPriorityAllowed() noexcept;

/** The priority to ask for within a limit (RLIMIT_RTPRIO or RealtimeKit's MaxRealtimePriority):
    `wanted` clamped to 1..limit, 0 when the limit allows none. */
int realtimePriorityWithin (int wanted, long limit) noexcept;

/** The RLIMIT_RTTIME soft and hard value to set before RealtimeKit is asked: its RTTimeUSecMax,
    or the current limit when that is already lower (an unlimited one counts as higher). */
unsigned long long realtimeTimeLimitFor (unsigned long long current, long long rtkitMaximum) noexcept;

/** How a request is made. */
struct RealtimeAsk
{
    int wantedPriority = 5;
    /** How long RealtimeKit may take for each answer. rtkit answers within milliseconds; one
        that takes longer is not coming back in a time that helps a device start. */
    int replyTimeoutMs = 1000;
    /** Set from another thread: a D-Bus wait under way ends within `pollSliceMs`. */
    const std::atomic<bool>* abandon = nullptr;
};

/** The slice a D-Bus wait sleeps at most before it looks at `RealtimeAsk::abandon` again. */
inline constexpr int realtimePollSliceMs = 20;

/** Gives the thread `tid` of this process real-time scheduling the way desktop audio programs
    do: SCHED_FIFO directly where RLIMIT_RTPRIO (or root) allows it, else RealtimeKit over D-Bus
    (system bus, where its daemon runs, then the session bus), within its MaxRealtimePriority and
    RTTimeUSecMax after RLIMIT_RTTIME has been set to the latter. Waits for D-Bus (up to three
    answers per bus), so it runs on RealtimeRequests' thread, never on the message thread or
    the audio thread it is about. A refusal changes nothing. */
RealtimeOutcome makeThreadRealtime (long tid, const RealtimeAsk& ask = {});

/** RealtimeKit alone, the way a desktop user without RLIMIT_RTPRIO gets real-time scheduling.
    Part of makeThreadRealtime, apart for its tests. The outcome tells about the bus where
    RealtimeKit answered: a refusal on the system bus is not hidden by a session bus without
    RealtimeKit. */
RealtimeOutcome makeThreadRealtimeWithRealtimeKit (long tid, const RealtimeAsk& ask = {});

/** One device thread's hand-over to the watchdog: the audio thread notes its id once per
    start (one relaxed load per block after that), the watchdog takes it and hands it on. */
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
    long lastTid = 0; ///< message thread: the thread handed on last
};

/** Asks for real-time scheduling on a thread of its own, so no caller ever waits for D-Bus
    (a RealtimeKit that takes requests but never answers held the message thread for up to 6 s
    per device thread). The newest thread of a role replaces one of the same role that has not
    been asked for yet: the request is for the thread that runs. The outcome is reported on the
    requests' thread. The destructor abandons a request under way (its D-Bus wait ends within
    `realtimePollSliceMs`, the wait for a bus that never accepts the connection included) and
    joins: the thread ends by itself, nothing is cancelled. */
class RealtimeRequests
{
public:
    using Ask = std::function<RealtimeOutcome (long tid, const RealtimeAsk& ask)>;
    using Report = std::function<void (RealtimeRole role, long tid, const RealtimeOutcome& outcome)>;

    explicit RealtimeRequests (Report report, Ask ask = &makeThreadRealtime, int replyTimeoutMs = RealtimeAsk {}.replyTimeoutMs);
    ~RealtimeRequests();

    /** Any thread but the requests' own; returns at once. The thread starts with the first. */
    void ask (RealtimeRole role, long tid);

    /** True when no request waits or runs (tests wait for this). */
    bool idle();

    RealtimeRequests (const RealtimeRequests&) = delete;
    RealtimeRequests& operator= (const RealtimeRequests&) = delete;

private:
    void run();

    const Report report;
    const Ask askFunction;
    const int replyTimeoutMs;
    std::mutex lock; // guards the three below; never held while D-Bus is waited for
    std::condition_variable wake;
    std::array<long, realtimeRoleCount> waiting {}; ///< per role, 0 = none
    bool busy = false;
    std::atomic<bool> stopping { false };
    std::thread worker;
};
} // namespace tvx
