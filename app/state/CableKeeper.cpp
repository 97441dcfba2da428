#include "app/state/CableKeeper.h"

namespace tvx
{
CableKeeper::CableKeeper (Check c, int interval)
    : juce::Thread ("Tessavox cable keeper"), check (std::move (c)), intervalMs (interval)
{
}

CableKeeper::~CableKeeper() { stopThread (4000); }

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
    notify();
}

void CableKeeper::run()
{
    while (! threadShouldExit())
    {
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
        wait (intervalMs);
    }
}
} // namespace tvx
