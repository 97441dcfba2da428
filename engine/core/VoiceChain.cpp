#include "engine/core/VoiceChain.h"

#include <algorithm>
#include <cmath>

namespace tvx
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// Gains: the input gain is limited to -24 .. +36 dB, the output gain to -24 .. +24 dB, and a
// gain that is not a number counts as the lower bound.
float gainFromDb (float db, float lo, float hi) noexcept
{
    if (! (db >= lo))
        db = lo;
    return (float) std::pow (10.0, (double) std::min (db, hi) / 20.0);
}

void raisePeak (std::atomic<float>& meter, float value) noexcept
{
    float seen = meter.load (relaxed);
    while (value > seen && ! meter.compare_exchange_weak (seen, value, relaxed))
    {
    }
}

constexpr int renderBlockSize = 512;
} // namespace

//==============================================================================
void VoiceChain::GainRamp::retarget (float newTarget) noexcept
{
    if (std::abs (newTarget - target) < 1.0e-9f)
        return; // unchanged: a running ramp carries on
    target = newTarget;
    remaining = length;
    step = (target - current) / (float) length;
}

void VoiceChain::SpeechDetector::prepare (double rate) noexcept
{
    powerCoeff = onePoleCoefficient (rate, 0.03);
    riseFactor = rate > 0.0 ? (float) std::pow (10.0, 0.05 / rate) : 1.0f; // floor rises at most 0.5 dB/s
    power = 0.0f;
    floor = 1.0e-7f;
    holdCounter = 0;
    speech = false;
    holdLength = (int) std::trunc (0.3 * rate);
}

bool VoiceChain::SpeechDetector::process (float v) noexcept
{
    onePoleStep (power, v * v, powerCoeff);

    // The floor follows the power down quickly and creeps up slowly, so it settles on the
    // quiet parts between words.
    if (floor > power)
        floor = 0.999f * floor + 0.001f * power;
    else
        floor *= riseFactor;
    floor = std::clamp (floor, 1.0e-12f, 1.0f);

    // Speech: 9 dB above the floor and above -80 dBFS; held for 300 ms after the last hit.
    if (power > 8.0f * floor && power > 1.0e-8f)
    {
        holdCounter = holdLength;
        speech = true;
    }
    else
    {
        if (holdCounter > 0)
            --holdCounter;
        if (holdCounter == 0)
            speech = false;
    }
    return speech;
}

//==============================================================================
VoiceChain::VoiceChain()
{
    // Like every stage, the speech detector starts with its 48000 Hz constants (30 ms power
    // smoothing, 300 ms hold) rather than zeros.
    speech.prepare (sampleRate);
}

VoiceChain::~VoiceChain() = default;

void VoiceChain::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    // A rate that is not a positive number would make every stage's design meaningless.
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 48000.0;

    const int rampLength = std::max (1, (int) std::trunc (0.03 * sampleRate)); // 30 ms
    for (auto* ramp : { &inputGain, &outputGain })
    {
        ramp->length = rampLength;
        ramp->jumpTo (ramp->target);
    }

    highPass.prepare (sampleRate);
    hum.prepare (sampleRate);
    suppressor.prepare (sampleRate);
    speech.prepare (sampleRate);
    gate.prepare (sampleRate);
    leveler.prepare (sampleRate);
    eq.prepare (sampleRate);
    deEsser.prepare (sampleRate);
    compressor.prepare (sampleRate);
    enhancer.prepare (sampleRate);
    limiter.prepare (sampleRate, 5.0f);

    firstApply = true;
    setParams (params);
}

void VoiceChain::setParams (const ChainParams& p) noexcept
{
    // `p` may be the stored record itself (from `prepare`); copy first, then read the copy.
    params = p;
    applyParams (params);
}

void VoiceChain::applyParams (const ChainParams& p) noexcept
{
    const float inputTarget = p.input.mute ? 0.0f : gainFromDb (p.input.gainDb, -24.0f, 36.0f);
    const float outputTarget = gainFromDb (p.output.gainDb, -24.0f, 24.0f);
    if (firstApply)
    {
        inputGain.jumpTo (inputTarget);
        outputGain.jumpTo (outputTarget);
        firstApply = false;
    }
    else
    {
        inputGain.retarget (inputTarget);
        outputGain.retarget (outputTarget);
    }

    highPass.setParams (p.highPass, false);
    hum.setParams (p.hum, false);

    // Compared as the suppressor stores it, so an out-of-range level cannot reset it on every
    // record.
    const int level = ranges::noiseLevel.clamp (p.noise.level);
    if (level != suppressor.getLevel())
    {
        suppressor.setLevel (level);
        suppressor.reset();
    }
    suppressor.setEngine (p.noise.engine);

    gate.setParams (p.gate);
    leveler.setParams (p.leveler);
    eq.setParams (p.eq, false);
    deEsser.setParams (p.deEsser);
    compressor.setParams (p.comp);
    enhancer.setParams (p.enhancer, false);
    limiter.setParams (p.limiter);
}

void VoiceChain::process (float* samples, int count) noexcept
{
    if (samples == nullptr)
        count = 0;

    int clipped = 0;
    float peakInBlock = 0.0f, peakOutBlock = 0.0f;
    double sumIn = 0.0, sumOut = 0.0;

    for (int i = 0; i < count; ++i)
    {
        float x = flushInputSample (samples[i]);

        const float ax = std::abs (x);
        clipped += ax >= 0.999f ? 1 : 0;
        peakInBlock = std::max (peakInBlock, ax);
        sumIn += (double) x * x;

        x *= inputGain.next();
        x = highPass.process (x);
        x = hum.process (x);
        const float v = suppressor.process (x);

        const bool isSpeech = speech.process (v);

        float y = gate.process (v);
        y = leveler.process (y, isSpeech);
        y = eq.process (y);
        y = deEsser.process (y);
        y = compressor.process (y);
        y = enhancer.process (y);
        y *= outputGain.next();
        y = flushSample (limiter.process (y));

        samples[i] = y;
        peakOutBlock = std::max (peakOutBlock, std::abs (y));
        sumOut += (double) y * y;
    }

    if (count > 0)
    {
        raisePeak (peakIn, peakInBlock);
        raisePeak (peakOut, peakOutBlock);
        rmsIn.store ((float) std::sqrt (sumIn / count), relaxed);
        rmsOut.store ((float) std::sqrt (sumOut / count), relaxed);
        if (clipped != 0)
            clippedInputSamples.fetch_add (clipped, relaxed);
    }
    publishStateMeters();
}

void VoiceChain::publishStateMeters() noexcept
{
    gateGainDb.store (amplitudeToDb (gate.gain), relaxed);
    deEsserReductionDb.store (deEsser.reductionDb, relaxed);
    compReductionDb.store (compressor.gainReductionDb, relaxed);
    limiterGainDb.store (amplitudeToDb (limiter.gain), relaxed);
    levelerGainDb.store (leveler.gainDb, relaxed);
    noiseFloorDb.store (10.0f * std::log10 (std::max (speech.floor, 1.0e-12f)), relaxed);
    // The suppressor's own (clamped) level: a record with a level below 0 also bypasses it.
    suppressorReductionDb.store (suppressor.getLevel() == NoiseLevel::off ? 0.0f : suppressor.reductionDb, relaxed);
    speechActive.store (speech.speech, relaxed);
    gateOpen.store (! params.gate.enabled || gate.isOpen, relaxed);
    gateLevelDb.store (gate.levelDb(), relaxed);
    gateThresholdDb.store (params.gate.thresholdDb, relaxed);
    limiterClipEvents.store (limiter.clipEvents, relaxed);
}

void VoiceChain::reset() noexcept
{
    highPass.reset();
    hum.reset();
    suppressor.reset();
    gate.reset();
    leveler.reset();
    eq.reset();
    deEsser.reset();
    compressor.reset();
    enhancer.reset();
    limiter.reset();
}

int VoiceChain::latencySamples() const noexcept
{
    const int limiterDelay = limiter.isEnabled() ? limiter.lookaheadSamples - 1 : 0;
    return suppressor.latencySamples() + limiterDelay + std::max (0, gate.lookaheadSamples());
}

//==============================================================================
std::vector<float> renderOffline (const ChainParams& params, const std::vector<float>& samples, double sampleRate,
                                  const std::vector<float>* noiseProfile)
{
    if (samples.empty())
        return {};

    VoiceChain chain;
    chain.setParams (params);
    chain.prepare (sampleRate, renderBlockSize);
    if (noiseProfile != nullptr)
        chain.getNoiseSuppressor().setProfile (noiseProfile->data(), (int) noiseProfile->size());

    // The chain delays by its latency: run that many zeros after the recording and keep the
    // part that lines up with the input.
    const size_t latency = (size_t) chain.latencySamples();
    std::vector<float> buffer (samples.size() + latency, 0.0f);
    std::copy (samples.begin(), samples.end(), buffer.begin());
    for (size_t start = 0; start < buffer.size(); start += renderBlockSize)
        chain.process (buffer.data() + start, (int) std::min ((size_t) renderBlockSize, buffer.size() - start));

    return std::vector<float> (buffer.begin() + (long) latency, buffer.begin() + (long) (latency + samples.size()));
}
} // namespace tvx
