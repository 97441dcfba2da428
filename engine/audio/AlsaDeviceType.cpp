#include "engine/audio/AlsaDeviceType.h"

namespace tvx
{
bool isAlsaUserDeviceName (const juce::String& name)
{
    if (name.startsWith ("Default ALSA") || name == "Default Audio Device")
        return true;

    // A sound card's PCM: "HDA Intel PCH, ALC892 Analog; Front output / input". Plugins have
    // one line of description and no card in front of it.
    const auto card = name.upToFirstOccurrenceOf ("; ", false, false);
    if (card.length() == name.length() || ! card.contains (", "))
        return false;

    // The 4.0 to 7.1 upmix outputs of a card are nothing to record from or to talk into.
    return ! name.fromFirstOccurrenceOf ("; ", false, false).containsIgnoreCase ("Surround");
}

namespace
{
juce::StringArray userDevices (const juce::AudioIODeviceType& type, bool forInput, juce::String& defaultName)
{
    const auto all = type.getDeviceNames (forInput);
    const auto defaultIndex = type.getDefaultDeviceIndex (forInput);
    juce::StringArray names;
    for (const auto& n : all)
        if (isAlsaUserDeviceName (n))
            names.add (n);

    // The default PCM first (JUCE puts it there, but only when it is listed at all).
    defaultName = juce::isPositiveAndBelow (defaultIndex, all.size()) && names.contains (all[defaultIndex]) ? all[defaultIndex]
                                                                                                            : names[0];
    names.move (names.indexOf (defaultName), 0);
    return names;
}
} // namespace

AlsaDeviceType::AlsaDeviceType (std::unique_ptr<juce::AudioIODeviceType> innerType)
    : juce::AudioIODeviceType (name)
    , inner (std::move (innerType))
{
    if (inner == nullptr)
        inner.reset (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
}

AlsaDeviceType::~AlsaDeviceType() = default;

void AlsaDeviceType::scanForDevices()
{
    if (inner == nullptr)
        return;
    inner->scanForDevices();
    inputs = userDevices (*inner, true, defaultInput);
    outputs = userDevices (*inner, false, defaultOutput);
}

juce::StringArray AlsaDeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? inputs : outputs;
}

int AlsaDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    return std::max (0, getDeviceNames (forInput).indexOf (forInput ? defaultInput : defaultOutput));
}

int AlsaDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return device != nullptr ? getDeviceNames (asInput).indexOf (device->getName()) : -1;
}

juce::AudioIODevice* AlsaDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    // Only what the lists offer: a plugin's name opens nothing.
    if (inner == nullptr || ! (inputs.contains (inputDeviceName) || outputs.contains (outputDeviceName)))
        return nullptr;
    return inner->createDevice (outputs.contains (outputDeviceName) ? outputDeviceName : juce::String(),
                                inputs.contains (inputDeviceName) ? inputDeviceName : juce::String());
}
} // namespace tvx
