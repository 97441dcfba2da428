#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace tvx
{
/** A call on the message thread after a delay, owned by the object that asks for it: it is
    cancelled when its owner ends, so the callback never runs on a dead object and nothing is
    left pending at exit (JUCE's `Timer::callAfterDelay` keeps its own heap object until it
    fires). Asking again before it ran replaces the pending call. Message thread only. */
class DelayedCall : private juce::Timer
{
public:
    DelayedCall() = default;
    ~DelayedCall() override { stopTimer(); }

    void callAfter (int milliseconds, std::function<void()> callback)
    {
        pending = std::move (callback);
        startTimer (juce::jmax (1, milliseconds));
    }

    void cancel()
    {
        stopTimer();
        pending = nullptr;
    }

    bool isPending() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override
    {
        stopTimer();
        auto callback = std::move (pending);
        pending = nullptr;

        if (callback)
            callback();
    }

    std::function<void()> pending;
};
} // namespace tvx
