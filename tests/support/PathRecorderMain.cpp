// tvx_path_recorder: records two sources of a running sound server at once, every block stamped
// with the moment the server says it was captured, and says how far the sound of the first lags
// in the second, per 0.25 s segment and as the median per minute: the recorder of both ends of a
// path for takes of minutes (tests/engine/audio/pulse_drift_bench.sh).
//
//   tvx_path_recorder --seconds=N [--noise-into=SINK] [--segments] FIRST SECOND
//
// FIRST and SECOND are source descriptions as `pactl list sources` shows them ("Test Microphone",
// "CABLE Output"). Every segment of FIRST that carries sound is looked for in SECOND
// (normalised cross-correlation); its lag is given two ways:
//   - by the stamps: from the moment FIRST says it captured the sound to the moment SECOND says
//     it did, on the monotonic clock; the time a listener waits;
//   - by the sample counts: how many samples later the sound comes in SECOND than in FIRST, from
//     two moments of the same stamp on, as a recording program that counts samples sees it.
// The two differ by how far the two sources' clocks differ: a source that delivers more samples
// a second than its nominal rate (printed per source in ppm against its stamps) makes the second
// way grow while the first stays. On the PulseAudio test bed each null sink keeps its own pace,
// set by how often its clients ask it to wake, so this is not a small matter there.
// With --noise-into, quiet white noise is played into SINK (the device the path ends in, whose
// recording side is SECOND) and its own hop to SECOND, measured in the same stretch, is taken off
// both ways: then the lag runs to the moment SINK played the sound. One more stream into a null
// sink changes its pace on PulseAudio, so the lag by the sample counts is then another one.
// Ends after N seconds or at SIGINT/SIGTERM; exit 1 when a device cannot be opened.

#include "engine/audio/PulseAudioDeviceType.h"
#include "engine/core/AdaptiveFifo.h"
#include "tests/support/PathDelay.h"

#include <juce_events/juce_events.h>

#include <limits>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using tvx::test::StampedBlocks;

std::atomic<bool> stopRequested { false };

void onSignal (int) { stopRequested = true; }

constexpr double rate = 48000.0;
constexpr int block = 480;

struct Segment
{
    double second = 0.0; ///< from the first sample of FIRST
    double stampsMs = 0.0, countsMs = 0.0, likeness = 0.0;
};

/** The index of the first block of `r` whose newest sample was captured at `when` or later. */
int64_t indexCapturedAt (const StampedBlocks& r, double when)
{
    const auto n = (size_t) r.blockSize;
    size_t lo = 0, hi = r.times.size();
    while (lo < hi)
    {
        const auto mid = (lo + hi) / 2;
        if (r.capturedAt (mid * n + n - 1, rate) < when)
            lo = mid + 1;
        else
            hi = mid;
    }
    return (int64_t) (lo * n);
}

/** Every `window`-long stretch of `x` from `from` in steps of `hop` that carries sound (RMS above
    `minRms`) looked for in `y`: its lag in samples (`y`'s index less `x`'s), following the last
    one found (within 4 ms) and searching from `earliest` to 1 s later on every 4th sample, then
    exactly, where that fails. */
template <typename Use>
void trackLags (const std::vector<float>& x, const std::vector<float>& y, size_t window, size_t hop, size_t from, int64_t earliest,
                double minRms, double minLikeness, Use&& use)
{
    int64_t last = std::numeric_limits<int64_t>::min();
    for (size_t start = from; start + window <= x.size(); start += hop)
    {
        double energy = 0.0;
        for (size_t i = start; i < start + window; ++i)
            energy += (double) x[i] * x[i];
        if (std::sqrt (energy / (double) window) < minRms)
            continue;

        double likeness = -1.0;
        int64_t lag = 0;
        if (last != std::numeric_limits<int64_t>::min())
            lag = tvx::test::likestLag (x, y, start, window, last - 192, last + 192, 1, likeness);
        if (likeness < minLikeness)
        {
            const auto coarse = tvx::test::likestLag (x, y, start, window, earliest, earliest + (int64_t) rate, 4, likeness);
            lag = tvx::test::likestLag (x, y, start, window, coarse - 8, coarse + 8, 1, likeness);
        }
        if (likeness < minLikeness || (int64_t) (start + window) + lag > (int64_t) y.size() || (int64_t) start + lag < 0)
            continue;
        last = lag;
        use (start, lag, likeness);
    }
}

std::vector<Segment> segmentLags (const StampedBlocks& first, const StampedBlocks& second)
{
    std::vector<Segment> out;
    if (first.times.size() < 2 || second.times.size() < 2)
        return out;
    // Index pairs of the same stamp: where the sample counts start from.
    const auto firstStart = (int64_t) (5.0 * rate);
    const auto secondStart = indexCapturedAt (second, first.capturedAt ((size_t) firstStart, rate));
    const auto window = (size_t) (0.25 * rate);
    trackLags (first.samples, second.samples, window, window, 0, secondStart - firstStart - (int64_t) (0.05 * rate), 0.003, 0.5,
               [&] (size_t start, int64_t lag, double likeness)
               {
                   const auto middle = start + window / 2;
                   Segment s;
                   s.second = (double) start / rate;
                   s.likeness = likeness;
                   s.stampsMs = 1000.0 * (second.capturedAt ((size_t) ((int64_t) middle + lag), rate) - first.capturedAt (middle, rate));
                   s.countsMs = 1000.0 * (double) ((int64_t) start + lag - secondStart - ((int64_t) start - firstStart)) / rate
                                + 1000.0 * (second.capturedAt ((size_t) secondStart, rate) - first.capturedAt ((size_t) firstStart, rate));
                   out.push_back (s);
               });
    return out;
}

/** The hop of the noise played into the sink to its recording: 1 s windows every 5 s, by the
    stamps, in milliseconds, keyed by the second of the take. */
std::map<double, double> noiseHops (const StampedBlocks& noise, const StampedBlocks& recording)
{
    std::map<double, double> hops;
    if (noise.times.size() < 2 || recording.times.size() < 2)
        return hops;
    const auto start = (size_t) (5.0 * rate);
    const auto offset = indexCapturedAt (recording, noise.playedAt (start, rate));
    trackLags (noise.samples, recording.samples, (size_t) rate, (size_t) (5.0 * rate), start, offset - (int64_t) start - (int64_t) (0.05 * rate), 0.0, 0.2,
               [&] (size_t from, int64_t lag, double)
               {
                   const auto middle = from + (size_t) rate / 2;
                   hops[(double) from / rate] = 1000.0 * (recording.capturedAt ((size_t) ((int64_t) middle + lag), rate) - noise.playedAt (middle, rate));
               });
    return hops;
}

int usage()
{
    std::fprintf (stderr, "usage: tvx_path_recorder --seconds=N [--noise-into=SINK] [--segments] FIRST SECOND\n");
    return 2;
}
} // namespace

int main (int argc, char* argv[])
{
    double seconds = 0.0;
    bool printSegments = false;
    juce::String noiseSink;
    std::vector<juce::String> sources;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a.rfind ("--seconds=", 0) == 0)
            seconds = std::atof (a.c_str() + 10);
        else if (a.rfind ("--noise-into=", 0) == 0)
            noiseSink = juce::String::fromUTF8 (argv[i] + 13);
        else if (a == "--segments")
            printSegments = true;
        else if (a.rfind ("--", 0) == 0)
            return usage();
        else
            sources.push_back (juce::String::fromUTF8 (argv[i]));
    }
    if (! (seconds > 0.0) || sources.size() != 2)
        return usage();

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    juce::ScopedJuceInitialiser_GUI juceInit;
    auto type = tvx::PulseAudioDeviceType::create();
    if (type == nullptr)
    {
        std::fprintf (stderr, "tvx_path_recorder: no sound server\n");
        return 1;
    }
    type->scanForDevices();

    const auto open = [&] (const juce::String& name, bool input) -> std::unique_ptr<juce::AudioIODevice>
    {
        std::unique_ptr<juce::AudioIODevice> d (input ? type->createDevice ({}, name) : type->createDevice (name, {}));
        juce::BigInteger one;
        one.setBit (0);
        const auto error = d == nullptr ? juce::String ("not found") : d->open (input ? one : juce::BigInteger(), input ? juce::BigInteger() : one, rate, block);
        if (error.isNotEmpty())
        {
            std::fprintf (stderr, "tvx_path_recorder: cannot open %s: %s\n", name.toRawUTF8(), error.toRawUTF8());
            return {};
        }
        return d;
    };
    auto firstDevice = open (sources[0], true), secondDevice = open (sources[1], true);
    auto noiseDevice = noiseSink.isNotEmpty() ? open (noiseSink, false) : nullptr;
    if (firstDevice == nullptr || secondDevice == nullptr || (noiseSink.isNotEmpty() && noiseDevice == nullptr))
        return 1;

    // A quarter of a voice's peak, in a 3 s loop: found under the voice, and by the voice's
    // correlation as a small loss of likeness only.
    std::vector<float> noise ((size_t) (3.0 * rate));
    tvx::test::Random rng (12345);
    for (auto& v : noise)
        v = 0.04f * rng.uniform();
    StampedBlocks first (*firstDevice, true), second (*secondDevice, true);
    std::unique_ptr<StampedBlocks> noiseOut;
    // Everything kept in memory: 11.5 MB a minute per device.
    const auto expected = (size_t) ((seconds + 5.0) * rate);
    for (auto* r : { &first, &second })
    {
        r->samples.reserve (expected);
        r->times.reserve (expected / block + 16);
        r->latencies.reserve (expected / block + 16);
    }
    firstDevice->start (&first);
    secondDevice->start (&second);
    if (noiseDevice != nullptr)
    {
        noiseOut = std::make_unique<StampedBlocks> (*noiseDevice, false, noise);
        noiseOut->samples.reserve (expected);
        noiseDevice->start (noiseOut.get());
    }

    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! stopRequested && juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    for (auto* d : { firstDevice.get(), secondDevice.get(), noiseDevice.get() })
        if (d != nullptr)
            d->stop();

    std::printf ("clock \"%s\" %+.1f ppm\n", sources[0].toRawUTF8(), tvx::test::clockPpm (first, 5.0));
    std::printf ("clock \"%s\" %+.1f ppm\n", sources[1].toRawUTF8(), tvx::test::clockPpm (second, 5.0));

    std::map<double, double> hops;
    if (noiseOut != nullptr)
        hops = noiseHops (*noiseOut, second);
    // The hop at a second of the take: the nearest window's.
    const auto hopAt = [&] (double second) -> double
    {
        if (hops.empty())
            return 0.0;
        auto it = hops.lower_bound (second);
        if (it == hops.end())
            --it;
        else if (it != hops.begin() && second - std::prev (it)->first < it->first - second)
            --it;
        return it->second;
    };

    const auto segments = segmentLags (first, second);
    std::map<int, std::vector<double>> byStamps, byCounts, hopsByMinute;
    for (const auto& s : segments)
    {
        const auto hop = hopAt (s.second);
        if (printSegments)
            std::printf ("segment %.2f s: %.2f ms by the stamps, %.2f ms by the sample counts, hop %.2f ms, likeness %.3f\n", s.second, s.stampsMs - hop,
                         s.countsMs - hop, hop, s.likeness);
        byStamps[(int) (s.second / 60.0)].push_back (s.stampsMs - hop);
        byCounts[(int) (s.second / 60.0)].push_back (s.countsMs - hop);
    }
    for (const auto& [second, hop] : hops)
        hopsByMinute[(int) (second / 60.0)].push_back (hop);
    for (const auto& [minute, lags] : byStamps)
    {
        const auto& minuteHops = hopsByMinute[minute];
        std::printf ("minute %d: stamps %.2f ms, counts %.2f ms, segments %zu, hop %s ms\n", minute, tvx::test::medianOf (lags),
                     tvx::test::medianOf (byCounts[minute]), lags.size(),
                     noiseOut == nullptr ? "-" : minuteHops.empty() ? "?"
                                                                    : juce::String (tvx::test::medianOf (minuteHops), 2).toRawUTF8());
    }
    if (segments.empty())
        std::printf ("no segment of \"%s\" found in \"%s\"\n", sources[0].toRawUTF8(), sources[1].toRawUTF8());
    return 0;
}
