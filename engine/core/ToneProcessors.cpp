#include "engine/core/ToneProcessors.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tvx
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

inline bool differs (float a, float b) noexcept
{
    return ! (a == b); // NaN counts as a change
}
} // namespace

//==============================================================================
double EqParams::magnitudeDb (double freq, double sampleRate) const
{
    if (! enabled)
        return 0.0;

    const double w = twoPi * freq / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> z2 = std::polar (1.0, -2.0 * w);

    double total = 0.0;
    for (const auto& band : bands)
    {
        if (! band.enabled)
            continue;

        const auto c = designBiquad (band.type, sampleRate, band.freq, band.q, band.gainDb);
        const double numerator = std::abs (c.b0 + c.b1 * z1 + c.b2 * z2);
        const double denominator = std::abs (1.0 + c.a1 * z1 + c.a2 * z2);
        // Both floors keep a notch's zero or a degenerate design from giving -inf or NaN.
        total += 20.0 * std::log10 (std::max (numerator / std::max (denominator, 1e-12), 1e-12));
    }
    return total;
}

//==============================================================================
ParametricEq::ParametricEq()
{
    setParams (params, true);
}

void ParametricEq::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    setParams (params, true);
}

void ParametricEq::setParams (const EqParams& newParams, bool force) noexcept
{
    for (size_t i = 0; i < sections.size(); ++i)
    {
        const auto& n = newParams.bands[i];
        const auto& s = params.bands[i];

        const bool switched = n.enabled != s.enabled || n.type != s.type;
        const bool moved = differs (n.freq, s.freq) || differs (n.gainDb, s.gainDb) || differs (n.q, s.q);

        if (force || switched || moved)
        {
            sections[i].setCoefficients (designBiquad (n.type, sampleRate, n.freq, n.q, n.gainDb));
            passThrough[i] = sections[i].isPassThrough();
        }

        // A band that was off or of another type has a state that belongs to another filter.
        if (switched)
            sections[i].reset();
    }

    params = newParams;
    updateRunning();
}

void ParametricEq::updateRunning() noexcept
{
    runningCount = 0;
    skipsBand = false;
    clearingIdentity = false;
    for (size_t i = 0; i < sections.size(); ++i)
    {
        if (! params.bands[i].enabled)
            continue;
        if (passThrough[i] && sections[i].s1 == 0.0 && sections[i].s2 == 0.0)
        {
            skipsBand = true;
            continue;
        }
        clearingIdentity = clearingIdentity || passThrough[i];
        running[static_cast<size_t> (runningCount++)] = static_cast<int> (i);
    }
}

float ParametricEq::process (float x) noexcept
{
    x = finiteOrZero (x);

    if (! params.enabled)
        return x;

    // The factory curve has ten bands at 0 dB. A band designed as an identity is skipped while
    // its states are clear, which gives the same bits as running it: it returns its input with
    // -0 turned into +0 (the + 0.0f below; a running section is blind to the sign of a zero
    // input and never returns -0, so where that happens does not matter) and its states stay
    // 0. After a move to 0 dB it runs until silence or a reset has cleared them.
    for (int n = 0; n < runningCount; ++n)
        x = sections[static_cast<size_t> (running[static_cast<size_t> (n)])].process (x);

    if (clearingIdentity)
        for (int n = 0; n < runningCount; ++n)
        {
            const auto band = static_cast<size_t> (running[static_cast<size_t> (n)]);
            if (passThrough[band] && sections[band].s1 == 0.0 && sections[band].s2 == 0.0)
            {
                updateRunning();
                break;
            }
        }

    return skipsBand ? x + 0.0f : x;
}

void ParametricEq::reset() noexcept
{
    for (auto& s : sections)
        s.reset();
    updateRunning();
}

//==============================================================================
DeEsser::DeEsser()
{
    prepare (sampleRate);
}

void DeEsser::design() noexcept
{
    // 0 dB-peak band-passes: Q 1.4 (alpha = sin w0 / 2.8) for the detector, the wider Q 0.9
    // (alpha = sin w0 / 1.8) for the part of the signal that mode 0 lowers.
    detection.setCoefficients (designBiquad (biquadBandPass, sampleRate, params.freq, 1.4, 0.0));
    split.setCoefficients (designBiquad (biquadBandPass, sampleRate, params.freq, 0.9, 0.0));

    // An envelope 0.01 dB or more below the threshold (far beyond the rounding of its level in
    // dB, about 1e-5 dB) surely asks for no reduction, so its level in dB is not needed; none
    // while the -120 dB floor could reach the threshold or it is not a number.
    const double quietDb = static_cast<double> (params.thresholdDb) - 0.01;
    quietEnvelope = quietDb > static_cast<double> (minLevelDb) + 1.0 ? static_cast<float> (std::pow (10.0, quietDb / 20.0)) : -1.0f;
}

void DeEsser::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    // coefficient^controlInterval: the per-sample one-pole advanced by a whole sub-block
    // towards a target that stays for the sub-block.
    attackCoeff = onePoleCoefficientMs (sampleRate / controlInterval, 1.0);
    releaseCoeff = onePoleCoefficientMs (sampleRate / controlInterval, 60.0);
    design();
    reset();
}

void DeEsser::setParams (const DeEsserParams& newParams) noexcept
{
    const bool moved = differs (newParams.freq, params.freq);
    params = newParams;
    design();
    if (moved)
    {
        detection.reset();
        split.reset();
    }
}

void DeEsser::reset() noexcept
{
    detection.reset();
    split.reset();
    envelope = 0.0f;
    gainDb = 0.0f;
    reductionDb = 0.0f;
    gain = 1.0f;
    gainEnd = 1.0f;
    gainStep = 0.0f;
    samplesToControl = 0;
}

void DeEsser::controlStep() noexcept
{
    float target = 0.0f;
    if (! (envelope <= quietEnvelope))
    {
        const float over = amplitudeToDb (envelope) - params.thresholdDb;
        target = over > 0.0f ? -std::min (0.7f * over, std::abs (params.maxReductionDb)) : 0.0f;
    }

    onePoleStep (gainDb, target, target < gainDb ? attackCoeff : releaseCoeff);
    gainDb = flushSample (gainDb);
    reductionDb = gainDb;

    // Exactly 1 once the reduction is gone, so a settled de-esser passes the signal untouched.
    gainEnd = decibelsToGainNearUnity (gainDb);
    gainStep = (gainEnd - gain) / static_cast<float> (controlInterval);
    samplesToControl = controlInterval;
}

float DeEsser::process (float x) noexcept
{
    x = finiteOrZero (x);

    // Both sections run even while disabled, so switching on starts from a settled filter.
    const float d = detection.process (x);
    const float band = split.process (x);

    if (! params.enabled)
    {
        reductionDb = 0.0f;
        return x;
    }

    // Fast rise, slow fall (fixed per-sample factors).
    const float magnitude = std::abs (d);
    if (magnitude > envelope)
        envelope = 0.6f * envelope + 0.4f * magnitude;
    else
        envelope = 0.9995f * envelope + 0.0005f * magnitude;
    envelope = flushSample (envelope);

    if (samplesToControl == 0)
        controlStep();
    --samplesToControl;
    // The last sample of a sub-block lands on its end gain exactly, without the steps' rounding.
    gain = samplesToControl == 0 ? gainEnd : gain + gainStep;

    const float g = gain;
    if (params.mode == 1)
        return g * x;
    return x + (g - 1.0f) * band;
}

//==============================================================================
Enhancer::Enhancer()
{
    // The DC blocker keeps its provisional coefficient until the chain prepares the stage.
    setParams (params, true);
}

void Enhancer::design() noexcept
{
    presence.setCoefficients (designBiquad (biquadPeak, sampleRate, 4000.0, 0.9, ranges::enhancerPresenceDb.clamp (params.presenceDb)));
    warmth.setCoefficients (designBiquad (biquadPeak, sampleRate, 220.0, 0.8, ranges::enhancerWarmthDb.clamp (params.warmthDb)));
    bass.setCoefficients (designBiquad (biquadLowShelf, sampleRate, 110.0, 0.7, ranges::enhancerBassDb.clamp (params.bassDb)));
    air.setCoefficients (designBiquad (biquadHighShelf, sampleRate, 11000.0, 0.7, ranges::enhancerAirDb.clamp (params.airDb)));
    // Butterworth high-pass feeding the exciter: Q 0.7071 gives alpha = sin w0 / 1.4142.
    exciterHighPass.setCoefficients (designBiquad (biquadHighPass, sampleRate, std::min (3000.0, 0.49 * sampleRate), 0.7071, 0.0));
}

void Enhancer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    // First-order DC blocker at 10 Hz.
    if (sampleRate > 0.0)
        dcCoeff = 1.0f - static_cast<float> (twoPi * 10.0 / sampleRate);
    setParams (params, true);
    reset();
}

void Enhancer::setParams (const EnhancerParams& newParams, bool force) noexcept
{
    const bool retuned = differs (newParams.presenceDb, params.presenceDb) || differs (newParams.warmthDb, params.warmthDb)
                         || differs (newParams.bassDb, params.bassDb) || differs (newParams.airDb, params.airDb);
    params = newParams;
    tubeOffset = std::tanh (0.15f * ranges::enhancerSaturation.clamp (params.saturation));
    if (force || retuned)
        design();
}

void Enhancer::reset() noexcept
{
    presence.reset();
    warmth.reset();
    bass.reset();
    air.reset();
    exciterHighPass.reset();
    dcPreviousInput = 0.0f;
    dcPreviousOutput = 0.0f;
}

float Enhancer::process (float x) noexcept
{
    x = finiteOrZero (x);

    // The side chain runs while disabled too, so switching on does not start with a jump.
    const float h = exciterHighPass.process (x);

    if (! params.enabled)
        return x;

    // A section at 0 dB is skipped, which keeps the all-zero setting bit-exact.
    if (params.bassDb != 0.0f)
        x = bass.process (x);
    if (params.warmthDb != 0.0f)
        x = warmth.process (x);
    if (params.presenceDb != 0.0f)
        x = presence.process (x);
    if (params.airDb != 0.0f)
        x = air.process (x);

    const float e = ranges::enhancerExciter.clamp (params.exciter);
    if (e > 0.0f)
        x = x + std::tanh (2.5f * h) * 0.15f * e;

    const float s = ranges::enhancerSaturation.clamp (params.saturation);
    if (s == 0.0f)
        return x;

    const float k = 1.0f + 4.0f * s;
    const float bias = 0.15f * s;
    // Tape: symmetric soft clip. Tube: the bias makes the curve asymmetric (even harmonics);
    // subtracting tanh(bias) keeps silence at exactly 0.
    const float u = params.satType == 1 ? std::tanh (k * x) : std::tanh (bias + k * x) - tubeOffset;
    const float a = (1.0f - 0.5f * s) * x + 0.5f * s * u / k;

    // The asymmetric curve adds a DC offset that the blocker removes.
    const float y = dcCoeff * dcPreviousOutput + a - dcPreviousInput;
    dcPreviousInput = std::isfinite (a) ? a : 0.0f;
    dcPreviousOutput = flushSample (y);
    return y;
}
} // namespace tvx
