#include "engine/core/Dynamics.h"

#include "engine/core/DspPrimitives.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace tvx
{
//==============================================================================
float compressorCurveDb (float inputDb, float thresholdDb, float ratio, float kneeDb) noexcept
{
    const float knee = kneeDb > 0.0f ? kneeDb : 0.0f;
    const float over = inputDb - thresholdDb;

    if (2.0f * over < -knee)
        return inputDb;

    const float r = ratio > 1.0f ? ratio : 1.0f;

    if (knee > 0.0f && 2.0f * std::abs (over) <= knee)
    {
        const float e = over + knee * 0.5f;
        return inputDb + (1.0f / r - 1.0f) * e * e / (2.0f * knee);
    }

    return thresholdDb + over / r;
}

float CompressorParams::autoMakeupDb() const
{
    // Makes up 70 % of the reduction that a typical speech level of -14 dB receives.
    const float reduction = -14.0f - compressorCurveDb (-14.0f, thresholdDb, ratio, kneeDb);
    return limitTo (reduction * 0.7f, 0.0f, 18.0f);
}

//==============================================================================
Compressor::Compressor()
{
    configure();
}

void Compressor::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    configure();
    reset();
}

void Compressor::setParams (const CompressorParams& newParams) noexcept
{
    params = newParams;
    configure();
}

void Compressor::configure() noexcept
{
    rmsDetector = true;
    programRelease = false;
    saturation = 0.0f;
    float attackMs = params.attackMs;
    float releaseMs = params.releaseMs;
    knee = params.kneeDb;

    switch (params.style)
    {
        case 1: // broadcast: a touch of density
            saturation = 0.04f;
            break;
        case 2: // vocal: follows peaks
            rmsDetector = false;
            break;
        case 3: // fast FET-like: quick peak grab, audible colour
            rmsDetector = false;
            attackMs *= 0.25f;
            releaseMs *= 0.6f;
            saturation = 0.12f;
            break;
        case 4: // soft opto-like: slower attack, release lengthens with deeper reduction
            attackMs *= 2.0f;
            programRelease = true;
            saturation = 0.03f;
            break;
        case 5: // vintage: wide knee and colour
            saturation = 0.1f;
            knee = knee > 10.0f ? knee : 10.0f;
            break;
        default: // 0 transparent, and any unknown style
            break;
    }

    attackCoeff = onePoleCoefficientMs (sampleRate, attackMs > 0.05f ? attackMs : 0.05f);
    releaseCoeff = onePoleCoefficientMs (sampleRate, releaseMs > ranges::compReleaseMs.min ? releaseMs : ranges::compReleaseMs.min);
    const float slowMs = 4.0f * releaseMs;
    slowReleaseCoeff = onePoleCoefficientMs (sampleRate, slowMs > 5.0f ? slowMs : 5.0f);
    detectorCoeff = onePoleCoefficientMs (sampleRate, 5.0);

    // Below threshold - knee / 2 the static curve leaves the level as it is, so the target
    // change is exactly 0 and the level in dB is not needed. The bound is 0.01 dB lower still,
    // far beyond the rounding of the level in dB (about 1e-5 dB), so the skip never changes a
    // result; none while the -120 dB floor could reach it or the threshold is not a number.
    const double quietDb = static_cast<double> (params.thresholdDb) - 0.5 * (knee > 0.0f ? knee : 0.0f) - 0.01;
    quietBelow = -1.0f;
    if (quietDb > static_cast<double> (minLevelDb) + 1.0)
        quietBelow = static_cast<float> (rmsDetector ? std::pow (10.0, (quietDb - 3.0) / 10.0) : std::pow (10.0, quietDb / 20.0));

    // The automatic make-up uses the section's own knee, as the curve view draws it.
    const float makeupDb = params.autoMakeup ? params.autoMakeupDb() : params.makeupDb;
    makeup = decibelsToGain (ranges::compMakeupDb.clamp (makeupDb));
}

void Compressor::reset() noexcept
{
    power = 0.0f;
    gainReductionDb = 0.0f;
}

float Compressor::process (float x) noexcept
{
    x = finiteOrZero (x);

    if (! params.enabled)
    {
        gainReductionDb = 0.0f;
        return x;
    }

    float detected;
    if (rmsDetector)
    {
        power = (1.0f - detectorCoeff) * (x * x) + detectorCoeff * power;
        // x * x overflows for |x| above about 1.8e19; a detector at infinity would turn the
        // target into inf - inf = NaN and silence the stage for good. A tiny power becomes 0
        // instead of decaying through subnormal numbers, which are very slow on x86.
        if (power > FLT_MAX)
            power = FLT_MAX;
        else if (power < sampleFloor)
            power = 0.0f;
        detected = power;
    }
    else
    {
        detected = std::abs (x);
    }

    float target = 0.0f; // below the knee: the curve returns the level itself
    if (! (detected <= quietBelow))
    {
        // +3 dB reads a sine's RMS as its peak level.
        const float level = rmsDetector ? (power > 1e-12f ? 10.0f * std::log10 (power) + 3.0f : minLevelDb) : amplitudeToDb (detected);
        target = compressorCurveDb (level, params.thresholdDb, params.ratio, knee) - level;
    }

    float coeff;
    if (gainReductionDb > target)
    {
        coeff = attackCoeff;
    }
    else
    {
        coeff = releaseCoeff;
        if (programRelease)
        {
            // Stretches the release toward four times its length as the reduction nears 10 dB.
            const float u = limitTo (-gainReductionDb / 10.0f, 0.0f, 1.0f);
            coeff = releaseCoeff + u * (slowReleaseCoeff - releaseCoeff);
        }
    }

    onePoleStep (gainReductionDb, target, coeff);
    if (std::abs (gainReductionDb) < sampleFloor)
        gainReductionDb = 0.0f;

    float y = x * decibelsToGainNearUnity (gainReductionDb) * makeup;

    if (saturation > 0.0f)
    {
        const float k = 1.0f + 2.0f * saturation;
        y = y + (std::tanh (k * y) / k - y) * 2.0f * saturation;
    }

    return y;
}

//==============================================================================
Limiter::Limiter()
{
    prepare (sampleRate, 5.0f);
    setParams (LimiterParams {});
}

void Limiter::prepare (double newSampleRate, float maxLookaheadMs)
{
    sampleRate = newSampleRate;

    // 241 at 48000 Hz with 5 ms. The upper cap only keeps an absurd request from asking for
    // gigabytes; it is far above any real rate and look-ahead.
    const double wanted = std::ceil (static_cast<double> (maxLookaheadMs) * 0.001 * sampleRate) + 1.0;
    maxLookahead = wanted >= 2.0 ? (wanted < (1 << 24) ? static_cast<int> (wanted) : (1 << 24)) : 2;

    const auto ringLength = static_cast<size_t> (maxLookahead) + 1;
    delay.assign (ringLength, 0.0f);
    required.assign (ringLength, 1.0f);
    minimum.assign (ringLength, 1.0f);
    queue.assign (ringLength, 0);

    releaseCoeff = onePoleCoefficientMs (sampleRate, 60.0);
    lookaheadSamples = lookaheadSamples < 1 ? 1 : (lookaheadSamples > maxLookahead ? maxLookahead : lookaheadSamples);
    reset();
}

void Limiter::setParams (const LimiterParams& p) noexcept
{
    enabled = p.enabled;
    ceiling = decibelsToGain (ranges::limiterCeilingDb.clamp (p.ceilingDb));
    releaseCoeff = onePoleCoefficientMs (sampleRate, ranges::limiterReleaseMs.clamp (p.releaseMs));

    const double wanted = std::round (static_cast<double> (p.lookaheadMs) * 0.001 * sampleRate);
    const int newLookahead = wanted >= 1.0 ? (wanted < maxLookahead ? static_cast<int> (wanted) : maxLookahead) : 1;

    if (newLookahead != lookaheadSamples)
    {
        lookaheadSamples = newLookahead;
        reset();
    }
}

void Limiter::reset() noexcept
{
    std::fill (delay.begin(), delay.end(), 0.0f);
    std::fill (required.begin(), required.end(), 1.0f);
    std::fill (minimum.begin(), minimum.end(), 1.0f);
    writePos = 0;
    gain = 1.0f;
    runningSum = static_cast<double> (lookaheadSamples);
    queueFront = 0;
    queueCount = 0;
}

float Limiter::windowMinimum (int position, float value) noexcept
{
    const int n = maxLookahead + 1;

    // Entries not below the new value can never be a window minimum again.
    while (queueCount > 0)
    {
        int back = queueFront + queueCount - 1;
        if (back >= n)
            back -= n;
        if (required[static_cast<size_t> (queue[static_cast<size_t> (back)])] >= value)
            --queueCount;
        else
            break;
    }

    int slot = queueFront + queueCount;
    if (slot >= n)
        slot -= n;
    queue[static_cast<size_t> (slot)] = position;
    ++queueCount;

    // The window moves by one sample per call, so at most the oldest entry has left it.
    int age = position - queue[static_cast<size_t> (queueFront)];
    if (age < 0)
        age += n;
    if (age >= lookaheadSamples)
    {
        if (++queueFront == n)
            queueFront = 0;
        --queueCount;
    }

    // Positions older than the queue hold required gains of 1 or more recent values that are
    // not smaller, so the front is the minimum of the whole window of L entries.
    return required[static_cast<size_t> (queue[static_cast<size_t> (queueFront)])];
}

float Limiter::process (float x) noexcept
{
    if (! enabled)
        return x;

    x = finiteOrZero (x);

    const int n = maxLookahead + 1;
    const int lookahead = lookaheadSamples;

    if (++writePos == n)
        writePos = 0;
    const int p = writePos;
    delay[static_cast<size_t> (p)] = x;

    const float magnitude = std::abs (x);
    const float needed = magnitude > ceiling ? ceiling / magnitude : 1.0f;
    required[static_cast<size_t> (p)] = needed;

    const float m = windowMinimum (p, needed);

    int oldest = p - lookahead;
    if (oldest < 0)
        oldest += n;
    runningSum += static_cast<double> (m) - static_cast<double> (minimum[static_cast<size_t> (oldest)]);
    minimum[static_cast<size_t> (p)] = m;

    if (p == 0)
    {
        // Once per ring cycle the sum is rebuilt from the ring, so rounding of the incremental
        // updates cannot accumulate over hours of audio.
        double sum = 0.0;
        for (int k = 0; k < lookahead; ++k)
            sum += static_cast<double> (minimum[static_cast<size_t> (k == 0 ? 0 : n - k)]);
        runningSum = sum;
    }

    const auto average = static_cast<float> (runningSum / static_cast<double> (lookahead));
    if (gain > average)
        gain = average;
    else
        onePoleStep (gain, average, releaseCoeff);

    int out = p - lookahead + 1;
    if (out < 0)
        out += n;
    float y = gain * delay[static_cast<size_t> (out)];

    if (std::abs (y) > ceiling)
    {
        if (clipEvents < INT_MAX)
            ++clipEvents;
        y = std::copysign (ceiling, y);
    }

    return y;
}
} // namespace tvx
