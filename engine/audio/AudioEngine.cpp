#include "engine/audio/AudioEngine.h"

#include "engine/audio/AlsaDeviceType.h"
#include "engine/audio/PulseAudioDeviceType.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tvx
{
namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

const juce::String deviceFailedText = utf8 ("Gerät konnte nicht geöffnet werden.");

constexpr double twoPi = 6.283185307179586;

// Target fill of each FIFO in seconds of input, never below 64 samples.
constexpr double cableFifoSeconds = 0.003;
constexpr double monitorFifoSeconds = 0.002;

/** Message thread, when a device starts: the FIFO's rates and target, then a resync. */
void configureFifo (AdaptiveFifo& fifo, double inputRate, double outputRate, double targetSeconds)
{
    fifo.inputRate = inputRate;
    fifo.outputRate = outputRate;
    fifo.targetFill = std::max (targetSeconds * inputRate, 64.0);
    fifo.resetRequested = true;
}

void clearOutputs (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
}

/** The same mono block on every output channel. */
void copyToOutputs (float* const* outputs, int numOutputs, const float* block, int numSamples) noexcept
{
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::copy (outputs[ch], block, numSamples);
}

bool containsCable (const juce::StringArray& names)
{
    return std::any_of (names.begin(), names.end(), [] (const juce::String& n)
                        { return isCableName (n); });
}
} // namespace

//==============================================================================
juce::AudioIODeviceType* findDeviceType (juce::AudioDeviceManager& manager, const juce::String& typeName)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == typeName)
            return type;
    return nullptr;
}

bool isCableName (const juce::String& name)
{
    for (const char* fragment : { "CABLE Input", "CABLE-A Input", "CABLE-B Input", "VB-Audio Virtual Cable" })
        if (name.containsIgnoreCase (fragment))
            return true;
    return false;
}

bool isLoudspeakerName (const juce::String& name)
{
    const bool speaker = name.containsIgnoreCase ("Lautsprecher") || name.containsIgnoreCase ("Speaker");
    const bool headphone = name.containsIgnoreCase ("Headphone") || name.containsIgnoreCase ("Kopfh");
    return speaker && ! headphone;
}

std::vector<std::unique_ptr<juce::AudioIODeviceType>> createDefaultDeviceTypes()
{
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    if (auto pulse = PulseAudioDeviceType::create())
        types.push_back (std::move (pulse));
    types.push_back (std::make_unique<AlsaDeviceType>());
    return types;
}

//==============================================================================
AudioEngine::AudioEngine()
    : AudioEngine (DeviceTypeFactory (&createDefaultDeviceTypes))
{
}

AudioEngine::AudioEngine (DeviceTypeFactory deviceTypes)
{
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

    chain.setParams (ChainParams::defaults());
    chain.prepare (48000.0, 512);
    chainLatencySamples = chain.latencySamples();

    registerDeviceTypes (deviceTypes);
    inputManager.addChangeListener (this);
    cableManager.addChangeListener (this);
    monitorManager.addChangeListener (this);

    const auto types = getDeviceTypeNames();
    if (types.contains (preferredTypeName))
        deviceTypeName = preferredTypeName;
    else if (types.contains (fallbackTypeName))
        deviceTypeName = fallbackTypeName;
    else
        deviceTypeName = types[0];

    refreshCableFound (true);

    if (! recorderThread.isThreadRunning())
        recorderThread.startThread();

    startTimer (1000);
}

AudioEngine::~AudioEngine()
{
    stopTimer();
    stopRecording();

    for (auto* manager : { &inputManager, &cableManager, &monitorManager })
    {
        manager->removeChangeListener (this);
        manager->closeAudioDevice();
    }

    inputManager.removeAudioCallback (&inputCallback);
    cableManager.removeAudioCallback (&cableCallback);
    monitorManager.removeAudioCallback (&monitorCallback);

    recorderThread.stopThread (2000);
}

void AudioEngine::registerDeviceTypes (const DeviceTypeFactory& factory)
{
    if (! factory)
        return;

    // Registered before the managers' first scan, so JUCE adds none of its own.
    for (auto* manager : { &inputManager, &cableManager, &monitorManager })
        for (auto& type : factory())
            manager->addAudioDeviceType (std::move (type));
}

//==============================================================================
juce::StringArray AudioEngine::getDeviceTypeNames()
{
    juce::StringArray names;
    for (auto* type : inputManager.getAvailableDeviceTypes())
        names.add (type->getTypeName());
    return names;
}

juce::StringArray AudioEngine::getInputDeviceNames()
{
    auto* type = findDeviceType (inputManager, deviceTypeName);
    if (type == nullptr)
        return {};
    type->scanForDevices();
    return type->getDeviceNames (true);
}

juce::StringArray AudioEngine::getCableOutputNames()
{
    auto* type = findDeviceType (cableManager, deviceTypeName);
    juce::StringArray names;
    if (type != nullptr)
    {
        type->scanForDevices();
        names = type->getDeviceNames (false);
    }

    // A fresh scan is also the cable's presence for the status.
    cableFound = containsCable (names);
    return names;
}

juce::String AudioEngine::getCurrentDeviceName (const juce::AudioDeviceManager& manager)
{
    if (auto* device = manager.getCurrentAudioDevice())
        return device->getName();
    return {};
}

juce::String AudioEngine::findCableOutput()
{
    for (const auto& name : getCableOutputNames())
        if (isCableName (name))
            return name;
    return {};
}

void AudioEngine::refreshCableFound (bool rescan)
{
    if (rescan)
    {
        getCableOutputNames();
        return;
    }

    auto* type = findDeviceType (cableManager, deviceTypeName);
    cableFound = type != nullptr && containsCable (type->getDeviceNames (false));
}

//==============================================================================
juce::String AudioEngine::openDevice (juce::AudioDeviceManager& manager, const juce::String& name, bool isInput,
                                      juce::AudioIODeviceCallback* callback)
{
    // The callback leaves first (for the microphone this clears inputRunning), so no block of
    // ours ever runs on a half-opened device. The device is closed even when the same name
    // is asked for again.
    manager.removeAudioCallback (callback);
    manager.closeAudioDevice();

    if (name.isEmpty())
        return {};

    auto error = openWithSetup (manager, name, isInput, deviceTypeName);

    if (error.isNotEmpty() && deviceTypeName == preferredTypeName)
    {
        juce::Logger::writeToLog (juce::String (preferredTypeName) + utf8 (" nicht möglich für ") + name + " (" + error
                                  + utf8 (") – verwende ") + fallbackTypeName + ".");
        error = openWithSetup (manager, name, isInput, fallbackTypeName);
    }

    if (error.isEmpty())
    {
        if (manager.getCurrentAudioDevice() == nullptr)
            error = deviceFailedText;
        else if (! demoMode) // the demo signal owns the chain and the FIFOs from then on
            manager.addAudioCallback (callback); // start step first, then the callback list
    }

    return error;
}

juce::String AudioEngine::openWithSetup (juce::AudioDeviceManager& manager, const juce::String& name, bool isInput,
                                         const juce::String& typeName)
{
    if (manager.getCurrentAudioDeviceType() != typeName)
    {
        manager.setCurrentAudioDeviceType (typeName, true);
        manager.closeAudioDevice();
    }

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = isInput ? name : juce::String();
    setup.outputDeviceName = isInput ? juce::String() : name;
    setup.sampleRate = requestedSampleRate;
    setup.bufferSize = requestedBufferSize;
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;

    // One direction per manager: it never adds a default device of the other direction.
    auto error = manager.initialise (isInput ? 2 : 0, isInput ? 0 : 2, nullptr, false, {}, &setup);

    if (error.isNotEmpty() || manager.getCurrentAudioDevice() == nullptr)
    {
        setup.sampleRate = 0.0;
        setup.bufferSize = 0;
        error = manager.setAudioDeviceSetup (setup, true);
    }

    if (error.isEmpty() && manager.getCurrentAudioDevice() == nullptr)
        error = deviceFailedText;

    return error;
}

juce::String AudioEngine::openInputDevice (const juce::String& name)
{
    wantedInputName = name;
    status.inputLost = false;
    lastInputError = openDevice (inputManager, name, true, &inputCallback);
    if (onDevicesChanged)
        onDevicesChanged();
    return lastInputError;
}

juce::String AudioEngine::openDefaultInputDevice()
{
    // The type's default first, then the others in list order, until one opens.
    auto names = getInputDeviceNames();
    if (auto* type = findDeviceType (inputManager, deviceTypeName))
        names.move (type->getDefaultDeviceIndex (true), 0);

    juce::String error = deviceFailedText;
    for (const auto& name : names)
        if ((error = openInputDevice (name)).isEmpty())
            break;
    return error;
}

juce::String AudioEngine::openCableDevice (const juce::String& name)
{
    wantedCableName = name;
    status.cableError = openDevice (cableManager, name, false, &cableCallback);
    if (onDevicesChanged)
        onDevicesChanged();
    return status.cableError;
}

juce::String AudioEngine::openMonitorDevice (const juce::String& name)
{
    wantedMonitorName = name;
    const auto error = openDevice (monitorManager, name, false, &monitorCallback);
    if (onDevicesChanged)
        onDevicesChanged();
    return error;
}

void AudioEngine::closeCableDevice()
{
    wantedCableName.clear();
    openDevice (cableManager, {}, false, &cableCallback);
}

//==============================================================================
void AudioEngine::setDeviceType (const juce::String& typeName)
{
    if (typeName == deviceTypeName || ! getDeviceTypeNames().contains (typeName))
        return;

    deviceTypeName = typeName;
    openInputDevice (wantedInputName);
    openCableDevice (wantedCableName);
    openMonitorDevice (wantedMonitorName);
}

void AudioEngine::setSampleRateAndBufferSize (double sampleRate, int bufferSize)
{
    requestedBufferSize = bufferSize;
    requestedSampleRate = sampleRate;
    openInputDevice (wantedInputName);
    openCableDevice (wantedCableName);
    openMonitorDevice (wantedMonitorName);
}

void AudioEngine::setNoiseProfile (const std::vector<float>& bins)
{
    NoiseProfile profile;
    profile.count = (int) std::min (bins.size(), (size_t) NoiseProfile::maxBins);
    std::copy (bins.begin(), bins.begin() + profile.count, profile.bins);
    liveNoiseProfile.publish (profile);
    playbackNoiseProfile.publish (profile);
}

//==============================================================================
void AudioEngine::InputCallback::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                                   float* const* outputs, int numOutputs, int numSamples,
                                                                   const juce::AudioIODeviceCallbackContext&)
{
    engine.processInputBlock (inputs, numInputs, outputs, numOutputs, numSamples);
}

void AudioEngine::InputCallback::audioDeviceAboutToStart (juce::AudioIODevice* device) { engine.inputAboutToStart (device); }

void AudioEngine::InputCallback::audioDeviceStopped() { engine.inputRunning = false; }

void AudioEngine::InputCallback::audioDeviceError (const juce::String& message)
{
    engine.inputErrorFlag = true;
    juce::Logger::writeToLog ("Eingangsfehler: " + message);
}

void AudioEngine::OutputCallback::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs,
                                                                    int numOutputs, int numSamples,
                                                                    const juce::AudioIODeviceCallbackContext&)
{
    if (isMonitor)
        engine.renderMonitorOutput (outputs, numOutputs, numSamples);
    else
        engine.renderCableOutput (outputs, numOutputs, numSamples);
}

void AudioEngine::OutputCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    engine.outputAboutToStart (device, isMonitor);
}

//==============================================================================
void AudioEngine::inputAboutToStart (juce::AudioIODevice* device)
{
    // Message thread, before the callback is in the device's list: the chain and the reader
    // side of the hand-over buffers are ours here.
    const auto rate = device->getCurrentSampleRate();
    const auto block = device->getCurrentBufferSizeSamples();

    inputRateStarting (rate);

    inputRunning = device->getName() == wantedInputName;
    inputErrorFlag = false;
    status.inputSampleRate = rate;

    chain.setParams (liveParams.takeNewest());
    chain.prepare (rate, block);
    const auto& profile = liveNoiseProfile.takeNewest();
    chain.getNoiseSuppressor().setProfile (profile.bins, profile.count);
    chainLatencySamples = chain.latencySamples();

    loadMeasurer.reset (rate, block);

    configureFifo (cableFifo, rate, cableOutputRate.load(), cableFifoSeconds);
    configureFifo (monitorFifo, rate, monitorOutputRate.load(), monitorFifoSeconds);

    zeroRunSamples = 0;
}

void AudioEngine::outputAboutToStart (juce::AudioIODevice* device, bool isMonitor)
{
    const auto rate = device->getCurrentSampleRate();
    const auto inRate = status.inputSampleRate > 0.0 ? status.inputSampleRate : 48000.0;

    const auto& wantedName = isMonitor ? wantedMonitorName : wantedCableName;
    (isMonitor ? monitorOutputMatches : cableOutputMatches) = device->getName() == wantedName;
    (isMonitor ? monitorOutputRate : cableOutputRate) = rate;
    configureFifo (isMonitor ? monitorFifo : cableFifo, inRate, rate, isMonitor ? monitorFifoSeconds : cableFifoSeconds);
}

void AudioEngine::applyFreshParameters() noexcept
{
    // Only on a fresh value: the chain re-tunes just the stages whose settings changed.
    if (liveParams.hasFresh())
    {
        chain.setParams (liveParams.takeNewest());
        chainLatencySamples.store (chain.latencySamples(), std::memory_order_relaxed);
    }

    if (liveNoiseProfile.hasFresh())
    {
        const auto& profile = liveNoiseProfile.takeNewest();
        chain.getNoiseSuppressor().setProfile (profile.bins, profile.count);
    }
}

void AudioEngine::processInputBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                     int numSamples) noexcept
{
    clearOutputs (outputs, numOutputs, numSamples);

    if (! inputRunning.load (std::memory_order_acquire))
        return;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    callbackCount.fetch_add (1, std::memory_order_relaxed);

    applyFreshParameters();

    const auto now = hiResSeconds();
    const int mode = chain.getParams().input.channel;

    const float* first = numInputs > 0 ? inputs[0] : nullptr;
    const float* second = numInputs > 1 ? inputs[1] : nullptr;
    if (first == nullptr)
        first = second;
    if (second == nullptr)
        second = first;

    float* raw = rawSlice.data();
    float* processed = processedSlice.data();

    for (int offset = 0; offset < numSamples; offset += sliceCapacity)
    {
        const int n = std::min (numSamples - offset, sliceCapacity);

        // a. Channel selection: 0 mean of both, 1 left, 2 right.
        if (first == nullptr)
            juce::FloatVectorOperations::clear (raw, n);
        else if (mode == 1 || first == second)
            juce::FloatVectorOperations::copy (raw, first + offset, n);
        else if (mode == 2)
            juce::FloatVectorOperations::copy (raw, second + offset, n);
        else
            for (int i = 0; i < n; ++i)
                raw[i] = (first[offset + i] + second[offset + i]) * 0.5f;

        // b. Digital silence watch (a NaN is not silence). Saturates instead of wrapping after
        // half a day of zeros.
        bool allZero = true;
        for (int i = 0; i < n && allZero; ++i)
            allZero = raw[i] == 0.0f;
        if (allZero)
        {
            const auto zeros = zeroRunSamples.load (std::memory_order_relaxed);
            zeroRunSamples.store (zeros > INT_MAX - n ? INT_MAX : zeros + n, std::memory_order_relaxed);
        }
        else
        {
            zeroRunSamples.store (0, std::memory_order_relaxed);
        }

        // c. Test capture of the raw slice (one try of recordLock; a busy lock skips it).
        capture.append (raw, n);

        // d. The chain, in place on a copy.
        juce::FloatVectorOperations::copy (processed, raw, n);
        chain.process (processed, n);

        // e. Scope rings.
        int index = scopeWriteIndex.load (std::memory_order_relaxed);
        for (int i = 0; i < n; ++i)
        {
            scopeRings[0][(size_t) index].store (raw[i], std::memory_order_relaxed);
            scopeRings[1][(size_t) index].store (processed[i], std::memory_order_relaxed);
            index = (index + 1) & (scopeSize - 1);
        }
        scopeWriteIndex.store (index, std::memory_order_release);

        // f, g. The two FIFOs.
        if (cableRouting.load (std::memory_order_relaxed))
            cableFifo.push (processed, n, now);
        if (monitoring.load (std::memory_order_relaxed))
            monitorFifo.push (monitorProcessed.load (std::memory_order_relaxed) ? processed : raw, n, now);

        // h. Recorder: one try of recordLock; a slice that is skipped or does not fit is
        // missing from both files alike and counted.
        recorder.write (raw, processed, n);
    }

    loadMeasurer.registerRenderTime (juce::Time::getMillisecondCounterHiRes() - start, numSamples);
}

void AudioEngine::renderCableOutput (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    if (cableRouting.load (std::memory_order_relaxed) && inputRunning.load (std::memory_order_relaxed)
        && cableOutputMatches.load (std::memory_order_relaxed) && numSamples <= sliceCapacity)
    {
        cableFifo.read (cableOutSlice.data(), numSamples, hiResSeconds());
        copyToOutputs (outputs, numOutputs, cableOutSlice.data(), numSamples);
        return;
    }

    clearOutputs (outputs, numOutputs, numSamples);
}

void AudioEngine::renderMonitorOutput (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    clearOutputs (outputs, numOutputs, numSamples);

    if (numSamples > sliceCapacity || ! monitorOutputMatches.load (std::memory_order_relaxed))
        return;

    const auto volume = monitorVolume.load (std::memory_order_relaxed);

    if (playbackActive.load (std::memory_order_acquire))
    {
        renderPlayback (outputs, numOutputs, numSamples, volume);
        return;
    }

    if (monitoring.load (std::memory_order_relaxed) && inputRunning.load (std::memory_order_relaxed))
    {
        monitorFifo.read (monitorOutSlice.data(), numSamples, hiResSeconds());
        juce::FloatVectorOperations::multiply (monitorOutSlice.data(), volume, numSamples);
        copyToOutputs (outputs, numOutputs, monitorOutSlice.data(), numSamples);
    }
}

//==============================================================================
// Recorder, test capture and A/B playback.
void AudioEngine::renderPlayback (float* const* outputs, int numOutputs, int numSamples, float volume) noexcept
{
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
    if (capturing.load() && captureSampleRate != rate)
        capture.discard();
}

juce::String AudioEngine::startRecording (const juce::File& folder)
{
    stopRecording();

    // The device itself, not the status the watchdog refreshes once a second: right after an
    // open the status still says closed, right after an unplug it still says open.
    auto* input = inputManager.getCurrentAudioDevice();
    if (input == nullptr || ! input->isPlaying() || input->getName() != wantedInputName || ! inputRunning.load())
        return "Kein Mikrofon aktiv.";

    const double deviceRate = input->getCurrentSampleRate();
    const double rate = deviceRate > 0.0 ? deviceRate : 48000.0;
    const auto error = recorder.start (folder, rate, juce::Time::getCurrentTime());
    if (error.isEmpty())
    {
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
    if (rate <= 0.0)
        rate = status.inputSampleRate > 0.0 ? status.inputSampleRate : 48000.0;
    return (double) recordedSamples.load() / rate;
}

std::unique_ptr<RecordingWriter> AudioEngine::createRecordingWriter (const juce::File& file)
{
    return RecordingWriter::create (file, status.inputSampleRate, recorderThread, 65536);
}

void AudioEngine::startCapture (double seconds)
{
    captureSampleRate = status.inputSampleRate > 0.0 ? status.inputSampleRate : 48000.0;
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

void AudioEngine::startPlayback (bool loop)
{
    // The live device counts too: the status is refreshed only once a second, and reopening a
    // monitor that runs already would cut it off for a moment.
    auto* monitor = monitorManager.getCurrentAudioDevice();
    const bool monitorRunning = monitor != nullptr && monitor->isPlaying() && monitor->getName() == wantedMonitorName;

    if (! status.monitorOpen && ! monitorRunning)
    {
        juce::String candidate;
        if (auto* type = findDeviceType (monitorManager, deviceTypeName))
        {
            type->scanForDevices();
            const auto names = type->getDeviceNames (false);
            candidate = names[std::max (0, type->getDefaultDeviceIndex (false))];
        }
        if (wantedMonitorName.isNotEmpty())
            candidate = wantedMonitorName;
        if (candidate.isNotEmpty() && ! isCableName (candidate))
            openMonitorDevice (candidate);
    }

    // Play from the start again once a playback has run to its end.
    if (playback.isAtEnd())
        playback.requestPosition (0.0);

    playbackLoop = loop;
    playbackActive = true;
}

void AudioEngine::stopPlayback()
{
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

float AudioEngine::getLiveProcessedSample (double position) noexcept
{
    return playback.getLiveProcessedSample (position);
}

void AudioEngine::copyScopeSnapshot (float* destination, bool processed) const noexcept
{
    const auto& ring = scopeRings[processed ? 1 : 0];
    const int start = (scopeWriteIndex.load (std::memory_order_acquire) - 4096) & (scopeSize - 1);
    for (int i = 0; i < 4096; ++i)
        destination[i] = ring[(size_t) ((start + i) & (scopeSize - 1))].load (std::memory_order_relaxed);
}

//==============================================================================
void AudioEngine::timerCallback()
{
    // Step 1, microphone.
    auto* input = inputManager.getCurrentAudioDevice();
    if (input != nullptr && input->isPlaying() && input->getName() == wantedInputName)
    {
        status.inputOpen = true;
        status.inputLost = false;
        status.inputName = input->getName();
        status.inputSampleRate = input->getCurrentSampleRate();
        status.inputBufferSize = input->getCurrentBufferSizeSamples();
        status.inputChannels = input->getActiveInputChannels().countNumberOfSetBits();
        status.inputBitDepth = input->getCurrentBitDepth();

        const auto count = callbackCount.load();
        stallTicks = count == lastSeenCallbackCount ? stallTicks + 1 : 0;
        lastSeenCallbackCount = count;

        if (stallTicks >= 3 || inputErrorFlag.load())
        {
            juce::Logger::writeToLog (utf8 ("Eingang reagiert nicht – Gerät wird neu geöffnet."));
            stallTicks = 0;
            openInputDevice (wantedInputName);
        }
    }
    else
    {
        if (status.inputOpen && wantedInputName.isNotEmpty())
            status.inputLost = true;
        status.inputOpen = false;

        if (wantedInputName.isNotEmpty() && ++micRescanCounter % 2 == 0)
        {
            // ALSA keeps listing a card whose microphone is gone, so a listed name is tried
            // quietly and the return is logged once, when the device opens again.
            if (getInputDeviceNames().contains (wantedInputName))
            {
                const bool wasLost = status.inputLost;
                if (openInputDevice (wantedInputName).isEmpty())
                    juce::Logger::writeToLog (utf8 ("Mikrofon wieder verfügbar – verbinde neu: ") + wantedInputName);
                else
                    status.inputLost = wasLost; // still away
            }
        }
    }

    // Step 2, cable.
    auto* cable = cableManager.getCurrentAudioDevice();
    status.cableOpen = cable != nullptr && cable->isPlaying() && cable->getName() == wantedCableName;
    status.cableName = wantedCableName;
    status.cableSampleRate = status.cableOpen ? cable->getCurrentSampleRate() : 0.0;

    bool rescannedCable = false;
    if (! status.cableOpen && wantedCableName.isNotEmpty() && ++cableRescanCounter % 3 == 0)
    {
        rescannedCable = true;
        if (getCableOutputNames().contains (wantedCableName))
            openCableDevice (wantedCableName);
    }

    // The cable's presence for the status: every third tick from a fresh list (device types
    // without change events, such as ALSA, tell us nothing otherwise).
    if (++cablePresenceTicks % 3 == 0 && ! rescannedCable)
        refreshCableFound (true);

    // Step 3, monitor: only reported, never reopened.
    auto* monitor = monitorManager.getCurrentAudioDevice();
    status.monitorOpen = monitor != nullptr && monitor->isPlaying() && monitor->getName() == wantedMonitorName;
    status.monitorName = wantedMonitorName;
    status.monitorSampleRate = status.monitorOpen ? monitor->getCurrentSampleRate() : 0.0;
}

void AudioEngine::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &inputManager)
    {
        if (closeIfDeviceChanged (inputManager, wantedInputName))
        {
            status.inputLost = true;
            inputRunning = false;
        }
    }
    else if (source == &cableManager)
    {
        closeIfDeviceChanged (cableManager, wantedCableName);
        refreshCableFound (false); // the type's list as it stands after the change, no rescan
    }
    else if (source == &monitorManager)
    {
        closeIfDeviceChanged (monitorManager, wantedMonitorName);
    }

    if (onDevicesChanged)
        onDevicesChanged();
}

bool AudioEngine::closeIfDeviceChanged (juce::AudioDeviceManager& manager, const juce::String& wantedName)
{
    const auto name = getCurrentDeviceName (manager);
    if (name.isNotEmpty() && name != wantedName)
    {
        manager.closeAudioDevice();
        return true;
    }
    return false;
}

EngineStatus AudioEngine::getStatus() const
{
    auto s = status;

    // Kept by the watchdog's rescans and the device-change events; the pages poll this every
    // 41 ms, far too often for a device scan.
    s.cableFound = demoMode || cableFound;
    s.inputError = lastInputError;
    s.cpuLoad = (float) juce::jlimit (0.0, 1.0, loadMeasurer.getLoadAsProportion());
    s.underruns = cableFifo.underruns.load() + monitorFifo.underruns.load();
    s.inputSilent = s.inputOpen && s.inputSampleRate > 0.0 && zeroRunSamples.load() > (int) (s.inputSampleRate * 10.0);

    const double rate = s.inputSampleRate > 0.0 ? s.inputSampleRate : 48000.0;

    double inLat = 0.0;
    if (auto* input = inputManager.getCurrentAudioDevice())
    {
        inLat = (input->getInputLatencyInSamples() + input->getCurrentBufferSizeSamples()) * 1000.0 / rate;
        if (input->getXRunCount() > 0)
            s.xruns = input->getXRunCount();
    }

    s.chainLatencyMs = (float) (chainLatencySamples.load() * 1000.0 / rate);
    s.cableFifoLatencyMs = (float) (cableFifo.fillLevel.load() * 1000.0 / std::max (cableFifo.inputRate.load(), 1.0));

    auto outputLatencyMs = [] (const juce::AudioDeviceManager& manager)
    {
        if (auto* device = manager.getCurrentAudioDevice())
            if (device->getCurrentSampleRate() > 0.0)
                return (device->getCurrentBufferSizeSamples() + device->getOutputLatencyInSamples()) * 1000.0
                       / device->getCurrentSampleRate();
        return 0.0;
    };

    s.latencyMs = (float) (inLat + s.chainLatencyMs + s.cableFifoLatencyMs + outputLatencyMs (cableManager));
    s.monitorLatencyMs = (float) (monitorFifo.fillLevel.load() * 1000.0 / std::max (monitorFifo.inputRate.load(), 1.0) + inLat
                                  + s.chainLatencyMs + outputLatencyMs (monitorManager));
    return s;
}

//==============================================================================
void AudioEngine::runDemoSignal (double seconds)
{
    if (! demoMode)
    {
        // From here on this thread runs the chain and the FIFOs: the live devices' callbacks
        // leave first (removing one waits for a block in progress), and the watchdog stops,
        // so that it neither reopens a device nor overwrites the demo status.
        stopTimer();
        inputManager.removeAudioCallback (&inputCallback);
        cableManager.removeAudioCallback (&cableCallback);
        monitorManager.removeAudioCallback (&monitorCallback);
        demoMode = true;

        status.inputOpen = true;
        status.inputName = "USB-Mikrofon (Demo)";
        status.inputSampleRate = 48000.0;
        status.inputBufferSize = 480;
        status.inputChannels = 1;
        status.inputBitDepth = 24;
        status.cableOpen = true;
        status.cableName = "CABLE Input (VB-Audio Virtual Cable)";
        status.cableSampleRate = 48000.0;

        chain.setParams (liveParams.takeNewest());
        chain.prepare (48000.0, 480);
        chainLatencySamples = chain.latencySamples();
        loadMeasurer.reset (48000.0, 480);

        configureFifo (cableFifo, 48000.0, 48000.0, cableFifoSeconds);
        configureFifo (monitorFifo, 48000.0, 48000.0, monitorFifoSeconds);
        inputRunning = true;

        demoInput.assign (480, 0.0f);
        demoScratch.assign (480, 0.0f);
    }

    // drand48's generator, seeded like srand48 (1234).
    demoNoiseState = ((uint64_t) 1234 << 16) | 0x330e;
    constexpr uint64_t mask48 = (1ull << 48) - 1;

    const int blocks = (int) (seconds * 48000.0 / 480.0);
    for (int b = 0; b < blocks; ++b)
    {
        for (auto& sample : demoInput)
        {
            const double t = demoSampleCounter / 48000.0;
            demoSampleCounter += 1.0;

            const double syllable = std::max (std::sin (twoPi * 3.7 * t), 0.0);
            const double e = std::pow (syllable, 1.5) * (std::fmod (t, 2.6) < 2.1 ? 1.0 : 0.0);
            const double f0 = 135.0 + 12.0 * std::sin (twoPi * 0.6 * t);

            double s = 0.0;
            for (int k = 1; k <= 28; ++k)
            {
                const double f = k * f0;
                const double a1 = (f - 1650.0) / 380.0, a2 = (f - 550.0) / 260.0, a3 = (f - 2700.0) / 500.0;
                const double a = (0.6 / (1.0 + a1 * a1) + 1.0 / (1.0 + a2 * a2) + 0.35 / (1.0 + a3 * a3)) / k;
                s += a * std::sin (twoPi * f * t + k);
            }

            demoNoiseState = (demoNoiseState * 25214903917ull + 11ull) & mask48;
            const double u = std::min ((double) (uint32_t) (demoNoiseState >> 16) * (1.0 / 4294967296.0), 0.9999999);

            sample = (float) (0.004 * std::sin (twoPi * 50.0 * t) + 1.1 * e * s + 0.006 * (2.0 * u - 1.0));
        }

        const float* in[] = { demoInput.data() };
        float* out[] = { demoScratch.data() };
        processInputBlock (in, 1, out, 1, 480);
    }
}
} // namespace tvx
