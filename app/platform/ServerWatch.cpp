/*
 * Lets one thread sleep until the PulseAudio server reports a change, by running the client main
 * loop itself inside each wait. The connection is made on the first wait, kept between waits and
 * dropped on failure, so the next wait begins a new one. Callbacks run inside the loop's turns and
 * only set flags, which the wait reads afterwards. Just the wake flag and the loop pointer are
 * shared with other threads, both under the mutex.
 */
#include "app/platform/ServerWatch.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>

namespace tvx
{
struct ServerWatch::Connection
{
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool changed = false; // set by the callbacks, on the waiting thread
    bool wasReady = false;

    Connection()
    {
        loop = pa_mainloop_new();
        if (loop != nullptr)
            context = pa_context_new (pa_mainloop_get_api (loop), "Tessavox Pro cable keeper");
        if (context != nullptr)
        {
            pa_context_set_state_callback (context, &Connection::onState, this);
            pa_context_set_subscribe_callback (context, &Connection::onEvent, this);
        }
    }

    ~Connection()
    {
        if (context != nullptr)
        {
            // The callbacks go first: disconnecting changes the context's state and would
            // otherwise call back into an object being destroyed.
            pa_context_set_state_callback (context, nullptr, nullptr);
            pa_context_set_subscribe_callback (context, nullptr, nullptr);
            pa_context_disconnect (context);
            pa_context_unref (context);
        }
        if (loop != nullptr)
            pa_mainloop_free (loop);
    }

    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    pa_context_state_t state() const { return pa_context_get_state (context); }

    /** One turn of the loop, waiting at most `timeoutMs`; false when the loop failed. */
    bool iterate (int timeoutMs)
    {
        // prepare takes microseconds, so 250 ms is passed as 250000. The three steps form one turn
        // in this order, and the first that fails ends it.
        return pa_mainloop_prepare (loop, timeoutMs * 1000) >= 0 && pa_mainloop_poll (loop) >= 0 && pa_mainloop_dispatch (loop) >= 0;
    }

    static void onState (pa_context* c, void* userData)
    {
        auto* self = static_cast<Connection*> (userData);
        if (pa_context_get_state (c) != PA_CONTEXT_READY)
            return;
        self->wasReady = true;
        // Becoming ready counts as a change, since whatever happened before the subscription was
        // not reported.
        self->changed = true;
        const auto mask = (pa_subscription_mask_t) (PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_MODULE
                                                    | PA_SUBSCRIPTION_MASK_SERVER);
        // Dropping the reference does not cancel the request; the subscription still goes through.
        if (auto* operation = pa_context_subscribe (c, mask, nullptr, nullptr))
            pa_operation_unref (operation);
    }

    static void onEvent (pa_context*, pa_subscription_event_type_t, uint32_t, void* userData)
    {
        static_cast<Connection*> (userData)->changed = true;
    }
};

ServerWatch::ServerWatch() = default;

// Defined here because unique_ptr needs the complete Connection type to delete it.
ServerWatch::~ServerWatch() = default;

bool ServerWatch::isConnected() const { return connection != nullptr && connection->state() == PA_CONTEXT_READY; }

bool ServerWatch::waitForChange (int timeoutMs)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));

    if (connection == nullptr)
    {
        connection = std::make_unique<Connection>();
        // This only begins connecting; the handshake proceeds in the loop turns below.
        if (connection->context == nullptr || pa_context_connect (connection->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            connection.reset();
    }

    bool failed = connection == nullptr;
    bool changed = false;
    if (connection != nullptr)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            loopToWake = connection->loop;
        }
        for (;;)
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                // Checked before every turn, so a wake() from before the loop was published is
                // seen here, while a later one interrupts the poll. Clearing the flag uses that
                // wake() up.
                if (woken)
                {
                    woken = false;
                    break;
                }
            }
            // Whole milliseconds, rounded towards zero: with 0.9 ms left the wait ends.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - clock::now()).count();
            if (connection->changed || left <= 0)
                break;
            if (! connection->iterate ((int) left) || ! PA_CONTEXT_IS_GOOD (connection->state()))
            {
                failed = true;
                break;
            }
        }
        {
            const std::lock_guard<std::mutex> guard (lock);
            // Must happen before the connection is reset below, or wake() could reach a main loop
            // already freed.
            loopToWake = nullptr;
        }
        changed = connection->changed;
        connection->changed = false;

        if (failed)
        {
            // A connection that had been up and went: the server ended or restarted, which is
            // worth a look. One that never came up is tried again at the next wait.
            changed = connection->wasReady;
            connection.reset();
        }
    }

    // A lost connection that had been ready skips this sleep, so the caller hears of it at once.
    if (failed && ! changed)
    {
        // No server to listen to: the rest of the time is waited out (a wake() ends it).
        std::unique_lock<std::mutex> guard (lock);
        // The condition covers spurious wake-ups and a wake() that came before the sleep began.
        wakeUp.wait_until (guard, deadline, [this]
                           { return woken; });
        woken = false;
    }
    return changed;
}

void ServerWatch::wake()
{
    const std::lock_guard<std::mutex> guard (lock);
    // The flag stays set when no wait is running, which is how the next wait ends at once.
    woken = true;
    if (loopToWake != nullptr)
        pa_mainloop_wakeup (static_cast<pa_mainloop*> (loopToWake));
    wakeUp.notify_all();
}
} // namespace tvx
