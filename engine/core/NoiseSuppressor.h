#pragma once

#include "engine/core/ChainParams.h"
#include "engine/core/DspPrimitives.h"
#include "engine/core/Rnnoise.h"

#include <cmath>
#include <complex>
#include <vector>

namespace tvx
{
/** Removes steady background noise. Two engines: the RNNoise network (48000 Hz only, frames
    of 480 samples) and a spectral Wiener filter of its own (any rate, square-root Hann STFT
    at 50 % overlap). At level 3 with the network active, the Wiener filter runs after it.

    Used by one thread at a time. `prepare` allocates (and creates the RNNoise instance on the
    first preparation at 48000 Hz); `process`, `reset`, `setLevel`, `setEngine` and
    `setProfile` allocate nothing and may run on the audio thread. */
class NoiseSuppressor
{
public:
    static constexpr int neuralFrame = RnnoiseDenoiser::frameSize; // 480
    static constexpr int maxFftSize = 2048; // 1025 bins, the most a stored profile holds

    NoiseSuppressor();
    ~NoiseSuppressor();
    NoiseSuppressor (const NoiseSuppressor&) = delete;
    NoiseSuppressor& operator= (const NoiseSuppressor&) = delete;

    /** Sizes every buffer for the rate and discards any learned or loaded noise estimate. */
    void prepare (double sampleRate);

    /** 0 off, 1 light, 2 balanced, 3 strong (clamped into 0..3). Does not reset. */
    void setLevel (int newLevel) noexcept;
    /** 1 neural, 0 spectral only; resets only when the engine actually changes. */
    void setEngine (int newEngine) noexcept;

    /** One sample in, one sample out, delayed by `latencySamples`. */
    float process (float x) noexcept
    {
        if (level == 0)
            return x;

        if (engine == 1 && neuralActive)
        {
            const float y = processNeural (x);
            if (level != 3)
                return y;
            x = y;
        }
        return processWiener (x);
    }

    /** Clears the signal history and the network's state; the noise estimate stays. */
    void reset() noexcept;

    /** Learns the noise estimate from a recording of silence (nothing when shorter than N). */
    void learnProfile (const float* samples, int count);
    /** Loads a stored estimate; ignored unless `count` equals the current number of bins.
        A count of 0 drops a loaded estimate: the filter tracks the noise from scratch. */
    void setProfile (const float* bins, int count) noexcept;
    /** A copy of the current noise estimate, one power value per bin. */
    std::vector<float> noiseProfile() const;

    int latencySamples() const noexcept;

    int getLevel() const noexcept { return level; }
    int getEngine() const noexcept { return engine; }
    bool isNeuralActive() const noexcept { return neuralActive; }
    bool isNoiseReady() const noexcept { return noiseReady; }
    int getFftSize() const noexcept { return fftSize; }
    int getNumBins() const noexcept { return numBins; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Last frame's output-to-input energy ratio in dB (0 or negative); the chain's meter. */
    float reductionDb = 0.0f;

private:
    float processNeural (float x) noexcept
    {
        const float out = outputFrame[(size_t) framePos];
        frameInput[(size_t) framePos] = x;
        if (++framePos >= neuralFrame)
        {
            framePos = 0;
            neuralFrameStep();
        }
        return out;
    }

    float processWiener (float x) noexcept
    {
        const float out = outputBlock[(size_t) readPos++];
        analysis[(size_t) (fftSize - hop + fill)] = x;
        if (++fill >= hop)
        {
            wienerFrame();
            fill = 0;
            readPos = 0;
        }
        return out;
    }

    void applyLevel() noexcept;
    void neuralFrameStep() noexcept;
    void wienerFrame() noexcept;

    double sampleRate = 48000.0;
    int level = 2;
    int engine = 1;

    int fftSize = 512, hop = 256, numBins = 257;
    Fft fft;
    std::vector<float> window;
    std::vector<float> analysis;
    std::vector<float> overlapAdd;
    std::vector<float> outputBlock;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> noise;
    std::vector<float> smoothedPower;
    std::vector<float> cleanPower;
    std::vector<float> gains;
    std::vector<float> gainsScratch;
    std::vector<float> framePower;
    int fill = 0, readPos = 0;
    float gainFloor = 1.0f, overSubtraction = 1.0f;
    float noiseRise = 1.0f;
    bool noiseReady = false;

    RnnoiseDenoiser neural;
    bool neuralActive = false;
    std::vector<float> frameInput, previousInput, scaledInput, networkOutput, outputFrame;
    int framePos = 0;
    float dryMix = 0.0f;
    float nonVoiceGain = 1.0f;
    float currentGain = 1.0f;
    int holdFrames = 0;
};
} // namespace tvx
