#include "engine/audio/RealtimeThreads.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SCHED_RESET_ON_FORK
#define SCHED_RESET_ON_FORK 0x40000000
#endif

namespace tvx
{
long currentKernelThreadId() noexcept { return (long) syscall (SYS_gettid); }

bool realtimeSchedulingDisabled()
{
    const char* value = std::getenv ("TVX_NO_REALTIME");
    return value != nullptr && std::strcmp (value, "1") == 0;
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
constexpr int dbusTimeoutMs = 1000;

/** SCHED_FIFO without asking anyone: allowed with RLIMIT_RTPRIO above 0, or as root. */
bool trySchedFifo (long tid, int wanted, RealtimeOutcome& outcome)
{
    rlimit limit {};
    long allowed = 0;
    if (geteuid() == 0)
        allowed = sched_get_priority_max (SCHED_FIFO);
    else if (getrlimit (RLIMIT_RTPRIO, &limit) == 0)
        allowed = limit.rlim_cur == RLIM_INFINITY ? sched_get_priority_max (SCHED_FIFO) : (long) limit.rlim_cur;

    const int priority = realtimePriorityWithin (wanted, allowed);
    if (priority == 0)
        return false;

    sched_param param {};
    param.sched_priority = priority;
    // Per thread on Linux: the kernel id names one thread. Children started later do not
    // inherit the policy.
    if (sched_setscheduler ((pid_t) tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0)
        return false;

    outcome.granted = true;
    outcome.priority = priority;
    outcome.how = "SCHED_FIFO";
    return true;
}

struct DBusConnectionHolder
{
    explicit DBusConnectionHolder (DBusBusType type)
    {
        DBusError error;
        dbus_error_init (&error);
        connection = dbus_bus_get_private (type, &error);
        dbus_error_free (&error);
        if (connection != nullptr)
            dbus_connection_set_exit_on_disconnect (connection, false);
    }

    ~DBusConnectionHolder()
    {
        if (connection != nullptr)
        {
            dbus_connection_close (connection);
            dbus_connection_unref (connection);
        }
    }

    DBusConnection* connection = nullptr;
};

/** One integer property of RealtimeKit (int32 or int64); false when it cannot be read. */
bool readRtkitProperty (DBusConnection* connection, const char* property, long long& value)
{
    auto* message = dbus_message_new_method_call (rtkitName, rtkitPath, "org.freedesktop.DBus.Properties", "Get");
    if (message == nullptr)
        return false;

    const char* interfaceName = rtkitName;
    dbus_message_append_args (message, DBUS_TYPE_STRING, &interfaceName, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);

    DBusError error;
    dbus_error_init (&error);
    auto* reply = dbus_connection_send_with_reply_and_block (connection, message, dbusTimeoutMs, &error);
    dbus_message_unref (message);
    dbus_error_free (&error);
    if (reply == nullptr)
        return false;

    bool ok = false;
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
            ok = true;
        }
        else if (type == DBUS_TYPE_INT64)
        {
            dbus_int64_t v = 0;
            dbus_message_iter_get_basic (&variant, &v);
            value = v;
            ok = true;
        }
    }
    dbus_message_unref (reply);
    return ok;
}

bool askRtkit (DBusBusType busType, long tid, int wanted, RealtimeOutcome& outcome)
{
    DBusConnectionHolder bus (busType);
    if (bus.connection == nullptr)
        return false;

    long long maxPriority = 0, maxRtTime = 0;
    if (! readRtkitProperty (bus.connection, "MaxRealtimePriority", maxPriority)
        || ! readRtkitProperty (bus.connection, "RTTimeUSecMax", maxRtTime))
    {
        outcome.how = "RealtimeKit does not answer";
        return false;
    }

    const int priority = realtimePriorityWithin (wanted, (long) maxPriority);
    if (priority == 0)
    {
        outcome.how = "RealtimeKit allows no real-time priority";
        return false;
    }

    // RealtimeKit only serves a process that a runaway real-time thread cannot freeze: one
    // whose RLIMIT_RTTIME is at most RTTimeUSecMax (typically 200 ms of CPU without blocking).
    rlimit limit {};
    if (getrlimit (RLIMIT_RTTIME, &limit) != 0)
        return false;
    const auto wantedLimit = realtimeTimeLimitFor (limit.rlim_max, maxRtTime);
    if (wantedLimit != limit.rlim_max || limit.rlim_cur > wantedLimit)
    {
        limit.rlim_cur = limit.rlim_max = (rlim_t) wantedLimit;
        if (setrlimit (RLIMIT_RTTIME, &limit) != 0)
        {
            outcome.how = "RLIMIT_RTTIME cannot be set";
            return false;
        }
    }

    auto* message = dbus_message_new_method_call (rtkitName, rtkitPath, rtkitName, "MakeThreadRealtime");
    if (message == nullptr)
        return false;
    dbus_uint64_t thread = (dbus_uint64_t) tid;
    dbus_uint32_t prio = (dbus_uint32_t) priority;
    dbus_message_append_args (message, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &prio, DBUS_TYPE_INVALID);

    DBusError error;
    dbus_error_init (&error);
    auto* reply = dbus_connection_send_with_reply_and_block (bus.connection, message, dbusTimeoutMs, &error);
    dbus_message_unref (message);
    if (reply == nullptr)
    {
        outcome.how = std::string ("RealtimeKit refused: ") + (error.message != nullptr ? error.message : "no reply");
        dbus_error_free (&error);
        return false;
    }
    dbus_error_free (&error);
    dbus_message_unref (reply);

    outcome.granted = true;
    outcome.priority = priority;
    outcome.how = "RealtimeKit";
    return true;
}
} // namespace

RealtimeOutcome makeThreadRealtime (long tid, int wantedPriority)
{
    RealtimeOutcome outcome;
    if (realtimeSchedulingDisabled())
    {
        outcome.skipped = true;
        outcome.how = "TVX_NO_REALTIME=1";
        return outcome;
    }

    if (tid <= 0)
    {
        outcome.how = "no thread";
        return outcome;
    }

    if (trySchedFifo (tid, wantedPriority, outcome))
        return outcome;

    return makeThreadRealtimeWithRealtimeKit (tid, wantedPriority);
}

RealtimeOutcome makeThreadRealtimeWithRealtimeKit (long tid, int wantedPriority)
{
    // RealtimeKit's daemon lives on the system bus; a session bus may carry a forwarder.
    RealtimeOutcome outcome;
    outcome.how = "no RLIMIT_RTPRIO and no RealtimeKit";
    for (auto busType : { DBUS_BUS_SYSTEM, DBUS_BUS_SESSION })
        if (askRtkit (busType, tid, wantedPriority, outcome))
            return outcome;

    return outcome;
}
} // namespace tvx
