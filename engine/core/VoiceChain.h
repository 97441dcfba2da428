#pragma once

#include "engine/core/ChainParams.h"
#include "engine/core/Dynamics.h"
#include "engine/core/InputCleaning.h"
#include "engine/core/NoiseSuppressor.h"
#include "engine/core/ToneProcessors.h"

#include <atomic>
#include <vector>

namespace tvx
{
/** The complete voice processor: input gain, high-pass, hum filter, noise suppressor, speech
    detector, gate, leveller, equaliser, de-esser, compressor, enhancer, output gain and
    look-ahead limiter, in that order, on mono float samples processed in place.

    One thread runs `setParams`, `prepare`, `process` and `reset` (the input device thread, the
    playback thread or the caller of `renderOffline`). `prepare` allocates; `process`,
    `setParams` and `reset` never do. The public meters are the only members other threads
    read: `peakIn`/`peakOut` are raised by the processing thread and taken by readers with
    `exchange (0)`, so every peak is seen once; `clippedInputSamples` only grows; every other
    meter is the latest value (relaxed). */
class VoiceChain
{
public:
    VoiceChain();
    ~VoiceChain();
    VoiceChain (const VoiceChain&) = delete;
    VoiceChain& operator= (const VoiceChain&) = delete;

    /** Prepares every stage for the rate and re-applies the stored parameters without gain
        ramps. `maxBlockSize` is accepted but not needed: `process` takes any count. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Stores the record and re-tunes only the stages whose settings changed; a gain change
        ramps over 30 ms (except for the first record after `prepare`). */
    void setParams (const ChainParams& params) noexcept;

    /** Processes `count` samples in place and updates the meters. */
    void process (float* samples, int count) noexcept;

    /** Clears the signal history of every stage; parameters, gains, the speech detector and
        the meters stay. */
    void reset() noexcept;

    /** Total delay of the chain in samples (1511 at 48000 Hz with the factory defaults). */
    int latencySamples() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const ChainParams& getParams() const noexcept { return params; }
    NoiseSuppressor& getNoiseSuppressor() noexcept { return suppressor; }
    const NoiseSuppressor& getNoiseSuppressor() const noexcept { return suppressor; }

    //==============================================================================
    // Meters (written once per processed block by the processing thread).
    std::atomic<float> peakIn { 0.0f }; ///< largest raw input magnitude since last taken (exchange with 0)
    std::atomic<float> rmsIn { 0.0f }; ///< RMS of the last block's raw input (before the input gain)
    std::atomic<float> peakOut { 0.0f }; ///< largest output magnitude since last taken (exchange with 0)
    std::atomic<float> rmsOut { 0.0f }; ///< RMS of the last block's output
    std::atomic<float> gateGainDb { 0.0f };
    std::atomic<float> deEsserReductionDb { 0.0f };
    std::atomic<float> compReductionDb { 0.0f };
    std::atomic<float> limiterGainDb { 0.0f };
    std::atomic<float> levelerGainDb { 0.0f };
    std::atomic<float> noiseFloorDb { -90.0f };
    std::atomic<float> suppressorReductionDb { 0.0f };
    std::atomic<bool> speechActive { false };
    std::atomic<bool> gateOpen { true };
    std::atomic<float> gateLevelDb { -120.0f };
    std::atomic<float> gateThresholdDb { -45.0f };
    std::atomic<int> clippedInputSamples { 0 }; ///< running count of raw input samples with |x| >= 0.999
    std::atomic<int> limiterClipEvents { 0 }; ///< the limiter's running count of clipped output samples

private:
    struct GainRamp
    {
        float current = 0.0f, target = 0.0f, step = 0.0f;
        int length = 1, remaining = 0;

        float next() noexcept
        {
            if (remaining > 0)
            {
                current += step;
                if (--remaining == 0)
                    current = target;
            }
            return current;
        }

        void retarget (float newTarget) noexcept;
        void jumpTo (float value) noexcept
        {
            current = target = value;
            step = 0.0f;
            remaining = 0;
        }
    };

    /** Tracks speech against a slowly rising noise floor; drives the leveller and the
        noise-floor meter. */
    struct SpeechDetector
    {
        float power = 0.0f;
        float floor = 1.0e-7f;
        float powerCoeff = 0.0f;
        float riseFactor = 1.0f;
        int holdCounter = 0;
        int holdLength = 0;
        bool speech = false;

        void prepare (double rate) noexcept;
        bool process (float v) noexcept;
    };

    void applyParams (const ChainParams& p) noexcept;
    void publishStateMeters() noexcept;

    double sampleRate = 48000.0;
    ChainParams params;
    bool firstApply = true;
    GainRamp inputGain, outputGain;

    HighPassFilter highPass;
    HumFilter hum;
    NoiseSuppressor suppressor;
    SpeechDetector speech;
    NoiseGate gate;
    Leveler leveler;
    ParametricEq eq;
    DeEsser deEsser;
    Compressor compressor;
    Enhancer enhancer;
    Limiter limiter;
};

/** Renders a whole recording through a private chain with `params` at `sampleRate` and
    returns the result aligned with the input (the chain's latency is compensated) and of the
    same length. `noiseProfile` may be null; a profile of the wrong length is ignored. Safe to
    call on any thread; it allocates. */
std::vector<float> renderOffline (const ChainParams& params, const std::vector<float>& samples, double sampleRate,
                                  const std::vector<float>* noiseProfile);
} // namespace tvx
