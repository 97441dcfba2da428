#include "engine/audio/RealtimeThreads.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
using tvx::test::ScopedEnv;

TEST (RealtimeThreads, PriorityAndTimeLimitStayWithinWhatIsAllowed)
{
    struct Case
    {
        int wanted;
        long limit;
        int expected;
    };
    for (const auto& c : { Case { 5, 0, 0 }, Case { 5, -1, 0 }, Case { 5, 1, 1 }, Case { 5, 20, 5 }, Case { 50, 20, 20 }, Case { 0, 20, 1 } })
        EXPECT_EQ (tvx::realtimePriorityWithin (c.wanted, c.limit), c.expected) << c.wanted << " within " << c.limit;

    const auto unlimited = (unsigned long long) RLIM_INFINITY;
    EXPECT_EQ (tvx::realtimeTimeLimitFor (unlimited, 200000), 200000u); // RealtimeKit's usual maximum
    EXPECT_EQ (tvx::realtimeTimeLimitFor (100000, 200000), 100000u); // a lower one is kept
    EXPECT_EQ (tvx::realtimeTimeLimitFor (unlimited, 0), unlimited); // nothing known: unchanged
}

/** A thread that waits until the test has looked at it; its kernel id is known at once. */
struct WaitingThread
{
    WaitingThread()
        : thread ([this]
                  {
                      std::unique_lock<std::mutex> l (lock);
                      tid = tvx::currentKernelThreadId();
                      changed.notify_all();
                      changed.wait (l, [this] { return done; }); })
    {
        std::unique_lock<std::mutex> l (lock);
        changed.wait (l, [this]
                      { return tid != 0; });
    }

    ~WaitingThread()
    {
        {
            std::lock_guard<std::mutex> l (lock);
            done = true;
        }
        changed.notify_all();
        thread.join();
    }

    int policy() const { return sched_getscheduler ((pid_t) tid) & ~SCHED_RESET_ON_FORK; }

    std::mutex lock;
    std::condition_variable changed;
    long tid = 0;
    bool done = false;
    std::thread thread;
};

TEST (RealtimeThreads, SkippedOnRequestOtherwiseGrantedWhereAllowed)
{
    {
        ScopedEnv off ("TVX_NO_REALTIME", "1");
        WaitingThread t;
        const auto outcome = tvx::makeThreadRealtime (t.tid);
        EXPECT_TRUE (outcome.skipped);
        EXPECT_FALSE (outcome.granted);
        EXPECT_EQ (outcome.how, "TVX_NO_REALTIME=1");
        EXPECT_EQ (t.policy(), SCHED_OTHER);
    }

    ScopedEnv on ("TVX_NO_REALTIME", nullptr);
    WaitingThread t;
    rlimit rtprio {};
    getrlimit (RLIMIT_RTPRIO, &rtprio);
    const bool fifoAllowed = geteuid() == 0 || rtprio.rlim_cur > 0;
    const auto outcome = tvx::makeThreadRealtime (t.tid, 5);
    EXPECT_FALSE (outcome.skipped);
    if (fifoAllowed)
    {
        ASSERT_TRUE (outcome.granted) << outcome.how;
        EXPECT_EQ (outcome.how, "SCHED_FIFO");
        EXPECT_EQ (t.policy(), SCHED_FIFO);
        sched_param param {};
        sched_getparam ((pid_t) t.tid, &param);
        EXPECT_EQ (param.sched_priority, outcome.priority);
        EXPECT_GE (outcome.priority, 1);
        EXPECT_LE (outcome.priority, 5);
    }
    else if (! outcome.granted)
    {
        // Without RLIMIT_RTPRIO only RealtimeKit could have granted it; a refusal leaves the
        // thread as it was and says why.
        EXPECT_EQ (t.policy(), SCHED_OTHER);
        EXPECT_FALSE (outcome.how.empty());
    }

    // The calling thread is never touched.
    EXPECT_EQ (sched_getscheduler (0) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
}
} // namespace
