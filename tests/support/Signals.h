#pragma once

// Test signals shared by the tests and the benchmarks: one pi, one sine with one argument
// order (frequency, rate, sample index, amplitude, phase).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvx::test
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

/** Sample n of amplitude * sin (2 pi freq n / rate + phase). */
inline float sineAt (double freq, double rate, int64_t n, double amplitude = 1.0, double phase = 0.0)
{
    return static_cast<float> (amplitude * std::sin (twoPi * freq * static_cast<double> (n) / rate + phase));
}

/** `count` samples of the same sine from sample 0. */
inline std::vector<float> sine (double freq, double rate, size_t count, double amplitude = 1.0, double phase = 0.0)
{
    std::vector<float> s (count);
    for (size_t i = 0; i < count; ++i)
        s[i] = sineAt (freq, rate, static_cast<int64_t> (i), amplitude, phase);
    return s;
}
} // namespace tvx::test
