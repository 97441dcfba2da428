// The live engine over minutes on the test bed that tests/engine/audio/pulse_e2e.sh starts
// (TVX_PULSE_TESTBED=1); skipped everywhere else. The ten-minute take of the same measurement is
// tests/engine/audio/pulse_drift_bench.sh.

#include "engine/audio/AudioEngine.h"
#include "engine/audio/PulseAudioDeviceType.h"
#include "tests/support/ChainFixtures.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/PathDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace
{
using tvx::test::pumpFor;

// What a listener of the cable waits for the voice, over minutes, against the figure the engine
// shows. Clicks played into "Mic Feed" are found at "Test Microphone", where the engine records
// them, and after it at "CABLE Output"; noise played into "CABLE Input" gives the cable's own hop.
// Each click's path runs from the moment the server says the microphone captured it to the moment
// it says "CABLE Input" played it, on the monotonic clock.
//
// Judged over two stretches of 30 s, one after the first 20 s and one at the end of a take of two
// minutes: the figure at the end within 2 ms of the measured path, and the path's change from the
// first stretch to the last within 2 ms of the figure's: a path that grows while the figure stays
// (the voice falling behind by 8 ms a minute unseen: 9 ms between the stretches) fails it, a
// margin the engine learns and shows does not. On PipeWire both bounds are a graph quantum and
// 1.5 ms (6.8 ms): an opening meets the 256-sample quanta at its own phase, and a cable stream
// that ran dry meets them at another (figure minus path +1.7 ms before a dropout, -1.2 ms after
// it, in one take).
//
// Counted in samples, the cable's recording can fall behind on the PulseAudio bed, and that is not
// judged: there each null sink keeps its own pace, set by how often its clients ask it to wake
// (alone with streams of 200 ms one delivered its nominal rate, with a stream of 4 ms 450 to 520
// ppm more samples a second; with tvx_headless's streams "CABLE Input" ran 125 ppm ahead of "Mic
// Feed", 7.5 ms a minute). The engine follows the cable's clock, as it must, so a recorder that
// counts the cable's samples as 48000 a second hears the voice later each minute while by the
// server's own stamps the path holds. On PipeWire both run on the graph's one clock.
TEST (PulseEngineOverMinutes, PathHoldsAndTheFigureFollows)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the audio's timing is not judged under the sanitizers";
#endif
    if (! tvx::test::pulseTestBedRunning())
        GTEST_SKIP() << "needs the PulseAudio test bed (pulse_e2e.sh)";

    juce::ScopedJuceInitialiser_GUI juceInit;
    constexpr double rate = 48000.0, takeSeconds = 120.0, stretch = 30.0, settle = 20.0;
    constexpr int burstLength = 240, clickPeriod = 4800;
    auto type = tvx::PulseAudioDeviceType::create();
    ASSERT_NE (type, nullptr);
    type->scanForDevices();

    const auto clicks = tvx::test::makeClicks (20.0, clickPeriod, burstLength, 4242);
    std::vector<float> noise ((size_t) (3.0 * rate));
    tvx::test::Random rng (777);
    for (auto& v : noise)
        v = 0.04f * rng.uniform();

    tvx::test::BedDevices bed (*type, "Mic Feed", "Test Microphone", "CABLE Input", "CABLE Output", clicks, noise, takeSeconds + 10.0);
    ASSERT_EQ (bed.error, "");
    bed.start();
    pumpFor (1500);

    // The figure every 100 ms, with the moment it was read, and the dropouts the engine counted.
    std::vector<double> figureTimes, figures;
    double engineStart = 0.0;
    int dropouts = 0;
    {
        tvx::AudioEngine engine;
        engine.setSampleRateAndBufferSize (rate, 480);
        engine.liveParams.publish (tvx::test::plainGain (0.0f)); // clicks pass unchanged
        ASSERT_EQ (engine.openInputDevice ("Test Microphone"), "");
        ASSERT_EQ (engine.openCableDevice ("CABLE Input"), "");
        engineStart = tvx::hiResSeconds();
        while (tvx::hiResSeconds() < engineStart + takeSeconds)
        {
            pumpFor (100);
            if (tvx::test::EngineProbe (engine).cableFifo().pathDelay.load() < 0.0)
                continue; // the terms' stand-in, before the first read played something
            figureTimes.push_back (tvx::hiResSeconds());
            figures.push_back (engine.getStatus().latencyMs);
        }
        dropouts = engine.getStatus().dropouts;
        engine.openInputDevice ({});
        engine.closeCableDevice();
    }
    pumpFor (300);
    bed.stop();
    const auto& clickOut = *bed.fed;
    const auto& noiseOut = *bed.sunk;
    const auto& fromSource = *bed.fromSource;
    const auto& fromReturn = *bed.fromReturn;

    // The cable's hop: the noise in 1 s windows every 2.5 s of each stretch.
    const auto hopIn = [&] (double from, double to)
    {
        std::vector<double> hops;
        const auto played = [&] (double when)
        { return (size_t) (std::lower_bound (noiseOut.times.begin(), noiseOut.times.end(), when) - noiseOut.times.begin()) * (size_t) noiseOut.blockSize; };
        for (auto start = played (from); start + (size_t) rate <= std::min (played (to), noiseOut.samples.size()); start += (size_t) (2.5 * rate))
        {
            const auto middle = start + (size_t) rate / 2;
            const auto guess = (int64_t) (std::lower_bound (fromReturn.times.begin(), fromReturn.times.end(), noiseOut.playedAt (middle, rate)) - fromReturn.times.begin())
                                   * fromReturn.blockSize
                               - (int64_t) middle;
            double likeness = 0.0;
            const auto coarse = tvx::test::likestLag (noiseOut.samples, fromReturn.samples, start, (size_t) rate, guess - 1440, guess + 2400, 4, likeness);
            const auto lag = tvx::test::likestLag (noiseOut.samples, fromReturn.samples, start, (size_t) rate, coarse - 8, coarse + 8, 1, likeness);
            if (likeness >= 0.2)
                hops.push_back (fromReturn.capturedAt ((size_t) ((int64_t) middle + lag), rate) - noiseOut.playedAt (middle, rate));
        }
        return hops;
    };
    const double firstFrom = engineStart + settle, firstTo = firstFrom + stretch;
    const double lastTo = engineStart + takeSeconds, lastFrom = lastTo - stretch;
    const auto firstHops = hopIn (firstFrom, firstTo), lastHops = hopIn (lastFrom, lastTo);
    ASSERT_GE (firstHops.size(), 4u) << "the noise into the cable was not found in its recording";
    ASSERT_GE (lastHops.size(), 4u) << "the noise into the cable was not found in its recording";
    const double firstHop = tvx::test::medianOf (firstHops), lastHop = tvx::test::medianOf (lastHops);

    const auto paths = tvx::test::clickPaths (clickOut, fromSource, fromReturn, clickPeriod, burstLength, [&] (double when)
                                              { return when < (firstTo + lastFrom) / 2.0 ? firstHop : lastHop; });

    // Per click: the path and the figure read closest to when the click played.
    struct Judged
    {
        std::vector<double> measured, figure;
    } first, last;
    std::map<int, Judged> byTenSeconds;
    for (const auto& p : paths)
    {
        if (p.capturedAt < engineStart + 1.5 || figureTimes.empty())
            continue;
        const auto it = std::lower_bound (figureTimes.begin(), figureTimes.end(), p.playedAt);
        auto i = (size_t) (it - figureTimes.begin());
        if (i == figureTimes.size() || (i > 0 && p.playedAt - figureTimes[i - 1] < figureTimes[i] - p.playedAt))
            --i;
        if (std::abs (figureTimes[i] - p.playedAt) > 0.2)
            continue;
        auto& ten = byTenSeconds[(int) ((p.capturedAt - engineStart) / 10.0)];
        ten.measured.push_back (p.ms());
        ten.figure.push_back (figures[i]);
        auto* stretchOf = p.capturedAt >= firstFrom && p.capturedAt < firstTo ? &first : p.capturedAt >= lastFrom && p.capturedAt < lastTo ? &last
                                                                                                                                           : nullptr;
        if (stretchOf != nullptr)
        {
            stretchOf->measured.push_back (p.ms());
            stretchOf->figure.push_back (figures[i]);
        }
    }

    std::string report;
    for (const auto& [ten, j] : byTenSeconds)
        report += "  from " + std::to_string (ten * 10) + " s: measured " + std::to_string (tvx::test::medianOf (j.measured)) + " ms, figure "
                  + std::to_string (tvx::test::medianOf (j.figure)) + " ms, " + std::to_string (j.measured.size()) + " clicks\n";
    std::cout << "the path by 10 s of the take (the cable's hop " << 1000.0 * firstHop << " ms, then " << 1000.0 * lastHop << " ms):\n"
              << report << "dropouts " << dropouts << "; the clocks against the stamps: \"Test Microphone\" " << tvx::test::clockPpm (fromSource, 5.0)
              << " ppm, \"CABLE Output\" " << tvx::test::clockPpm (fromReturn, 5.0) << " ppm" << std::endl;

    ASSERT_GE (first.measured.size(), 100u) << "too few clicks came through the engine at the start\n"
                                            << report;
    ASSERT_GE (last.measured.size(), 100u) << "too few clicks came through the engine at the end\n"
                                           << report;
    const double measuredStart = tvx::test::medianOf (first.measured), measuredEnd = tvx::test::medianOf (last.measured);
    const double figureStart = tvx::test::medianOf (first.figure), figureEnd = tvx::test::medianOf (last.figure);
    std::cout << "first stretch: measured " << measuredStart << " ms, figure " << figureStart << " ms; last: measured " << measuredEnd
              << " ms, figure " << figureEnd << " ms" << std::endl;

    const bool onPipeWire = tvx::test::pipeWireTestBed();
    const double figureBound = onPipeWire ? 256.0 / rate * 1000.0 + 1.5 : 2.0;
    EXPECT_LE (std::abs (figureEnd - measuredEnd), figureBound) << "the figure at the end against the measured path\n"
                                                                << report;
    EXPECT_LE (std::abs ((measuredEnd - measuredStart) - (figureEnd - figureStart)), figureBound)
        << "the path changed by " << measuredEnd - measuredStart << " ms from the first stretch to the last, the figure by "
        << figureEnd - figureStart << " ms\n"
        << report;
}
} // namespace
