#pragma once

#include "engine/audio/PulseAudioDeviceType.h"

#include <memory>
#include <optional>

namespace tvx
{
struct PulseServerHealth;

namespace pulse
{
/** A step of slack an output learned from an underflow goes back after this long without one. */
inline constexpr double learnedSlackQuietSeconds = 20.0;
} // namespace pulse

/** One opened input, output or both of the PulseAudio device type, on its own connection
    (message thread). Null endpoints leave that direction out. */
juce::AudioIODevice* createPulseAudioIODevice (const juce::String& deviceName, const PulseEndpoint* outputEndpoint,
                                               const PulseEndpoint* inputEndpoint, std::shared_ptr<PulseServerHealth> health,
                                               const juce::String& threadName); // of the loop thread, which runs the callback

/** The endpoint description a device of this type opened for one direction; nothing when the
    device is not one of this type. */
std::optional<juce::String> getPulseDeviceDescription (juce::AudioIODevice* device, bool asInput);
} // namespace tvx
