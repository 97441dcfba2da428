#pragma once

// The delay of a path through a program under test, measured on the sound-server test bed while
// it runs: every block of the test's own devices is stamped with the time of its callback and the
// latency the server states for it, so each recorded sample gets the moment the server says it
// was captured and each played sample the moment it says it was played; known signals are found
// in the recordings by cross-correlation, window by window.

#include "engine/core/AdaptiveFifo.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/VoiceFixture.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

namespace tvx::test
{
/** Every block of one direction of a device: when its callback ran, the latency the device
    stated then, and its samples (an output plays `signal` in a loop). */
struct StampedBlocks : juce::AudioIODeviceCallback
{
    StampedBlocks (juce::AudioIODevice& d, bool input, std::vector<float> s = {})
        : device (d), isInput (input), signal (std::move (s)) {}

    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        const double now = tvx::hiResSeconds();
        const int latency = isInput ? device.getInputLatencyInSamples() : device.getOutputLatencyInSamples();
        std::lock_guard<std::mutex> l (lock);
        times.push_back (now);
        latencies.push_back (latency);
        blockSize = n;
        for (int i = 0; i < n; ++i)
        {
            float v = 0.0f;
            if (isInput)
                v = numIn > 0 ? in[0][i] : 0.0f;
            else
            {
                v = signal[(size_t) ((int64_t) samples.size() % (int64_t) signal.size())];
                for (int ch = 0; ch < numOut; ++ch)
                    out[ch][i] = v;
            }
            samples.push_back (v);
        }
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    /** JUCE's convention: an input's stated latency runs to the newest sample of its block. */
    double capturedAt (size_t index, double rate) const
    {
        const auto n = (size_t) blockSize, block = index / n;
        return times[block] - latencies[block] / rate - (double) (n - 1 - index % n) / rate;
    }

    /** An output's stated latency runs from its callback to the first sample of its block. */
    double playedAt (size_t index, double rate) const
    {
        const auto n = (size_t) blockSize, block = index / n;
        return times[block] + latencies[block] / rate + (double) (index % n) / rate;
    }

    juce::AudioIODevice& device;
    const bool isInput;
    const std::vector<float> signal;
    std::mutex lock;
    std::vector<double> times;
    std::vector<int> latencies;
    std::vector<float> samples;
    int blockSize = 0;
};

/** The lag in [from, to] at which `y` is most like `x[start, start + window)`, by normalised
    cross-correlation; `likeness` gets that correlation (1: the same up to a gain). */
inline int64_t likestLag (const std::vector<float>& x, const std::vector<float>& y, size_t start, size_t window, int64_t from,
                          int64_t to, int step, double& likeness)
{
    likeness = -1.0;
    int64_t best = from;
    double xx = 0.0;
    for (size_t i = start; i < start + window; i += (size_t) step)
        xx += (double) x[i] * x[i];
    for (int64_t lag = from; lag <= to; ++lag)
    {
        if ((int64_t) start + lag < 0 || (int64_t) (start + window) + lag > (int64_t) y.size())
            continue;
        double xy = 0.0, yy = 0.0;
        for (size_t i = start; i < start + window; i += (size_t) step)
        {
            const double v = y[(size_t) ((int64_t) i + lag)];
            xy += (double) x[i] * v;
            yy += v * v;
        }
        const double r = xy / std::sqrt (std::max (1e-30, xx * yy));
        if (r > likeness)
        {
            likeness = r;
            best = lag;
        }
    }
    return best;
}

inline double medianOf (std::vector<double> v)
{
    if (v.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort (v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

/** Per window of `played` (1 s windows every 0.25 s from `fromSecond` of its samples on): the time
    from the moment a sample of it is said to be played (`recordedFirst` null) or said to be
    captured at `recordedFirst` to the moment it is said to be captured at `recorded`, in
    milliseconds. `expectedMs` is where the search starts: from 60 ms below it to 400 ms above.
    Windows where the signal is not clearly there (pauses, a recorder that ran over) are left out:
    their likeness is below `minLikeness`. `middleAt`, where given, gets for each window the
    moment its middle sample was said to be played or captured at `recordedFirst`. */
inline std::vector<double> delaysByWindow (const StampedBlocks& played, const StampedBlocks* recordedFirst, const StampedBlocks& recorded,
                                           double fromSecond, double expectedMs, double minLikeness, double rate = 48000.0,
                                           std::vector<double>* middleAt = nullptr)
{
    std::vector<double> delays;
    const auto window = (size_t) rate, hop = window / 4;
    if (played.times.empty() || recorded.times.empty() || (recordedFirst != nullptr && recordedFirst->times.empty()))
        return delays;

    // The index in a recording where a played sample should turn up `ms` after it played.
    const auto indexAt = [&] (const StampedBlocks& r, double when)
    {
        const auto it = std::lower_bound (r.times.begin(), r.times.end(), when);
        return (int64_t) (it - r.times.begin()) * r.blockSize;
    };
    // Where the signal turned up in each recording in the window before: the path moves by a
    // few samples from window to window (the resampling that follows the clocks), by a block
    // or more only where a stream ran dry or over, and then the wide search runs again. Not
    // for a voice that went through the program's processing: there a neighbouring pitch
    // period can come close to the true lag, and a window that took it would hand it on
    // (takes 8 ms off, one in three); each window searches the whole range.
    int64_t lastLag[2] = { std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() };
    const auto search = [&] (const StampedBlocks& r, int which, size_t start, double playedTime, double& likeness)
    {
        auto& last = lastLag[which];
        if (last != std::numeric_limits<int64_t>::min() && (recordedFirst == nullptr || which == 1))
        {
            const auto lag = likestLag (played.samples, r.samples, start, window, last - 240, last + 240, 1, likeness);
            if (likeness >= minLikeness)
                return last = lag;
        }
        // Every 4th sample of the window at every lag, then every sample around the best.
        const auto guess = indexAt (r, playedTime + expectedMs / 1000.0) - (int64_t) (start + window / 2);
        const auto coarse = likestLag (played.samples, r.samples, start, window, guess - (int64_t) (0.06 * rate),
                                       guess + (int64_t) (0.4 * rate), 4, likeness);
        return last = likestLag (played.samples, r.samples, start, window, coarse - 8, coarse + 8, 1, likeness);
    };
    for (auto start = (size_t) (fromSecond * rate); start + window <= played.samples.size(); start += hop)
    {
        // The lag found is the window's average: the path moves while the FIFO's resampling
        // works off a fill above its need (up to 10 ms a second), so it stands for the middle.
        const auto middle = start + window / 2;
        const double playedTime = played.playedAt (middle, rate);
        double likeness = 0.0, firstLikeness = 1.0;
        const auto index = (int64_t) middle + search (recorded, 0, start, playedTime, likeness);
        if (likeness < minLikeness || index < 0 || (size_t) index >= recorded.samples.size())
            continue;
        double from = playedTime;
        if (recordedFirst != nullptr)
        {
            const auto firstIndex = (int64_t) middle + search (*recordedFirst, 1, start, playedTime, firstLikeness);
            if (firstLikeness < minLikeness || firstIndex < 0 || (size_t) firstIndex >= recordedFirst->samples.size())
                continue;
            from = recordedFirst->capturedAt ((size_t) firstIndex, rate);
        }
        delays.push_back (1000.0 * (recorded.capturedAt ((size_t) index, rate) - from));
        if (middleAt != nullptr)
            middleAt->push_back (from);
    }
    return delays;
}

/** How many more samples a second than its nominal `rate` a recording delivered against the moments
    its stamps give, in parts per million: a straight line through the stamps of every block from
    `fromSecond` on (the first seconds can carry what the server gathered before the stream ran).
    On the PulseAudio test bed each null sink keeps its own pace, set by how often its clients ask
    it to wake, so two of them need not agree. */
inline double clockPpm (const StampedBlocks& r, double fromSecond, double rate = 48000.0)
{
    const auto n = (size_t) std::max (r.blockSize, 1);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (size_t b = (size_t) (fromSecond * rate) / n; b < r.times.size(); ++b)
    {
        const double x = (double) (b * n) / rate; // seconds by the sample count
        const double y = r.capturedAt (b * n, rate); // seconds by the stamps
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        ++count;
    }
    if (count < 100)
        return std::numeric_limits<double>::quiet_NaN();
    const double slope = (sxy - sx * sy / count) / (sxx - sx * sx / count); // stamped seconds per counted second
    return 1.0e6 * (1.0 / slope - 1.0);
}

/** Clicks a recorder can tell apart: a burst of white noise of `length` samples every `period`
    samples, each burst its own, for `seconds`; silence between them. */
inline std::vector<float> makeClicks (double seconds, int period, int length, std::uint32_t seed, double rate = 48000.0)
{
    std::vector<float> clicks ((size_t) (seconds * rate), 0.0f);
    Random rng (seed);
    for (size_t start = 0; start + (size_t) length <= clicks.size(); start += (size_t) period)
        for (int i = 0; i < length; ++i)
            clicks[start + (size_t) i] = 0.5f * rng.uniform();
    return clicks;
}

/** One click on its way through a program under test. */
struct ClickPath
{
    double capturedAt = 0.0; ///< when the source says it captured the click (seconds, hiResSeconds)
    double playedAt = 0.0; ///< when the program's sink played it: the return's stamp less the sink's hop
    double ms() const { return 1000.0 * (playedAt - capturedAt); }
};

/** Every click of `clicks` (played by the test, `period` and `length` as made) found where `source`
    recorded it, then after the program in `returned`: when the source captured it, and when the
    program's sink played it (the stamp in `returned` less `hopAt` that moment, the sink's own hop
    to `returned`). From one click to the next the path moves by little, so each click is looked
    for within 10 ms of where the last one turned up in `source` and within 20 ms of the last one's
    path, and more widely where it is not there; a click that is not clearly found at both ends is
    left out. */
inline std::vector<ClickPath> clickPaths (const StampedBlocks& clicks, const StampedBlocks& source, const StampedBlocks& returned, int period,
                                          int length, const std::function<double (double)>& hopAt, double rate = 48000.0)
{
    std::vector<ClickPath> paths;
    if (clicks.times.empty() || source.times.empty() || returned.times.empty())
        return paths;
    const auto indexAt = [] (const StampedBlocks& r, double when)
    { return (int64_t) (std::lower_bound (r.times.begin(), r.times.end(), when) - r.times.begin()) * r.blockSize; };
    // The first block of `source` it says it captured at or after `when`: by its stamps less the
    // latency it stated, as a recorder running behind hands a click over that much later (a
    // PipeWire recorder can, after a stall of the bed, and keep doing so for the rest of a take).
    const auto capturedIndexAt = [&] (double when)
    {
        size_t low = 0, high = source.times.size();
        while (low < high)
        {
            const auto middle = (low + high) / 2;
            if (source.capturedAt (middle * (size_t) source.blockSize, rate) < when)
                low = middle + 1;
            else
                high = middle;
        }
        return (int64_t) low * source.blockSize;
    };
    // The program resamples what it plays, and a burst of white noise read between two samples is
    // not the burst: at a phase of one half the cubic interpolation's taps (-1, 9, 9, -1)/16 leave
    // a likeness of 0.70, and where the clocks agree that phase can hold for minutes (a take found
    // 2 to 4 clicks in 10 s from its first minute on). By chance a window of these bursts comes no
    // nearer than about 0.3 anywhere in the search.
    constexpr double returnLikeness = 0.6;
    double lastPath = std::numeric_limits<double>::quiet_NaN();
    int64_t lastSourceLag = std::numeric_limits<int64_t>::min();
    for (size_t start = (size_t) period; start + (size_t) length < clicks.samples.size(); start += (size_t) period)
    {
        double likeness = 0.0;
        int64_t sourceLag = 0;
        if (lastSourceLag != std::numeric_limits<int64_t>::min())
            sourceLag = likestLag (clicks.samples, source.samples, start, (size_t) length, lastSourceLag - 480, lastSourceLag + 480, 1, likeness);
        if (likeness < 0.8)
        {
            const auto guess = capturedIndexAt (clicks.playedAt (start, rate)) - (int64_t) start;
            sourceLag = likestLag (clicks.samples, source.samples, start, (size_t) length, guess - 1920, guess + 1920, 1, likeness);
        }
        if (likeness < 0.8)
            continue;
        lastSourceLag = sourceLag;
        const double captured = source.capturedAt ((size_t) ((int64_t) start + sourceLag), rate);
        int64_t returnLag = 0;
        if (! std::isnan (lastPath))
        {
            const auto near = indexAt (returned, captured + lastPath) - (int64_t) start;
            returnLag = likestLag (clicks.samples, returned.samples, start, (size_t) length, near - 960, near + 960, 1, likeness);
        }
        if (std::isnan (lastPath) || likeness < returnLikeness)
        {
            const auto returnGuess = indexAt (returned, captured) - (int64_t) start;
            returnLag = likestLag (clicks.samples, returned.samples, start, (size_t) length, returnGuess - 480, returnGuess + (int64_t) (1.5 * rate), 1, likeness);
        }
        if (likeness < returnLikeness)
            continue; // not through the program: before it started, or after it ended
        const double arrived = returned.capturedAt ((size_t) ((int64_t) start + returnLag), rate);
        lastPath = arrived - captured;
        paths.push_back ({ captured, arrived - hopAt (arrived) });
    }
    return paths;
}

/** The test's own devices around a program on the test bed, each with its stamped blocks: a player
    of `feedSignal` into `feed` (what the program records from `source`), a recorder of `source`,
    a player of `sinkSignal` into `sink` (where the program plays, mixed with it there) and a
    recorder of `returnSource` (the recording side of `sink`). `error` says what could not be
    opened; each recording keeps `reserveSeconds` without growing. */
struct BedDevices
{
    BedDevices (juce::AudioIODeviceType& type, const juce::String& feed, const juce::String& source, const juce::String& sink,
                const juce::String& returnSource, std::vector<float> feedSignal, std::vector<float> sinkSignal, double reserveSeconds = 0.0,
                double rate = 48000.0, int block = 480)
    {
        feedPlayer.reset (type.createDevice (feed, {}));
        sourceRecorder.reset (type.createDevice ({}, source));
        sinkPlayer.reset (type.createDevice (sink, {}));
        returnRecorder.reset (type.createDevice ({}, returnSource));
        juce::BigInteger one;
        one.setBit (0);
        for (auto* d : { feedPlayer.get(), sourceRecorder.get(), sinkPlayer.get(), returnRecorder.get() })
        {
            if (d == nullptr)
            {
                error = "a test bed device is missing";
                return;
            }
            const bool isInput = d == sourceRecorder.get() || d == returnRecorder.get();
            if (const auto e = d->open (isInput ? one : juce::BigInteger(), isInput ? juce::BigInteger() : one, rate, block); e.isNotEmpty())
            {
                error = "cannot open " + d->getName() + ": " + e;
                return;
            }
        }
        fed = std::make_unique<StampedBlocks> (*feedPlayer, false, std::move (feedSignal));
        fromSource = std::make_unique<StampedBlocks> (*sourceRecorder, true);
        sunk = std::make_unique<StampedBlocks> (*sinkPlayer, false, std::move (sinkSignal));
        fromReturn = std::make_unique<StampedBlocks> (*returnRecorder, true);
        const auto samples = (size_t) (reserveSeconds * rate);
        for (auto* r : { fed.get(), fromSource.get(), sunk.get(), fromReturn.get() })
        {
            r->samples.reserve (samples);
            r->times.reserve (samples / (size_t) block + 16);
            r->latencies.reserve (samples / (size_t) block + 16);
        }
    }

    ~BedDevices() { stop(); }

    /** The recorders first, so that they hold what the players start with. */
    void start()
    {
        sourceRecorder->start (fromSource.get());
        returnRecorder->start (fromReturn.get());
        feedPlayer->start (fed.get());
        sinkPlayer->start (sunk.get());
    }

    void stop()
    {
        for (auto* d : { feedPlayer.get(), sinkPlayer.get(), sourceRecorder.get(), returnRecorder.get() })
            if (d != nullptr)
                d->stop();
    }

    juce::String error;
    std::unique_ptr<juce::AudioIODevice> feedPlayer, sourceRecorder, sinkPlayer, returnRecorder;
    std::unique_ptr<StampedBlocks> fed, fromSource, sunk, fromReturn;
};

/** The delay a program adds between two endpoints of the test bed, measured while it runs: a
    voice played into `feed` is recorded at `source` (what the program records) and, after the
    program, at `returnSource`; white noise played at the same time into `sink` (what the program
    plays into, mixed with it there) is recorded at `returnSource` too. The program's delay, from
    the moment `source` says a sample was captured to the moment `sink` says it was played, is
    the voice's way from `source` to `returnSource` less the noise's from `sink` to
    `returnSource`: both measured in the same stretch through the same streams, so what the test
    bed's own hops add (and how that moves from one opening to the next) drops out.

    Runs `seconds`, the last 5 s of which are measured; `whileMeasuring` runs every 100 ms of
    that stretch. The medians over the windows in milliseconds, NaN (with a failure) when a
    device cannot open, NaN alone when the signals were not found in enough windows. */
struct ProgramDelay
{
    double programMs = std::numeric_limits<double>::quiet_NaN();
    double voiceMs = std::numeric_limits<double>::quiet_NaN(); ///< `source` to `returnSource`
    double sinkHopMs = std::numeric_limits<double>::quiet_NaN(); ///< `sink` to `returnSource`
    size_t voiceWindows = 0, noiseWindows = 0;
    /** Window by window: the program's delay (the voice's way less the median hop) and when
        the window's middle was captured at `source`, on hiResSeconds()' clock. */
    std::vector<double> programByWindowMs, windowCapturedAt;
};

inline ProgramDelay measureProgramDelay (juce::AudioIODeviceType& type, const juce::String& feed, const juce::String& source,
                                         const juce::String& sink, const juce::String& returnSource, double seconds,
                                         const std::function<void()>& whileMeasuring = {})
{
    constexpr double rate = 48000.0;
    ProgramDelay result;
    // The noise is a quarter of the voice's peak: found under the voice and found by the voice's
    // correlation as a small likeness loss only. Its loop (3 s) differs from the voice's (4 s).
    std::vector<float> noise ((size_t) (3.0 * rate));
    Random rng (12345);
    for (auto& v : noise)
        v = 0.04f * rng.uniform();
    BedDevices bed (type, feed, source, sink, returnSource, makeNoisyVoice (rate, 4.0, 0.3f, 0.001f), noise);
    if (bed.error.isNotEmpty())
        return ADD_FAILURE() << bed.error, result;

    bed.sourceRecorder->start (bed.fromSource.get());
    bed.returnRecorder->start (bed.fromReturn.get());
    pumpFor (200);
    bed.feedPlayer->start (bed.fed.get());
    bed.sinkPlayer->start (bed.sunk.get());
    const int ticks = (int) (seconds * 10.0);
    for (int t = 0; t < ticks; ++t)
    {
        pumpFor (100);
        if (whileMeasuring && t >= ticks - 50)
            whileMeasuring();
    }
    bed.stop();

    const auto& voice = *bed.fed;
    const auto& noiseOut = *bed.sunk;
    const auto& fromSource = *bed.fromSource;
    const auto& fromReturn = *bed.fromReturn;
    const double measuredFrom = std::max (0.0, (double) voice.samples.size() / rate - 5.0);
    const auto voiceDelays = delaysByWindow (voice, &fromSource, fromReturn, measuredFrom, 60.0, 0.4, rate, &result.windowCapturedAt);
    const auto noiseDelays = delaysByWindow (noiseOut, nullptr, fromReturn, std::max (0.0, (double) noiseOut.samples.size() / rate - 5.0), 0.0, 0.2);
    result.voiceWindows = voiceDelays.size();
    result.noiseWindows = noiseDelays.size();
    if (voiceDelays.size() < 2 || noiseDelays.size() < 2)
        return result;
    result.voiceMs = medianOf (voiceDelays);
    result.sinkHopMs = medianOf (noiseDelays);
    result.programMs = result.voiceMs - result.sinkHopMs;
    for (const auto d : voiceDelays)
        result.programByWindowMs.push_back (d - result.sinkHopMs);
    return result;
}
} // namespace tvx::test
