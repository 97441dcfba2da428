#include "engine/audio/RealtimeThreads.h"
#include "tests/support/ScopedEnv.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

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

/** A private D-Bus daemon with a RealtimeKit on it that answers as the real daemon does, on a
    thread of its own: its two limits as properties (int32 and int64, as rtkit sends them), and
    MakeThreadRealtime, which it notes together with the process's RLIMIT_RTTIME at that moment
    and then grants (SCHED_FIFO on the thread, where this process may set it) or refuses. One per
    process: libdbus reads the bus addresses once. */
class FakeRealtimeKit
{
public:
    struct Call
    {
        unsigned long long tid;
        unsigned priority;
        unsigned long long rtTimeLimit;
    };

    FakeRealtimeKit()
    {
        int out[2];
        if (pipe (out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
        posix_spawn_file_actions_addclose (&actions, out[0]);
        // Not the test's stderr: a daemon outliving a test that died would keep ctest's pipe open
        // and ctest waiting for its end.
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = { "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr };
        const bool started = posix_spawnp (&daemonPid, argv[0], &actions, nullptr, const_cast<char**> (argv), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        close (out[1]);
        std::string text;
        char buffer[256];
        for (ssize_t n; started && text.find ('\n') == std::string::npos && (n = read (out[0], buffer, sizeof buffer)) > 0;)
            text.append (buffer, (size_t) n);
        close (out[0]);
        const auto newline = text.find ('\n');
        if (newline == std::string::npos)
            return;
        address = text.substr (0, newline);

        DBusError error;
        dbus_error_init (&error);
        connection = dbus_connection_open_private (address.c_str(), &error);
        if (connection != nullptr && dbus_bus_register (connection, &error))
            dbus_bus_request_name (connection, "org.freedesktop.RealtimeKit1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        dbus_error_free (&error);
        if (connection != nullptr)
            server = std::thread ([this]
                                  { serve(); });
    }

    ~FakeRealtimeKit()
    {
        stop = true;
        if (server.joinable())
            server.join();
        if (connection != nullptr)
        {
            dbus_connection_close (connection);
            dbus_connection_unref (connection);
        }
        if (daemonPid > 0)
        {
            kill (daemonPid, SIGTERM);
            waitpid (daemonPid, nullptr, 0);
        }
    }

    bool running() const { return connection != nullptr; }

    /** How it answers from now on; forgets the calls so far. */
    void behave (int maxRealtimePriority, bool refuseCalls, bool answerAtAll)
    {
        std::lock_guard<std::mutex> l (lock);
        maxPriority = maxRealtimePriority;
        refuse = refuseCalls;
        answer = answerAtAll;
        made.clear();
    }

    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> l (lock);
        return made;
    }

    static constexpr long long rtTimeMax = 200000; // microseconds, rtkit's usual maximum

    std::string address;

private:
    void serve()
    {
        while (! stop)
        {
            dbus_connection_read_write (connection, 20);
            while (auto* message = dbus_connection_pop_message (connection))
            {
                reply (message);
                dbus_message_unref (message);
            }
        }
    }

    void reply (DBusMessage* message)
    {
        std::lock_guard<std::mutex> l (lock);
        DBusMessage* reply = nullptr;
        if (! answer)
            reply = dbus_message_new_error (message, DBUS_ERROR_SERVICE_UNKNOWN, "The name is not activatable");
        else if (dbus_message_is_method_call (message, DBUS_INTERFACE_PROPERTIES, "Get"))
        {
            const char *interface = nullptr, *property = nullptr;
            dbus_message_get_args (message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
            reply = dbus_message_new_method_return (message);
            DBusMessageIter args, variant;
            dbus_message_iter_init_append (reply, &args);
            if (property != nullptr && std::strcmp (property, "MaxRealtimePriority") == 0)
            {
                const dbus_int32_t value = maxPriority;
                dbus_message_iter_open_container (&args, DBUS_TYPE_VARIANT, DBUS_TYPE_INT32_AS_STRING, &variant);
                dbus_message_iter_append_basic (&variant, DBUS_TYPE_INT32, &value);
            }
            else
            {
                const dbus_int64_t value = rtTimeMax;
                dbus_message_iter_open_container (&args, DBUS_TYPE_VARIANT, DBUS_TYPE_INT64_AS_STRING, &variant);
                dbus_message_iter_append_basic (&variant, DBUS_TYPE_INT64, &value);
            }
            dbus_message_iter_close_container (&args, &variant);
        }
        else if (dbus_message_is_method_call (message, "org.freedesktop.RealtimeKit1", "MakeThreadRealtime"))
        {
            dbus_uint64_t tid = 0;
            dbus_uint32_t priority = 0;
            dbus_message_get_args (message, nullptr, DBUS_TYPE_UINT64, &tid, DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID);
            rlimit limit {};
            getrlimit (RLIMIT_RTTIME, &limit);
            made.push_back ({ tid, priority, (unsigned long long) limit.rlim_max });
            sched_param param {};
            param.sched_priority = (int) priority;
            if (! refuse)
                sched_setscheduler ((pid_t) tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
            reply = refuse ? dbus_message_new_error (message, DBUS_ERROR_ACCESS_DENIED, "Operation not permitted")
                           : dbus_message_new_method_return (message);
        }
        if (reply != nullptr)
        {
            dbus_connection_send (connection, reply, nullptr);
            dbus_connection_flush (connection);
            dbus_message_unref (reply);
        }
    }

    int maxPriority = 20;
    bool refuse = false, answer = true;
    pid_t daemonPid = -1;
    DBusConnection* connection = nullptr;
    std::atomic<bool> stop { false };
    std::thread server;
    std::mutex lock;
    std::vector<Call> made;
};

// What a desktop user gets, who has no RLIMIT_RTPRIO: the thread asked of RealtimeKit within its
// limits, RLIMIT_RTTIME lowered to its maximum before the call (or the daemon refuses), and a
// refusal or a bus without the daemon said as such.
TEST (RealtimeThreads, AsksRealtimeKitWithinItsLimits)
{
    struct Case
    {
        const char* name;
        int maxPriority;
        bool refuse, answer;
        bool granted;
        unsigned priority; ///< asked for; 0: not asked at all
        const char* how;
    };
#if defined(__SANITIZE_THREAD__)
    // libdbus takes its own locks in an order ThreadSanitizer reports as a potential deadlock
    // (inside the library, on one thread); the client is not about threads.
    GTEST_SKIP() << "libdbus's own lock order is reported under ThreadSanitizer";
#endif
    FakeRealtimeKit rtkit;
    if (! rtkit.running())
        GTEST_SKIP() << "dbus-daemon did not start";
    ScopedEnv systemBus ("DBUS_SYSTEM_BUS_ADDRESS", rtkit.address.c_str());
    ScopedEnv sessionBus ("DBUS_SESSION_BUS_ADDRESS", rtkit.address.c_str());
    for (const auto& c : { Case { "granted", 20, false, true, true, 5, "RealtimeKit" },
                           Case { "priority capped", 3, false, true, true, 3, "RealtimeKit" },
                           Case { "no priority allowed", 0, false, true, false, 0, "RealtimeKit allows no real-time priority" },
                           Case { "refused", 20, true, true, false, 5, "RealtimeKit refused: Operation not permitted" },
                           Case { "no daemon on the bus", 20, false, false, false, 0, "RealtimeKit does not answer" } })
    {
        SCOPED_TRACE (c.name);
        rtkit.behave (c.maxPriority, c.refuse, c.answer);
        rlimit before {};
        getrlimit (RLIMIT_RTTIME, &before);

        WaitingThread t;
        const auto outcome = tvx::makeThreadRealtimeWithRealtimeKit (t.tid, 5);
        EXPECT_EQ (outcome.granted, c.granted);
        EXPECT_EQ (outcome.how, c.how);
        const auto calls = rtkit.calls();
        if (c.priority == 0)
            EXPECT_TRUE (calls.empty());
        else
        {
            // The system bus is asked first; a refusal there is asked again on the session bus
            // (here the same daemon).
            ASSERT_FALSE (calls.empty());
            EXPECT_EQ (calls[0].tid, (unsigned long long) t.tid);
            EXPECT_EQ (calls[0].priority, c.priority);
            EXPECT_LE (calls[0].rtTimeLimit, (unsigned long long) FakeRealtimeKit::rtTimeMax);
        }
        if (c.granted)
        {
            EXPECT_EQ (outcome.priority, (int) c.priority);
            if (geteuid() == 0)
                EXPECT_EQ (t.policy(), SCHED_FIFO);
        }
        else
            EXPECT_EQ (t.policy(), SCHED_OTHER);

        setrlimit (RLIMIT_RTTIME, &before);
    }
}
} // namespace
