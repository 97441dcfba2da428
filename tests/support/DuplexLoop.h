#pragma once

// Delay of a path between two sound-server endpoints, measured by one duplex device: it plays
// a voice into one endpoint and records another, both directions on one clock, and the lag is
// found by cross-correlation (tests/support/VoiceFixture.h).

#include "tests/support/EngineTestSupport.h"
#include "tests/support/VoiceFixture.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <mutex>
#include <vector>

namespace tvx::test
{
/** Plays `signal` in a loop and records the first input channel, sample for sample. */
struct DuplexRecorder : juce::AudioIODeviceCallback
{
    explicit DuplexRecorder (std::vector<float> s)
        : signal (std::move (s)) {}

    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        std::lock_guard<std::mutex> l (lock);
        for (int i = 0; i < n; ++i)
        {
            const float v = signal[(size_t) ((played + i) % (int64_t) signal.size())];
            for (int ch = 0; ch < numOut; ++ch)
                out[ch][i] = v;
            recorded.push_back (numIn > 0 ? in[0][i] : 0.0f);
        }
        played += n;
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::vector<float> signal;
    std::mutex lock;
    int64_t played = 0;
    std::vector<float> recorded;
};

/** Samples from `output` (played into) to `input` (recorded from) of a device type whose
    devices can be duplex, measured over `seconds` of a voice; -1 when the device cannot open.
    `whileMeasuring` runs on the message thread every 100 ms during the last 3 s, the stretch
    the lag is measured over. */
inline int measurePathDelay (juce::AudioIODeviceType& type, const juce::String& output, const juce::String& input,
                             double seconds, const std::function<void()>& whileMeasuring = {}, int maxLag = 14400)
{
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice (output, input));
    if (device == nullptr)
        return -1;
    juce::BigInteger one;
    one.setBit (0);
    if (device->open (one, one, 48000.0, 480).isNotEmpty())
        return -1;

    // Four seconds of voice in a loop, so a lag up to maxLag is never ambiguous.
    DuplexRecorder loop (makeNoisyVoice (48000.0, 4.0, 0.3f, 0.001f));
    device->start (&loop);
    const int ticks = (int) (seconds * 10.0);
    for (int t = 0; t < ticks; ++t)
    {
        pumpFor (100);
        if (whileMeasuring && t >= ticks - 30)
            whileMeasuring();
    }
    device->stop();

    std::lock_guard<std::mutex> l (loop.lock);
    // The played signal, as long as the recording, against the recording; the window starts
    // late enough for every path (and the chain's gate and suppressor) to have settled.
    std::vector<float> played (loop.recorded.size());
    for (size_t i = 0; i < played.size(); ++i)
        played[i] = loop.signal[i % loop.signal.size()];
    const size_t start = played.size() > 48000 * 4 ? played.size() - 48000 * 3 - (size_t) maxLag : 0;
    return bestLag (played, loop.recorded, maxLag, start, 48000 * 2);
}
} // namespace tvx::test
