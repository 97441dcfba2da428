#pragma once

#include "engine/core/ChainParams.h"
#include "engine/core/DspPrimitives.h"

#include <array>

namespace tvx
{
/** Ten-band parametric equaliser, one biquad section per band. Moving a band (frequency, gain
    or Q) keeps its section state so that dragging does not click; switching a band on or off
    or changing its type clears it. Audio thread only; nothing allocates. */
class ParametricEq
{
public:
    /** Member-default section (all bands off) at 48000 Hz. */
    ParametricEq();

    /** Stores the rate and redesigns every band from the stored section (states kept). */
    void prepare (double sampleRate) noexcept;

    /** Redesigns the bands that changed (all with `force`); see the class comment for which
        changes clear a band's state. The master switch only decides whether bands run. */
    void setParams (const EqParams& newParams, bool force) noexcept;

    float process (float x) noexcept;

    /** Clears the ten section states. */
    void reset() noexcept;

    const EqParams& getParams() const noexcept { return params; }
    const Biquad& getSection (int band) const noexcept { return sections[static_cast<size_t> (band)]; }

private:
    void updateRunning() noexcept;

    double sampleRate = 48000.0;
    EqParams params;
    std::array<Biquad, EqParams::numBands> sections {};
    std::array<bool, EqParams::numBands> passThrough {}; // section designed as an identity (0 dB)

    // The bands `process` runs, in band order: enabled, and not an identity with clear states.
    std::array<int, EqParams::numBands> running {};
    int runningCount = 0;
    bool skipsBand = false; // some enabled band is skipped
    bool clearingIdentity = false; // a running band is an identity whose states are not yet clear
};

//==============================================================================
/** Sibilance control: a band-pass detector at `freq` drives a reduction of 0.7 dB per dB
    above the threshold, at most `maxReductionDb`. Mode 0 lowers only the band around `freq`,
    mode 1 the whole signal. The envelope runs per sample; the reduction is worked out every
    `controlInterval` samples (a sixth of a millisecond at 48 kHz, against its 1 ms attack) and
    the linear gain moves in a straight line across each of those sub-blocks, so a logarithm and
    a power are needed once per sub-block instead of per sample. Audio thread only; nothing
    allocates. */
class DeEsser
{
public:
    /** The default section at 48000 Hz. */
    DeEsser();

    void prepare (double sampleRate) noexcept;

    /** Stores the section and redesigns; the section states are cleared only when the
        frequency changed. */
    void setParams (const DeEsserParams& newParams) noexcept;

    float process (float x) noexcept;

    /** Clears both section states, the envelope and the gain. */
    void reset() noexcept;

    const DeEsserParams& getParams() const noexcept { return params; }

    /** Current reduction in dB as shown by the meter (0 or negative; 0 while disabled). */
    float reductionDb = 0.0f;

    static constexpr int controlInterval = 8;

private:
    void design() noexcept;
    void controlStep() noexcept;

    double sampleRate = 48000.0;
    DeEsserParams params;
    Biquad detection, split;
    float envelope = 0.0f;
    float gainDb = 0.0f; // reduction reached at the end of the current sub-block
    // The dB one-pole's coefficients for a whole sub-block (1 ms attack, 60 ms release).
    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
    float quietEnvelope = -1.0f; // envelope surely not above the threshold; -1: none
    float gain = 1.0f; // linear gain of the last sample
    float gainEnd = 1.0f; // linear gain at the end of the current sub-block
    float gainStep = 0.0f; // per-sample change of the linear gain inside it
    int samplesToControl = 0; // samples left in the current sub-block
};

//==============================================================================
/** Presence, warmth, bass and air filters, a high-frequency exciter and a tube or tape
    saturation with a 10 Hz DC blocker. With every amount at 0 the input passes bit for bit.
    Audio thread only; nothing allocates. */
class Enhancer
{
public:
    /** The default section designed at 48000 Hz. */
    Enhancer();

    /** Stores the rate, sets the DC blocker, redesigns and clears every state. */
    void prepare (double sampleRate) noexcept;

    /** Stores the section; the filters are redesigned (states kept) when `force` is set or one
        of the four tone gains changed. */
    void setParams (const EnhancerParams& newParams, bool force) noexcept;

    float process (float x) noexcept;

    /** Clears the five section states and the DC blocker. */
    void reset() noexcept;

    const EnhancerParams& getParams() const noexcept { return params; }

private:
    void design() noexcept;

    double sampleRate = 48000.0;
    EnhancerParams params;
    Biquad presence, warmth, bass, air, exciterHighPass;
    float dcPreviousInput = 0.0f, dcPreviousOutput = 0.0f;
    float dcCoeff = 0.999f;
    float tubeOffset = 0.0f; // tanh of the tube bias: fixed per setting, so not worked out per sample
};
} // namespace tvx
