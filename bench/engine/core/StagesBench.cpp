// Cost of the input cleaning stages and the primitives under them, per sample at 48 kHz
// with the default parameters. Figures only; nothing here asserts a time.

#include "bench/engine/core/BenchSignals.h"
#include "engine/core/DspPrimitives.h"
#include "engine/core/InputCleaning.h"

#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

namespace
{
using tvx::bench::perSample;

constexpr double rate = 48000.0;
constexpr int blockSize = 4096;

// Speech-like test input: noise bursts and pauses, so that level-dependent stages take both
// their open and their closed paths.
const std::vector<float>& testSignal()
{
    static const auto signal = tvx::bench::burstsAndPauses (blockSize, 42, 0.1f, 1024, 0.001f);
    return signal;
}

void BM_Biquad (benchmark::State& state)
{
    tvx::Biquad bq;
    bq.setCoefficients (tvx::designBiquad (tvx::biquadPeak, rate, 1000.0, 1.0, 6.0));
    perSample (state, testSignal(), [&] (float x)
               { return bq.process (x); });
}
BENCHMARK (BM_Biquad);

void BM_HighPassFilter (benchmark::State& state)
{
    tvx::HighPassFilter hp; // defaults: on, 80 Hz, 24 dB per octave
    hp.prepare (rate);
    perSample (state, testSignal(), [&] (float x)
               { return hp.process (x); });
}
BENCHMARK (BM_HighPassFilter);

void BM_HumFilter (benchmark::State& state)
{
    tvx::HumFilter hum; // defaults: off
    hum.prepare (rate);
    perSample (state, testSignal(), [&] (float x)
               { return hum.process (x); });
}
BENCHMARK (BM_HumFilter);

void BM_HumFilterEnabled (benchmark::State& state)
{
    tvx::HumFilter hum;
    tvx::HumParams p;
    p.enabled = true;
    p.harmonics = static_cast<int> (state.range (0));
    hum.setParams (p, false);
    hum.prepare (rate);
    perSample (state, testSignal(), [&] (float x)
               { return hum.process (x); });
}
BENCHMARK (BM_HumFilterEnabled)->Arg (4)->Arg (6);

void BM_NoiseGate (benchmark::State& state)
{
    tvx::NoiseGate gate; // defaults: mode 1 with 10 ms look-ahead
    tvx::GateParams p;
    p.mode = static_cast<int> (state.range (0));
    gate.setParams (p);
    gate.prepare (rate);
    perSample (state, testSignal(), [&] (float x)
               { return gate.process (x); });
}
BENCHMARK (BM_NoiseGate)->ArgName ("mode")->Arg (1)->Arg (0);

void BM_Leveler (benchmark::State& state)
{
    tvx::Leveler lev; // defaults: off
    lev.prepare (rate);
    perSample (state, testSignal(), [&] (float x)
               { return lev.process (x, true); });
}
BENCHMARK (BM_Leveler);

void BM_LevelerEnabled (benchmark::State& state)
{
    tvx::Leveler lev;
    lev.prepare (rate);
    tvx::LevelerParams p;
    p.enabled = true;
    lev.setParams (p);
    perSample (state, testSignal(), [&] (float x)
               { return lev.process (x, true); });
}
BENCHMARK (BM_LevelerEnabled);

// One forward transform of the given size (the noise suppressor uses 512 at 48 kHz).
void BM_Fft (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    tvx::Fft fft (n);
    std::vector<std::complex<float>> data (static_cast<size_t> (n));
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (auto& v : data)
        v = { u (rng), 0.0f };
    for (auto _ : state)
    {
        fft.perform (data.data(), false);
        fft.perform (data.data(), true);
        // Keep the values bounded across iterations.
        const float scale = 1.0f / static_cast<float> (n);
        for (auto& v : data)
            v *= scale;
        benchmark::DoNotOptimize (data.data());
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * 2);
}
BENCHMARK (BM_Fft)->Arg (512)->Arg (1024)->Arg (2048);
} // namespace
