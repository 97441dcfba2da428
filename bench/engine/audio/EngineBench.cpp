// The device engine's real-time cost, and its measured delay on the PulseAudio test bed.
//
//   build/bench/tvx_engine_bench --benchmark_filter='InputCallback|FifoRead'
//   tests/engine/audio/pulse_e2e.sh build bench     (the test bed, then PulseTestBed below)
//   tests/engine/audio/pulse_path_bench.sh           (builds side by side: PathOfARunningProgram)

#include "engine/audio/AudioEngine.h"
#include "engine/audio/PulseAudioDeviceType.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/PathDelay.h"
#include "tests/support/Signals.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace
{
using tvx::AudioEngine;

using tvx::test::twoPi;

/** A voice-like test input: a few harmonics with a slow syllable envelope, and some noise. */
void fillVoice (std::vector<float>& block, int64_t& t)
{
    uint32_t seed = (uint32_t) t * 2654435761u + 1u;
    for (auto& v : block)
    {
        const double s = (double) t++ / 48000.0;
        const double env = 0.5 + 0.5 * std::sin (twoPi * 3.0 * s);
        double x = 0.0;
        for (int k = 1; k <= 6; ++k)
            x += std::sin (twoPi * 140.0 * k * s) / k;
        seed = seed * 1664525u + 1013904223u;
        v = (float) (0.2 * env * x + 0.002 * ((double) (seed >> 8) / 16777216.0 - 0.5));
    }
}

/** The input callback (selection, silence watch, the live chain with its factory defaults,
    scope rings, both FIFO pushes) per block at 48 kHz. The cable and monitor reads between
    the blocks are not timed. */
void InputCallback (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int block = (int) state.range (0);
    tvx::test::FakeWorld world;
    world.endpoints = { { "Mic", true, 1 }, { "Cable", false, 2 }, { "Phones", false, 2 } };
    AudioEngine engine ([&]
                        {
                            std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
                            types.push_back (std::make_unique<tvx::test::FakeDeviceType> ("PulseAudio", world));
                            return types; });
    tvx::test::EngineProbe (engine).stopWatchdog();
    engine.setSampleRateAndBufferSize (48000.0, block);
    engine.openInputDevice ("Mic");
    engine.openCableDevice ("Cable");
    engine.openMonitorDevice ("Phones");
    engine.monitoring = true;

    std::vector<float> in ((size_t) block), out0 ((size_t) block), out1 ((size_t) block);
    const float* ins[] = { in.data() };
    float* outs[] = { out0.data(), out1.data() };
    int64_t t = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fillVoice (in, t);
        engine.renderCableOutput (outs, 2, block);
        engine.renderMonitorOutput (outs, 2, block);
        state.ResumeTiming();
        engine.processInputBlock (ins, 1, nullptr, 0, block);
    }
    state.counters["us_per_block"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed (state.iterations() * block);
}
BENCHMARK (InputCallback)->Arg (128)->Arg (256)->Arg (480)->Unit (benchmark::kMicrosecond);

/** The FIFO read per output sample: 48 kHz in, 44.1 kHz out (cubic interpolation at a
    non-integer step, drift loop). Pushes between the reads are not timed. */
void FifoRead (benchmark::State& state)
{
    tvx::AdaptiveFifo fifo;
    fifo.inputRate = 48000.0;
    fifo.outputRate = 44100.0;
    fifo.targetFill = 144.0;
    std::vector<float> in (480), out (441);
    int64_t t = 0;
    double now = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fillVoice (in, t);
        fifo.push (in.data(), 480, now);
        now += 0.01;
        state.ResumeTiming();
        fifo.read (out.data(), 441, now);
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed (state.iterations() * 441);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * 441, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (FifoRead);

//==============================================================================
/** Emits a click into one device and finds it in another; both directions on one duplex
    device, so that output and input sample counts share one clock. */
struct ClickLoop : juce::AudioIODeviceCallback
{
    std::mutex lock;
    int64_t outPosition = 0, inPosition = 0;
    std::vector<int64_t> sent, found;
    int64_t lastFound = -100000;
    static constexpr int period = 24000;

    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        std::lock_guard<std::mutex> l (lock);
        for (int i = 0; i < n; ++i)
        {
            const bool click = (outPosition + i) % period == 0;
            for (int ch = 0; ch < numOut; ++ch)
                out[ch][i] = click ? 0.5f : 0.0f;
            if (click)
                sent.push_back (outPosition + i);
            if (numIn > 0 && std::abs (in[0][i]) > 0.1f && inPosition + i - lastFound > period / 2)
            {
                lastFound = inPosition + i;
                found.push_back (lastFound);
            }
        }
        outPosition += n;
        inPosition += n;
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    /** Median delay of the found clicks after the sent ones, in samples. */
    double medianDelay()
    {
        std::lock_guard<std::mutex> l (lock);
        std::vector<double> d;
        for (auto f : found)
        {
            int64_t best = -1;
            for (auto s : sent)
                if (s <= f && f - s < period)
                    best = f - s;
            if (best >= 0)
                d.push_back ((double) best);
        }
        if (d.empty())
            return -1.0;
        std::sort (d.begin(), d.end());
        return d[d.size() / 2];
    }
};

void pumpFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

/** The device type on the test bed, its devices scanned; none (the benchmark skipped, saying
    what it `needs`) where it cannot run. */
std::unique_ptr<tvx::PulseAudioDeviceType> testBedDeviceType (benchmark::State& state, bool canRun, const char* needs)
{
    if (! canRun)
    {
        state.SkipWithError (needs);
        return nullptr;
    }
    auto type = tvx::PulseAudioDeviceType::create();
    if (type == nullptr)
        state.SkipWithError ("no PulseAudio server");
    else
        type->scanForDevices();
    return type;
}

double loopDelay (tvx::PulseAudioDeviceType& type, const juce::String& output, const juce::String& input, int seconds)
{
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice (output, input));
    if (device == nullptr)
        return -1.0;
    juce::BigInteger one;
    one.setBit (0);
    if (device->open (one, one, 48000.0, 480).isNotEmpty())
        return -1.0;
    ClickLoop loop;
    device->start (&loop);
    pumpFor (seconds * 1000);
    device->stop();
    return loop.medianDelay();
}

/** Microphone to cable, measured: clicks played into "Mic Feed" come back from "CABLE Output"
    through the engine (chain without processing). The same measuring device without the
    engine ("Mic Feed" straight to "Test Microphone") gives the test bed's own share, which is
    taken off. Set against the engine's own figure (EngineStatus::latencyMs). */
void PulseTestBedMicToCableDelay (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto type = testBedDeviceType (state, std::getenv ("TVX_PULSE_TESTBED") != nullptr,
                                   "needs the PulseAudio test bed (tests/engine/audio/pulse_e2e.sh BUILD bench)");
    if (type == nullptr)
        return;

    for (auto _ : state)
    {
        const double direct = loopDelay (*type, "Mic Feed", "Test Microphone", 4);

        AudioEngine engine;
        engine.setSampleRateAndBufferSize (48000.0, 480);
        auto p = tvx::ChainParams::defaults();
        p.highPass.enabled = p.hum.enabled = p.gate.enabled = p.eq.enabled = false;
        p.deEsser.enabled = p.comp.enabled = p.enhancer.enabled = p.leveler.enabled = p.limiter.enabled = false;
        p.noise.level = 0;
        engine.liveParams.publish (p);
        engine.openInputDevice ("Test Microphone");
        engine.openCableDevice ("CABLE Input");
        pumpFor (3000);
        const double total = loopDelay (*type, "Mic Feed", "CABLE Output", 6);
        const auto status = engine.getStatus();

        state.counters["measured_ms"] = (total - direct) / 48.0;
        state.counters["engine_latency_ms"] = status.latencyMs;
        state.counters["engine_fifo_ms"] = status.cableFifoLatencyMs;
        state.counters["loop_without_engine_ms"] = direct / 48.0;
        state.counters["underruns"] = status.underruns;
        if (auto* in = tvx::test::EngineProbe (engine).inputManager().getCurrentAudioDevice())
            state.counters["in_reported_ms"] = in->getInputLatencyInSamples() / 48.0;
        if (auto* out = tvx::test::EngineProbe (engine).cableManager().getCurrentAudioDevice())
            state.counters["out_reported_ms"] = out->getOutputLatencyInSamples() / 48.0;
    }
}
BENCHMARK (PulseTestBedMicToCableDelay)->Iterations (1)->Unit (benchmark::kMillisecond);

/** What a program running beside this one (tvx_headless, any build) adds between "Test
    Microphone" and "CABLE Input", measured as the latency test measures it, with its four
    streams: TVX_PATH_TAKES takes of 9 s (default 3). Each take's line carries the wall-clock
    times of its measured stretch, so a script can set the program's own printed figures and
    dropouts of that stretch beside it (pulse_path_bench.sh). */
void PathOfARunningProgram (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto type = testBedDeviceType (state, std::getenv ("TVX_PULSE_TESTBED") != nullptr && std::getenv ("TVX_PATH_OF_A_RUNNING_PROGRAM") != nullptr,
                                   "needs the test bed and a program running on it (tests/engine/audio/pulse_path_bench.sh)");
    if (type == nullptr)
        return;
    const int takes = std::getenv ("TVX_PATH_TAKES") != nullptr ? std::max (1, std::atoi (std::getenv ("TVX_PATH_TAKES"))) : 3;

    for (auto _ : state)
    {
        std::vector<double> measured;
        for (int take = 0; take < takes; ++take)
        {
            double from = 0.0;
            int ticks = 0;
            const auto delay = tvx::test::measureProgramDelay (*type, "Mic Feed", "Test Microphone", "CABLE Input", "CABLE Output", 9.0, [&]
                                                               {
                if (ticks++ == 0)
                    from = juce::Time::currentTimeMillis() / 1000.0; });
            const double to = juce::Time::currentTimeMillis() / 1000.0;
            std::printf ("take %d: measured %.2f ms (voice %.2f ms in %zu windows, cable hop %.2f ms in %zu) from %.3f to %.3f\n", take,
                         delay.programMs, delay.voiceMs, delay.voiceWindows, delay.sinkHopMs, delay.noiseWindows, from, to);
            std::fflush (stdout);
            if (! std::isnan (delay.programMs))
                measured.push_back (delay.programMs);
        }
        state.counters["measured_ms"] = tvx::test::medianOf (measured);
        state.counters["takes_measured"] = (double) measured.size();
    }
}
BENCHMARK (PathOfARunningProgram)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
