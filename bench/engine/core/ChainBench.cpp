// Cost of the whole voice chain, of one RNNoise frame and of the offline renderer, on a
// speech-like talker over steady noise. Each chain figure is printed as time per sample and as
// a real-time factor ("x_realtime": seconds of audio processed per CPU second, one thread).
// Figures only; nothing here asserts a time.

#include "bench/engine/core/BenchSignals.h"
#include "engine/core/BuiltinPresets.h"
#include "engine/core/Rnnoise.h"
#include "engine/core/VoiceChain.h"
#include "tests/support/VoiceFixture.h"

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

namespace
{
constexpr int blockSize = 512; // a typical device block

// Ten seconds of a noisy talker per rate, made once.
const std::vector<float>& talker (double rate)
{
    static std::map<double, std::vector<float>> cache;
    auto& s = cache[rate];
    if (s.empty())
        s = tvx::test::makeNoisyVoice (rate, 10.0, 0.5f, 0.005f);
    return s;
}

void reportRates (benchmark::State& state, double samples, double rate)
{
    tvx::bench::reportTimePerSample (state, samples);
    state.counters["x_realtime"] = benchmark::Counter (samples / rate, benchmark::Counter::kIsRate);
}

// The live chain's job: blocks of 512 samples processed in place.
void runChain (benchmark::State& state, const tvx::ChainParams& params, double rate)
{
    const auto& input = talker (rate);
    tvx::VoiceChain chain;
    chain.setParams (params);
    chain.prepare (rate, blockSize);
    std::vector<float> block (blockSize);
    size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + blockSize > input.size())
            pos = 0;
        std::copy (input.begin() + (long) pos, input.begin() + (long) (pos + blockSize), block.begin());
        chain.process (block.data(), blockSize);
        benchmark::DoNotOptimize (block.data());
        pos += blockSize;
    }
    reportRates (state, (double) state.iterations() * blockSize, rate);
}

tvx::ChainParams everythingOn()
{
    auto p = tvx::ChainParams::defaults();
    p.hum.enabled = true;
    p.hum.harmonics = 6;
    p.noise.level = 3;
    p.noise.engine = 1;
    for (auto& band : p.eq.bands)
    {
        band.enabled = true;
        band.gainDb = 2.0f; // non-zero, so no section is an identity
    }
    p.leveler.enabled = true;
    p.enhancer.bassDb = 1.0f;
    p.enhancer.exciter = 0.3f;
    p.enhancer.saturation = 0.2f;
    p.comp.style = 4; // RMS detector with programme-dependent release
    p.gate.lookaheadMs = 30.0f;
    p.limiter.lookaheadMs = 5.0f;
    p.sanitize();
    return p;
}

tvx::ChainParams wienerOnly()
{
    auto p = tvx::ChainParams::defaults();
    p.noise.engine = 0;
    return p;
}

tvx::ChainParams noSuppression()
{
    auto p = tvx::ChainParams::defaults();
    p.noise.level = 0;
    return p;
}

void BM_ChainDefaults48k (benchmark::State& state) { runChain (state, tvx::ChainParams::defaults(), 48000); }
void BM_ChainEverythingOn48k (benchmark::State& state) { runChain (state, everythingOn(), 48000); }
void BM_ChainWienerOnly48k (benchmark::State& state) { runChain (state, wienerOnly(), 48000); }
void BM_ChainWithoutSuppression48k (benchmark::State& state) { runChain (state, noSuppression(), 48000); }
void BM_ChainDefaults44k (benchmark::State& state) { runChain (state, tvx::ChainParams::defaults(), 44100); }
BENCHMARK (BM_ChainDefaults48k);
BENCHMARK (BM_ChainEverythingOn48k);
BENCHMARK (BM_ChainWienerOnly48k);
BENCHMARK (BM_ChainWithoutSuppression48k);
BENCHMARK (BM_ChainDefaults44k);

// Every built-in preset at 48 kHz (argument: the row of the table).
void BM_ChainPreset48k (benchmark::State& state)
{
    const auto& preset = tvx::builtinPresets()[(size_t) state.range (0)];
    state.SetLabel (preset.id);
    runChain (state, preset.params, 48000);
}
BENCHMARK (BM_ChainPreset48k)->DenseRange (0, 11);

//==============================================================================
// One RNNoise frame (480 samples, 10 ms at 48 kHz) on the talker, in the 16-bit range; code 0
// is the copy chosen at start, 1 the baseline copy, 2 the x86-64-v4 copy (skipped where this
// processor or the build lacks it).
void BM_RnnoiseFrame (benchmark::State& state)
{
    const auto code = static_cast<tvx::RnnoiseDenoiser::Code> (state.range (0));
    const auto& input = talker (48000);
    std::vector<float> scaled (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        scaled[i] = input[i] * 32767.0f;
    tvx::RnnoiseDenoiser denoiser;
    if (! denoiser.create (code))
    {
        state.SkipWithError ("this copy of the network is not available here");
        return;
    }
    constexpr int frame = tvx::RnnoiseDenoiser::frameSize;
    std::vector<float> out (frame);
    size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + frame > scaled.size())
            pos = 0;
        benchmark::DoNotOptimize (denoiser.processFrame (scaled.data() + pos, out.data()));
        pos += frame;
    }
    state.SetItemsProcessed ((int64_t) state.iterations());
    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations() * frame / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_RnnoiseFrame)->ArgName ("code")->DenseRange (0, 2);

//==============================================================================
// renderOffline over the whole ten seconds, chain construction and preparation included (the
// calibration renders its takes this way).
void BM_RenderOfflineDefaults48k (benchmark::State& state)
{
    const auto& input = talker (48000);
    const auto params = tvx::ChainParams::defaults();
    for (auto _ : state)
        benchmark::DoNotOptimize (tvx::renderOffline (params, input, 48000, nullptr));
    reportRates (state, (double) state.iterations() * (double) input.size(), 48000);
}
BENCHMARK (BM_RenderOfflineDefaults48k)->Unit (benchmark::kMillisecond);

void BM_RenderOfflineWienerOnly48k (benchmark::State& state)
{
    const auto& input = talker (48000);
    const auto params = wienerOnly();
    for (auto _ : state)
        benchmark::DoNotOptimize (tvx::renderOffline (params, input, 48000, nullptr));
    reportRates (state, (double) state.iterations() * (double) input.size(), 48000);
}
BENCHMARK (BM_RenderOfflineWienerOnly48k)->Unit (benchmark::kMillisecond);
} // namespace
