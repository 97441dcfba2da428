#pragma once

#include "engine/audio/AbPlayback.h"
#include "engine/audio/PulseAudioDeviceType.h"
#include "engine/audio/RealtimeThreads.h"
#include "engine/audio/Recorder.h"
#include "engine/core/AdaptiveFifo.h"
#include "engine/core/ChainParams.h"
#include "engine/core/ThreeSlotBuffer.h"
#include "engine/core/VoiceChain.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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
    int cableDropouts = 0; ///< underflows of the cable's own stream (its driver's xruns)
    int monitorDropouts = 0; ///< underflows of the monitor's own stream
    /** Everything that broke the voice up: both FIFOs' underruns, the microphone's xruns and
        the cable's and the monitor's underflows, each counted since the engine started
        (devices that were reopened keep their share). */
    int dropouts = 0;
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

namespace test
{
class EngineProbe;
}

/** Everything the program does with audio devices: a microphone (input only), the virtual
    cable's playback side and a monitor output (both output only), each on its own device
    manager and device thread. The microphone's thread runs the live chain and feeds two
    drift-compensating FIFOs; the output threads only read them. A one-second watchdog keeps
    the device status current and reopens the microphone and the cable when they stall or come
    back.

    The face: operations and read-only views for the message thread, the switches the pages
    write (atomics), the parameter hand-overs, and the three blocks the device threads run.
    Devices, FIFOs and counters are the engine's own; tests look at them through one probe
    (tests/support/EngineProbe.h). */
class AudioEngine : private juce::Timer, private juce::ChangeListener
{
public:
    /** The device type the engine prefers, and the one an open falls back to once. */
    static constexpr const char* preferredTypeName = "PulseAudio";
    static constexpr const char* fallbackTypeName = "ALSA";
    static constexpr int sliceSize = 16384;
    static constexpr int scopeSize = 8192;

    //==== Message thread ==========================================================
    /** The program's engine: device types from `createDefaultDeviceTypes`. */
    AudioEngine();

    /** With the given device types registered on each of the three managers (tests). */
    explicit AudioEngine (DeviceTypeFactory deviceTypes);

    ~AudioEngine() override;

    AudioEngine (const AudioEngine&) = delete;
    AudioEngine& operator= (const AudioEngine&) = delete;

    // Device types and lists.
    juce::StringArray getDeviceTypeNames();
    juce::StringArray getInputDeviceNames();
    /** Output names of the current type, rescanned; also refreshes the cable's presence. */
    juce::StringArray getCableOutputNames();
    juce::String findCableOutput();

    // Opening and closing: each open remembers the name as wanted and returns the error text,
    // empty on success.
    juce::String openInputDevice (const juce::String& name);
    /** Opens the device type's default microphone, or the first of the others that opens;
        the last error when none does (the open failure text when none is listed). */
    juce::String openDefaultInputDevice();
    juce::String openCableDevice (const juce::String& name);
    /** Remembers a cable that is not listed (yet) as wanted without trying to open it (another
        cable that is open closes); the watchdog opens it once it is listed. Notifies. */
    void awaitCableDevice (const juce::String& name);
    juce::String openMonitorDevice (const juce::String& name);
    void closeCableDevice();

    // Settings: each reopens the wanted devices.
    void setDeviceType (const juce::String& typeName);
    void setSampleRateAndBufferSize (double sampleRate, int bufferSize);
    /** Publishes the profile to the live and the playback chain; an empty one switches a
        learned profile off. */
    void setNoiseProfile (const std::vector<float>& bins);

    /** Screenshot mode: a synthetic voice through the chain, without devices. Detaches the
        live devices' callbacks and stops the watchdog on its first call. */
    void runDemoSignal (double seconds);

    /** The status with the live figures (load, latencies, underruns) filled in. Never scans. */
    EngineStatus getStatus() const;

    // Read-only views, message thread.
    const EngineStatus& status { cachedStatus }; ///< as the watchdog last stored it
    const juce::String& deviceTypeName { choice.typeName };
    const juce::String& wantedInputName { choice.input };
    const juce::String& wantedCableName { choice.cable };
    const juce::String& wantedMonitorName { choice.monitor };
    const double& requestedSampleRate { choice.sampleRate };
    const int& requestedBufferSize { choice.bufferSize };

    /** Called after every open and every device-change event. */
    std::function<void()> onDevicesChanged;

    // Recorder.
    /** Stops a running recording and starts a new pair of files in `folder`: stem "Aufnahme_"
        + the local start time, "_original.wav" and "_bearbeitet.wav", mono 24-bit WAV at the
        microphone's rate. A name already taken gets "_2", "_3" ... so no recording is ever
        overwritten or appended to. "Kein Mikrofon aktiv." unless the microphone runs now.
        Returns the error text, empty on success. */
    juce::String startRecording (const juce::File& folder);
    /** Stops and closes both files; harmless when nothing records. */
    void stopRecording();
    /** Written samples of the current (or last) recording in seconds. */
    double getRecordedSeconds() const;
    /** Samples left out of both files of the current (or last) recording because the disk did
        not keep up (the files stay equal in length). */
    juce::int64 getDroppedRecordingSamples() const noexcept { return recorder.getDroppedSamples(); }
    /** The two files of the current (or last) recording. */
    juce::File getOriginalRecordingFile() const { return recordFileOriginal; }
    juce::File getProcessedRecordingFile() const { return recordFileProcessed; }
    /** A recording writer for `file` (which must not exist) at the microphone's rate on the
        recorder thread, buffering 65536 samples; null on failure. */
    std::unique_ptr<RecordingWriter> createRecordingWriter (const juce::File& file);

    // Test capture. Poll `capturing` or the progress, then take it.
    void startCapture (double seconds);
    float getCaptureProgress() const noexcept;
    std::vector<float> takeCapture();

    // A/B playback on the monitor output.
    void loadPlayback (std::vector<float> original, std::vector<float> processed, double sampleRate);
    /** The same with shared tracks, which the caller may keep showing: nothing is copied. */
    void loadPlayback (AbPlayback::Track original, AbPlayback::Track processed, double sampleRate);
    void startPlayback (bool loop);
    void stopPlayback();
    void setPlaybackPosition (double fraction);
    double getPlaybackPosition() const;

    //==== Any thread ==============================================================
    /** The newest 4096 samples of the original or processed input, oldest first. No lock: a
        display may see a ring partly updated. */
    void copyScopeSnapshot (float* destination, bool processed) const noexcept;

    // Switches written by the pages (relaxed atomics), read by the device threads.
    std::atomic<bool> cableRouting { true }; ///< processed voice into the cable
    std::atomic<bool> monitoring { false }; ///< voice on the monitor output
    std::atomic<bool> monitorProcessed { true }; ///< processed (true) or raw voice on the monitor
    std::atomic<float> monitorVolume { 0.8f }; ///< linear

    /** Parameters and noise profiles: the message thread publishes, the input thread (live)
        and the monitor thread (playback) take the newest. */
    ThreeSlotBuffer<ChainParams> liveParams { ChainParams::defaults() };
    ThreeSlotBuffer<NoiseProfile> liveNoiseProfile { NoiseProfile {} };
    ThreeSlotBuffer<ChainParams> playbackParams { ChainParams::defaults() };
    ThreeSlotBuffer<NoiseProfile> playbackNoiseProfile { NoiseProfile {} };

    /** The live chain. Input thread only; other threads read its meters (atomics: peakIn and
        peakOut with an exchange against 0, the RMS and gain-reduction meters with a load). */
    VoiceChain chain;

    // Recorder and capture switches: the input thread writes and counts, pages read; pages
    // write `recordingPaused`.
    std::atomic<bool> recording { false };
    std::atomic<bool> recordingPaused { false };
    std::atomic<juce::int64> recordedSamples { 0 }; ///< samples written to each file of the recording
    std::atomic<bool> capturing { false }; ///< a test capture runs

    // A/B playback switches, written by the pages, read by the monitor thread.
    std::atomic<bool> playbackActive { false }; ///< true while playing; pages store false to stop
    std::atomic<bool> playbackLoop { true };
    std::atomic<int> playbackMode { playbackModeBStored }; ///< PlaybackMode
    std::atomic<float> playbackGainA { 1.0f }; ///< linear
    std::atomic<float> playbackGainB { 1.0f }; ///< linear
    std::atomic<bool> playbackRestart { true }; ///< mode 2 starts its processing afresh

    //==== Audio threads ===========================================================
    /** Input thread: one microphone block through the chain into the scope rings, the FIFOs,
        the capture and the recorder. The outputs are cleared. `latencySamples`: the input
        device's stated latency for this block (to its newest sample). */
    void processInputBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                            int numSamples, int latencySamples = 0) noexcept;
    /** Cable thread: one block from the cable FIFO on every channel (silence unless routed).
        `latencySamples`: the output device's stated latency for this block (to its first
        sample). */
    void renderCableOutput (float* const* outputs, int numOutputs, int numSamples, int latencySamples = 0) noexcept;
    /** Monitor thread: one block of the A/B playback or the monitored voice times the volume. */
    void renderMonitorOutput (float* const* outputs, int numOutputs, int numSamples, int latencySamples = 0) noexcept;
    /** Cable or monitor thread, before a block: 0 when it is ready, else how long its device
        should let its own buffer play before it asks again (the voice's FIFO is short of a read
        only because the microphone's next block has not come yet). Silence, a playback and a
        block too large for the slices are always ready. */
    double outputWait (bool isMonitor, int numSamples, double learnedSeconds, double bufferSeconds, double aheadSeconds = -1.0) noexcept;

private:
    friend class test::EngineProbe;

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
        std::atomic<juce::AudioIODevice*> device { nullptr }; ///< the one that calls us, for its latency
    };

    class OutputCallback : public juce::AudioIODeviceCallback, public PacedOutputCallback
    {
    public:
        OutputCallback (AudioEngine& e, bool monitor)
            : isMonitor (monitor), engine (e) {}
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override;
        double waitBeforeBlock (int numSamples, double learnedSeconds, double bufferSeconds, double aheadSeconds) noexcept override;
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
        void audioDeviceStopped() override;

        const bool isMonitor;

    private:
        AudioEngine& engine;
        std::atomic<juce::AudioIODevice*> device { nullptr }; ///< the one that calls us, for its latency
    };

    /** What the user asked for: the device type, the three devices, rate and block size. */
    struct DeviceChoice
    {
        juce::String typeName, input, cable, monitor;
        double sampleRate = 48000.0;
        int bufferSize = 256;
    };

    //==== Message thread: construction (AudioEngine.cpp)
    void registerDeviceTypes (const DeviceTypeFactory& factory);

    //==== Message thread: device names (AudioEngineNames.cpp)
    static juce::String getCurrentDeviceName (const juce::AudioDeviceManager& manager);
    void refreshCableFound (bool rescan);
    /** True when the wanted microphone is open and its callback runs, asked of the device. */
    bool inputRunsNow();

    //==== Message thread: device set with the fallback type (AudioEngineDevices.cpp)
    juce::String openDevice (juce::AudioDeviceManager& manager, const juce::String& name, bool isInput,
                             juce::AudioIODeviceCallback* callback);
    juce::String openWithSetup (juce::AudioDeviceManager& manager, const juce::String& name, bool isInput,
                                const juce::String& typeName);

    //==== Message thread: watchdog (AudioEngineWatchdog.cpp)
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    bool closeIfDeviceChanged (juce::AudioDeviceManager& manager, const juce::String& wantedName);
    /** Hands the device threads that started since the last tick to the real-time requests
        (which ask on a thread of their own and log the outcome once per device). */
    void serviceRealtimeRequests();
    /** Worker of realtimeRequests: logs an outcome once per device, again when it changes. */
    void logRealtimeOutcome (RealtimeRole role, const RealtimeOutcome& outcome);

    /** Dropouts of one manager's devices since the engine started: those of earlier devices
        and the current device's count since its start. Device counters start at 0 with every
        open, and JUCE also closes and reopens devices on its own (a device that left the list
        or came back), so a device is known by the start it came with (`DeviceStart`), never by
        its address, which a new device may get again. The watchdog's ticks, the engine's
        closes and every device's stop step advance the tallies (a device JUCE reopens between
        two ticks is counted at its stop); getStatus only reads them. Message thread. */
    struct DropoutTally
    {
        int retired = 0;
        std::uint64_t start = 0; ///< the device start the last count belongs to, 0 none
        int lastCount = 0;

        /** The total if the current device (of that start, at that count) were counted now. */
        int totalWith (std::uint64_t currentStart, int count) const noexcept
        {
            return currentStart == start && count >= lastCount ? retired + count : retired + lastCount + count;
        }

        /** Counts the current device: another start (or a count that went back) retires the last. */
        void advance (std::uint64_t currentStart, int count) noexcept
        {
            if (currentStart != start || count < lastCount)
            {
                retired += lastCount;
                start = currentStart;
            }
            lastCount = count;
        }
    };

    /** A manager's current device as its dropout tally sees it: written when a device starts
        (the callbacks' start step), read by the watchdog and the status. */
    struct DeviceStart
    {
        std::atomic<std::uint64_t> number { 0 }; ///< unique per start, never repeats; 0 none
        std::atomic<int> baseline { 0 }; ///< the device's xrun count at its start
    };

    /** Message thread, in a device's start step: a new number for the manager's device. */
    void noteDeviceStart (DeviceStart& started, juce::AudioIODevice* device) noexcept;
    /** The current device's start and its dropouts since then (0, 0 without a device). */
    std::pair<std::uint64_t, int> currentDropouts (const juce::AudioDeviceManager& manager) const;
    /** The same for `device`, the manager's device of its last start (0, 0 for null). */
    std::pair<std::uint64_t, int> dropoutsOf (const juce::AudioDeviceManager& manager, const juce::AudioIODevice* device) const;
    /** A device's stop step (from its callback): the tally counts it a last time. */
    void deviceStopped (const juce::AudioDeviceManager& manager, const juce::AudioIODevice* device);
    /** Watchdog: the manager's tally counts its current device. */
    void advanceDropoutTally (const juce::AudioDeviceManager& manager);
    DropoutTally& tallyFor (const juce::AudioDeviceManager& manager);
    const DropoutTally& tallyFor (const juce::AudioDeviceManager& manager) const;
    const DeviceStart& startFor (const juce::AudioDeviceManager& manager) const;

    //==== Message thread: device starts (AudioEngineLivePath.cpp)
    void inputAboutToStart (juce::AudioIODevice* device);
    void outputAboutToStart (juce::AudioIODevice* device, bool isMonitor);
    /** A recording or an armed capture at another rate than the one the microphone starts
        with is ended, so no file or capture mixes two rates. */
    void inputRateStarting (double rate);

    //==== Audio threads (AudioEngineLivePath.cpp)
    void applyFreshParameters() noexcept;
    /** Monitor block: the A/B playback times volume into the (cleared) outputs, under one try
        of playbackLock (a busy lock leaves the block silent). */
    void renderPlayback (float* const* outputs, int numOutputs, int numSamples, float volume) noexcept;

    //==============================================================================
    // Message thread.
    DeviceChoice choice;
    EngineStatus cachedStatus;
    juce::String lastInputError;
    bool cableFound = false; ///< kept by rescans and device events, never scanned per status
    juce::int64 lastSeenCallbackCount = 0;
    int stallTicks = 0;
    int micRescanCounter = 0;
    int cableRescanCounter = 0;
    int cablePresenceTicks = 0;
    bool demoMode = false;
    double demoSampleCounter = 0.0;
    uint64_t demoNoiseState = 0;
    std::vector<float> demoInput, demoScratch;
    juce::File recordFileOriginal, recordFileProcessed;
    double captureSampleRate = 0.0; ///< rate of the armed capture

    juce::AudioDeviceManager inputManager;
    juce::AudioDeviceManager cableManager;
    juce::AudioDeviceManager monitorManager;
    InputCallback inputCallback { *this };
    OutputCallback cableCallback { *this, false };
    OutputCallback monitorCallback { *this, true };

    // Written by the device threads (or by the message thread while a device starts), read by
    // the watchdog and the status.
    std::atomic<bool> inputRunning { false };
    std::atomic<bool> inputErrorFlag { false };
    // The input device's error text, handed from the thread that reports it to the watchdog,
    // which writes the log line: 0 empty, 1 being written, 2 ready. A second error before the
    // watchdog's next tick keeps the first text.
    std::atomic<int> inputErrorTextState { 0 };
    char inputErrorText[256] {};
    // Each device thread notes its kernel id at its first block; the watchdog hands it to the
    // real-time requests (never the audio thread itself: the request waits for D-Bus).
    RealtimeThreadSlot inputRealtime, cableRealtime, monitorRealtime;
    DropoutTally inputTally, cableTally, monitorTally; ///< message thread
    DeviceStart inputStart, cableStart, monitorStart;
    std::atomic<std::uint64_t> deviceStarts { 0 };
    std::atomic<bool> cableOutputMatches { false };
    std::atomic<bool> monitorOutputMatches { false };
    std::atomic<juce::int64> callbackCount { 0 };
    std::atomic<int> zeroRunSamples { 0 };
    std::atomic<double> cableOutputRate { 48000.0 };
    std::atomic<double> monitorOutputRate { 48000.0 };
    /** Chain latency in samples, kept by the input thread for the status (the chain itself
        belongs to that thread). */
    std::atomic<int> chainLatencySamples { 0 };
    juce::AudioProcessLoadMeasurer loadMeasurer;

    // Input thread only (sized in the constructor).
    std::vector<float> processedSlice, rawSlice;
    int sliceCapacity = sliceSize;

    AdaptiveFifo cableFifo;
    AdaptiveFifo monitorFifo;
    std::vector<float> cableOutSlice, monitorOutSlice; ///< one per output thread

    /** Ring 0 original, ring 1 processed input; written by the input thread, read for the
        spectrum displays (relaxed atomics: a display may see a ring partly updated). */
    std::array<std::unique_ptr<std::atomic<float>[]>, 2> scopeRings;
    std::atomic<int> scopeWriteIndex { 0 };

    juce::TimeSliceThread recorderThread { "Tvx recorder" }; // Linux keeps 15 bytes of a name; JUCE sets none longer
    juce::SpinLock recordLock; ///< capture buffer and both recording writers
    juce::SpinLock playbackLock; ///< A/B playback data
    Recorder recorder { recorderThread, recordLock, recording, recordingPaused, recordedSamples };
    TestCapture capture { recordLock, capturing };
    AbPlayback playback { playbackLock,
                          { playbackActive, playbackLoop, playbackMode, playbackGainA, playbackGainB, playbackRestart },
                          playbackParams,
                          [this] (NoiseSuppressor& suppressor, bool onlyFresh)
                          {
                              if (onlyFresh && ! playbackNoiseProfile.hasFresh())
                                  return;
                              const auto& profile = playbackNoiseProfile.takeNewest();
                              suppressor.setProfile (profile.bins, profile.count);
                          } };

    // The outcome last logged per role: the real-time requests' thread only.
    std::array<std::string, realtimeRoleCount> realtimeLogged;
    // Last member: its thread, which logs through the engine, ends before anything it uses.
    RealtimeRequests realtimeRequests { [this] (RealtimeRole role, long, const RealtimeOutcome& outcome)
                                        { logRealtimeOutcome (role, outcome); } };

    JUCE_LEAK_DETECTOR (AudioEngine)
};
} // namespace tvx
