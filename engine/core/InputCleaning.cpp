#include "engine/core/InputCleaning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tvx
{
namespace
{
// Q of the Butterworth sections: 0.7071 for second order, 0.5412 and 1.3066 for fourth order.
// designBiquad takes alpha = sin(w0) / (2 Q), i.e. sin(w0) / 1.4142, / 1.0824 and / 2.6132.
constexpr double butterworth2Q = 0.7071;
constexpr double butterworth4Q1 = 0.5412;
constexpr double butterworth4Q2 = 1.3066;

// A length in samples from a time, truncated; 0 for NaN or negative times, and capped far
// below the int range so a huge value cannot overflow the conversion.
int samplesFromMs (double ms, double sampleRate) noexcept
{
    const double n = ms * 0.001 * sampleRate;
    if (! (n > 0.0))
        return 0;
    return static_cast<int> (std::min (n, 1.0e9));
}

// Detectors see at most 1e15 (300 dB over full scale), so that squaring a huge but finite
// sample cannot overflow a power estimate to infinity, where it would stay.
constexpr float maxDetectorInput = 1e15f;

inline float detectorInput (float x) noexcept
{
    return std::min (std::abs (x), maxDetectorInput);
}

// The voice gate's level of a side-chain power: RMS in dB + 3 dB (a sine's RMS read as its
// peak level, like the expander's envelope), -120 at most.
inline float powerToLevelDb (float power) noexcept
{
    return power > 1e-14f ? std::max (10.0f * std::log10 (power) + 3.0f, minLevelDb) : minLevelDb;
}

// The smallest float v >= 0 with holds(v); +infinity when no finite float holds. `holds` must
// be false up to some value and true from there on, as a comparison of a rising level with a
// threshold is. Non-negative floats are ordered like their bit patterns, so 31 halvings of the
// patterns find it. This turns "level in dB above a threshold" into "detector above a value"
// once per change of the threshold instead of a logarithm per sample.
template <typename Predicate>
float smallestWhere (Predicate holds) noexcept
{
    const auto fromBits = [] (std::uint32_t bits)
    {
        float v;
        std::memcpy (&v, &bits, sizeof v);
        return v;
    };
    if (holds (0.0f))
        return 0.0f;
    std::uint32_t low = 0, high = 0x7f800000u; // holds(low) is false; high is +infinity
    while (high - low > 1)
    {
        const std::uint32_t middle = low + (high - low) / 2;
        if (holds (fromBits (middle)))
            high = middle;
        else
            low = middle;
    }
    return fromBits (high);
}
} // namespace

//==============================================================================
HighPassFilter::HighPassFilter()
{
    design();
}

void HighPassFilter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    setParams (params, true);
}

void HighPassFilter::setParams (const HighPassParams& newParams, bool force) noexcept
{
    if (! force && newParams.enabled == params.enabled && newParams.freq == params.freq && newParams.slope == params.slope)
        return;

    params = newParams;
    design();
}

void HighPassFilter::design() noexcept
{
    if (params.slope < 2)
    {
        sections[0].setCoefficients (designBiquad (biquadHighPass, sampleRate, params.freq, butterworth2Q, 0.0));
    }
    else
    {
        sections[0].setCoefficients (designBiquad (biquadHighPass, sampleRate, params.freq, butterworth4Q1, 0.0));
        sections[1].setCoefficients (designBiquad (biquadHighPass, sampleRate, params.freq, butterworth4Q2, 0.0));
    }
}

void HighPassFilter::reset() noexcept
{
    for (auto& s : sections)
        s.reset();
}

//==============================================================================
HumFilter::HumFilter()
{
    design();
}

void HumFilter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    setParams (params, true);
}

void HumFilter::setParams (const HumParams& newParams, bool force) noexcept
{
    if (! force && newParams.enabled == params.enabled && newParams.baseFreq == params.baseFreq && newParams.harmonics == params.harmonics)
        return;

    params = newParams;
    design();
}

void HumFilter::design() noexcept
{
    const int n = ranges::humHarmonics.clamp (params.harmonics);
    // Notches near Nyquist would be wide and cut into the voice; harmonics from 0.45 of the
    // rate up are left out.
    const double limit = 0.45 * sampleRate;

    int count = 0;
    for (int k = 1; k <= n; ++k)
    {
        const double f = k * static_cast<double> (params.baseFreq);
        if (! (f < limit))
            break;
        sections[static_cast<size_t> (k - 1)].setCoefficients (designBiquad (biquadNotch, sampleRate, f, 12.0 * k, 0.0));
        ++count;
    }
    activeCount = count;
}

void HumFilter::reset() noexcept
{
    for (auto& s : sections)
        s.reset();
}

//==============================================================================
NoiseGate::NoiseGate()
{
    prepare (sampleRate);
    // A fresh gate passes the signal until the chain prepares and resets it.
    gain = 1.0f;
    isOpen = true;
}

void NoiseGate::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    fastCoeff = onePoleCoefficientMs (sampleRate, 0.5);
    slowCoeff = onePoleCoefficientMs (sampleRate, 40.0);
    powerCoeff = onePoleCoefficientMs (sampleRate, 8.0);

    // The side chain listens only to the voice band, so rumble and hiss do not open the gate.
    sideChainHighPass.setCoefficients (designBiquad (biquadHighPass, sampleRate, std::min (180.0, 0.49 * sampleRate), butterworth2Q, 0.0));
    sideChainLowPass.setCoefficients (designBiquad (biquadLowPass, sampleRate, std::min (3800.0, 0.49 * sampleRate), butterworth2Q, 0.0));

    const double maxDelay = sampleRate > 0.0 ? std::floor (0.05 * sampleRate) : 0.0;
    delayLine.assign (static_cast<size_t> (maxDelay) + 2, 0.0f);
    lookahead = -1;
    setParams (params);

    reset();
}

void NoiseGate::setParams (const GateParams& newParams) noexcept
{
    params = newParams;
    attackCoeff = onePoleCoefficientMs (sampleRate, std::fmax (params.attackMs, 0.1f));
    releaseCoeff = onePoleCoefficientMs (sampleRate, std::fmax (params.releaseMs, 5.0f));
    holdLength = samplesFromMs (std::fmax (params.holdMs, 0.0f), sampleRate);

    const float range = std::abs (params.rangeDb);
    // From 60 dB on the closed gate is exact silence rather than a very quiet signal.
    closedGain = range >= 60.0f ? 0.0f : decibelsToGain (-range);

    int newLookahead = 0;
    if (params.enabled && params.mode == 1)
    {
        openLength = samplesFromMs (std::fmax (params.minOpenMs, 0.0f), sampleRate);
        const int maxLookahead = std::max (static_cast<int> (delayLine.size()) - 1, 0);
        newLookahead = std::min (samplesFromMs (params.lookaheadMs, sampleRate), maxLookahead);
    }
    else
    {
        openLength = 0;
    }

    updateDetectorThresholds();

    if (newLookahead != lookahead)
    {
        lookahead = newLookahead;
        std::fill (delayLine.begin(), delayLine.end(), 0.0f);
        writePos = 0;
    }
}

void NoiseGate::updateDetectorThresholds() noexcept
{
    const int mode = params.mode == 1 ? 1 : 0;
    const float thresholdDb = params.thresholdDb, hysteresisDb = params.hysteresisDb;
    // Compared bit for bit, so a NaN threshold does not search again on every call either.
    if (mode == thresholdsMode && std::memcmp (&thresholdDb, &thresholdsDb, sizeof (float)) == 0
        && std::memcmp (&hysteresisDb, &thresholdsHysteresisDb, sizeof (float)) == 0)
        return;
    thresholdsMode = mode;
    thresholdsDb = thresholdDb;
    thresholdsHysteresisDb = hysteresisDb;

    const float closeDb = thresholdDb - std::fmax (hysteresisDb, 0.0f);
    if (mode == 1)
    {
        openAt = smallestWhere ([=] (float power)
                                { return powerToLevelDb (power) > thresholdDb; });
        closeBelow = smallestWhere ([=] (float power)
                                    { return ! (powerToLevelDb (power) < closeDb); });
    }
    else
    {
        openAt = smallestWhere ([=] (float amplitude)
                                { return amplitudeToDb (amplitude) > thresholdDb; });
        closeBelow = smallestWhere ([=] (float amplitude)
                                    { return amplitudeToDb (amplitude) >= closeDb; });
    }
}

float NoiseGate::levelDb() const noexcept
{
    return levelFromPower ? powerToLevelDb (sideChainPower) : amplitudeToDb (envelope);
}

void NoiseGate::reset() noexcept
{
    envelope = 0.0f;
    sideChainPower = 0.0f;
    holdCounter = 0;
    openCounter = 0;
    if (params.mode == 1)
    {
        gain = 0.0f;
        isOpen = false;
    }
    else
    {
        gain = 1.0f;
        isOpen = true;
    }
    sideChainHighPass.reset();
    sideChainLowPass.reset();
    std::fill (delayLine.begin(), delayLine.end(), 0.0f);
    writePos = 0;
}

float NoiseGate::process (float x) noexcept
{
    x = finiteOrZero (x);

    const float magnitude = detectorInput (x);
    onePoleStep (envelope, magnitude, magnitude > envelope ? fastCoeff : slowCoeff);

    if (! params.enabled)
    {
        gain = 1.0f;
        levelFromPower = false;
        return x;
    }

    return params.mode == 1 ? processVoiceGate (x) : processExpander (x);
}

float NoiseGate::processExpander (float x) noexcept
{
    levelFromPower = false;

    float targetDb = 0.0f;
    if (envelope >= openAt) // level above the threshold
    {
        holdCounter = holdLength;
        isOpen = true;
    }
    else
    {
        if (isOpen && holdCounter > 0)
        {
            --holdCounter;
        }
        else if (! (isOpen && envelope >= closeBelow)) // open and not below the closing threshold
        {
            isOpen = false;
            // Attenuation only below the closing threshold, steeper with the ratio, never
            // deeper than the range.
            const float closeDb = params.thresholdDb - std::fmax (params.hysteresisDb, 0.0f);
            const float below = (std::fmax (params.ratio, 1.0f) - 1.0f) * (amplitudeToDb (envelope) - closeDb);
            targetDb = std::max (std::min (below, 0.0f), -std::abs (params.rangeDb));
        }
    }

    const float target = decibelsToGainNearUnity (targetDb); // 0 dB while open
    onePoleStep (gain, target, target > gain ? attackCoeff : releaseCoeff);
    return gain * x;
}

float NoiseGate::processVoiceGate (float x) noexcept
{
    float delayed = x;
    if (lookahead > 0)
    {
        const int length = static_cast<int> (delayLine.size());
        delayLine[static_cast<size_t> (writePos)] = x;
        int readPos = writePos - lookahead;
        if (readPos < 0)
            readPos += length;
        delayed = delayLine[static_cast<size_t> (readPos)];
        if (++writePos >= length)
            writePos = 0;
    }

    // The side chain sees the undelayed signal: that is the look-ahead.
    const float s = detectorInput (sideChainLowPass.process (sideChainHighPass.process (x)));
    onePoleStep (sideChainPower, s * s, powerCoeff);
    levelFromPower = true;

    if (sideChainPower >= openAt) // level above the threshold
    {
        if (openCounter < openLength)
            ++openCounter;
        if (openCounter >= openLength)
        {
            holdCounter = holdLength;
            isOpen = true;
        }
    }
    else
    {
        openCounter = 0;
        if (isOpen && holdCounter > 0)
            --holdCounter;
        else if (isOpen && sideChainPower < closeBelow) // level below threshold minus hysteresis
            isOpen = false;
    }

    const float target = isOpen ? 1.0f : closedGain;
    onePoleStep (gain, target, target > gain ? attackCoeff : releaseCoeff);
    if (gain < 1e-5f)
        gain = 0.0f;
    return gain * delayed;
}

//==============================================================================
Leveler::Leveler()
{
    prepare (sampleRate);
}

void Leveler::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    powerCoeff = onePoleCoefficientMs (sampleRate, 300.0);
    riseRate = sampleRate > 0.0 ? static_cast<float> (3.0 / sampleRate) : 0.0f;
    fallRate = sampleRate > 0.0 ? static_cast<float> (6.0 / sampleRate) : 0.0f;
    reset();
}

void Leveler::reset() noexcept
{
    power = 0.0f;
    gainDb = 0.0f;
}

float Leveler::process (float x, bool speech) noexcept
{
    x = finiteOrZero (x);
    const float m = detectorInput (x);
    onePoleStep (power, m * m, powerCoeff);

    if (! params.enabled)
    {
        gainDb = 0.0f;
        return x;
    }

    if (speech && power > 1e-9f)
    {
        const float limit = std::fmax (params.maxGainDb, 0.0f);
        const float desired = std::clamp (params.targetDb - 10.0f * std::log10 (power), -limit, limit);
        if (desired > gainDb)
            gainDb = std::min (gainDb + riseRate, desired);
        else
            gainDb = std::max (gainDb - fallRate, desired);
    }

    return x * decibelsToGainNearUnity (gainDb);
}

} // namespace tvx
