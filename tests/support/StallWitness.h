#pragma once

// A witness of the machine's own stalls for tests that inject a stall of their own and judge
// what it causes: a thread of the test's scheduling class that asks to wake every millisecond
// and notes every wake-up that came late. On a virtual machine whose cores the host holds now
// and then (both cores idle for 5-25 ms, several times a minute on the test machine), a stall of
// the machine that falls on top of the injected one says nothing about the code under test.

#include "engine/core/AdaptiveFifo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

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
} // namespace tvx::test
