#pragma once

#include "engine/audio/AbPlayback.h"
#include "engine/audio/Recorder.h"
#include "engine/core/AdaptiveFifo.h"
#include "engine/core/ChainParams.h"
#include "engine/core/ThreeSlotBuffer.h"
#include "engine/core/VoiceChain.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tvx
{
/** A noise profile as the engine hands it to an audio thread: a plain record, copied whole. */
struct NoiseProfile
{
    static constexpr int maxBins = 1025;
    int count = 0;
    float bins[maxBins] {};
};

/** Snapshot of the engine's devices and live figures, returned by `AudioEngine::getStatus`. */
struct EngineStatus
{
    bool inputOpen = false;
    bool inputLost = false;
    juce::String inputName;
    juce::String inputError;
    double inputSampleRate = 0.0;
    int inputBufferSize = 0;
    int inputChannels = 0;
    int inputBitDepth = 0;

    bool cableFound = false;
    bool cableOpen = false;
    juce::String cableName;
    juce::String cableError;
    double cableSampleRate = 0.0;

    bool monitorOpen = false;
    juce::String monitorName;
    double monitorSampleRate = 0.0;

    float latencyMs = 0.0f; ///< microphone to virtual microphone
    float monitorLatencyMs = 0.0f; ///< microphone to headphones
    float chainLatencyMs = 0.0f; ///< processing chain alone
    float cableFifoLatencyMs = 0.0f; ///< smoothed fill of the cable FIFO
    float cpuLoad = 0.0f; ///< load of the input callback, 0 to 1
    int underruns = 0; ///< cable and monitor FIFOs together
    int xruns = 0; ///< dropouts reported by the microphone's driver
    bool inputSilent = false; ///< only exact zeros for more than 10 s
};

/** The first available device type of the manager with exactly this name, or null. Scans the
    manager's types if that has not happened yet. */
juce::AudioIODeviceType* findDeviceType (juce::AudioDeviceManager& manager, const juce::String& typeName);

/** True for names of the virtual cable's playback side ("CABLE Input", "CABLE-A Input",
    "CABLE-B Input", "VB-Audio Virtual Cable"), ignoring case. The cable is never a monitor. */
bool isCableName (const juce::String& name);

/** True for loudspeakers ("Lautsprecher", "Speaker"), unless the name also says headphones. */
bool isLoudspeakerName (const juce::String& name);

/** The device types every device manager of the engine gets. */
using DeviceTypeFactory = std::function<std::vector<std::unique_ptr<juce::AudioIODeviceType>>()>;

/** Our PulseAudio type when a sound server answers, then JUCE's ALSA type. */
std::vector<std::unique_ptr<juce::AudioIODeviceType>> createDefaultDeviceTypes();

/** Everything the program does with audio devices: a microphone (input only), the virtual
    cable's playback side and a monitor output (both output only), each on its own device
    manager and device thread. The microphone's thread runs the live chain and feeds two
    drift-compensating FIFOs; the output threads only read them. A one-second watchdog keeps
    the device status current and reopens the microphone and the cable when they stall or come
    back.

    Every operation runs on the message thread; the audio threads see only atomics, the
    hand-over buffers, the FIFOs and the data behind the two spin locks, which they only try. */
class AudioEngine : public juce::Timer, public juce::ChangeListener
{
public:
    /** The device type the engine prefers, and the one an open falls back to once. */
    static constexpr const char* preferredTypeName = "PulseAudio";
    static constexpr const char* fallbackTypeName = "ALSA";
    static constexpr int sliceSize = 16384;
    static constexpr int scopeSize = 8192;

    /** The program's engine: device types from `createDefaultDeviceTypes`. */
    AudioEngine();

    /** With the given device types registered on each of the three managers (tests). */
    explicit AudioEngine (DeviceTypeFactory deviceTypes);

    ~AudioEngine() override;

    AudioEngine (const AudioEngine&) = delete;
    AudioEngine& operator= (const AudioEngine&) = delete;

    //==============================================================================
    class InputCallback : public juce::AudioIODeviceCallback
    {
    public:
        explicit InputCallback (AudioEngine& e)
            : engine (e) {}
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override;
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
        void audioDeviceStopped() override;
        void audioDeviceError (const juce::String& message) override;

    private:
        AudioEngine& engine;
    };

    class OutputCallback : public juce::AudioIODeviceCallback
    {
    public:
        OutputCallback (AudioEngine& e, bool monitor)
            : isMonitor (monitor), engine (e) {}
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override;
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
        void audioDeviceStopped() override {}

        const bool isMonitor;

    private:
        AudioEngine& engine;
    };

    //==============================================================================
    // Device types and lists
    juce::StringArray getDeviceTypeNames();
    juce::StringArray getInputDeviceNames();
    juce::StringArray getCableOutputNames();
    static juce::String getCurrentDeviceName (const juce::AudioDeviceManager& manager);
    juce::String findCableOutput();

    // Opening and closing: each open returns the error text, empty on success.
    juce::String openInputDevice (const juce::String& name);
    /** Opens the device type's default microphone, or the first of the others that opens;
        the last error when none does (the open failure text when none is listed). */
    juce::String openDefaultInputDevice();
    juce::String openCableDevice (const juce::String& name);
    juce::String openMonitorDevice (const juce::String& name);
    void closeCableDevice();
    juce::String openDevice (juce::AudioDeviceManager& manager, const juce::String& name, bool isInput,
                             juce::AudioIODeviceCallback* callback);
    juce::String openWithSetup (juce::AudioDeviceManager& manager, const juce::String& name, bool isInput,
                                const juce::String& typeName);

    // Settings
    void setDeviceType (const juce::String& typeName);
    void setSampleRateAndBufferSize (double sampleRate, int bufferSize);
    void setNoiseProfile (const std::vector<float>& bins);

    /** Screenshot mode: a synthetic voice through the chain, without devices. Detaches the
        live devices' callbacks and stops the watchdog on its first call. */
    void runDemoSignal (double seconds);

    // Watchdog and status
    EngineStatus getStatus() const;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    bool closeIfDeviceChanged (juce::AudioDeviceManager& manager, const juce::String& wantedName);

    // The real-time path (public for the demo signal, tests and benchmarks).
    void processInputBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                            int numSamples) noexcept;
    void inputAboutToStart (juce::AudioIODevice* device);
    void renderCableOutput (float* const* outputs, int numOutputs, int numSamples) noexcept;
    void renderMonitorOutput (float* const* outputs, int numOutputs, int numSamples) noexcept;
    void outputAboutToStart (juce::AudioIODevice* device, bool isMonitor);

    //==============================================================================
    std::function<void()> onDevicesChanged;

    juce::AudioDeviceManager inputManager;
    juce::AudioDeviceManager cableManager;
    juce::AudioDeviceManager monitorManager;
    InputCallback inputCallback { *this };
    OutputCallback cableCallback { *this, false };
    OutputCallback monitorCallback { *this, true };

    juce::String deviceTypeName;
    juce::String wantedInputName;
    juce::String wantedCableName;
    juce::String wantedMonitorName;
    double requestedSampleRate = 48000.0;
    int requestedBufferSize = 256;

    EngineStatus status;
    juce::String lastInputError;

    std::atomic<bool> inputRunning { false };
    std::atomic<bool> inputErrorFlag { false };
    std::atomic<bool> cableOutputMatches { false };
    std::atomic<bool> monitorOutputMatches { false };
    std::atomic<juce::int64> callbackCount { 0 };
    juce::int64 lastSeenCallbackCount = 0;
    int stallTicks = 0;

    VoiceChain chain;
    ThreeSlotBuffer<ChainParams> liveParams { ChainParams::defaults() };
    ThreeSlotBuffer<NoiseProfile> liveNoiseProfile { NoiseProfile {} };

    std::vector<float> processedSlice, rawSlice;
    bool demoMode = false;
    double demoSampleCounter = 0.0;
    int sliceCapacity = sliceSize;
    juce::AudioProcessLoadMeasurer loadMeasurer;
    std::atomic<int> zeroRunSamples { 0 };

    AdaptiveFifo cableFifo;
    AdaptiveFifo monitorFifo;

    std::atomic<bool> cableRouting { true };
    std::atomic<bool> monitoring { false };
    std::atomic<bool> monitorProcessed { true };
    std::atomic<float> monitorVolume { 0.8f };

    std::vector<float> cableOutSlice, monitorOutSlice;
    std::atomic<double> cableOutputRate { 48000.0 };
    std::atomic<double> monitorOutputRate { 48000.0 };

    /** Ring 0 original, ring 1 processed input; written by the input thread, read for the
        spectrum displays (relaxed atomics: a display may see a ring partly updated). */
    std::array<std::unique_ptr<std::atomic<float>[]>, 2> scopeRings;
    std::atomic<int> scopeWriteIndex { 0 };

    //==============================================================================
    // Recorder, test capture and A/B playback.

    // Recorder (all on the message thread).
    /** Stops a running recording and starts a new pair of files in `folder`: stem "Aufnahme_"
        + the local start time, "_original.wav" and "_bearbeitet.wav", mono 24-bit WAV at the
        microphone's rate. A name already taken gets "_2", "_3" ... so no recording is ever
        overwritten or appended to. Returns the error text, empty on success. */
    juce::String startRecording (const juce::File& folder);
    /** Stops and closes both files; harmless when nothing records. */
    void stopRecording();
    /** Written samples of the current (or last) recording in seconds. */
    double getRecordedSeconds() const;
    /** Samples left out of both files of the current (or last) recording because the disk did
        not keep up (the files stay equal in length). */
    juce::int64 getDroppedRecordingSamples() const noexcept { return recorder.getDroppedSamples(); }
    /** A recording writer for `file` (which must not exist) at the microphone's rate on the
        recorder thread, buffering 65536 samples; null on failure. */
    std::unique_ptr<RecordingWriter> createRecordingWriter (const juce::File& file);

    // Test capture (message thread). Poll `capturing` or the progress, then take it.
    void startCapture (double seconds);
    float getCaptureProgress() const noexcept;
    std::vector<float> takeCapture();

    // A/B playback (message thread, except getLiveProcessedSample).
    void loadPlayback (std::vector<float> original, std::vector<float> processed, double sampleRate);
    void startPlayback (bool loop);
    void stopPlayback();
    void setPlaybackPosition (double fraction);
    double getPlaybackPosition() const;
    /** Monitor thread, mode 2, with playbackLock held. */
    float getLiveProcessedSample (double position) noexcept;

    /** The newest 4096 samples of the original (ring 0) or processed (ring 1) input, oldest
        first. No lock: a display may see a ring partly updated. */
    void copyScopeSnapshot (float* destination, bool processed) const noexcept;

    juce::TimeSliceThread recorderThread { "Tessavox Recorder" };
    juce::SpinLock recordLock; ///< capture buffer and both recording writers
    juce::SpinLock playbackLock; ///< A/B playback data
    std::atomic<bool> capturing { false };
    std::atomic<bool> recording { false };
    std::atomic<bool> recordingPaused { false }; ///< written by the recording page
    std::atomic<juce::int64> recordedSamples { 0 }; ///< samples written to each file of the recording
    juce::File recordFileOriginal, recordFileProcessed;
    Recorder recorder { recorderThread, recordLock, recording, recordingPaused, recordedSamples };
    TestCapture capture { recordLock, capturing };
    double captureSampleRate = 0.0; ///< rate of the armed capture

    std::atomic<bool> playbackActive { false }; ///< pages clear it to stop
    std::atomic<bool> playbackLoop { true };
    std::atomic<int> playbackMode { playbackModeBStored }; ///< PlaybackMode; written by the pages
    std::atomic<float> playbackGainA { 1.0f }; ///< written by the pages
    std::atomic<float> playbackGainB { 1.0f }; ///< written by the pages
    ThreeSlotBuffer<ChainParams> playbackParams { ChainParams::defaults() };
    ThreeSlotBuffer<NoiseProfile> playbackNoiseProfile { NoiseProfile {} };
    AbPlayback playback { playbackLock,
                          { playbackActive, playbackLoop, playbackMode, playbackGainA, playbackGainB },
                          playbackParams,
                          [this] (NoiseSuppressor& suppressor, bool onlyFresh)
                          {
                              if (onlyFresh && ! playbackNoiseProfile.hasFresh())
                                  return;
                              const auto& profile = playbackNoiseProfile.takeNewest();
                              suppressor.setProfile (profile.bins, profile.count);
                          } };

    /** Chain latency in samples, kept by the input thread for the status (the chain itself
        belongs to that thread). */
    std::atomic<int> chainLatencySamples { 0 };

private:
    void registerDeviceTypes (const DeviceTypeFactory& factory);
    void applyFreshParameters() noexcept;
    void refreshCableFound (bool rescan);

    /** Monitor block: the A/B playback times volume into the (cleared) outputs, under one try
        of playbackLock (a busy lock leaves the block silent). */
    void renderPlayback (float* const* outputs, int numOutputs, int numSamples, float volume) noexcept;
    /** Input start, message thread: a recording or an armed capture at another rate than the
        one the microphone starts with is ended, so no file or capture mixes two rates. */
    void inputRateStarting (double rate);

    bool cableFound = false; ///< kept by rescans and device events, never scanned per status
    int micRescanCounter = 0;
    int cableRescanCounter = 0;
    int cablePresenceTicks = 0;
    uint64_t demoNoiseState = 0;
    std::vector<float> demoInput, demoScratch;

    JUCE_LEAK_DETECTOR (AudioEngine)
};
} // namespace tvx
