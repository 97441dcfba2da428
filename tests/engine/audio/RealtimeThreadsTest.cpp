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
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <algorithm>
#include <atomic>
#include <chrono>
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
        EXPECT_EQ (outcome.result, tvx::RealtimeResult::skipped);
        EXPECT_FALSE (outcome.granted());
        EXPECT_EQ (t.policy(), SCHED_OTHER);
    }

    ScopedEnv on ("TVX_NO_REALTIME", nullptr);
    WaitingThread t;
    rlimit rtprio {};
    getrlimit (RLIMIT_RTPRIO, &rtprio);
    const bool fifoAllowed = geteuid() == 0 || rtprio.rlim_cur > 0;
    const auto outcome = tvx::makeThreadRealtime (t.tid);
    EXPECT_NE (outcome.result, tvx::RealtimeResult::skipped);
    if (fifoAllowed)
    {
        ASSERT_EQ (outcome.result, tvx::RealtimeResult::grantedFifo) << (int) outcome.result;
        EXPECT_EQ (t.policy(), SCHED_FIFO);
        sched_param param {};
        sched_getparam ((pid_t) t.tid, &param);
        EXPECT_EQ (param.sched_priority, outcome.priority);
        EXPECT_GE (outcome.priority, 1);
        EXPECT_LE (outcome.priority, 5);
    }
    else if (! outcome.granted())
    {
        // Without RLIMIT_RTPRIO only RealtimeKit could have granted it; a refusal leaves the
        // thread as it was.
        EXPECT_EQ (t.policy(), SCHED_OTHER);
    }

    // The calling thread is never touched.
    EXPECT_EQ (sched_getscheduler (0) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
}

/** A private D-Bus daemon (a session bus of the test's own), killed by its pid at the end. */
class PrivateBus
{
public:
    PrivateBus()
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
        if (newline != std::string::npos)
            address = text.substr (0, newline);
    }

    ~PrivateBus()
    {
        if (daemonPid > 0)
        {
            kill (daemonPid, SIGTERM);
            waitpid (daemonPid, nullptr, 0);
        }
    }

    PrivateBus (const PrivateBus&) = delete;
    PrivateBus& operator= (const PrivateBus&) = delete;

    std::string address; ///< empty when the daemon did not start

private:
    pid_t daemonPid = -1;
};

/** A RealtimeKit on a private bus that answers as the real daemon does, on a thread of its own:
    its two limits as properties (int32 and int64, as rtkit sends them), and MakeThreadRealtime,
    which it notes together with the process's RLIMIT_RTTIME at that moment and then grants
    (SCHED_FIFO on the thread, where this process may set it) or refuses. It can also be a bus
    without RealtimeKit on it, or a RealtimeKit that takes every request and never answers. */
class FakeRealtimeKit
{
public:
    enum class Answers
    {
        asTheDaemon,
        serviceUnknown, ///< as the bus answers for a name nobody owns
        never
    };

    struct Call
    {
        unsigned long long tid;
        unsigned priority;
        unsigned long long rtTimeLimit;
    };

    FakeRealtimeKit()
    {
        if (bus.address.empty())
            return;
        DBusError error;
        dbus_error_init (&error);
        connection = dbus_connection_open_private (bus.address.c_str(), &error);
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
    }

    bool running() const { return connection != nullptr; }
    const std::string& address() const { return bus.address; }

    /** How it answers from now on; forgets the calls so far. */
    void behave (int maxRealtimePriority, bool refuseCalls, Answers how = Answers::asTheDaemon)
    {
        std::lock_guard<std::mutex> l (lock);
        maxPriority = maxRealtimePriority;
        refuse = refuseCalls;
        answers = how;
        made.clear();
        received = 0;
    }

    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> l (lock);
        return made;
    }

    /** Requests that reached it, answered or not. */
    int requests()
    {
        std::lock_guard<std::mutex> l (lock);
        return received;
    }

    static constexpr long long rtTimeMax = 200000; // microseconds, rtkit's usual maximum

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
        if (dbus_message_get_type (message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
            return;
        ++received;
        DBusMessage* reply = nullptr;
        if (answers == Answers::never)
            return;
        if (answers == Answers::serviceUnknown)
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

    PrivateBus bus;
    int maxPriority = 20;
    bool refuse = false;
    Answers answers = Answers::asTheDaemon;
    int received = 0;
    DBusConnection* connection = nullptr;
    std::atomic<bool> stop { false };
    std::thread server;
    std::mutex lock;
    std::vector<Call> made;
};

// libdbus takes its own locks in an order ThreadSanitizer reports as a potential deadlock (inside
// the library, on one thread); the client is not about threads.
#if defined(__SANITIZE_THREAD__)
#define TVX_SKIP_UNDER_TSAN() GTEST_SKIP() << "libdbus's own lock order is reported under ThreadSanitizer"
#else
#define TVX_SKIP_UNDER_TSAN() (void) 0
#endif

using Result = tvx::RealtimeResult;
using Answers = FakeRealtimeKit::Answers;

// What a desktop user gets, who has no RLIMIT_RTPRIO: the thread asked of RealtimeKit within its
// limits, RLIMIT_RTTIME lowered to its maximum before the call (or the daemon refuses), and each
// way it can end told apart: an error reply by its name, no reply, no RealtimeKit at all. A
// refusal on the system bus stays what is told when the session bus has no RealtimeKit.
TEST (RealtimeThreads, AsksRealtimeKitWithinItsLimitsAndSaysHowItEnded)
{
    struct Case
    {
        const char* name;
        int maxPriority;
        bool refuse;
        Answers answers;
        bool sessionBusWithout; ///< the session bus is another one, without RealtimeKit
        Result result;
        unsigned priority; ///< asked for; 0: not asked at all
        const char* errorName;
    };
    TVX_SKIP_UNDER_TSAN();
    FakeRealtimeKit rtkit;
    PrivateBus otherBus;
    if (! rtkit.running() || otherBus.address.empty())
        GTEST_SKIP() << "dbus-daemon did not start";
    for (const auto& c : { Case { "granted", 20, false, Answers::asTheDaemon, false, Result::grantedRealtimeKit, 5, "" },
                           Case { "priority capped", 3, false, Answers::asTheDaemon, false, Result::grantedRealtimeKit, 3, "" },
                           Case { "no priority allowed", 0, false, Answers::asTheDaemon, false, Result::noPriorityAllowed, 0, "" },
                           Case { "refused", 20, true, Answers::asTheDaemon, false, Result::refused, 5, DBUS_ERROR_ACCESS_DENIED },
                           Case { "refused, no RealtimeKit on the session bus", 20, true, Answers::asTheDaemon, true, Result::refused, 5,
                                  DBUS_ERROR_ACCESS_DENIED },
                           Case { "no RealtimeKit on either bus", 20, false, Answers::serviceUnknown, false, Result::noRealtimeKit, 0, "" },
                           Case { "never answers", 20, false, Answers::never, true, Result::noReply, 0, "" } })
    {
        SCOPED_TRACE (c.name);
        ScopedEnv systemBus ("DBUS_SYSTEM_BUS_ADDRESS", rtkit.address().c_str());
        ScopedEnv sessionBus ("DBUS_SESSION_BUS_ADDRESS", (c.sessionBusWithout ? otherBus.address : rtkit.address()).c_str());
        rtkit.behave (c.maxPriority, c.refuse, c.answers);
        rlimit before {};
        getrlimit (RLIMIT_RTTIME, &before);

        WaitingThread t;
        tvx::RealtimeAsk ask;
        ask.replyTimeoutMs = 300; // the wait for an answer that never comes
        const auto outcome = tvx::makeThreadRealtimeWithRealtimeKit (t.tid, ask);
        EXPECT_EQ (outcome.result, c.result) << (int) outcome.result;
        EXPECT_EQ (outcome.errorName, c.errorName);
        const auto calls = rtkit.calls();
        if (c.priority == 0)
            EXPECT_TRUE (calls.empty());
        else
        {
            // The system bus is asked first; a refusal there is asked again on the session bus
            // (here the same daemon, unless the case says otherwise).
            ASSERT_FALSE (calls.empty());
            EXPECT_EQ (calls[0].tid, (unsigned long long) t.tid);
            EXPECT_EQ (calls[0].priority, c.priority);
            EXPECT_LE (calls[0].rtTimeLimit, (unsigned long long) FakeRealtimeKit::rtTimeMax);
        }
        if (c.answers == Answers::never)
            EXPECT_GE (rtkit.requests(), 1); // it was asked and kept the request
        if (outcome.granted())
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

// A thread that ended before it was asked for is said to be gone, whatever RealtimeKit would
// answer (it refuses an unknown thread like any other): the log tells about the thread that runs.
TEST (RealtimeThreads, AThreadThatEndedIsGoneNotRefused)
{
    long ended = 0;
    std::thread ([&]
                 { ended = tvx::currentKernelThreadId(); })
        .join();
    // join() returns once the thread cleared its id, which the kernel does a moment before it
    // lets the task go (seen under ThreadSanitizer: still found right after the join).
    for (int i = 0; i < 200 && tvx::threadOfThisProcessExists (ended); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_FALSE (tvx::threadOfThisProcessExists (ended));
    EXPECT_TRUE (tvx::threadOfThisProcessExists (tvx::currentKernelThreadId()));

    ScopedEnv on ("TVX_NO_REALTIME", nullptr);
    EXPECT_EQ (tvx::makeThreadRealtime (ended).result, Result::threadGone);
    EXPECT_EQ (tvx::makeThreadRealtimeWithRealtimeKit (ended).result, Result::threadGone);
    EXPECT_EQ (tvx::realtimeLogLine (tvx::RealtimeRole::cable, { Result::threadGone, 0, {} }), "");
}

// One format for every role and outcome, wholly German like the rest of the log.
TEST (RealtimeThreads, LogLinesAreOneFormatInGerman)
{
    using tvx::RealtimeRole;
    struct Case
    {
        RealtimeRole role;
        tvx::RealtimeOutcome outcome;
        const char* line;
    };
    for (const auto& c : {
             Case { RealtimeRole::microphone, { Result::grantedFifo, 5, {} }, "Echtzeit-Priorität für das Mikrofon gewährt: SCHED_FIFO 5" },
             Case { RealtimeRole::cable, { Result::grantedRealtimeKit, 3, {} }, "Echtzeit-Priorität für das Kabel gewährt: RealtimeKit 3" },
             Case { RealtimeRole::monitor, { Result::skipped, 0, {} }, "Echtzeit-Priorität für den Monitor nicht gewährt: abgeschaltet (TVX_NO_REALTIME=1)" },
             Case { RealtimeRole::cable, { Result::noRealtimeKit, 0, {} }, "Echtzeit-Priorität für das Kabel nicht gewährt: kein RLIMIT_RTPRIO und kein RealtimeKit" },
             Case { RealtimeRole::cable, { Result::noReply, 0, {} }, "Echtzeit-Priorität für das Kabel nicht gewährt: RealtimeKit antwortet nicht" },
             Case { RealtimeRole::cable, { Result::refused, 0, DBUS_ERROR_ACCESS_DENIED }, "Echtzeit-Priorität für das Kabel nicht gewährt: RealtimeKit lehnt ab (org.freedesktop.DBus.Error.AccessDenied)" },
             Case { RealtimeRole::cable, { Result::noPriorityAllowed, 0, {} }, "Echtzeit-Priorität für das Kabel nicht gewährt: RealtimeKit erlaubt keine Echtzeit-Priorität" },
             Case { RealtimeRole::cable, { Result::rtTimeNotSettable, 0, {} }, "Echtzeit-Priorität für das Kabel nicht gewährt: RLIMIT_RTTIME lässt sich nicht setzen" },
             Case { RealtimeRole::cable, { Result::abandoned, 0, {} }, "" },
         })
        EXPECT_EQ (tvx::realtimeLogLine (c.role, c.outcome), c.line);
}

/** A stand-in for the request: holds each call until the test lets it go, and notes the threads. */
struct HeldAsk
{
    tvx::RealtimeOutcome operator() (long tid, const tvx::RealtimeAsk& ask)
    {
        std::unique_lock<std::mutex> l (lock);
        asked.push_back (tid);
        changed.notify_all();
        changed.wait (l, [&]
                      { return released || ask.abandon->load(); });
        return { ask.abandon->load() ? Result::abandoned : Result::grantedFifo, 5, {} };
    }

    bool waitForAsked (size_t n)
    {
        std::unique_lock<std::mutex> l (lock);
        return changed.wait_for (l, std::chrono::seconds (10), [&]
                                 { return asked.size() >= n; });
    }

    void release()
    {
        std::lock_guard<std::mutex> l (lock);
        released = true;
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<long> asked;
    bool released = false;
};

// The requests run on their own thread: the caller returns while a request is held, a newer
// thread of a role replaces one not asked for yet (the request is for the thread that runs), each
// outcome is reported once.
TEST (RealtimeThreads, RequestsRunOnTheirOwnThreadForTheNewestThreadOfARole)
{
    HeldAsk held;
    std::mutex reportLock;
    std::vector<std::pair<tvx::RealtimeRole, long>> reported;
    tvx::RealtimeRequests requests ([&] (tvx::RealtimeRole role, long tid, const tvx::RealtimeOutcome&)
                                    {
                                        std::lock_guard<std::mutex> l (reportLock);
                                        reported.push_back ({ role, tid }); },
                                    [&] (long tid, const tvx::RealtimeAsk& ask)
                                    { return held (tid, ask); });

    requests.ask (tvx::RealtimeRole::cable, 101);
    ASSERT_TRUE (held.waitForAsked (1));
    requests.ask (tvx::RealtimeRole::cable, 102); // ended before its turn: 103 runs now
    requests.ask (tvx::RealtimeRole::cable, 103);
    requests.ask (tvx::RealtimeRole::microphone, 201);
    EXPECT_FALSE (requests.idle());
    held.release();
    ASSERT_TRUE (held.waitForAsked (3));
    for (int i = 0; i < 1000 && ! requests.idle(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_TRUE (requests.idle());

    EXPECT_EQ (held.asked, (std::vector<long> { 101, 201, 103 })); // the microphone first
    std::lock_guard<std::mutex> l (reportLock);
    ASSERT_EQ (reported.size(), 3u);
    EXPECT_EQ (reported[2].first, tvx::RealtimeRole::cable);
    EXPECT_EQ (reported[2].second, 103);
}

/** Ends the requests on a thread of its own; true when that returned within 10 s. `unblock` runs
    after the wait either way, so that a request held in a call can end and the thread be joined. */
bool endedWithinTenSeconds (std::unique_ptr<tvx::RealtimeRequests>& requests, const std::function<void()>& unblock = {})
{
    std::atomic<bool> ended { false };
    std::thread end ([&]
                     {
                         requests.reset();
                         ended = true; });
    for (int i = 0; i < 1000 && ! ended; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    const bool inTime = ended.load();
    if (unblock)
        unblock();
    end.join();
    return inTime;
}

// A RealtimeKit that takes the request and never answers holds neither the caller nor the end of
// the requests: the caller has returned while the request is still held, and the requests end by
// themselves, long before the reply time (a minute here) would have run out. Nothing is reported
// for the abandoned request.
TEST (RealtimeThreads, ARealtimeKitThatNeverAnswersHoldsNobody)
{
    TVX_SKIP_UNDER_TSAN();
    FakeRealtimeKit rtkit;
    if (! rtkit.running())
        GTEST_SKIP() << "dbus-daemon did not start";
    ScopedEnv systemBus ("DBUS_SYSTEM_BUS_ADDRESS", rtkit.address().c_str());
    ScopedEnv sessionBus ("DBUS_SESSION_BUS_ADDRESS", rtkit.address().c_str());
    rtkit.behave (20, false, Answers::never);

    WaitingThread t;
    std::atomic<int> reports { 0 };
    auto requests = std::make_unique<tvx::RealtimeRequests> ([&] (tvx::RealtimeRole, long, const tvx::RealtimeOutcome&)
                                                             { ++reports; },
                                                             &tvx::makeThreadRealtimeWithRealtimeKit, 60000);
    requests->ask (tvx::RealtimeRole::cable, t.tid); // returns at once
    for (int i = 0; i < 1000 && rtkit.requests() == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_GE (rtkit.requests(), 1);
    EXPECT_FALSE (requests->idle()); // still held by RealtimeKit

    EXPECT_TRUE (endedWithinTenSeconds (requests)) << "the requests' thread waited for RealtimeKit";
    EXPECT_EQ (reports.load(), 0);
    EXPECT_EQ (t.policy(), SCHED_OTHER);
}

/** A bus that never answers connect(): a socket that listens and never accepts, with its listen
    queue full, so a blocking connect() to it waits until the socket is closed. */
class NeverAcceptingBus
{
public:
    NeverAcceptingBus()
    {
        char folderName[] = "/tmp/tvx-full-bus-XXXXXX";
        if (mkdtemp (folderName) == nullptr)
            return;
        folder = folderName;
        path = folder + "/bus";
        sockaddr_un where {};
        where.sun_family = AF_UNIX;
        std::snprintf (where.sun_path, sizeof where.sun_path, "%s", path.c_str());
        listener = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || bind (listener, (const sockaddr*) &where, sizeof where) != 0 || listen (listener, 0) != 0)
            return;
        // Connects that do not wait go into the queue until it is full; then one that would
        // wait says so (EAGAIN).
        for (int i = 0; i < 64 && ! full; ++i)
        {
            const int client = socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (client >= 0 && connect (client, (const sockaddr*) &where, sizeof where) == 0)
            {
                queued.push_back (client);
                continue;
            }
            full = errno == EAGAIN;
            if (client >= 0)
                close (client);
        }
    }

    ~NeverAcceptingBus() { closeListener(); }

    /** Closing it ends every connect() that waits for it. */
    void closeListener()
    {
        for (const int fd : queued)
            close (fd);
        queued.clear();
        if (listener >= 0)
            close (listener);
        listener = -1;
        if (! folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
            folder.clear();
        }
    }

    std::string address() const { return "unix:path=" + path; }

    bool full = false;

private:
    std::string folder, path;
    int listener = -1;
    std::vector<int> queued;
};

/** Threads of this process that wait in connect() now, as the kernel shows them. */
int threadsWaitingInConnect()
{
    int waiting = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        std::ifstream syscallFile (task.path() / "syscall");
        long number = -1;
        if (syscallFile >> number && number == SYS_connect)
            ++waiting;
    }
    return waiting;
}

// libdbus connects with a blocking connect(), which a bus whose listen queue is full never
// answers: the request held its thread for ever, and the requests' end (the program's quit)
// joined it (no return in 20 s). Now the connect gives up at the reply time and on abandon, and
// at most one connect per bus address is left waiting, however often it is asked.
TEST (RealtimeThreads, ABusThatNeverAcceptsHoldsNeitherTheRequestNorTheQuit)
{
    NeverAcceptingBus bus;
    ASSERT_TRUE (bus.full) << "the listen queue could not be filled";
    ScopedEnv systemBus ("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    ScopedEnv sessionBus ("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    ScopedEnv on ("TVX_NO_REALTIME", nullptr);
    WaitingThread t;

    // Asked directly, three times: "RealtimeKit antwortet nicht" each time.
    tvx::RealtimeAsk ask;
    ask.replyTimeoutMs = 200;
    for (int i = 0; i < 3; ++i)
    {
        std::atomic<bool> returned { false };
        tvx::RealtimeOutcome outcome;
        std::thread asking ([&]
                            {
                                outcome = tvx::makeThreadRealtimeWithRealtimeKit (t.tid, ask);
                                returned = true; });
        for (int k = 0; k < 1000 && ! returned; ++k)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! returned)
        {
            ADD_FAILURE() << "the request waited for connect() (ask " << i << ")";
            bus.closeListener(); // lets the connect fail, so the test can end
        }
        asking.join();
        if (returned)
            EXPECT_EQ (outcome.result, Result::noReply) << (int) outcome.result;
    }
    EXPECT_LE (threadsWaitingInConnect(), 1) << "one connect per address at most is left waiting";

    // The quit: a request waits in connect() (a reply time of a minute), and the requests end by
    // themselves without a report.
    NeverAcceptingBus other;
    ASSERT_TRUE (other.full);
    ScopedEnv otherSystemBus ("DBUS_SYSTEM_BUS_ADDRESS", other.address().c_str());
    ScopedEnv otherSessionBus ("DBUS_SESSION_BUS_ADDRESS", other.address().c_str());
    const int waitingBefore = threadsWaitingInConnect();
    std::atomic<int> reports { 0 };
    auto requests = std::make_unique<tvx::RealtimeRequests> ([&] (tvx::RealtimeRole, long, const tvx::RealtimeOutcome&)
                                                             { ++reports; },
                                                             &tvx::makeThreadRealtimeWithRealtimeKit, 60000);
    requests->ask (tvx::RealtimeRole::cable, t.tid);
    for (int i = 0; i < 1000 && threadsWaitingInConnect() <= waitingBefore; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_GT (threadsWaitingInConnect(), waitingBefore) << "the request never reached connect()";

    // Closing the bus ends a connect that still waits, so the test can end either way.
    EXPECT_TRUE (endedWithinTenSeconds (requests, [&]
                                        { other.closeListener(); }))
        << "the end of the requests waited for connect()";
    EXPECT_EQ (reports.load(), 0);
    EXPECT_EQ (t.policy(), SCHED_OTHER);
}
} // namespace
