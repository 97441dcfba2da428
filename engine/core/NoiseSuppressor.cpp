#include "engine/core/NoiseSuppressor.h"

#include <algorithm>

namespace tvx
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float noiseFloorPower = 1.0e-12f;
constexpr float initialNoisePower = 1.0e-9f;
constexpr float maxPower = 1.0e30f;

// Voice probability above which a frame counts as speech, and how many frames after it keep
// full gain (20 frames of 10 ms: the frame itself plus 190 ms).
constexpr float voiceProbability = 0.7f;
constexpr int voiceHoldFrames = 20;

int fftSizeFor (double rate) noexcept
{
    // About 10.5 ms per frame: 256 at 16 kHz, 512 at 44.1/48 kHz, 1024 at 96 kHz, 2048 at
    // 192 kHz. Capped at 2048 so a learned profile never exceeds the 1025 bins the engine can
    // store (and so an absurd rate cannot overflow the doubling).
    const double wanted = std::isfinite (rate) ? std::trunc (0.0105 * rate) : 0.0;
    int n = 256;
    while (n < NoiseSuppressor::maxFftSize && (double) n < wanted)
        n *= 2;
    return n;
}

// Output-to-input energy ratio of one frame in dB, floored at -120. Never above 0: it is a
// reduction meter, and the network's output plus the dry share can carry a little more energy
// than the frame it came from.
float reductionFromEnergies (double output, double input) noexcept
{
    return (float) (10.0 * std::log10 (std::clamp (output / input, 1.0e-12, 1.0)));
}
} // namespace

NoiseSuppressor::NoiseSuppressor()
{
    // Buffers for 48000 Hz without the network, so a suppressor that is never prepared still
    // runs safely (Wiener path) instead of reading empty buffers.
    prepare (0.0);
    sampleRate = 48000.0;
}

NoiseSuppressor::~NoiseSuppressor() = default;

void NoiseSuppressor::prepare (double newRate)
{
    // The constructor passes 0: size for 48000 Hz but leave the network uncreated. Any other
    // rate that is not a positive finite number is treated the same way.
    const bool creating = std::isfinite (newRate) && newRate > 0.0;
    sampleRate = creating ? newRate : 48000.0;

    neuralActive = false;
    if (creating && std::abs (sampleRate - 48000.0) < 1.0)
        neuralActive = neural.create();

    frameInput.assign ((size_t) neuralFrame, 0.0f);
    previousInput.assign ((size_t) neuralFrame, 0.0f);
    scaledInput.assign ((size_t) neuralFrame, 0.0f);
    networkOutput.assign ((size_t) neuralFrame, 0.0f);
    outputFrame.assign ((size_t) neuralFrame, 0.0f);

    fftSize = fftSizeFor (sampleRate);
    hop = fftSize / 2;
    numBins = fftSize / 2 + 1;
    fft.setSize (fftSize);

    window.resize ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = (float) std::sqrt (0.5 - 0.5 * std::cos (twoPi * i / fftSize));

    analysis.assign ((size_t) fftSize, 0.0f);
    overlapAdd.assign ((size_t) fftSize, 0.0f);
    outputBlock.assign ((size_t) hop, 0.0f);
    spectrum.assign ((size_t) fftSize, {});
    noise.assign ((size_t) numBins, initialNoisePower);
    smoothedPower.assign ((size_t) numBins, 0.0f);
    cleanPower.assign ((size_t) numBins, 0.0f);
    gains.assign ((size_t) numBins, 1.0f);
    gainsScratch.assign ((size_t) numBins, 1.0f);
    framePower.assign ((size_t) numBins, 0.0f);

    // At most +1.5 dB of noise-floor rise per second.
    noiseRise = (float) std::pow (10.0, 0.15 * hop / sampleRate);
    noiseReady = false;
    reductionDb = 0.0f;
    applyLevel();
    reset();
}

void NoiseSuppressor::setLevel (int newLevel) noexcept
{
    level = ranges::noiseLevel.clamp (newLevel);
    applyLevel();
}

void NoiseSuppressor::setEngine (int newEngine) noexcept
{
    newEngine = newEngine != 0 ? 1 : 0;
    if (newEngine == engine)
        return;
    engine = newEngine;
    applyLevel();
    reset();
}

void NoiseSuppressor::applyLevel() noexcept
{
    struct Setting
    {
        float dryMix, nonVoiceGain, gainFloor, overSubtraction;
    };
    static const Setting table[4] = {
        { 0.0f, 1.0f, 1.0f, 1.0f }, // off
        { (float) std::pow (10.0, -0.7), 1.0f, (float) std::pow (10.0, -0.7), 1.5f }, // light: -14 dB dry, floor -14 dB
        { 0.0f, (float) std::pow (10.0, -1.5), (float) std::pow (10.0, -1.3), 2.2f }, // balanced: -30 dB pauses, floor -26 dB
        { 0.0f, 0.0f, (float) std::pow (10.0, -2.1), 3.0f }, // strong: muted pauses, floor -42 dB
    };

    const auto& s = table[level]; // clamped by setLevel
    dryMix = s.dryMix;
    nonVoiceGain = s.nonVoiceGain;
    gainFloor = s.gainFloor;
    overSubtraction = s.overSubtraction;

    // Behind the network the Wiener filter only cleans up what is left, so it runs gentler.
    if (level == NoiseLevel::strong && engine == NoiseEngine::neural && neuralActive)
    {
        gainFloor = table[2].gainFloor;
        overSubtraction = table[2].overSubtraction;
    }
}

void NoiseSuppressor::reset() noexcept
{
    std::fill (analysis.begin(), analysis.end(), 0.0f);
    std::fill (overlapAdd.begin(), overlapAdd.end(), 0.0f);
    std::fill (outputBlock.begin(), outputBlock.end(), 0.0f);
    std::fill (cleanPower.begin(), cleanPower.end(), 0.0f);
    std::fill (gains.begin(), gains.end(), 1.0f);
    fill = 0;
    readPos = 0;

    std::fill (frameInput.begin(), frameInput.end(), 0.0f);
    std::fill (previousInput.begin(), previousInput.end(), 0.0f);
    std::fill (outputFrame.begin(), outputFrame.end(), 0.0f);
    framePos = 0;
    holdFrames = 0;
    currentGain = nonVoiceGain;

    neural.reset();
}

void NoiseSuppressor::neuralFrameStep() noexcept
{
    // A non-finite value would stay in the network's recurrent state for good (and in the
    // dry signal of the next frame), so it counts as silence; an absurd one is limited. The
    // network takes float input, so peaks above full scale pass whole: calibration lets them
    // reach +3 dBFS for the limiter at the end of the chain, and a clamp at 1 here lowered
    // such a voice's output peaks by 1.8 dB.
    for (int i = 0; i < neuralFrame; ++i)
    {
        float& v = frameInput[(size_t) i];
        if (! std::isfinite (v))
            v = 0.0f;
        scaledInput[(size_t) i] = std::clamp (v, -absurdSampleLevel, absurdSampleLevel) * 32767.0f;
    }

    const float p = neural.processFrame (scaledInput.data(), networkOutput.data());

    float target;
    if (p > voiceProbability)
    {
        holdFrames = voiceHoldFrames;
        target = 1.0f;
    }
    else if (holdFrames > 0)
    {
        --holdFrames;
        target = holdFrames > 0 ? 1.0f : nonVoiceGain;
    }
    else
    {
        target = nonVoiceGain;
    }

    // The network's output lags its input by one frame, so it is mixed with the previous
    // frame's dry input; the gain ramps linearly across the frame.
    const float start = currentGain;
    const float delta = (target - start) / (float) neuralFrame;
    double sumOut = 0.0, sumIn = 0.0;
    for (int i = 0; i < neuralFrame; ++i)
    {
        const float g = start + (float) (i + 1) * delta;
        const float wet = flushSample (networkOutput[(size_t) i] / 32767.0f);
        const float dry = previousInput[(size_t) i];
        const float y = (dry * dryMix + wet) * g;
        outputFrame[(size_t) i] = y;
        sumOut += (double) y * y;
        sumIn += (double) dry * dry;
    }
    currentGain = target;

    std::copy (frameInput.begin(), frameInput.end(), previousInput.begin());

    // The meter compares the output frame with the input frame it was made from.
    if (level != NoiseLevel::strong)
        reductionDb = sumIn > 1.0e-12 ? reductionFromEnergies (sumOut, sumIn) : 0.0f;
}

void NoiseSuppressor::wienerFrame() noexcept
{
    const int n = fftSize;
    for (int i = 0; i < n; ++i)
        spectrum[(size_t) i] = { analysis[(size_t) i] * window[(size_t) i], 0.0f };
    fft.perform (spectrum.data(), false);

    for (int j = 0; j < numBins; ++j)
    {
        // Capped (and NaN caught by the comparison) so that one absurd input frame cannot
        // leave infinities in the recursive estimates for good.
        float power = std::norm (spectrum[(size_t) j]);
        if (! (power < maxPower))
            power = maxPower;
        framePower[(size_t) j] = power;

        float& smoothed = smoothedPower[(size_t) j];
        smoothed = 0.3f * power + 0.7f * smoothed;

        float& nj = noise[(size_t) j];
        if (noiseReady)
        {
            // Falls quickly towards a lower floor, rises slowly (speech must not raise it).
            if (smoothed < nj)
                nj = 0.9f * nj + 0.1f * smoothed;
            else
                nj *= noiseRise;
        }
        else
        {
            nj = std::max (smoothed, noiseFloorPower);
        }
        nj = std::max (nj, noiseFloorPower);

        // Decision-directed a-priori SNR.
        const float lambda = nj * overSubtraction;
        float xi = 0.02f * std::max (power / lambda - 1.0f, 0.0f) + 0.98f * cleanPower[(size_t) j] / lambda;
        // An overflowing SNR (a huge frame over a tiny noise floor) means a gain of 1; as
        // inf/inf it would be NaN and stay in the clean-power recursion for good.
        if (! (xi < maxPower))
            xi = maxPower;
        gainsScratch[(size_t) j] = std::max (xi / (1.0f + xi), gainFloor);
    }
    noiseReady = true;

    // Light smoothing across frequency against musical noise; the edge bins stay.
    gains[0] = gainsScratch[0];
    gains[(size_t) (numBins - 1)] = gainsScratch[(size_t) (numBins - 1)];
    for (int j = 1; j < numBins - 1; ++j)
        gains[(size_t) j] = 0.25f * gainsScratch[(size_t) (j - 1)] + 0.5f * gainsScratch[(size_t) j] + 0.25f * gainsScratch[(size_t) (j + 1)];

    double sumIn = 0.0, sumOut = 0.0;
    for (int j = 0; j < numBins; ++j)
    {
        const float g = gains[(size_t) j];
        const float power = framePower[(size_t) j];
        cleanPower[(size_t) j] = g * g * power;
        sumIn += power;
        sumOut += (double) g * g * power;

        spectrum[(size_t) j] *= g;
        if (j > 0 && j < n / 2)
            spectrum[(size_t) (n - j)] = std::conj (spectrum[(size_t) j]);
    }
    reductionDb = sumIn > 0.0 ? reductionFromEnergies (sumOut, sumIn) : 0.0f;

    fft.perform (spectrum.data(), true);

    const float scale = 1.0f / (float) n;
    for (int i = 0; i < n; ++i)
        overlapAdd[(size_t) i] += window[(size_t) i] * spectrum[(size_t) i].real() * scale;

    for (int j = 0; j < hop; ++j)
    {
        outputBlock[(size_t) j] = flushSample (overlapAdd[(size_t) j]);
    }

    std::copy (overlapAdd.begin() + hop, overlapAdd.end(), overlapAdd.begin());
    std::fill (overlapAdd.end() - hop, overlapAdd.end(), 0.0f);
    std::copy (analysis.begin() + hop, analysis.end(), analysis.begin());
}

void NoiseSuppressor::learnProfile (const float* samples, int count)
{
    if (samples == nullptr || count < fftSize)
        return;

    std::vector<double> sums ((size_t) numBins, 0.0);
    std::vector<std::complex<float>> frame ((size_t) fftSize);
    int frames = 0;
    for (int start = 0; start + fftSize <= count; start += hop)
    {
        for (int i = 0; i < fftSize; ++i)
        {
            const float v = samples[start + i];
            frame[(size_t) i] = { std::isfinite (v) ? v * window[(size_t) i] : 0.0f, 0.0f };
        }
        fft.perform (frame.data(), false);
        for (int j = 0; j < numBins; ++j)
            sums[(size_t) j] += std::min ((double) std::norm (frame[(size_t) j]), (double) maxPower);
        ++frames;
    }

    for (int j = 0; j < numBins; ++j)
    {
        const float v = std::max ((float) (sums[(size_t) j] / frames), noiseFloorPower);
        noise[(size_t) j] = v;
        smoothedPower[(size_t) j] = v;
    }
    noiseReady = true;
}

void NoiseSuppressor::setProfile (const float* bins, int count) noexcept
{
    // An empty profile is how the engine says "no learned profile" (the user removed it or
    // switched to a microphone without one): forget the loaded estimate and track afresh, as
    // after prepare, instead of keeping the old microphone's noise.
    if (count == 0)
    {
        std::fill (noise.begin(), noise.end(), initialNoisePower);
        std::fill (smoothedPower.begin(), smoothedPower.end(), 0.0f);
        noiseReady = false;
        return;
    }
    if (bins == nullptr || count != numBins)
        return;
    for (int j = 0; j < numBins; ++j)
    {
        // A stored value that is not a finite power would poison every later frame.
        const float v = std::isfinite (bins[j]) ? std::max (bins[j], noiseFloorPower) : noiseFloorPower;
        noise[(size_t) j] = v;
        smoothedPower[(size_t) j] = v;
    }
    noiseReady = true;
}

std::vector<float> NoiseSuppressor::noiseProfile() const
{
    return noise;
}

int NoiseSuppressor::latencySamples() const noexcept
{
    if (level == NoiseLevel::off)
        return 0;
    if (engine == NoiseEngine::neural && neuralActive)
        return level == NoiseLevel::strong ? 2 * neuralFrame + fftSize : 2 * neuralFrame;
    return fftSize;
}
} // namespace tvx
