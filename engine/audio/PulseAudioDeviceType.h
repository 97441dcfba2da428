#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tvx
{
class PulseDeviceWatch;
struct PulseServerHealth;

/** An output callback that can tell, before each block, whether that block is ready. The
    PulseAudio device asks before it renders a block for the server and, while the answer is
    no, writes nothing and asks again after the wait it was given: the server plays what it
    holds through that wait, where a block rendered anyway would have put silence into it. */
class PacedOutputCallback
{
public:
    virtual ~PacedOutputCallback() = default;

    /** The device's thread, before a block of numSamples: 0 when the block is ready, otherwise
        how long to wait before asking again, in seconds. `learnedSeconds` is what the device has
        added to its own buffer since it started, after underflows: delay it keeps on purpose.
        `bufferSeconds` is what it should have waiting ahead of a block (besides
        `learnedSeconds`), held whatever its clock does; 0: no figure.
        `aheadSeconds`: what the device's buffer holds now, to play before this block (negative:
        not known). */
    virtual double waitBeforeBlock (int numSamples, double learnedSeconds, double bufferSeconds, double aheadSeconds) noexcept = 0;
};

/** Lets an output device of the PulseAudio type ask `source` before each block (null: never
    asks); any other device (or none) is left as it is. For the callback's start step (its
    device's manager puts a callback of its own between the device and ours), which runs before
    the device's first block, and its stop step: once this returns, the device no longer asks
    the source it replaced. Message thread. */
void setPacedOutput (juce::AudioIODevice* device, PacedOutputCallback* source);

/** A sink or a source of the sound server as the device lists show it. */
struct PulseEndpoint
{
    juce::String description; ///< the name shown; unique within its list
    juce::String pulseName; ///< the server's own name of the sink or source
    int channels = 2;
    int sampleRate = 48000;

    bool operator== (const PulseEndpoint& other) const
    {
        return description == other.description && pulseName == other.pulseName && channels == other.channels
               && sampleRate == other.sampleRate;
    }
};

/** JUCE device type over libpulse: "PulseAudio". Works against PulseAudio and against
    PipeWire's pulse server.

    Inputs are the server's sources without the monitors of sinks, outputs are its sinks, both
    listed by their descriptions. Every open device has its own server connection and threaded
    main loop, whose thread runs the device's audio callback in blocks of exactly the opened
    size, and one stream per direction, connected with low-latency buffer attributes and never
    moved to another endpoint by the server: when the endpoint goes away, the device stops
    playing and reports an error.

    The lists never come from the server on the message thread: the type's own connection
    fetches them on libpulse's loop thread after connecting and after every sink, source or
    server event, and scanForDevices() copies the latest of them without waiting. When they
    change, the type tells its listeners (the device managers) on the message thread, so device
    lists follow hot-plugging without polling, and a server that stops answering cannot hold
    the message thread. A connection that failed is started again, in the background, by the
    next scan. */
class PulseAudioDeviceType : public juce::AudioIODeviceType, private juce::AsyncUpdater
{
public:
    static constexpr const char* name = "PulseAudio";

    /** Connects to the server and fetches the first lists; null when no server takes the
        connection within `timeoutMs` or it does not send the lists within the bound of every
        server request (2 s). */
    static std::unique_ptr<PulseAudioDeviceType> create (int timeoutMs = 2000);

    ~PulseAudioDeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    /** Names the loop threads of the devices created from here on, which run their callbacks,
        after the role they play ("Tvx mic"); at most 15 bytes are kept. Without it they are
        "Tvx PulseAudio". Message thread. */
    void setDeviceThreadName (const juce::String& threadName);

    /** Sink and source additions and removals seen since construction (any thread). */
    int getEndpointEventCount() const noexcept { return endpointEvents.load(); }

    /** The current lists as scanned last (message thread). */
    const std::vector<PulseEndpoint>& getSources() const noexcept { return sources; }
    const std::vector<PulseEndpoint>& getSinks() const noexcept { return sinks; }

private:
    /** Everything one fetch from the server brings. */
    struct Lists
    {
        std::vector<PulseEndpoint> sources, sinks;
        juce::String defaultSourceName, defaultSinkName;

        bool operator== (const Lists& other) const
        {
            return sources == other.sources && sinks == other.sinks && defaultSourceName == other.defaultSourceName
                   && defaultSinkName == other.defaultSinkName;
        }
    };

    PulseAudioDeviceType();
    void startWatching (int connectTimeoutMs);
    /** From the watch's loop thread: the lists as fetched; tells the listeners when they
        changed or when a sink or source came or went meanwhile. */
    void publish (Lists lists, bool endpointsCameOrWent);
    void handleAsyncUpdate() override;
    friend class PulseDeviceWatch;

    std::shared_ptr<PulseServerHealth> health; // shared with the devices, which may outlive the type
    std::unique_ptr<PulseDeviceWatch> watch; // message thread (and create())

    // What the last scan copied; message thread only.
    std::vector<PulseEndpoint> sources, sinks;
    juce::String defaultSourceName, defaultSinkName;
    bool scanned = false;

    std::mutex latestLock; // held only to copy the lists in or out
    Lists latest;

    std::atomic<int> endpointEvents { 0 };
    juce::String deviceThreadName; // message thread

    JUCE_DECLARE_NON_COPYABLE (PulseAudioDeviceType)
};
} // namespace tvx
