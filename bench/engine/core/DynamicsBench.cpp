// Cost of the tone and dynamics stages per sample, at 48 kHz with the default parameters, and
// of the limiter's window minimum at 5 ms look-ahead (48 and 192 kHz) against a plain scan of
// the window. Figures only; nothing here asserts a time.

#include "bench/engine/core/BenchSignals.h"
#include "engine/core/ChainParams.h"
#include "engine/core/Dynamics.h"
#include "engine/core/ToneProcessors.h"
#include "tests/support/ScanLimiter.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using tvx::bench::perSample;

constexpr double defaultRate = 48000.0;
constexpr int blockSize = 8192;

// Loud noise bursts (well above the limiter's ceiling and the compressor's threshold) and
// quiet pauses, so that every stage takes its reducing and its releasing path.
const std::vector<float>& loudSignal()
{
    static const auto signal = tvx::bench::burstsAndPauses (blockSize, 7, 0.6f, 2048, 0.01f);
    return signal;
}

// Argument: the style (2, vocal, is the default).
void BM_Compressor (benchmark::State& state)
{
    tvx::CompressorParams p;
    p.style = static_cast<int> (state.range (0));
    tvx::Compressor comp;
    comp.prepare (defaultRate);
    comp.setParams (p);
    perSample (state, loudSignal(), [&] (float x)
               { return comp.process (x); });
}
BENCHMARK (BM_Compressor)->DenseRange (0, 5);

void BM_LimiterDefault (benchmark::State& state)
{
    tvx::Limiter limiter;
    limiter.prepare (defaultRate, 5.0f);
    limiter.setParams (tvx::LimiterParams {});
    perSample (state, loudSignal(), [&] (float x)
               { return limiter.process (x); });
}
BENCHMARK (BM_LimiterDefault);

tvx::LimiterParams fiveMilliseconds()
{
    tvx::LimiterParams p;
    p.lookaheadMs = 5.0f;
    return p;
}

// Argument: the sample rate. L = 240 samples at 48 kHz, 960 at 192 kHz.
void BM_Limiter5ms (benchmark::State& state)
{
    tvx::Limiter limiter;
    limiter.prepare (static_cast<double> (state.range (0)), 5.0f);
    limiter.setParams (fiveMilliseconds());
    perSample (state, loudSignal(), [&] (float x)
               { return limiter.process (x); });
}
BENCHMARK (BM_Limiter5ms)->Arg (48000)->Arg (192000);

// The same limiter with a plain scan of the L window entries per sample, for comparison.
void BM_Limiter5msPlainScan (benchmark::State& state)
{
    tvx::test::ScanLimiter limiter;
    limiter.prepare (static_cast<double> (state.range (0)), 5.0f);
    limiter.setParams (fiveMilliseconds());
    perSample (state, loudSignal(), [&] (float x)
               { return limiter.process (x); });
}
BENCHMARK (BM_Limiter5msPlainScan)->Arg (48000)->Arg (192000);

// The factory curve: ten bands, all enabled.
void BM_ParametricEq (benchmark::State& state)
{
    tvx::ParametricEq eq;
    eq.prepare (defaultRate);
    eq.setParams (tvx::ChainParams::defaults().eq, false);
    perSample (state, loudSignal(), [&] (float x)
               { return eq.process (x); });
}
BENCHMARK (BM_ParametricEq);

void BM_DeEsser (benchmark::State& state)
{
    tvx::DeEsser deEsser;
    deEsser.prepare (defaultRate);
    deEsser.setParams (tvx::DeEsserParams {});
    perSample (state, loudSignal(), [&] (float x)
               { return deEsser.process (x); });
}
BENCHMARK (BM_DeEsser);

void BM_Enhancer (benchmark::State& state)
{
    tvx::Enhancer enhancer;
    enhancer.prepare (defaultRate);
    enhancer.setParams (tvx::EnhancerParams {}, false);
    perSample (state, loudSignal(), [&] (float x)
               { return enhancer.process (x); });
}
BENCHMARK (BM_Enhancer);

// Every section, the exciter and tube saturation at work: the stage's most expensive setting.
void BM_EnhancerFull (benchmark::State& state)
{
    tvx::EnhancerParams p;
    p.bassDb = 3.0f;
    p.exciter = 0.5f;
    p.saturation = 0.5f;
    tvx::Enhancer enhancer;
    enhancer.prepare (defaultRate);
    enhancer.setParams (p, false);
    perSample (state, loudSignal(), [&] (float x)
               { return enhancer.process (x); });
}
BENCHMARK (BM_EnhancerFull);
} // namespace
