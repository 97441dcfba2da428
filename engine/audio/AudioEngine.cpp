/*
 * Builds and tears down the engine's buffers, chain and three device managers, and carries the
 * message thread's requests to the recorder, the test capture and the A/B playback. Noise profiles
 * travel through one hand-over for each of the two chains, and the switches are atomics that the
 * device threads read. Playback is started here on the message thread but rendered block by block
 * on the monitor thread. Device types have to be registered before a type is chosen, and the
 * recorder thread has to outlive the recording that writes through it.
 */
#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioEngineShared.h"
#include "engine/audio/PulseAudioDeviceType.h"

#include <algorithm>
#include <utility>

namespace tvx
{
using namespace engine_detail;

//==============================================================================
AudioEngine::AudioEngine()
    : AudioEngine (DeviceTypeFactory (&createDefaultDeviceTypes))
{
}

AudioEngine::AudioEngine (DeviceTypeFactory deviceTypes)
{
    // Cleared one by one so that a display opened before the first microphone block reads silence.
    for (auto& ring : scopeRings)
    {
        ring.reset (new std::atomic<float>[(size_t) scopeSize]);
        for (int i = 0; i < scopeSize; ++i)
            ring[(size_t) i].store (0.0f, std::memory_order_relaxed);
    }

    processedSlice.assign ((size_t) sliceSize, 0.0f);
    rawSlice.assign ((size_t) sliceSize, 0.0f);
    cableOutSlice.assign ((size_t) sliceSize, 0.0f);
    monitorOutSlice.assign ((size_t) sliceSize, 0.0f);
    sliceCapacity = sliceSize;

    // Prepared with default values before any device runs, so the status has a chain latency to
    // show from the start.
    chain.setParams (ChainParams::defaults());
    chain.prepare (48000.0, 512);
    chainLatencySamples = chain.latencySamples();

    registerDeviceTypes (deviceTypes);
    inputManager.addChangeListener (this);
    cableManager.addChangeListener (this);
    monitorManager.addChangeListener (this);

    // The choice falls on the preferred type, then the fallback, then whatever is registered
    // first. With no types at all the name stays empty.
    const auto types = getDeviceTypeNames();
    if (types.contains (preferredTypeName))
        choice.typeName = preferredTypeName;
    else if (types.contains (fallbackTypeName))
        choice.typeName = fallbackTypeName;
    else
        choice.typeName = types[0];

    refreshCableFound (true);

    if (! recorderThread.isThreadRunning())
        recorderThread.startThread();

    startTimer (1000);
}

AudioEngine::~AudioEngine()
{
    // The timer goes first, so the watchdog cannot reopen a device that is being closed below. The
    // recording ends while its writer thread still runs.
    stopTimer();
    stopRecording();

    for (auto* manager : { &inputManager, &cableManager, &monitorManager })
    {
        // Removed before the close, so the change it causes no longer reaches the engine.
        manager->removeChangeListener (this);
        manager->closeAudioDevice();
    }

    inputManager.removeAudioCallback (&inputCallback);
    cableManager.removeAudioCallback (&cableCallback);
    monitorManager.removeAudioCallback (&monitorCallback);

    // Comes last and waits up to two seconds for the thread to finish.
    recorderThread.stopThread (2000);
}

void AudioEngine::registerDeviceTypes (const DeviceTypeFactory& factory)
{
    if (! factory)
        return;

    // Registered before the managers' first scan, so JUCE adds none of its own. The threads
    // that run the devices' callbacks say which device they run (top -H, a debugger): three
    // alike, as before, told nobody which one costs what.
    const std::pair<juce::AudioDeviceManager*, const char*> roles[] = { { &inputManager, "Tvx mic" },
                                                                        { &cableManager, "Tvx cable" },
                                                                        { &monitorManager, "Tvx monitor" } };
    // The factory runs once per manager because each manager takes ownership of its own set of
    // types.
    for (const auto& [manager, threadName] : roles)
        for (auto& type : factory())
        {
            // The name has to be set before the move below, which leaves `type` empty.
            if (auto* pulse = dynamic_cast<PulseAudioDeviceType*> (type.get()))
                pulse->setDeviceThreadName (threadName);
            manager->addAudioDeviceType (std::move (type));
        }
}

void AudioEngine::setNoiseProfile (const std::vector<float>& bins)
{
    NoiseProfile profile;
    // Bins beyond the record's size are cut off: 2000 bins keep the first 1025. An empty vector
    // publishes a count of 0.
    profile.count = (int) std::min (bins.size(), (size_t) NoiseProfile::maxBins);
    std::copy (bins.begin(), bins.begin() + profile.count, profile.bins);
    // Published twice because each hand-over has its own reader, the input thread and the monitor
    // thread.
    liveNoiseProfile.publish (profile);
    playbackNoiseProfile.publish (profile);
}

//==============================================================================
// Recorder, test capture and A/B playback.
void AudioEngine::renderPlayback (float* const* outputs, int numOutputs, int numSamples, float volume) noexcept
{
    // numSamples must not exceed the slice's 16384 samples. When nothing was produced the outputs
    // are left as the caller cleared them; a block that ends early is copied whole, since render
    // fills its rest with zeros.
    auto* block = monitorOutSlice.data();
    if (playback.render (block, numSamples, monitorOutputRate.load (std::memory_order_relaxed), volume) > 0)
        copyToOutputs (outputs, numOutputs, block, numSamples);
}

void AudioEngine::inputRateStarting (double rate)
{
    // The input thread is not running here: the device is being (re)started.
    if (recording.load() && recorder.getSampleRate() != rate)
    {
        stopRecording();
        juce::Logger::writeToLog (juce::String::fromUTF8 ("Aufnahme beendet: Die Abtastrate des Mikrofons hat sich geändert."));
    }
    // An armed capture is thrown away, while a recording is stopped and keeps what it has. This
    // happens, for example, when a microphone armed at 48000 Hz comes back at 44100 Hz.
    if (capturing.load() && captureSampleRate != rate)
        capture.discard();
}

juce::String AudioEngine::startRecording (const juce::File& folder)
{
    // Stopping comes before the check, so a start that fails still ends the recording that was
    // running.
    stopRecording();

    // The device itself, not the status the watchdog refreshes once a second: right after an
    // open the status still says closed, right after an unplug it still says open.
    if (! inputRunsNow())
        return "Kein Mikrofon aktiv.";

    // The device is used without a null test, which relies on inputRunsNow having just confirmed
    // it.
    const double deviceRate = inputManager.getCurrentAudioDevice()->getCurrentSampleRate();
    const double rate = deviceRate > 0.0 ? deviceRate : 48000.0;
    const auto error = recorder.start (folder, rate, juce::Time::getCurrentTime());
    if (error.isEmpty())
    {
        // Set on success only: after a failed start the getters still name the previous pair.
        recordFileOriginal = recorder.getOriginalFile();
        recordFileProcessed = recorder.getProcessedFile();
    }
    return error;
}

void AudioEngine::stopRecording()
{
    recorder.stop();
}

double AudioEngine::getRecordedSeconds() const
{
    // The rate the files were written at; a later device change does not rescale them.
    double rate = recorder.getSampleRate();
    // Before any recording there is no recorder rate, so the microphone's stands in. As an
    // example, 96000 samples at 48000 Hz are 2 seconds.
    if (rate <= 0.0)
        rate = cachedStatus.inputSampleRate > 0.0 ? cachedStatus.inputSampleRate : 48000.0;
    return (double) recordedSamples.load() / rate;
}

std::unique_ptr<RecordingWriter> AudioEngine::createRecordingWriter (const juce::File& file)
{
    return RecordingWriter::create (file, cachedStatus.inputSampleRate, recorderThread, 65536);
}

void AudioEngine::startCapture (double seconds)
{
    // Kept so that inputRateStarting can tell whether the microphone comes back at another rate
    // while the capture is armed.
    captureSampleRate = cachedStatus.inputSampleRate > 0.0 ? cachedStatus.inputSampleRate : 48000.0;
    capture.start (captureSampleRate, seconds);
}

float AudioEngine::getCaptureProgress() const noexcept
{
    return capture.getProgress();
}

std::vector<float> AudioEngine::takeCapture()
{
    return capture.take();
}

void AudioEngine::loadPlayback (std::vector<float> original, std::vector<float> processed, double sampleRate)
{
    playback.load (std::move (original), std::move (processed), sampleRate);
}

void AudioEngine::loadPlayback (AbPlayback::Track original, AbPlayback::Track processed, double sampleRate)
{
    playback.load (std::move (original), std::move (processed), sampleRate);
}

void AudioEngine::startPlayback (bool loop)
{
    // The live device counts too: the status is refreshed only once a second, and reopening a
    // monitor that runs already would cut it off for a moment.
    auto* monitor = monitorManager.getCurrentAudioDevice();
    const bool monitorRunning = monitor != nullptr && monitor->isPlaying() && monitor->getName() == wantedMonitorName;

    if (! cachedStatus.monitorOpen && ! monitorRunning)
    {
        juce::String candidate;
        if (auto* type = findDeviceType (monitorManager, deviceTypeName))
        {
            type->scanForDevices();
            const auto names = type->getDeviceNames (false);
            // An index of -1 falls back to the first name, and an empty list gives an empty name,
            // which opens nothing.
            candidate = names[std::max (0, type->getDefaultDeviceIndex (false))];
        }
        // A monitor the user has chosen goes before the type's default.
        if (wantedMonitorName.isNotEmpty())
            candidate = wantedMonitorName;
        // The default output may be the virtual cable, and playback must not be sent there.
        if (candidate.isNotEmpty() && ! isCableName (candidate))
            openMonitorDevice (candidate);
    }

    // Play from the start again once a playback has run to its end.
    if (playback.isAtEnd())
        playback.requestPosition (0.0);

    // The loop flag and the seek are set before the active flag, so the first block that plays
    // already finds them.
    playbackLoop = loop;
    playbackActive = true;
}

void AudioEngine::stopPlayback()
{
    // The position is kept, so the next startPlayback goes on from here unless the end was
    // reached.
    playbackActive = false;
}

void AudioEngine::setPlaybackPosition (double fraction)
{
    playback.requestPosition (fraction);
}

double AudioEngine::getPlaybackPosition() const
{
    return playback.getPosition();
}

void AudioEngine::copyScopeSnapshot (float* destination, bool processed) const noexcept
{
    const auto& ring = scopeRings[processed ? 1 : 0];
    // The mask wraps negative values and needs scopeSize to be a power of two. At write index 1000
    // the start is 5096: 3096 samples up to the ring's end, then 1000 from its beginning.
    // `destination` needs room for 4096 floats.
    const int start = (scopeWriteIndex.load (std::memory_order_acquire) - 4096) & (scopeSize - 1);
    for (int i = 0; i < 4096; ++i)
        destination[i] = ring[(size_t) ((start + i) & (scopeSize - 1))].load (std::memory_order_relaxed);
}

} // namespace tvx
