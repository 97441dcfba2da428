#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioEngineShared.h"

#include <algorithm>

namespace tvx
{
using namespace engine_detail;

//==============================================================================
juce::String AudioEngine::openDevice (juce::AudioDeviceManager& manager, const juce::String& name, bool isInput,
                                      juce::AudioIODeviceCallback* callback)
{
    // The callback leaves first (for the microphone this clears inputRunning), so no block of
    // ours ever runs on a half-opened device. The device is closed even when the same name
    // is asked for again.
    manager.removeAudioCallback (callback);
    retireDeviceCounts (manager);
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
            error = deviceFailedText();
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
        error = deviceFailedText();

    return error;
}

juce::String AudioEngine::openInputDevice (const juce::String& name)
{
    choice.input = name;
    cachedStatus.inputLost = false;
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

    juce::String error = deviceFailedText();
    for (const auto& name : names)
        if ((error = openInputDevice (name)).isEmpty())
            break;
    return error;
}

juce::String AudioEngine::openCableDevice (const juce::String& name)
{
    choice.cable = name;
    cachedStatus.cableError = openDevice (cableManager, name, false, &cableCallback);
    if (onDevicesChanged)
        onDevicesChanged();
    return cachedStatus.cableError;
}

void AudioEngine::awaitCableDevice (const juce::String& name)
{
    // An open now could only fail, and log a fallback to a type that does not list it either.
    choice.cable = name;
    openDevice (cableManager, {}, false, &cableCallback);
    if (onDevicesChanged)
        onDevicesChanged();
}

juce::String AudioEngine::openMonitorDevice (const juce::String& name)
{
    choice.monitor = name;
    const auto error = openDevice (monitorManager, name, false, &monitorCallback);
    if (onDevicesChanged)
        onDevicesChanged();
    return error;
}

void AudioEngine::closeCableDevice()
{
    choice.cable.clear();
    openDevice (cableManager, {}, false, &cableCallback);
}

//==============================================================================
void AudioEngine::setDeviceType (const juce::String& typeName)
{
    if (typeName == deviceTypeName || ! getDeviceTypeNames().contains (typeName))
        return;

    choice.typeName = typeName;
    openInputDevice (wantedInputName);
    openCableDevice (wantedCableName);
    openMonitorDevice (wantedMonitorName);
}

void AudioEngine::setSampleRateAndBufferSize (double sampleRate, int bufferSize)
{
    choice.bufferSize = bufferSize;
    choice.sampleRate = sampleRate;
    openInputDevice (wantedInputName);
    openCableDevice (wantedCableName);
    openMonitorDevice (wantedMonitorName);
}

} // namespace tvx
