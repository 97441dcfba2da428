#include "engine/audio/RealtimeThreads.h"

#include <dbus/dbus.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sched.h>
#include <set>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

#ifndef SCHED_RESET_ON_FORK
#define SCHED_RESET_ON_FORK 0x40000000
#endif

namespace tvx
{
namespace
{
/** The roles' names as the log's sentences take them. */
constexpr const char* roleNames[realtimeRoleCount] = { "für das Mikrofon", "für das Kabel", "für den Monitor" };

std::string refusalReason (const RealtimeOutcome& outcome)
{
    switch (outcome.result)
    {
        case RealtimeResult::skipped:
            return "abgeschaltet (TVX_NO_REALTIME=1)";
        case RealtimeResult::noRealtimeKit:
            return "kein RLIMIT_RTPRIO und kein RealtimeKit";
        case RealtimeResult::noReply:
            return "RealtimeKit antwortet nicht";
        case RealtimeResult::refused:
            return "RealtimeKit lehnt ab (" + outcome.errorName + ")";
        case RealtimeResult::noPriorityAllowed:
            return "RealtimeKit erlaubt keine Echtzeit-Priorität";
        case RealtimeResult::rtTimeNotSettable:
            return "RLIMIT_RTTIME lässt sich nicht setzen";
        default:
            return {};
    }
}
} // namespace

std::string realtimeLogLine (RealtimeRole role, const RealtimeOutcome& outcome)
{
    const std::string prefix = std::string ("Echtzeit-Priorität ") + roleNames[(int) role];
    switch (outcome.result)
    {
        case RealtimeResult::grantedFifo:
            return prefix + " gewährt: SCHED_FIFO " + std::to_string (outcome.priority);
        case RealtimeResult::grantedRealtimeKit:
            return prefix + " gewährt: RealtimeKit " + std::to_string (outcome.priority);
        case RealtimeResult::threadGone:
        case RealtimeResult::abandoned:
            return {};
        default:
            return prefix + " nicht gewährt: " + refusalReason (outcome);
    }
}

long currentKernelThreadId() noexcept { return (long) syscall (SYS_gettid); }

bool threadOfThisProcessExists (long tid) noexcept
{
    // Signal 0 only checks: ESRCH once the thread has ended (a thread of another process
    // with that id does not count).
    return tid > 0 && (syscall (SYS_tgkill, (long) getpid(), tid, 0) == 0 || errno != ESRCH);
}

bool realtimeSchedulingDisabled()
{
    const char* value = std::getenv ("TVX_NO_REALTIME");
    return value != nullptr && std::strcmp (value, "1") == 0;
}

long schedFifoPriorityAllowed() noexcept
{
    rlimit limit {};
    if (geteuid() == 0)
        return sched_get_priority_max (SCHED_FIFO);
    if (getrlimit (RLIMIT_RTPRIO, &limit) == 0)
        return limit.rlim_cur == RLIM_INFINITY ? sched_get_priority_max (SCHED_FIFO) : (long) limit.rlim_cur;
    return 0;
}

int realtimePriorityWithin (int wanted, long limit) noexcept
{
    if (limit < 1)
        return 0;
    return (int) std::clamp<long> (wanted, 1, limit);
}

unsigned long long realtimeTimeLimitFor (unsigned long long current, long long rtkitMaximum) noexcept
{
    if (rtkitMaximum <= 0)
        return current;
    return std::min (current, (unsigned long long) rtkitMaximum);
}

namespace
{
constexpr const char* rtkitName = "org.freedesktop.RealtimeKit1";
constexpr const char* rtkitPath = "/org/freedesktop/RealtimeKit1";

/** SCHED_FIFO without asking anyone: allowed with RLIMIT_RTPRIO above 0, or as root. */
bool trySchedFifo (long tid, int wanted, RealtimeOutcome& outcome)
{
    const int priority = realtimePriorityWithin (wanted, schedFifoPriorityAllowed());
    if (priority == 0)
        return false;

    sched_param param {};
    param.sched_priority = priority;
    // Per thread on Linux: the kernel id names one thread. Children started later do not
    // inherit the policy.
    if (sched_setscheduler ((pid_t) tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0)
        return false;

    outcome.result = RealtimeResult::grantedFifo;
    outcome.priority = priority;
    return true;
}

/** How one D-Bus call ended. */
enum class CallEnd
{
    reply,
    errorReply,
    noService, ///< the bus says nobody owns the name
    noReply,
    abandoned
};

/** One private connection to a bus, every wait in slices that look at the abandon flag: the
    connection, its authentication and the bus's Hello included, so no step can hold the
    thread longer than the reply time, nor past an abandon. libdbus's own blocking calls wait
    without a way to end them early. */
class Bus
{
public:
    Bus (const std::string& address, const RealtimeAsk& a)
        : ask (a)
    {
        if (address.empty())
            return;
        connection = openWithin (address, opening);
        if (connection == nullptr)
            return;
        dbus_connection_set_exit_on_disconnect (connection, false);

        // A bus serves a connection once it has said Hello.
        auto* hello = dbus_message_new_method_call (DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
        std::string ignored;
        DBusMessage* reply = nullptr;
        opening = hello != nullptr ? call (hello, reply, ignored) : CallEnd::noReply;
        if (reply != nullptr)
            dbus_message_unref (reply);
    }

    ~Bus()
    {
        if (connection != nullptr)
        {
            dbus_connection_close (connection);
            dbus_connection_unref (connection);
        }
    }

    Bus (const Bus&) = delete;
    Bus& operator= (const Bus&) = delete;

    bool usable() const { return opening == CallEnd::reply; }
    /** How the connect and the bus's Hello ended: `reply` when the bus serves us, `noService`
        when there is no bus (no such socket, refused). */
    CallEnd openingEnd() const { return opening; }

    /** Sends `message` (taken over) and waits for its answer; `reply` is set for `reply` and
        `errorReply` (to be unreferenced by the caller), `errorName` for the latter. */
    CallEnd call (DBusMessage* message, DBusMessage*& reply, std::string& errorName)
    {
        reply = nullptr;
        DBusPendingCall* pending = nullptr;
        const bool sent = dbus_connection_send_with_reply (connection, message, &pending, DBUS_TIMEOUT_INFINITE) && pending != nullptr;
        dbus_message_unref (message);
        if (! sent)
            return CallEnd::noReply;

        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds (ask.replyTimeoutMs);
        CallEnd end = CallEnd::reply;
        while (! dbus_pending_call_get_completed (pending))
        {
            if (ask.abandon != nullptr && ask.abandon->load())
            {
                end = CallEnd::abandoned;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - clock::now()).count();
            if (left <= 0)
            {
                end = CallEnd::noReply;
                break;
            }
            // Writes, reads and hands a reply to its pending call; waits at most one slice.
            if (! dbus_connection_read_write_dispatch (connection, (int) std::min<long long> (left, realtimePollSliceMs)))
            {
                end = CallEnd::noReply; // the bus hung up
                break;
            }
        }

        if (end == CallEnd::reply)
        {
            reply = dbus_pending_call_steal_reply (pending);
            if (reply == nullptr)
                end = CallEnd::noReply;
            else if (dbus_message_get_type (reply) == DBUS_MESSAGE_TYPE_ERROR)
            {
                const char* given = dbus_message_get_error_name (reply);
                const std::string name = given != nullptr ? given : "";
                if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER)
                    end = CallEnd::noService;
                else if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT)
                    end = CallEnd::noReply; // libdbus's own time-out, should it ever run
                else
                {
                    end = CallEnd::errorReply;
                    errorName = name;
                }
            }
        }
        else
            dbus_pending_call_cancel (pending);
        dbus_pending_call_unref (pending);
        return end;
    }

private:
    /** libdbus connects with a blocking connect(), which a bus whose listen queue is full never
        answers (and a TCP address may take minutes). The connect runs on a thread of its own;
        the wait for it ends at the reply time or on abandon, in slices as every wait here. A
        connect that is still under way then is left to its thread, which closes whatever it
        opens late. At most one such thread per address: while one still waits, that bus
        counts as one that does not answer. */
    DBusConnection* openWithin (const std::string& address, CallEnd& end)
    {
        struct Opening
        {
            std::mutex lock;
            std::condition_variable done;
            DBusConnection* connection = nullptr;
            bool finished = false, givenUp = false;
        };

        auto& underWay = connectsUnderWay();
        end = CallEnd::noReply;
        {
            const std::lock_guard<std::mutex> guard (underWay.lock);
            if (! underWay.addresses.insert (address).second)
                return nullptr;
        }

        // libdbus sets up its global locks at their first use and later threads check that
        // without a lock of their own; set up here (a no-op after the first time, under
        // libdbus's own lock), they are in place before the thread that connects starts.
        dbus_threads_init_default();

        auto opening = std::make_shared<Opening>();
        try
        {
            std::thread ([opening, address, &underWay]
                         {
                             DBusError error;
                             dbus_error_init (&error);
                             auto* opened = dbus_connection_open_private (address.c_str(), &error);
                             dbus_error_free (&error);
                             {
                                 const std::lock_guard<std::mutex> guard (underWay.lock);
                                 underWay.addresses.erase (address);
                             }
                             std::unique_lock<std::mutex> guard (opening->lock);
                             if (opening->givenUp)
                             {
                                 guard.unlock();
                                 if (opened != nullptr)
                                 {
                                     dbus_connection_close (opened);
                                     dbus_connection_unref (opened);
                                 }
                                 return;
                             }
                             opening->connection = opened;
                             opening->finished = true;
                             opening->done.notify_all(); })
                .detach();
        }
        catch (const std::system_error&)
        {
            const std::lock_guard<std::mutex> guard (underWay.lock);
            underWay.addresses.erase (address);
            return nullptr;
        }

        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds (ask.replyTimeoutMs);
        std::unique_lock<std::mutex> guard (opening->lock);
        while (! opening->finished)
        {
            if (ask.abandon != nullptr && ask.abandon->load())
            {
                end = CallEnd::abandoned;
                break;
            }
            const auto now = clock::now();
            if (now >= deadline)
                break;
            opening->done.wait_for (guard, std::min<clock::duration> (deadline - now, std::chrono::milliseconds (realtimePollSliceMs)));
        }
        if (! opening->finished)
        {
            opening->givenUp = true;
            return nullptr;
        }
        end = opening->connection != nullptr ? CallEnd::reply : CallEnd::noService;
        return opening->connection;
    }

    /** The addresses whose connect still runs on a thread that was left to it. Never destroyed:
        such a thread may still end after the program's static objects are gone. */
    struct ConnectsUnderWay
    {
        std::mutex lock;
        std::set<std::string> addresses;
    };
    static ConnectsUnderWay& connectsUnderWay()
    {
        static auto* underWay = new ConnectsUnderWay();
        return *underWay;
    }

    const RealtimeAsk& ask;
    DBusConnection* connection = nullptr;
    CallEnd opening = CallEnd::noService;
};

/** One integer property of RealtimeKit (int32 or int64, as rtkit sends them). */
CallEnd readRtkitProperty (Bus& bus, const char* property, long long& value, std::string& errorName)
{
    auto* message = dbus_message_new_method_call (rtkitName, rtkitPath, DBUS_INTERFACE_PROPERTIES, "Get");
    if (message == nullptr)
        return CallEnd::noReply;
    const char* interfaceName = rtkitName;
    dbus_message_append_args (message, DBUS_TYPE_STRING, &interfaceName, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);

    DBusMessage* reply = nullptr;
    auto end = bus.call (message, reply, errorName);
    if (end == CallEnd::reply)
    {
        end = CallEnd::noReply; // an answer without a number in it is no answer
        DBusMessageIter iter, variant;
        if (dbus_message_iter_init (reply, &iter) && dbus_message_iter_get_arg_type (&iter) == DBUS_TYPE_VARIANT)
        {
            dbus_message_iter_recurse (&iter, &variant);
            const int type = dbus_message_iter_get_arg_type (&variant);
            if (type == DBUS_TYPE_INT32)
            {
                dbus_int32_t v = 0;
                dbus_message_iter_get_basic (&variant, &v);
                value = v;
                end = CallEnd::reply;
            }
            else if (type == DBUS_TYPE_INT64)
            {
                dbus_int64_t v = 0;
                dbus_message_iter_get_basic (&variant, &v);
                value = v;
                end = CallEnd::reply;
            }
        }
    }
    if (reply != nullptr)
        dbus_message_unref (reply);
    return end;
}

RealtimeResult resultOf (CallEnd end)
{
    switch (end)
    {
        case CallEnd::errorReply:
            return RealtimeResult::refused;
        case CallEnd::noService:
            return RealtimeResult::noRealtimeKit;
        case CallEnd::abandoned:
            return RealtimeResult::abandoned;
        default:
            return RealtimeResult::noReply;
    }
}

RealtimeOutcome askRtkit (const std::string& address, long tid, const RealtimeAsk& ask)
{
    RealtimeOutcome outcome;
    Bus bus (address, ask);
    if (! bus.usable())
    {
        // A bus that takes the connection (or its Hello) and never answers cannot pass on
        // RealtimeKit's answer either; a bus that is not there, or refuses, has none.
        const auto end = bus.openingEnd();
        outcome.result = end == CallEnd::abandoned ? RealtimeResult::abandoned
                         : end == CallEnd::noReply ? RealtimeResult::noReply
                                                   : RealtimeResult::noRealtimeKit;
        return outcome;
    }

    long long maxPriority = 0, maxRtTime = 0;
    for (auto [property, value] : { std::pair { "MaxRealtimePriority", &maxPriority }, std::pair { "RTTimeUSecMax", &maxRtTime } })
    {
        const auto end = readRtkitProperty (bus, property, *value, outcome.errorName);
        if (end != CallEnd::reply)
        {
            outcome.result = resultOf (end);
            return outcome;
        }
    }

    const int priority = realtimePriorityWithin (ask.wantedPriority, (long) maxPriority);
    if (priority == 0)
    {
        outcome.result = RealtimeResult::noPriorityAllowed;
        return outcome;
    }

    // RealtimeKit only serves a process that a runaway real-time thread cannot freeze: one
    // whose RLIMIT_RTTIME is at most RTTimeUSecMax (typically 200 ms of CPU without blocking).
    rlimit limit {};
    if (getrlimit (RLIMIT_RTTIME, &limit) != 0)
    {
        outcome.result = RealtimeResult::rtTimeNotSettable;
        return outcome;
    }
    const auto wantedLimit = realtimeTimeLimitFor (limit.rlim_max, maxRtTime);
    if (wantedLimit != limit.rlim_max || limit.rlim_cur > wantedLimit)
    {
        limit.rlim_cur = limit.rlim_max = (rlim_t) wantedLimit;
        if (setrlimit (RLIMIT_RTTIME, &limit) != 0)
        {
            outcome.result = RealtimeResult::rtTimeNotSettable;
            return outcome;
        }
    }

    auto* message = dbus_message_new_method_call (rtkitName, rtkitPath, rtkitName, "MakeThreadRealtime");
    if (message == nullptr)
    {
        outcome.result = RealtimeResult::noReply;
        return outcome;
    }
    dbus_uint64_t thread = (dbus_uint64_t) tid;
    dbus_uint32_t prio = (dbus_uint32_t) priority;
    dbus_message_append_args (message, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &prio, DBUS_TYPE_INVALID);

    DBusMessage* reply = nullptr;
    const auto end = bus.call (message, reply, outcome.errorName);
    if (reply != nullptr)
        dbus_message_unref (reply);
    if (end != CallEnd::reply)
    {
        outcome.result = resultOf (end);
        return outcome;
    }
    outcome.result = RealtimeResult::grantedRealtimeKit;
    outcome.priority = priority;
    return outcome;
}

/** How much an outcome tells: the first answer RealtimeKit gave beats a bus without it. */
int weight (RealtimeResult result)
{
    switch (result)
    {
        case RealtimeResult::grantedRealtimeKit:
            return 4;
        case RealtimeResult::abandoned:
            return 3;
        case RealtimeResult::refused:
        case RealtimeResult::noPriorityAllowed:
        case RealtimeResult::rtTimeNotSettable:
            return 2;
        case RealtimeResult::noReply:
            return 1;
        default:
            return 0;
    }
}

std::string systemBusAddress()
{
    const char* address = std::getenv ("DBUS_SYSTEM_BUS_ADDRESS");
    return address != nullptr && *address != 0 ? address : "unix:path=/var/run/dbus/system_bus_socket";
}

/** The session bus as libdbus finds it, without its X11 autolaunch: a request for a thread's
    priority never starts a bus daemon. */
std::string sessionBusAddress()
{
    if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return address;
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
    {
        const auto path = std::string (runtime) + "/bus";
        struct stat info
        {
        };
        if (stat (path.c_str(), &info) == 0 && S_ISSOCK (info.st_mode))
            return "unix:path=" + path;
    }
    return {};
}
} // namespace

RealtimeOutcome makeThreadRealtime (long tid, const RealtimeAsk& ask)
{
    RealtimeOutcome outcome;
    if (realtimeSchedulingDisabled())
    {
        outcome.result = RealtimeResult::skipped;
        return outcome;
    }

    if (! threadOfThisProcessExists (tid))
    {
        outcome.result = RealtimeResult::threadGone;
        return outcome;
    }

    if (trySchedFifo (tid, ask.wantedPriority, outcome))
        return outcome;

    return makeThreadRealtimeWithRealtimeKit (tid, ask);
}

RealtimeOutcome makeThreadRealtimeWithRealtimeKit (long tid, const RealtimeAsk& ask)
{
    RealtimeOutcome outcome;
    if (! threadOfThisProcessExists (tid))
    {
        outcome.result = RealtimeResult::threadGone;
        return outcome;
    }

    // RealtimeKit's daemon lives on the system bus; a session bus may carry a forwarder. What
    // RealtimeKit answered on one bus is kept when the other has none.
    for (const auto& address : { systemBusAddress(), sessionBusAddress() })
    {
        auto attempt = askRtkit (address, tid, ask);
        if (weight (attempt.result) > weight (outcome.result))
            outcome = std::move (attempt);
        if (outcome.granted() || outcome.result == RealtimeResult::abandoned)
            return outcome;
    }

    // rtkit refuses a thread that has ended like any other; that is no refusal of the thread
    // that runs.
    if (! threadOfThisProcessExists (tid))
        outcome = { RealtimeResult::threadGone, 0, {} };
    return outcome;
}

//==============================================================================
RealtimeRequests::RealtimeRequests (Report r, Ask a, int timeoutMs)
    : report (std::move (r)), askFunction (std::move (a)), replyTimeoutMs (timeoutMs)
{
}

RealtimeRequests::~RealtimeRequests()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

void RealtimeRequests::ask (RealtimeRole role, long tid)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (stopping)
            return;
        waiting[(size_t) role] = tid;
        if (! worker.joinable())
            worker = std::thread ([this]
                                  { run(); });
    }
    wake.notify_all();
}

bool RealtimeRequests::idle()
{
    const std::lock_guard<std::mutex> guard (lock);
    return ! busy && std::all_of (waiting.begin(), waiting.end(), [] (long tid)
                                  { return tid == 0; });
}

void RealtimeRequests::run()
{
    pthread_setname_np (pthread_self(), "Tvx realtime");
    RealtimeAsk options;
    options.replyTimeoutMs = replyTimeoutMs;
    options.abandon = &stopping;

    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        wake.wait (guard, [this]
                   { return stopping.load() || std::any_of (waiting.begin(), waiting.end(), [] (long tid)
                                                            { return tid != 0; }); });
        if (stopping)
            return;

        // The microphone first: its thread carries the chain.
        for (int role = 0; role < realtimeRoleCount; ++role)
        {
            const long tid = std::exchange (waiting[(size_t) role], 0);
            if (tid == 0)
                continue;
            busy = true;
            guard.unlock();
            const auto outcome = askFunction (tid, options);
            if (outcome.result != RealtimeResult::abandoned && report)
                report ((RealtimeRole) role, tid, outcome);
            guard.lock();
            busy = false;
            if (stopping)
                return;
        }
    }
}
} // namespace tvx
