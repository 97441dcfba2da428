#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace tvx
{
/** True for an ALSA device name a user can record from or play to: "default" (JUCE shows it
    as "Default ALSA Output", "Default ALSA Input" or the description of the default PCM) and
    the PCMs of sound cards, whose descriptions read "card, device; role". Plugins (rate
    converters, up- and downmix, OSS, JACK, the sound server's bridge) and the multichannel
    surround PCMs are not. */
bool isAlsaUserDeviceName (const juce::String& name);

/** JUCE's ALSA device type ("ALSA") listing only the devices of `isAlsaUserDeviceName`, the
    default first. Message thread, like every device type.

    JUCE lists every PCM of the ALSA configuration, so without a sound server the lists were
    full of plugins and the first microphone offered ("PulseAudio Sound Server") failed with
    "no channels". */
class AlsaDeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* name = "ALSA";

    /** Over JUCE's ALSA type, or over `inner` (tests). */
    explicit AlsaDeviceType (std::unique_ptr<juce::AudioIODeviceType> inner = {});
    ~AlsaDeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

private:
    std::unique_ptr<juce::AudioIODeviceType> inner;
    juce::StringArray inputs, outputs;
    juce::String defaultInput, defaultOutput;

    JUCE_DECLARE_NON_COPYABLE (AlsaDeviceType)
};
} // namespace tvx
