#pragma once

#include "engine/core/ChainParams.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace tvx
{
/** One microphone's remembered values, stored under profileKeyFor (its name). */
struct MicProfile
{
    juce::String mic;
    ChainParams params;
    juce::String preset;
    bool modified = false;
    float noiseFloor = 0.0f; ///< calibrated noise floor, dB; 0 = never calibrated
    double noiseRate = 0.0; ///< input rate at which the noise profile was learned
    std::vector<float> noiseProfile;

    /** Single-line JSON: "mic", "params", "preset", "modified", "noiseFloor", "noiseRate",
        "noiseProfile" (bins with six decimals, joined by ","). */
    juce::String toJsonText() const;

    /** Nothing when the text is not a JSON object. A noise profile that is not usable (see
        parseNoiseProfileText) is dropped and `noiseProfileRejected` set. */
    static std::optional<MicProfile> fromJsonText (const juce::String& text, bool* noiseProfileRejected = nullptr);

    /** fromJsonText of an object already parsed. */
    static std::optional<MicProfile> fromJson (const juce::var& parsed, bool* noiseProfileRejected = nullptr);
};

/** The most bins a noise profile has (the suppressor's largest transform). */
constexpr int maxNoiseProfileBins = 1025;

/** "profile_" + the lower-case hexadecimal 64-bit JUCE hash of the device name. */
juce::String profileKeyFor (const juce::String& deviceName);

/** Bins in fixed notation with six decimals, joined by "," without blanks. */
juce::String formatNoiseProfileText (const std::vector<float>& bins);

/** Reads "a,b,c" (empty pieces skipped). Nothing when a piece is not a finite, non-negative
    number that fits a float, or when there are more than maxNoiseProfileBins values: such a
    profile would silence the voice. An empty text gives an empty profile. */
std::optional<std::vector<float>> parseNoiseProfileText (const juce::String& text);
} // namespace tvx
