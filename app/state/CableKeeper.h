#pragma once

#include "app/platform/Endpoints.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace tvx
{
/** Keeps the virtual cable pair like an installed driver once the user has created it: on its
    own thread, at once when asked (program start, device changes) and every `intervalMs`
    otherwise, so a pair the sound server forgot when it restarted is back within seconds. Each
    check is one short conversation with the server (keepCablePair); a pair made by hand is
    never touched. */
class CableKeeper : private juce::Thread
{
public:
    using Check = std::function<CablePairState()>;

    explicit CableKeeper (Check check = keepCablePair, int intervalMs = 2000);
    ~CableKeeper() override;

    /** Message thread: on (the thread starts, and checks at once) or off. Off returns once a
        check under way has ended, so after it no check makes the pair again (the user may be
        about to remove it). */
    void setWanted (bool wanted);
    bool isWanted() const noexcept { return wanted.load(); }

    /** Any thread: check now rather than at the next interval. */
    void checkSoon() { notify(); }

    /** Times the pair was made again, and checks done (any thread). */
    std::atomic<int> recreated { 0 };
    std::atomic<int> checks { 0 };

private:
    void run() override;

    Check check;
    const int intervalMs;
    std::atomic<bool> wanted { false };
    std::mutex checking; ///< held by the keeper's thread for the length of a check
};
} // namespace tvx
