#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioEngineShared.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tvx
{
using namespace engine_detail;

namespace
{
constexpr double twoPi = 6.283185307179586;
}

//==============================================================================
void AudioEngine::InputCallback::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                                   float* const* outputs, int numOutputs, int numSamples,
                                                                   const juce::AudioIODeviceCallbackContext&)
{
    engine.inputRealtime.noteFromAudioThread();
    auto* d = device.load (std::memory_order_acquire);
    engine.processInputBlock (inputs, numInputs, outputs, numOutputs, numSamples, d != nullptr ? d->getInputLatencyInSamples() : 0);
}

void AudioEngine::InputCallback::audioDeviceAboutToStart (juce::AudioIODevice* d)
{
    device.store (d, std::memory_order_release);
    engine.inputAboutToStart (d);
}

void AudioEngine::InputCallback::audioDeviceStopped()
{
    engine.inputRunning = false;
    engine.deviceStopped (engine.inputManager, device.exchange (nullptr, std::memory_order_acq_rel));
}

void AudioEngine::InputCallback::audioDeviceError (const juce::String& message)
{
    // Called on the device's own thread: no log from here. The text is copied into a buffer
    // that is already there (copyToUTF8 stops before a character that does not fit) and the
    // watchdog's next tick writes the line.
    int expected = 0;
    if (engine.inputErrorTextState.compare_exchange_strong (expected, 1, std::memory_order_acquire))
    {
        message.copyToUTF8 (engine.inputErrorText, sizeof (engine.inputErrorText));
        engine.inputErrorTextState.store (2, std::memory_order_release);
    }
    engine.inputErrorFlag = true;
}

void AudioEngine::OutputCallback::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs,
                                                                    int numOutputs, int numSamples,
                                                                    const juce::AudioIODeviceCallbackContext&)
{
    (isMonitor ? engine.monitorRealtime : engine.cableRealtime).noteFromAudioThread();
    auto* d = device.load (std::memory_order_acquire);
    const int latency = d != nullptr ? d->getOutputLatencyInSamples() : 0;
    if (isMonitor)
        engine.renderMonitorOutput (outputs, numOutputs, numSamples, latency);
    else
        engine.renderCableOutput (outputs, numOutputs, numSamples, latency);
}

double AudioEngine::OutputCallback::waitBeforeBlock (int numSamples, double learnedSeconds, double bufferSeconds, double aheadSeconds) noexcept
{
    return engine.outputWait (isMonitor, numSamples, learnedSeconds, bufferSeconds, aheadSeconds);
}

void AudioEngine::OutputCallback::audioDeviceAboutToStart (juce::AudioIODevice* d)
{
    device.store (d, std::memory_order_release);
    engine.outputAboutToStart (d, isMonitor);
}

void AudioEngine::OutputCallback::audioDeviceStopped()
{
    // Removed from a device that goes on (the demo's thread takes the FIFOs over): the device
    // asks us no more, and its thread is out of the question when this returns.
    auto* d = device.exchange (nullptr, std::memory_order_acq_rel);
    setPacedOutput (d, nullptr);
    engine.deviceStopped (isMonitor ? engine.monitorManager : engine.cableManager, d);
    // A device that starts again may deliver blocks before its start step has set up the
    // FIFO for its rate: those stay silent.
    (isMonitor ? engine.monitorOutputMatches : engine.cableOutputMatches) = false;
}

//==============================================================================
void AudioEngine::inputAboutToStart (juce::AudioIODevice* device)
{
    // Message thread, before the callback is in the device's list: the chain and the reader
    // side of the hand-over buffers are ours here.
    const auto rate = device->getCurrentSampleRate();
    const auto block = device->getCurrentBufferSizeSamples();

    // Nothing of ours runs while the chain, the FIFOs and the meters are set up again; the
    // last step below lets the blocks in.
    inputRunning = false;
    inputRealtime.rearm();
    noteDeviceStart (inputStart, device);

    // A device that starts without a rate (or a block size) cannot be processed: the chain
    // would be designed for a rate it does not get and the FIFOs would hand on nothing. It
    // stays silent and the watchdog's next tick opens it again, as after a driver error.
    if (! (rate > 0.0) || block <= 0)
    {
        inputErrorFlag = true;
        return;
    }

    inputRateStarting (rate);

    inputErrorFlag = false;
    cachedStatus.inputSampleRate = rate;

    chain.setParams (liveParams.takeNewest());
    chain.prepare (rate, block);
    const auto& profile = liveNoiseProfile.takeNewest();
    chain.getNoiseSuppressor().setProfile (profile.bins, profile.count);
    chainLatencySamples = chain.latencySamples();

    loadMeasurer.reset (rate, block);

    configureFifo (cableFifo, rate, cableOutputRate.load(), cableFifoSeconds);
    configureFifo (monitorFifo, rate, monitorOutputRate.load(), monitorFifoSeconds);

    zeroRunSamples = 0;
    inputRunning.store (device->getName() == wantedInputName, std::memory_order_release);
}

void AudioEngine::outputAboutToStart (juce::AudioIODevice* device, bool isMonitor)
{
    const auto rate = device->getCurrentSampleRate();
    const auto inRate = cachedStatus.inputSampleRate > 0.0 ? cachedStatus.inputSampleRate : 48000.0;

    (isMonitor ? monitorRealtime : cableRealtime).rearm();
    noteDeviceStart (isMonitor ? monitorStart : cableStart, device);

    // Without a rate the FIFO could not pace its reads: the output stays silent until the
    // watchdog has opened it again (see its step 2).
    const auto& wantedName = isMonitor ? wantedMonitorName : wantedCableName;
    (isMonitor ? monitorOutputMatches : cableOutputMatches) = device->getName() == wantedName && rate > 0.0;
    if (! (rate > 0.0))
        return;
    (isMonitor ? monitorOutputRate : cableOutputRate) = rate;
    configureFifo (isMonitor ? monitorFifo : cableFifo, inRate, rate, isMonitor ? monitorFifoSeconds : cableFifoSeconds);
    setPacedOutput (device, isMonitor ? static_cast<PacedOutputCallback*> (&monitorCallback) : &cableCallback);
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
                                     int numSamples, int latencySamples) noexcept
{
    clearOutputs (outputs, numOutputs, numSamples);

    if (! inputRunning.load (std::memory_order_acquire))
        return;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    callbackCount.fetch_add (1, std::memory_order_relaxed);

    applyFreshParameters();

    const auto now = hiResSeconds();
    const int mode = chain.getParams().input.channel;
    // When the block's newest sample was captured; a slice's newest is that many samples earlier
    // than the block's.
    const auto inputRate = std::max (cableFifo.inputRate.load (std::memory_order_relaxed), 1.0);
    const auto capturedNewest = now - latencySamples / inputRate;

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
        const auto captured = capturedNewest - (numSamples - offset - n) / inputRate;
        if (cableRouting.load (std::memory_order_relaxed))
            cableFifo.push (processed, n, now, captured);
        if (monitoring.load (std::memory_order_relaxed))
            monitorFifo.push (monitorProcessed.load (std::memory_order_relaxed) ? processed : raw, n, now, captured);

        // h. Recorder: one try of recordLock; a slice that is skipped or does not fit is
        // missing from both files alike and counted.
        recorder.write (raw, processed, n);
    }

    loadMeasurer.registerRenderTime (juce::Time::getMillisecondCounterHiRes() - start, numSamples);
}

void AudioEngine::renderCableOutput (float* const* outputs, int numOutputs, int numSamples, int latencySamples) noexcept
{
    if (cableRouting.load (std::memory_order_relaxed) && inputRunning.load (std::memory_order_relaxed)
        && cableOutputMatches.load (std::memory_order_relaxed) && numSamples <= sliceCapacity)
    {
        const auto now = hiResSeconds();
        cableFifo.read (cableOutSlice.data(), numSamples, now, now + latencySamples / std::max (cableOutputRate.load (std::memory_order_relaxed), 1.0));
        copyToOutputs (outputs, numOutputs, cableOutSlice.data(), numSamples);
        return;
    }

    clearOutputs (outputs, numOutputs, numSamples);
}

double AudioEngine::outputWait (bool isMonitor, int numSamples, double learnedSeconds, double bufferSeconds, double aheadSeconds) noexcept
{
    if (numSamples > sliceCapacity || ! inputRunning.load (std::memory_order_relaxed))
        return 0.0;
    auto& fifo = isMonitor ? monitorFifo : cableFifo;
    if (isMonitor)
    {
        if (! monitorOutputMatches.load (std::memory_order_relaxed) || playbackActive.load (std::memory_order_acquire)
            || ! monitoring.load (std::memory_order_relaxed))
            return 0.0;
    }
    else if (! cableRouting.load (std::memory_order_relaxed) || ! cableOutputMatches.load (std::memory_order_relaxed))
        return 0.0;

    const auto now = hiResSeconds();
    return fifo.readyFor (numSamples, now, learnedSeconds, bufferSeconds, aheadSeconds) ? 0.0 : fifo.secondsToNextPush (now);
}

void AudioEngine::renderMonitorOutput (float* const* outputs, int numOutputs, int numSamples, int latencySamples) noexcept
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
        const auto now = hiResSeconds();
        monitorFifo.read (monitorOutSlice.data(), numSamples, now, now + latencySamples / std::max (monitorOutputRate.load (std::memory_order_relaxed), 1.0));
        juce::FloatVectorOperations::multiply (monitorOutSlice.data(), volume, numSamples);
        copyToOutputs (outputs, numOutputs, monitorOutSlice.data(), numSamples);
    }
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

        cachedStatus.inputOpen = true;
        cachedStatus.inputName = "USB-Mikrofon (Demo)";
        cachedStatus.inputSampleRate = 48000.0;
        cachedStatus.inputBufferSize = 480;
        cachedStatus.inputChannels = 1;
        cachedStatus.inputBitDepth = 24;
        cachedStatus.cableOpen = true;
        cachedStatus.cableName = "CABLE Input (VB-Audio Virtual Cable)";
        choice.cable = cachedStatus.cableName; // the cable in use, as the pages show it
        cachedStatus.cableSampleRate = 48000.0;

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
            // The phase is the integral of f0: sin (2 pi f0 t) would drift the pitch further off
            // the longer the demonstration runs (by t * df0/dt), smearing the harmonics into a
            // noise that the neural suppressor removed as such.
            const double phase = twoPi * 135.0 * t - (12.0 / 0.6) * std::cos (twoPi * 0.6 * t);

            double s = 0.0;
            for (int k = 1; k <= 28; ++k)
            {
                const double f = k * f0;
                const double a1 = (f - 1650.0) / 380.0, a2 = (f - 550.0) / 260.0, a3 = (f - 2700.0) / 500.0;
                const double a = (0.6 / (1.0 + a1 * a1) + 1.0 / (1.0 + a2 * a2) + 0.35 / (1.0 + a3 * a3)) / k;
                s += a * std::sin (k * phase + k);
            }

            demoNoiseState = (demoNoiseState * 25214903917ull + 11ull) & mask48;
            const double u = std::min ((double) (uint32_t) (demoNoiseState >> 16) * (1.0 / 4294967296.0), 0.9999999);

            // Voice peaks near -6 dBFS (about -18 dBFS RMS while speaking): a healthy level that
            // never lights the clip indicator (at 1.1 the peaks reached +1.3 dBFS).
            sample = (float) (0.004 * std::sin (twoPi * 50.0 * t) + 0.5 * e * s + 0.006 * (2.0 * u - 1.0));
        }

        const float* in[] = { demoInput.data() };
        float* out[] = { demoScratch.data() };
        processInputBlock (in, 1, out, 1, 480);
    }
}
} // namespace tvx
