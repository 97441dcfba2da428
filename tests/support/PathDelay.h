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
    their likeness is below `minLikeness`. */
inline std::vector<double> delaysByWindow (const StampedBlocks& played, const StampedBlocks* recordedFirst, const StampedBlocks& recorded,
                                           double fromSecond, double expectedMs, double minLikeness, double rate = 48000.0)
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
    }
    return delays;
}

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
};

inline ProgramDelay measureProgramDelay (juce::AudioIODeviceType& type, const juce::String& feed, const juce::String& source,
                                         const juce::String& sink, const juce::String& returnSource, double seconds,
                                         const std::function<void()>& whileMeasuring = {})
{
    constexpr double rate = 48000.0;
    ProgramDelay result;
    std::unique_ptr<juce::AudioIODevice> voicePlayer (type.createDevice (feed, {})), sourceRecorder (type.createDevice ({}, source)),
        noisePlayer (type.createDevice (sink, {})), returnRecorder (type.createDevice ({}, returnSource));
    for (auto* d : { voicePlayer.get(), sourceRecorder.get(), noisePlayer.get(), returnRecorder.get() })
    {
        if (d == nullptr)
            return ADD_FAILURE() << "a test bed device is missing", result;
        juce::BigInteger one;
        one.setBit (0);
        const bool isInput = d == sourceRecorder.get() || d == returnRecorder.get();
        if (const auto error = d->open (isInput ? one : juce::BigInteger(), isInput ? juce::BigInteger() : one, rate, 480); error.isNotEmpty())
            return ADD_FAILURE() << "cannot open " << d->getName() << ": " << error, result;
    }

    // The noise is a quarter of the voice's peak: found under the voice and found by the voice's
    // correlation as a small likeness loss only. Its loop (3 s) differs from the voice's (4 s).
    std::vector<float> noise ((size_t) (3.0 * rate));
    Random rng (12345);
    for (auto& v : noise)
        v = 0.04f * rng.uniform();
    StampedBlocks fromSource (*sourceRecorder, true), fromReturn (*returnRecorder, true),
        voice (*voicePlayer, false, makeNoisyVoice (rate, 4.0, 0.3f, 0.001f)), noiseOut (*noisePlayer, false, noise);
    sourceRecorder->start (&fromSource);
    returnRecorder->start (&fromReturn);
    pumpFor (200);
    voicePlayer->start (&voice);
    noisePlayer->start (&noiseOut);
    const int ticks = (int) (seconds * 10.0);
    for (int t = 0; t < ticks; ++t)
    {
        pumpFor (100);
        if (whileMeasuring && t >= ticks - 50)
            whileMeasuring();
    }
    voicePlayer->stop();
    noisePlayer->stop();
    sourceRecorder->stop();
    returnRecorder->stop();

    const double measuredFrom = std::max (0.0, (double) voice.samples.size() / rate - 5.0);
    const auto voiceDelays = delaysByWindow (voice, &fromSource, fromReturn, measuredFrom, 60.0, 0.4);
    const auto noiseDelays = delaysByWindow (noiseOut, nullptr, fromReturn, std::max (0.0, (double) noiseOut.samples.size() / rate - 5.0), 0.0, 0.2);
    result.voiceWindows = voiceDelays.size();
    result.noiseWindows = noiseDelays.size();
    if (voiceDelays.size() < 2 || noiseDelays.size() < 2)
        return result;
    result.voiceMs = medianOf (voiceDelays);
    result.sinkHopMs = medianOf (noiseDelays);
    result.programMs = result.voiceMs - result.sinkHopMs;
    return result;
}
} // namespace tvx::test
