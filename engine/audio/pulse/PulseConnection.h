#pragma once

#include "engine/audio/pulse/PulseShared.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>
#include <functional>

namespace tvx
{
//==============================================================================
/** A threaded main loop with one context. Every call into libpulse on another thread happens
    under `Lock`; callbacks run on the loop's thread with the lock held. Every wait on the
    server is bounded. */
class PulseConnection
{
public:
    enum class Status
    {
        connecting,
        ready,
        failed
    };

    /** `threadName` names the loop's thread (at most 15 bytes, see pulse::threadNameWithin). */
    explicit PulseConnection (const char* clientName, const juce::String& threadName = pulse::text (pulse::deviceThreadName))
    {
        loop = pa_threaded_mainloop_new();
        if (loop == nullptr)
            return;

        // Before the start: libpulse names a running loop's thread through prctl on the
        // calling thread, which would rename the caller instead.
        pa_threaded_mainloop_set_name (loop, pulse::threadNameWithin (threadName).toRawUTF8());
        context = pa_context_new (pa_threaded_mainloop_get_api (loop), clientName);
        if (context == nullptr)
            return;

        pa_context_set_state_callback (context, &PulseConnection::onContextState, this);
    }

    ~PulseConnection()
    {
        if (loop == nullptr)
            return;

        if (started)
        {
            pa_threaded_mainloop_lock (loop);
            disconnectLocked();
            pa_threaded_mainloop_unlock (loop);
            pa_threaded_mainloop_stop (loop);
        }
        else
        {
            disconnectLocked();
        }

        pa_threaded_mainloop_free (loop);
    }

    struct Lock
    {
        explicit Lock (pa_threaded_mainloop* l)
            : loop (l) { pa_threaded_mainloop_lock (loop); }
        ~Lock() { pa_threaded_mainloop_unlock (loop); }
        pa_threaded_mainloop* loop;
    };

    /** Starts the loop and the connection and returns at once; the loop's thread calls
        `onReady` once the server has taken it, or `onFailure` when it fails or has not
        answered within `timeoutMs`. False (with `error`) when nothing could be started. */
    bool startConnecting (int timeoutMs)
    {
        if (loop == nullptr || context == nullptr)
            return failWith (pulse::text (pulse::noLibpulseText));

        if (pa_threaded_mainloop_start (loop) < 0)
            return failWith (pulse::text (pulse::noLoopThreadText));
        started = true;

        Lock lock (loop);
        if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return failWith (pa_strerror (pa_context_errno (context)));

        connectTimeoutMs = timeoutMs;
        connectTimer = pa_context_rttime_new (context, pa_rtclock_now() + (pa_usec_t) timeoutMs * 1000,
                                              &PulseConnection::onConnectTimeOut, this);
        return true;
    }

    /** Waits, lock held, until the connection started by startConnecting() is ready or failed;
        false unless ready. Its own deadline as well as the connect timer's: a connection whose
        timer could not be set (or whose server is never heard of again) fails here after the
        time-out, it does not hold the caller. */
    bool waitUntilConnected()
    {
        if (status.load() == Status::connecting
            && ! waitUntil ([this]
                            { return status.load() != Status::connecting; },
                            connectTimeoutMs + 100))
            failedLocked (pulse::text (pulse::noAnswerText));
        return status.load() == Status::ready;
    }

    /** Connects and waits until the server has taken the connection or `timeoutMs` passed;
        false (with `error`) when no server answers in time. */
    bool connect (int timeoutMs)
    {
        if (! startConnecting (timeoutMs))
            return false;

        Lock lock (loop);
        return waitUntilConnected();
    }

    Status getStatus() const noexcept { return status.load(); }
    bool isReady() const noexcept { return status.load() == Status::ready; }

    /** Waits, lock held, until `done()` or `timeoutMs` passed; false on the time-out. Every
        state change the loop's callbacks see signals the waiter. */
    template <typename Done>
    bool waitUntil (Done&& done, int timeoutMs)
    {
        if (done())
            return true;

        struct Deadline
        {
            PulseConnection* owner;
            bool passed = false;
        } deadline { this };

        auto* timer = pa_context_rttime_new (
            context, pa_rtclock_now() + (pa_usec_t) timeoutMs * 1000,
            [] (pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userData)
            {
                auto* d = static_cast<Deadline*> (userData);
                d->passed = true;
                d->owner->signal();
            },
            &deadline);
        if (timer == nullptr)
            return done(); // nothing could end a wait

        bool result;
        for (;;)
        {
            if ((result = done()) || deadline.passed)
                break;
            pa_threaded_mainloop_wait (loop);
        }
        pa_threaded_mainloop_get_api (loop)->time_free (timer);
        return result;
    }

    /** Waits, lock held, until an operation ends, at most `pulse::serverAnswerMs`; false (with
        `error`) when it failed or the server did not answer in time, and then the operation is
        cancelled: its callback never runs. */
    bool wait (pa_operation* op)
    {
        if (op == nullptr)
        {
            error = context != nullptr ? juce::String (pa_strerror (pa_context_errno (context))) : pulse::text (pulse::noConnectionText);
            return false;
        }

        const bool ended = waitUntil ([op]
                                      { return pa_operation_get_state (op) != PA_OPERATION_RUNNING; },
                                      pulse::serverAnswerMs);
        const bool done = ended && pa_operation_get_state (op) == PA_OPERATION_DONE;
        if (! ended)
        {
            pa_operation_cancel (op);
            error = pulse::text (pulse::noAnswerText);
        }
        else if (! done)
        {
            error = pa_strerror (pa_context_errno (context));
        }
        pa_operation_unref (op);
        return done;
    }

    void signal() { pa_threaded_mainloop_signal (loop, 0); }

    juce::String lastContextError() const { return pa_strerror (pa_context_errno (context)); }

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    juce::String error; // written under the lock
    std::function<void()> onReady; // loop thread, lock held
    std::function<void()> onFailure; // loop thread, lock held

private:
    bool failWith (const juce::String& why)
    {
        error = why;
        status = Status::failed;
        return false;
    }

    void disconnectLocked()
    {
        endConnectTimerLocked();
        if (context != nullptr)
        {
            pa_context_set_state_callback (context, nullptr, nullptr);
            pa_context_set_subscribe_callback (context, nullptr, nullptr);
            pa_context_disconnect (context);
            pa_context_unref (context);
            context = nullptr;
        }
    }

    void endConnectTimerLocked()
    {
        if (connectTimer != nullptr)
        {
            pa_threaded_mainloop_get_api (loop)->time_free (connectTimer);
            connectTimer = nullptr;
        }
    }

    /** Once failed, a connection stays failed, even when a slow server takes it later. */
    void failedLocked (const juce::String& why)
    {
        endConnectTimerLocked();
        if (status.exchange (Status::failed) == Status::failed)
            return;
        error = why;
        if (onFailure)
            onFailure();
    }

    static void onContextState (pa_context* c, void* userData)
    {
        auto* self = static_cast<PulseConnection*> (userData);
        const auto state = pa_context_get_state (c);
        if (state == PA_CONTEXT_READY)
        {
            self->endConnectTimerLocked();
            auto expected = Status::connecting;
            if (self->status.compare_exchange_strong (expected, Status::ready) && self->onReady)
                self->onReady();
        }
        else if (! PA_CONTEXT_IS_GOOD (state))
        {
            self->failedLocked (pa_strerror (pa_context_errno (c)));
        }
        self->signal();
    }

    static void onConnectTimeOut (pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userData)
    {
        auto* self = static_cast<PulseConnection*> (userData);
        if (self->status.load() == Status::connecting)
            self->failedLocked (pulse::text (pulse::noAnswerText));
        self->endConnectTimerLocked();
        self->signal();
    }

    bool started = false;
    int connectTimeoutMs = 0;
    std::atomic<Status> status { Status::connecting }; // read on any thread
    pa_time_event* connectTimer = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PulseConnection)
};
} // namespace tvx
