#pragma once

// Test input and per-sample timing shared by the stage benchmarks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tvx::bench
{
/** Gaussian noise bursts of `burstRms` alternating with pauses at `pauseGain` times that level,
    each `burstLength` samples long: level-dependent stages take both their working and their
    resting paths. The same seed gives the same samples. */
inline std::vector<float> burstsAndPauses (int length, unsigned seed, float burstRms, int burstLength, float pauseGain)
{
    std::vector<float> s (static_cast<size_t> (length));
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, burstRms);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = noise (rng) * ((i / static_cast<size_t> (burstLength)) % 2 == 0 ? 1.0f : pauseGain);
    return s;
}

/** Reports `samples` processed in all, as items and as time per sample (printed with its unit,
    e.g. "6.9ns"). */
inline void reportTimePerSample (benchmark::State& state, double samples)
{
    state.SetItemsProcessed (static_cast<int64_t> (samples));
    state.counters["time_per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Runs `process` over every sample of `input` each iteration and reports the time per sample. */
template <typename Process>
void perSample (benchmark::State& state, const std::vector<float>& input, Process&& process)
{
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (const float x : input)
            sum += process (x);
        benchmark::DoNotOptimize (sum);
    }
    reportTimePerSample (state, static_cast<double> (state.iterations()) * static_cast<double> (input.size()));
}
} // namespace tvx::bench
