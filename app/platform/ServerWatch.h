#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tvx
{
/** One long-lived connection to the sound server that tells when its sinks, sources or modules
    change, so a keeper can wait for the server instead of asking it every few seconds. Driven
    by one thread (waitForChange); wake() may be called from any thread. */
class ServerWatch
{
public:
    ServerWatch();
    ~ServerWatch();

    /** Waits up to `timeoutMs`, connecting first when there is no connection (never starting
        a server). True when there is something to look at: the server reported a change, the
        connection became ready, or a ready connection was lost; false after the time-out, a
        wake(), or a connection attempt that failed (the rest of the time is waited out). */
    bool waitForChange (int timeoutMs);

    /** Ends a waitForChange under way, or the next one, at once (any thread). */
    void wake();

    /** True while the connection is up (the waiting thread). */
    bool isConnected() const;

    ServerWatch (const ServerWatch&) = delete;
    ServerWatch& operator= (const ServerWatch&) = delete;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;

    std::mutex lock; // guards the two below
    std::condition_variable wakeUp;
    bool woken = false;
    void* loopToWake = nullptr; // the connection's main loop while a wait runs in it
};
} // namespace tvx
