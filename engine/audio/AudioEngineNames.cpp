#include "engine/audio/AlsaDeviceType.h"
#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioEngineShared.h"
#include "engine/audio/PulseAudioDeviceType.h"

#include <algorithm>

namespace tvx
{
using namespace engine_detail;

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

bool AudioEngine::inputRunsNow()
{
    auto* input = inputManager.getCurrentAudioDevice();
    return input != nullptr && input->isPlaying() && input->getName() == wantedInputName && inputRunning.load();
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
} // namespace tvx
