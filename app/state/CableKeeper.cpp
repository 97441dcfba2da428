#include "app/state/CableKeeper.h"

namespace tvx
{
CableKeeper::CableKeeper (Check c, int interval, int quiet)
    : juce::Thread ("Tessavox cable keeper"), check (std::move (c)), intervalMs (interval), quietCheckMs (quiet)
{
}

CableKeeper::~CableKeeper()
{
    signalThreadShouldExit();
    watch.wake();
    stopThread (4000);
}

void CableKeeper::setWanted (bool on)
{
    wanted = on;
    if (on && ! isThreadRunning())
        startThread (juce::Thread::Priority::low);
    if (! on)
    {
        // A check under way ends first; a later one sees "off".
        const std::lock_guard<std::mutex> checkEnded (checking);
    }
    checkSoon();
}

void CableKeeper::checkSoon()
{
    watch.wake();
    notify();
}

void CableKeeper::run()
{
    while (! threadShouldExit())
    {
        const auto checkedAt = juce::Time::getMillisecondCounter();
        if (wanted.load() && check)
        {
            const std::lock_guard<std::mutex> duringCheck (checking);
            if (! wanted.load())
                continue; // switched off while this thread waited for the lock
            const auto state = check();
            checks.fetch_add (1);
            if (state == CablePairState::created)
            {
                recreated.fetch_add (1);
                juce::Logger::writeToLog (juce::String::fromUTF8 ("Virtuelles Kabel wieder angelegt (CABLE Input / CABLE Output)."));
            }
        }
        if (threadShouldExit())
            break;

        // Asleep on the server's connection until it reports a change (no wake-ups while the
        // pair is in place); without a connection the watch waits out `intervalMs`.
        const bool changed = watch.waitForChange (watch.isConnected() ? quietCheckMs : intervalMs);
        if (changed)
        {
            // Gathers the rest of a burst of changes, still listening so none is left unread.
            for (;;)
            {
                const auto since = (int) (juce::Time::getMillisecondCounter() - checkedAt);
                if (since >= minimumSpacingMs || threadShouldExit())
                    break;
                if (! watch.waitForChange (minimumSpacingMs - since))
                    break; // the spacing is over, or someone asked for a check now
            }
        }
    }
}
} // namespace tvx
