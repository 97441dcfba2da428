#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioEngineShared.h"

#include <algorithm>

namespace tvx
{
using namespace engine_detail;

//==============================================================================
void AudioEngine::timerCallback()
{
    if (inputErrorTextState.load (std::memory_order_acquire) == 2)
    {
        juce::Logger::writeToLog ("Eingangsfehler: " + juce::String::fromUTF8 (inputErrorText));
        inputErrorTextState.store (0, std::memory_order_release);
    }

    serviceRealtimeRequests();
    for (auto* manager : { &inputManager, &cableManager, &monitorManager })
        advanceDropoutTally (*manager); // seen before JUCE may close a device on its own

    // Step 1, microphone.
    auto* input = inputManager.getCurrentAudioDevice();
    if (input != nullptr && input->isPlaying() && input->getName() == wantedInputName)
    {
        cachedStatus.inputOpen = true;
        cachedStatus.inputLost = false;
        cachedStatus.inputName = input->getName();
        cachedStatus.inputSampleRate = input->getCurrentSampleRate();
        cachedStatus.inputBufferSize = input->getCurrentBufferSizeSamples();
        cachedStatus.inputChannels = input->getActiveInputChannels().countNumberOfSetBits();
        cachedStatus.inputBitDepth = input->getCurrentBitDepth();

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
        if (cachedStatus.inputOpen && wantedInputName.isNotEmpty())
            cachedStatus.inputLost = true;
        cachedStatus.inputOpen = false;

        if (wantedInputName.isNotEmpty() && ++micRescanCounter % 2 == 0)
        {
            // ALSA keeps listing a card whose microphone is gone, so a listed name is tried
            // quietly and the return is logged once, when the device opens again.
            if (getInputDeviceNames().contains (wantedInputName))
            {
                const bool wasLost = cachedStatus.inputLost;
                if (openInputDevice (wantedInputName).isEmpty())
                    juce::Logger::writeToLog (utf8 ("Mikrofon wieder verfügbar – verbinde neu: ") + wantedInputName);
                else
                    cachedStatus.inputLost = wasLost; // still away
            }
        }
    }

    // Step 2, cable.
    auto* cable = cableManager.getCurrentAudioDevice();
    // An output that started without a rate plays nothing (outputAboutToStart): reopened
    // like a missing one.
    cachedStatus.cableOpen = cable != nullptr && cable->isPlaying() && cable->getName() == wantedCableName
                             && cable->getCurrentSampleRate() > 0.0;
    cachedStatus.cableName = wantedCableName;
    cachedStatus.cableSampleRate = cachedStatus.cableOpen ? cable->getCurrentSampleRate() : 0.0;

    bool rescannedCable = false;
    if (! cachedStatus.cableOpen && wantedCableName.isNotEmpty() && ++cableRescanCounter % 3 == 0)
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
    cachedStatus.monitorOpen = monitor != nullptr && monitor->isPlaying() && monitor->getName() == wantedMonitorName;
    cachedStatus.monitorName = wantedMonitorName;
    cachedStatus.monitorSampleRate = cachedStatus.monitorOpen ? monitor->getCurrentSampleRate() : 0.0;
}

void AudioEngine::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &inputManager)
    {
        if (closeIfDeviceChanged (inputManager, wantedInputName))
        {
            cachedStatus.inputLost = true;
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
        advanceDropoutTally (manager); // its stop step may count it again: the same start, once
        manager.closeAudioDevice();
        return true;
    }
    return false;
}

EngineStatus AudioEngine::getStatus() const
{
    auto s = cachedStatus;

    // Kept by the watchdog's rescans and the device-change events; the pages poll this every
    // 41 ms, far too often for a device scan.
    s.cableFound = demoMode || cableFound;
    s.inputError = lastInputError;
    s.cpuLoad = (float) juce::jlimit (0.0, 1.0, loadMeasurer.getLoadAsProportion());
    s.underruns = cableFifo.underruns.load() + monitorFifo.underruns.load();
    s.inputSilent = s.inputOpen && s.inputSampleRate > 0.0 && zeroRunSamples.load() > (int) (s.inputSampleRate * 10.0);

    const double rate = s.inputSampleRate > 0.0 ? s.inputSampleRate : 48000.0;

    // The input device's latency alone, without its block: the FIFO's fill is counted from the
    // newest sample of the last block pushed, so it already holds the time the block's first
    // sample waited for the rest. Adding the block counted it a second time, 10 ms with
    // 480-sample blocks (the FIFO simulation measures fill against the true delay).
    double inLat = 0.0;
    if (auto* input = inputManager.getCurrentAudioDevice())
        inLat = input->getInputLatencyInSamples() * 1000.0 / rate;

    // A voice that breaks up anywhere on its way counts: the microphone's driver, both FIFOs
    // and the output streams' own underflows (a loaded machine starves those first, while the
    // FIFOs and the microphone see nothing).
    // Read, not advanced: the watchdog keeps the tallies, this adds what the current devices
    // counted since its last tick.
    auto dropouts = [this] (const juce::AudioDeviceManager& manager)
    {
        const auto [start, count] = currentDropouts (manager);
        return tallyFor (manager).totalWith (start, count);
    };
    s.xruns = dropouts (inputManager);
    s.cableDropouts = dropouts (cableManager);
    s.monitorDropouts = dropouts (monitorManager);
    s.dropouts = s.underruns + s.xruns + s.cableDropouts + s.monitorDropouts;

    s.chainLatencyMs = (float) (chainLatencySamples.load() * 1000.0 / rate);
    s.cableFifoLatencyMs = (float) (cableFifo.fillLevel.load() * 1000.0 / std::max (cableFifo.inputRate.load(), 1.0));

    // Likewise the output device's latency alone: the FIFO's fill runs up to the sample the
    // output's block starts with, and the later samples of that block are read from the FIFO
    // later by just as much as they are played later. With both blocks the figure was 57-61 ms
    // against 47.5-48.6 ms measured with 480-sample blocks.
    auto outputLatencyMs = [] (const juce::AudioDeviceManager& manager)
    {
        if (auto* device = manager.getCurrentAudioDevice())
            if (device->getCurrentSampleRate() > 0.0)
                return device->getOutputLatencyInSamples() * 1000.0 / device->getCurrentSampleRate();
        return 0.0;
    };

    // The figure is the chain's delay plus the time the FIFO measures from the capture of the
    // samples it plays to their playing (the devices' stated latencies block by block, the
    // time in the FIFO between): what a listener hears however the servers schedule. The sum
    // of the terms above, each sampled at its own moment, missed the bursts in which PipeWire
    // hands over its quanta (-6 to -9 ms there in the median). Until the first read has played
    // something, the terms stand in.
    const auto pathMs = [&] (const AdaptiveFifo& fifo, bool outputOpen, double termsMs)
    {
        const auto delay = fifo.pathDelay.load();
        return inputRunning.load() && outputOpen && delay >= 0.0 ? delay * 1000.0 : termsMs;
    };
    s.latencyMs = (float) (s.chainLatencyMs + pathMs (cableFifo, cableOutputMatches.load(), inLat + s.cableFifoLatencyMs + outputLatencyMs (cableManager)));
    s.monitorLatencyMs = (float) (s.chainLatencyMs
                                  + pathMs (monitorFifo, monitorOutputMatches.load(), monitorFifo.fillLevel.load() * 1000.0 / std::max (monitorFifo.inputRate.load(), 1.0) + inLat + outputLatencyMs (monitorManager)));
    return s;
}

AudioEngine::DropoutTally& AudioEngine::tallyFor (const juce::AudioDeviceManager& manager)
{
    return &manager == &inputManager ? inputTally : &manager == &cableManager ? cableTally
                                                                              : monitorTally;
}

const AudioEngine::DropoutTally& AudioEngine::tallyFor (const juce::AudioDeviceManager& manager) const
{
    return const_cast<AudioEngine*> (this)->tallyFor (manager);
}

const AudioEngine::DeviceStart& AudioEngine::startFor (const juce::AudioDeviceManager& manager) const
{
    return &manager == &inputManager ? inputStart : &manager == &cableManager ? cableStart
                                                                              : monitorStart;
}

void AudioEngine::noteDeviceStart (DeviceStart& started, juce::AudioIODevice* device) noexcept
{
    // A device object that starts again may keep counting where it was: its count since this
    // start is what is new.
    started.baseline.store (device != nullptr ? std::max (0, device->getXRunCount()) : 0);
    started.number.store (deviceStarts.fetch_add (1) + 1);
}

std::pair<std::uint64_t, int> AudioEngine::currentDropouts (const juce::AudioDeviceManager& manager) const
{
    return dropoutsOf (manager, manager.getCurrentAudioDevice());
}

std::pair<std::uint64_t, int> AudioEngine::dropoutsOf (const juce::AudioDeviceManager& manager, const juce::AudioIODevice* device) const
{
    if (device == nullptr)
        return { 0, 0 };
    const auto& started = startFor (manager);
    return { started.number.load(), std::max (0, device->getXRunCount() - started.baseline.load()) };
}

void AudioEngine::deviceStopped (const juce::AudioDeviceManager& manager, const juce::AudioIODevice* device)
{
    // JUCE closes and reopens a device on its own (a device list that changed, another setup),
    // also between two ticks: what the device counted since the last tick would go with it.
    // Its stop step is the last moment it can be read; JUCE may already have taken it out of
    // the manager (a device it deletes stops in its destructor), so the device that called us
    // is read. Devices are stopped on the message thread, where the tally lives; a stop
    // anywhere else leaves the tally to the next tick.
    if (device == nullptr || ! juce::MessageManager::existsAndIsCurrentThread())
        return;
    const auto [start, count] = dropoutsOf (manager, device);
    tallyFor (manager).advance (start, count);
}

void AudioEngine::advanceDropoutTally (const juce::AudioDeviceManager& manager)
{
    const auto [start, count] = currentDropouts (manager);
    tallyFor (manager).advance (start, count);
}

void AudioEngine::serviceRealtimeRequests()
{
    for (auto [slot, role] : { std::pair { &inputRealtime, RealtimeRole::microphone }, std::pair { &cableRealtime, RealtimeRole::cable },
                               std::pair { &monitorRealtime, RealtimeRole::monitor } })
    {
        // Nothing new, a thread that was handed on already, or this very thread (a device
        // driven from the message thread, as in tests): the message thread never runs at
        // real-time priority.
        const auto tid = slot->take();
        if (tid == 0 || tid == slot->lastTid || tid == currentKernelThreadId())
            continue;
        slot->lastTid = tid;
        realtimeRequests.ask (role, tid); // returns at once; asked and logged on its thread
    }
}

void AudioEngine::logRealtimeOutcome (RealtimeRole role, const RealtimeOutcome& outcome)
{
    // A thread that ended before it was asked for is not the one that runs: its successor
    // notes itself at its first block and is asked for in turn.
    const auto line = realtimeLogLine (role, outcome);
    auto& logged = realtimeLogged[(size_t) role];
    if (line.empty() || line == logged)
        return; // once per device, again only when the outcome changes
    logged = line;
    juce::Logger::writeToLog (juce::String::fromUTF8 (line.c_str()));
}

} // namespace tvx
