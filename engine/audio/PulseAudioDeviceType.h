#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tvx
{
class PulseConnection;

/** A sink or a source of the sound server as the device lists show it. */
struct PulseEndpoint
{
    juce::String description; ///< the name shown; unique within its list
    juce::String pulseName; ///< the server's own name of the sink or source
    int channels = 2;
    int sampleRate = 48000;
};

/** JUCE device type over libpulse: "PulseAudio". Works against PulseAudio and against
    PipeWire's pulse server.

    Inputs are the server's sources without the monitors of sinks, outputs are its sinks, both
    listed by their descriptions. Every open device has its own server connection and threaded
    main loop, whose thread runs the device's audio callback in blocks of exactly the opened
    size, and one stream per direction, connected with low-latency buffer attributes and never
    moved to another endpoint by the server: when the endpoint goes away, the device stops
    playing and reports an error.

    Sink and source additions and removals arrive as server events; the type rescans on the
    message thread and tells its listeners (the device managers), so device lists follow
    hot-plugging without polling. */
class PulseAudioDeviceType : public juce::AudioIODeviceType, private juce::AsyncUpdater
{
public:
    static constexpr const char* name = "PulseAudio";

    /** Connects to the server; null when none answers within the time-out. */
    static std::unique_ptr<PulseAudioDeviceType> create (int timeoutMs = 2000);

    ~PulseAudioDeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    /** Sink and source additions and removals seen since construction (any thread). */
    int getEndpointEventCount() const noexcept { return endpointEvents.load(); }

    /** The current lists as scanned last. */
    const std::vector<PulseEndpoint>& getSources() const noexcept { return sources; }
    const std::vector<PulseEndpoint>& getSinks() const noexcept { return sinks; }

private:
    PulseAudioDeviceType();
    bool connect (int timeoutMs);
    void handleAsyncUpdate() override;
    friend struct PulseTypeCallbacks;

    std::unique_ptr<PulseConnection> connection;
    std::vector<PulseEndpoint> sources, sinks;
    juce::String defaultSourceName, defaultSinkName;
    std::atomic<int> endpointEvents { 0 };
    bool scanned = false;

    JUCE_DECLARE_NON_COPYABLE (PulseAudioDeviceType)
};
} // namespace tvx
