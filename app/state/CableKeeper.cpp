#include "app/state/CableKeeper.h"

namespace tvx
{
CableKeeper::CableKeeper (Check c, int interval, int quiet)
    : juce::Thread ("Tvx cable pair"), check (std::move (c)), intervalMs (interval), quietCheckMs (quiet)
{
}

CableKeeper::~CableKeeper()
{
    // The check under way and the watch's wait both end at once: the thread leaves by itself
    // and is waited for, never cancelled inside libpulse.
    signalThreadShouldExit();
    cancel.cancel();
    watch.wake();
    stopThread (-1);
}

void CableKeeper::setWanted (bool on)
{
    wanted = on;
    if (! on)
        cancel.cancel(); // after `wanted`: a check that starts later sees "off" (see run)
    if (on && ! isThreadRunning())
        startThread (juce::Thread::Priority::low);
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
        // Reset before "wanted" is looked at: an off after the reset cancels this check, one
        // before it is seen here.
        cancel.reset();
        if (wanted.load() && check && ! threadShouldExit())
        {
            const auto state = check (&cancel);
            checks.fetch_add (1);
            if (state == CablePairState::created)
            {
                recreated.fetch_add (1);
                juce::Logger::writeToLog (juce::String::fromUTF8 ("Virtuelles Kabel wieder angelegt (CABLE Input / CABLE Output)."));
            }
        }
        turns.fetch_add (1);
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
