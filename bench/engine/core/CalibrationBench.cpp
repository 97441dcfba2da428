// Wall time of one complete calibration analysis over a full-length recording (5 s room,
// 18 s speech, 5 s loud speech at 48 kHz). The analysis renders the takes through private
// chains up to thirteen times, so this is seconds, not milliseconds. Figures only.

#include "engine/core/Calibration.h"
#include "tests/support/CalibrationSignals.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_AnalyzeCalibration (benchmark::State& state)
{
    tvx::test::VoiceSpec voice;
    voice.sampleRate = 48000.0;
    voice.seconds = 18.0;
    const auto takes = tvx::test::makeTakes (voice, -65.0, 5.0, 5.0);
    const auto current = tvx::ChainParams::defaults();

    for (auto _ : state)
    {
        auto report = tvx::analyzeCalibration (takes.silence, takes.speech, takes.loud, voice.sampleRate, current);
        benchmark::DoNotOptimize (report.analysed);
    }
}
} // namespace

BENCHMARK (BM_AnalyzeCalibration)->Unit (benchmark::kMillisecond)->Iterations (2);
