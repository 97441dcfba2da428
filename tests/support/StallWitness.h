#pragma once

// A witness of the machine's own stalls for tests that inject a stall of their own and judge
// what it causes: a thread of the test's scheduling class that asks to wake every millisecond
// and notes every wake-up that came late. On a virtual machine whose cores the host holds now
// and then (both cores idle for 5-25 ms, several times a minute on the test machine), a stall of
// the machine that falls on top of the injected one says nothing about the code under test.

#include "engine/audio/RealtimeThreads.h"
#include "engine/core/AdaptiveFifo.h"
#include "tests/support/CoreWitness.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tvx::test
{
class StallWitness
{
public:
    StallWitness()
        : thread ([this]
                  { run(); })
    {
    }

    ~StallWitness()
    {
        stop = true;
        thread.join();
    }

    StallWitness (const StallWitness&) = delete;
    StallWitness& operator= (const StallWitness&) = delete;

    /** The longest lateness in seconds of a wake-up that was due between `from` and `to`
        (hiResSeconds()), as far as the witness has seen up to now. */
    double worstLatenessBetween (double from, double to) const
    {
        double worst = 0.0;
        const auto count = std::min<size_t> (noted.load(), late.size());
        for (size_t i = 0; i < count; ++i)
            if (late[i].due.load() <= to && late[i].due.load() + late[i].by.load() >= from)
                worst = std::max (worst, late[i].by.load());
        return worst;
    }

private:
    static constexpr double period = 0.001, lateFrom = 0.0005;

    void run()
    {
        auto due = hiResSeconds() + period;
        while (! stop)
        {
            std::this_thread::sleep_for (std::chrono::duration<double> (std::max (0.0, due - hiResSeconds())));
            const auto now = hiResSeconds();
            if (now - due >= lateFrom)
            {
                const auto i = noted.load();
                if (i < late.size())
                {
                    late[i].due = due;
                    late[i].by = now - due;
                    noted = i + 1;
                }
            }
            due = std::max (due + period, now);
        }
    }

    struct Late
    {
        std::atomic<double> due { 0.0 }, by { 0.0 };
    };
    std::array<Late, 4096> late {};
    std::atomic<size_t> noted { 0 };
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** A witness of the machine's own stops for tests that judge what a listener hears: a thread on
    each core the test may use, held to it, at the highest real-time priority the process may
    take, waking every millisecond and noting every wake-up 2 ms or more late. Above the engine's
    device threads (SCHED_FIFO 5) nothing of the program can delay it, so a late wake-up is the
    machine's (a virtual machine whose host holds its cores, the kernel), never a stall of the
    program's own. Where no priority above the engine's is allowed, it excuses nothing. */
class MachineStallWitness
{
public:
    explicit MachineStallWitness (int programPriority)
    {
        cpu_set_t allowed;
        CPU_ZERO (&allowed);
        if (sched_getaffinity (0, sizeof allowed, &allowed) != 0)
            return;
        priority = (int) std::min<long> (schedFifoPriorityAllowed(), sched_get_priority_max (SCHED_FIFO));
        if (priority <= programPriority)
            return;
        coreCount = CPU_COUNT (&allowed);
        cores = std::make_unique<Core[]> ((size_t) coreCount);
        for (int core = 0, index = 0; core < CPU_SETSIZE && index < coreCount; ++core)
            if (CPU_ISSET (core, &allowed))
                threads.emplace_back ([this, core, &notes = cores[(size_t) index++]]
                                      {
                                          if (! watchCore (core, priority, stop, [&notes] (double now, double late)
                                                           { notes.add (now, late); }))
                                              denied = true; });
    }

    ~MachineStallWitness()
    {
        stop = true;
        for (auto& t : threads)
            t.join();
    }

    MachineStallWitness (const MachineStallWitness&) = delete;
    MachineStallWitness& operator= (const MachineStallWitness&) = delete;

    /** False where the process may not take a priority above the program's: then it sees no stop. */
    bool watching() const { return ! threads.empty() && ! denied.load(); }

    /** Stops of the machine that ended between `from` and `to` (hiResSeconds()) and held some
        core's witness at least `minimumSeconds`; late wake-ups on several cores within 5 ms of
        each other are one stop. */
    int stopsBetween (double from, double to, double minimumSeconds) const
    {
        if (! watching())
            return 0;
        std::vector<double> ends;
        forEachLate (from, to, [&] (double end, double by)
                     {
                         if (by >= minimumSeconds)
                             ends.push_back (end); });
        std::sort (ends.begin(), ends.end());
        int stops = 0;
        for (size_t i = 0; i < ends.size(); ++i)
            stops += (i == 0 || ends[i] - ends[i - 1] > 0.005) ? 1 : 0;
        return stops;
    }

    /** The witness's late wake-ups (2 ms or more) that ended from `before` seconds before `t` to `after`
        seconds after it, as "-37.2 ms (4.1 ms)" (when, against `t`, and how late): what a
        failure prints, so that one that came without a stop says how far the nearest was. */
    std::string stopsNear (double t, double before, double after) const
    {
        if (! watching())
            return "no witness";
        std::vector<std::pair<double, double>> seen;
        forEachLate (t - before, t + after, [&] (double end, double by)
                     { seen.emplace_back (end - t, by); });
        std::sort (seen.begin(), seen.end());
        std::string text;
        for (const auto& [when, by] : seen)
        {
            char piece[64];
            std::snprintf (piece, sizeof piece, "%s%+.1f ms (%.1f ms)", text.empty() ? "" : ", ", when * 1000.0, by * 1000.0);
            text += piece;
        }
        return text.empty() ? "none" : text;
    }

private:
    /** Every late wake-up of every core that ended between `from` and `to`: `f (end, lateBy)`. */
    template <typename F>
    void forEachLate (double from, double to, F&& f) const
    {
        for (int k = 0; k < coreCount; ++k)
        {
            const auto& c = cores[(size_t) k];
            for (size_t i = 0, n = std::min<size_t> (c.noted.load(), c.late.size()); i < n; ++i)
                if (const auto end = c.late[i].end.load(); end >= from && end <= to)
                    f (end, c.late[i].by.load());
        }
    }

    struct Late
    {
        std::atomic<double> end { 0.0 }, by { 0.0 };
    };
    struct Core
    {
        std::array<Late, 2048> late {};
        std::atomic<size_t> noted { 0 };

        void add (double now, double lateBy)
        {
            if (const auto i = noted.load(); i < late.size())
            {
                late[i].end = now;
                late[i].by = lateBy;
                noted = i + 1;
            }
        }
    };

    int priority = 0, coreCount = 0;
    std::unique_ptr<Core[]> cores;
    std::atomic<bool> stop { false }, denied { false };
    std::vector<std::thread> threads;
};
} // namespace tvx::test
