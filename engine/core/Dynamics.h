#pragma once

#include "engine/core/ChainParams.h"

#include <vector>

namespace tvx
{
/** Static compressor curve: output level in dB for an input level, with a quadratic soft knee
    of `kneeDb` width centred on the threshold. A ratio below 1 acts as 1 and a negative knee
    as 0. Pure; shared by the compressor and the views that draw its curve. */
float compressorCurveDb (float inputDb, float thresholdDb, float ratio, float kneeDb) noexcept;

//==============================================================================
/** Feed-forward compressor with a soft knee and six character styles (0 transparent,
    1 broadcast, 2 vocal, 3 fast FET-like, 4 soft opto-like, 5 vintage; anything else acts as 0).
    Works sample by sample; nothing allocates. One thread at a time. */
class Compressor
{
public:
    Compressor();

    /** Stores the rate, derives the settings and clears the detector and gain state. */
    void prepare (double sampleRate) noexcept;

    /** Stores the section and re-derives the settings; no state is cleared. */
    void setParams (const CompressorParams& newParams) noexcept;

    /** Derives the style settings, coefficients and make-up from the stored section and rate. */
    void configure() noexcept;

    float process (float x) noexcept;

    /** Clears the detector power and the gain change. */
    void reset() noexcept;

    const CompressorParams& getParams() const noexcept { return params; }

    /** Current smoothed gain change in dB (0 or negative); read by the chain's meter. */
    float gainReductionDb = 0.0f;

private:
    double sampleRate = 48000.0;
    CompressorParams params;
    float power = 0.0f;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f, slowReleaseCoeff = 0.0f, detectorCoeff = 0.0f;
    float makeup = 1.0f;
    float saturation = 0.0f;
    float knee = 0.0f;
    float quietBelow = -1.0f; // detector value (power or magnitude) surely below the knee; -1: none
    bool rmsDetector = true;
    bool programRelease = false;
};

//==============================================================================
/** Look-ahead peak limiter. The signal is delayed by L - 1 samples; the gain follows the
    moving average of the last L window minima of the required gain, so it has ramped down to a
    peak's required gain when that peak leaves the delay. A final clip guarantees that no
    output sample exceeds the ceiling. `prepare` allocates; nothing else does. */
class Limiter
{
public:
    Limiter();

    /** Sizes the rings for up to `maxLookaheadMs` of look-ahead at this rate, then resets.
        The look-ahead and ceiling stay as they are (the look-ahead limited to the new maximum). */
    void prepare (double sampleRate, float maxLookaheadMs);

    /** Ceiling, release and look-ahead; only a changed look-ahead resets the limiter. */
    void setParams (const LimiterParams& newParams) noexcept;

    float process (float x) noexcept;

    /** Clears the delay and the gain history; `clipEvents` keeps counting. */
    void reset() noexcept;

    int getMaxLookahead() const noexcept { return maxLookahead; }
    float getCeiling() const noexcept { return ceiling; }
    bool isEnabled() const noexcept { return enabled; }

    /** The running sum of the last L window minima (exposed so its exactness can be checked). */
    double getRunningSum() const noexcept { return runningSum; }

    /** Current linear gain (1 after a reset). */
    float gain = 1.0f;

    /** L, the look-ahead in samples (1 .. maximum); the delay added while enabled is L - 1. */
    int lookaheadSamples = 1;

    /** Output samples that still exceeded the ceiling and were clipped; never reset. */
    int clipEvents = 0;

private:
    float windowMinimum (int position, float value) noexcept;

    double sampleRate = 48000.0;
    bool enabled = true;
    float ceiling = 1.0f;
    float releaseCoeff = 0.0f;
    int maxLookahead = 2;
    std::vector<float> delay, required, minimum; // maxLookahead + 1 entries each
    int writePos = 0;
    double runningSum = 1.0;

    // Ascending-minimum queue over the required-gain ring: ring positions whose required gains
    // increase from front to back. It gives exactly the minimum a scan of the window would
    // find, in amortised constant time instead of L comparisons per sample.
    std::vector<int> queue; // maxLookahead + 1 entries, used as a ring
    int queueFront = 0, queueCount = 0;
};
} // namespace tvx
