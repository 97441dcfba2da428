#pragma once

#include "app/platform/Endpoints.h"
#include "app/platform/ServerWatch.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace tvx
{
/** Keeps the virtual cable pair like an installed driver once the user has created it: on its
    own thread, at once when asked (program start, device changes) and whenever the sound server
    reports a change of its sinks, sources or modules on the one connection the keeper holds
    open, so a pair the server lost is back within a second. Without a server to listen to it
    looks again every `intervalMs`, so a server that restarted is found within seconds; with one,
    only every `quietCheckMs` as well, in case a change went unreported. Each check is one short
    conversation with the server (keepCablePair); a pair made by hand is never touched. Nothing
    here waits for the server on the caller's thread: switching off cancels a check under way,
    and the keeper's thread ends by itself when the keeper goes: at once, or once a module load
    the server already has is answered and taken back (milliseconds, at most 2 s each). */
class CableKeeper : private juce::Thread
{
public:
    /** One check; it ends at once, sending nothing more, when its argument is cancelled. */
    using Check = std::function<CablePairState (ServerCallCancel*)>;

    explicit CableKeeper (Check check = keepCablePair, int intervalMs = 2000, int quietCheckMs = 60000);
    ~CableKeeper() override;

    /** Message thread: on (the thread starts, and checks at once) or off. Off returns at once
        and cancels a check under way before it sends another request, so after it no check
        makes the pair again (the user may be about to remove it); a module load the server
        already had is answered and the check unloads what it made (keepCablePair). */
    void setWanted (bool wanted);
    bool isWanted() const noexcept { return wanted.load(); }

    /** Any thread: check now rather than at the next change or interval. */
    void checkSoon();

    /** Times the pair was made again, checks done, and turns of the keeper's loop (a check or
        none, then a wait), for tests to wait on (any thread). */
    std::atomic<int> recreated { 0 };
    std::atomic<int> checks { 0 };
    std::atomic<int> turns { 0 };

    /** Events that come together (the keeper's own two modules, a server that starts) lead to
        one check: at most one per this many milliseconds. */
    static constexpr int minimumSpacingMs = 500;

private:
    void run() override;

    Check check;
    const int intervalMs, quietCheckMs;
    std::atomic<bool> wanted { false };
    ServerCallCancel cancel; ///< cancelled by off and by the end; reset before each check
    ServerWatch watch;
};
} // namespace tvx
