#pragma once

#include "engine/core/ChainParams.h"
#include "engine/core/DspPrimitives.h"

#include <array>
#include <vector>

namespace tvx
{
/** Rumble filter: one (12 dB/octave) or two (24 dB/octave) Butterworth high-pass sections.
    Audio thread only; nothing allocates. */
class HighPassFilter
{
public:
    /** The default section at 48000 Hz. */
    HighPassFilter();

    /** Stores the rate and redesigns from the stored section. Filter states are kept. */
    void prepare (double sampleRate) noexcept;

    /** Redesigns unless `force` is clear and enabled, frequency and slope are unchanged.
        A redesign never clears a filter state. */
    void setParams (const HighPassParams& newParams, bool force) noexcept;

    float process (float x) noexcept
    {
        if (! params.enabled)
            return x;
        float y = sections[0].process (x);
        if (params.slope >= 2)
            y = sections[1].process (y);
        return y;
    }

    /** Clears both section states. */
    void reset() noexcept;

    const HighPassParams& getParams() const noexcept { return params; }
    double getSampleRate() const noexcept { return sampleRate; }
    const Biquad& getSection (int index) const noexcept { return sections[static_cast<size_t> (index)]; }

private:
    void design() noexcept;

    double sampleRate = 48000.0;
    HighPassParams params;
    std::array<Biquad, 2> sections {};
};

//==============================================================================
/** Mains hum filter: narrow notches at the base frequency and its harmonics, Q = 12 k for
    harmonic k, up to six, only below 0.45 of the sample rate. Audio thread only; nothing
    allocates. */
class HumFilter
{
public:
    static constexpr int maxSections = ranges::humHarmonics.max;

    /** The default section at 48000 Hz. */
    HumFilter();

    /** Stores the rate and redesigns from the stored section. Filter states are kept. */
    void prepare (double sampleRate) noexcept;

    /** Redesigns unless `force` is clear and enabled, base frequency and harmonics are
        unchanged. A redesign never clears a filter state. */
    void setParams (const HumParams& newParams, bool force) noexcept;

    float process (float x) noexcept
    {
        if (! params.enabled)
            return x;
        for (int i = 0; i < activeCount; ++i)
            x = sections[static_cast<size_t> (i)].process (x);
        return x;
    }

    /** Clears all six section states. */
    void reset() noexcept;

    /** Number of notches in use. */
    int getActiveCount() const noexcept { return activeCount; }
    const HumParams& getParams() const noexcept { return params; }
    double getSampleRate() const noexcept { return sampleRate; }
    const Biquad& getSection (int index) const noexcept { return sections[static_cast<size_t> (index)]; }

private:
    void design() noexcept;

    double sampleRate = 48000.0;
    HumParams params;
    std::array<Biquad, maxSections> sections {};
    int activeCount = 0;
};

//==============================================================================
/** Noise gate with two modes. Mode 0 is a soft downward expander on the peak envelope.
    Mode 1 is a hard voice-activated gate: a band-limited (180 Hz to 3.8 kHz) RMS side chain,
    a click filter (the level must stay above the threshold for `minOpenMs` before the gate
    opens), a look-ahead delay so that word onsets survive the click filter, hold, and a
    hysteresis below the threshold for closing.

    `prepare` allocates the delay line (50 ms plus 2 samples); `process`, `setParams` and
    `reset` allocate nothing. Audio thread only. */
class NoiseGate
{
public:
    /** The default section at 48000 Hz (the delay line is allocated here). */
    NoiseGate();

    void prepare (double sampleRate);
    void setParams (const GateParams& newParams) noexcept;
    void reset() noexcept;

    float process (float x) noexcept;

    /** Current look-ahead delay in samples (0 unless enabled in mode 1). */
    int lookaheadSamples() const noexcept { return lookahead; }
    int getDelayLength() const noexcept { return static_cast<int> (delayLine.size()); }
    int getHoldLength() const noexcept { return holdLength; }
    int getOpenLength() const noexcept { return openLength; }
    const GateParams& getParams() const noexcept { return params; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Readable state for the chain's meters (written only by `process`, `reset`, `prepare`).
    float gain = 1.0f; // linear gain applied to the signal
    bool isOpen = true;

    /** Detector level in dB after the last sample: the voice gate's side-chain RMS + 3 dB,
        otherwise the peak envelope; -120 at most. Computed when asked: `process` decides by
        comparing the detector with the thresholds converted once to its own unit, which
        gives the same decisions as comparing this level in dB. */
    float levelDb() const noexcept;

private:
    float processExpander (float x) noexcept;
    float processVoiceGate (float x) noexcept;
    void updateDetectorThresholds() noexcept;

    double sampleRate = 48000.0;
    GateParams params;

    float envelope = 0.0f;
    float fastCoeff = 0.0f, slowCoeff = 0.0f;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
    float powerCoeff = 0.0f;
    float sideChainPower = 0.0f;
    float closedGain = 0.0f; // target of the closed gate in mode 1
    bool levelFromPower = false; // the last sample ran the voice gate's side chain
    // The thresholds in the detector's unit (side-chain power in mode 1, envelope in mode 0):
    // the level is above the threshold exactly when the detector is at least `openAt`, below
    // the closing threshold exactly when it is less than `closeBelow`.
    float openAt = 0.0f, closeBelow = 0.0f;
    int thresholdsMode = -1; // mode, threshold and hysteresis the two were made for
    float thresholdsDb = 0.0f, thresholdsHysteresisDb = 0.0f;
    int holdCounter = 0, holdLength = 0;
    int openCounter = 0, openLength = 0;

    Biquad sideChainHighPass, sideChainLowPass;
    std::vector<float> delayLine;
    int writePos = 0;
    int lookahead = -1; // -1 until the first setParams, so that it always settles the delay
};

//==============================================================================
/** Slow speech-level correction: while the speech flag is set, the gain moves toward
    targetDb minus the 300 ms RMS level, rising at most 3 dB/s and falling at most 6 dB/s,
    limited to +-maxGainDb; without speech it is frozen. Audio thread only. */
class Leveler
{
public:
    Leveler();

    /** Sets the rate-dependent constants and clears power and gain. */
    void prepare (double sampleRate) noexcept;

    /** Copies enabled, target and maximum correction; the state is kept. */
    void setParams (const LevelerParams& newParams) noexcept { params = newParams; }

    float process (float x, bool speech) noexcept;

    /** Clears the power and the correction. */
    void reset() noexcept;

    const LevelerParams& getParams() const noexcept { return params; }
    float getPower() const noexcept { return power; }

    /** Current correction in dB (the chain's meter). */
    float gainDb = 0.0f;

private:
    LevelerParams params;
    double sampleRate = 48000.0;
    float power = 0.0f;
    float powerCoeff = 0.0f;
    float riseRate = 0.0f, fallRate = 0.0f; // dB per sample
};

} // namespace tvx
