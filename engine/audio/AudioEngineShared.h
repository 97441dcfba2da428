#pragma once

// Helpers the parts of the engine share (AudioEngine*.cpp only).

#include "engine/audio/AudioEngine.h"

#include <algorithm>

namespace tvx::engine_detail
{
inline juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

inline juce::String deviceFailedText() { return utf8 ("Gerät konnte nicht geöffnet werden."); }

// Target fill of each FIFO in seconds of input, never below 64 samples.
constexpr double cableFifoSeconds = 0.003;
constexpr double monitorFifoSeconds = 0.002;

/** Message thread, when a device starts: the FIFO's rates and target, then a resync. */
inline void configureFifo (AdaptiveFifo& fifo, double inputRate, double outputRate, double targetSeconds)
{
    fifo.inputRate = inputRate;
    fifo.outputRate = outputRate;
    fifo.targetFill = std::max (targetSeconds * inputRate, 64.0);
    fifo.resetRequested = true;
}

inline void clearOutputs (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
}

/** The same mono block on every output channel. */
inline void copyToOutputs (float* const* outputs, int numOutputs, const float* block, int numSamples) noexcept
{
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::copy (outputs[ch], block, numSamples);
}

inline bool containsCable (const juce::StringArray& names)
{
    return std::any_of (names.begin(), names.end(), [] (const juce::String& n)
                        { return isCableName (n); });
}
} // namespace tvx::engine_detail
