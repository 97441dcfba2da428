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

/** Underflows this soon after an output starts are counted but teach it no slack: they are the
    start's, not the machine's. On the PipeWire bed the microphone came in bursts 40-60 ms apart
    for the first tenth of a second, and the cable stream ran dry once or twice in its first
    three seconds in 14 of 46 starts; the steps those taught kept the path 4-8 ms later for the
    next 20-40 s (89 ms two seconds after a start with three of them, against 61 once settled).
    As long as the engine's FIFO takes to settle (3 s). */
inline constexpr double startUnderflowSeconds = 3.0;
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
