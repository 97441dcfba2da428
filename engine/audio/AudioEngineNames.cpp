#include "engine/audio/AlsaDeviceType.h"
#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioEngineShared.h"
#include "engine/audio/PulseAudioDeviceType.h"
#include "engine/audio/pulse/PulseShared.h"

#include <algorithm>
#include <atomic>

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
    // Each of the engine's three device managers gets types of its own, one after another.
    // Against a server that takes the connection and never answers each waited out its own
    // time-out: 6.2-6.6 s without a window at every start. Once one has waited in vain, the
    // next ones within a few seconds take that answer instead of waiting again (they would
    // meet the same server); a server that refuses the connection fails at once anyway.
    static std::atomic<double> silentUntil { 0.0 };
    constexpr double rememberSilence = 10.0;

    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    const auto started = hiResSeconds();
    if (started >= silentUntil.load())
    {
        if (auto pulse = PulseAudioDeviceType::create())
            types.push_back (std::move (pulse));
        else if (hiResSeconds() - started >= 0.9 * pulse::serverAnswerMs / 1000.0)
            silentUntil = hiResSeconds() + rememberSilence;
    }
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
