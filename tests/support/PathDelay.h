#pragma once

// Delay of a path between two sound-server endpoints beyond what the two ends state: two
// devices, each block stamped with the time of its callback and the latency the server states
// for it, give the time from the moment a sample is said to be played into one endpoint to the
// moment it is said to be captured at the other; the voice is found by cross-correlation.

#include "engine/core/AdaptiveFifo.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/VoiceFixture.h"

#include <juce_audio_devices/juce_audio_devices.h>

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

    juce::AudioIODevice& device;
    const bool isInput;
    const std::vector<float> signal;
    std::mutex lock;
    std::vector<double> times;
    std::vector<int> latencies;
    std::vector<float> samples;
    int blockSize = 0;
};

/** Milliseconds from the moment the server says a sample played into `output` to the moment it
    says the sample was captured at `input`: what a path between two endpoints adds beyond the
    latencies the two ends state. The JUCE convention: an output's stated latency runs from its
    callback to the first sample of the block, an input's to the newest sample of the block.
    Measured over the last 3 s of `seconds`; `whileMeasuring` runs every 100 ms of that stretch.
    NaN, with a test failure, when a device cannot open or too little was recorded; NaN with
    `unsteady` set when a stream ran dry or over during that stretch, which shifts the
    recording against what was played (a busy machine). */
inline double unclaimedDelayMs (juce::AudioIODeviceType& type, const juce::String& output, const juce::String& input,
                                double seconds, const std::function<void()>& whileMeasuring = {}, bool* unsteady = nullptr)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double rate = 48000.0;
    std::unique_ptr<juce::AudioIODevice> recorder (type.createDevice ({}, input));
    std::unique_ptr<juce::AudioIODevice> player (type.createDevice (output, {}));
    if (recorder == nullptr || player == nullptr)
        return nan;
    juce::BigInteger one;
    one.setBit (0);
    if (const auto error = recorder->open (one, {}, rate, 480); error.isNotEmpty())
        return ADD_FAILURE() << "cannot open " << input << ": " << error, nan;
    if (const auto error = player->open ({}, one, rate, 480); error.isNotEmpty())
        return ADD_FAILURE() << "cannot open " << output << ": " << error, nan;

    StampedBlocks recorded (*recorder, true), played (*player, false, makeNoisyVoice (rate, 4.0, 0.3f, 0.001f));
    recorder->start (&recorded);
    pumpFor (200);
    player->start (&played);
    const int ticks = (int) (seconds * 10.0);
    int xrunsBefore = 0;
    for (int t = 0; t < ticks; ++t)
    {
        if (t == ticks - 31)
            xrunsBefore = player->getXRunCount() + recorder->getXRunCount();
        pumpFor (100);
        if (whileMeasuring && t >= ticks - 30)
            whileMeasuring();
    }
    const bool steady = player->getXRunCount() + recorder->getXRunCount() == xrunsBefore;
    player->stop();
    recorder->stop();
    if (unsteady != nullptr)
        *unsteady = ! steady;
    if (! steady)
        return nan;

    std::lock_guard<std::mutex> l1 (recorded.lock), l2 (played.lock);
    if (played.times.empty() || recorded.times.empty() || played.samples.size() < (size_t) (rate * 3.5))
        return ADD_FAILURE() << "too little played (" << played.samples.size() << ") or recorded (" << recorded.samples.size() << ")", nan;

    // Recorded sample index = played index + lag. The recording started first: the lag is the
    // head start in samples plus the path's delay; searched from 100 ms below to 400 ms above.
    const double headStart = (played.times.front() - recorded.times.front()) * rate;
    const auto lowest = (size_t) std::max<int64_t> (0, (int64_t) headStart - 4800);
    const size_t start = played.samples.size() - (size_t) rate * 3;
    const size_t window = (size_t) rate;
    if (lowest + start + window > recorded.samples.size())
        return ADD_FAILURE() << "the recording of " << input << " ends before the voice played into " << output, nan;
    const std::vector<float> fromLowest (recorded.samples.begin() + (std::ptrdiff_t) lowest, recorded.samples.end());
    const auto lag = (int64_t) lowest + bestLag (played.samples, fromLowest, 24000, start, window);

    // Block by block over the measured stretch: the first sample of each played block against
    // where it turned up in the recording.
    const auto outBlock = (size_t) played.blockSize, inBlock = (size_t) recorded.blockSize;
    double sum = 0.0;
    int count = 0;
    for (size_t b = start / outBlock; b < played.times.size(); ++b)
    {
        const size_t j = b * outBlock + (size_t) lag;
        const size_t block = j / inBlock;
        if (block >= recorded.times.size())
            break;
        const double playedAt = played.times[b] + played.latencies[b] / rate;
        const double capturedAt = recorded.times[block] - recorded.latencies[block] / rate - (double) (inBlock - 1 - j % inBlock) / rate;
        sum += capturedAt - playedAt;
        ++count;
    }
    return count > 0 ? 1000.0 * sum / count : nan;
}
} // namespace tvx::test
