#pragma once

#include "engine/core/ChainParams.h"

#include <string>
#include <vector>

namespace tvx
{
/** Result of one calibration: what was measured about microphone and room, the proposed
    parameters, and the figures the result screen compares. Levels in dBFS, differences in dB.
    Texts (verdict, findings) are German UTF-8. */
struct CalibrationReport
{
    float noiseFloorDb = -90.0f;
    bool humDetected = false;
    float humFreq = 0.0f;
    bool rumble = false;
    float speechRmsDb = -90.0f;
    float speechPeakDb = -90.0f;
    float crestDb = 0.0f;
    float speechFrameRatio = 0.0f;
    float balanceLow = 0.0f;
    float balanceLowMid = 0.0f;
    float balancePresence = 0.0f;
    float balanceAir = 0.0f;
    std::vector<float> resonanceHz;
    float sibilanceHz = 6500.0f;
    float loudPeakDb = -90.0f;
    bool clipWarning = false;
    bool clippedSamples = false;
    float snrDb = 0.0f;
    float recommendedGainDb = 0.0f;
    bool analysed = false; // only a complete report carries a valid proposal
    float bandwidthHz = 20000.0f;
    bool headset = false;
    bool impulsiveNoise = false;
    std::string microphoneVerdict;
    std::vector<float> bandCentres;
    std::vector<float> speechBands;
    std::vector<float> targetCurve;
    std::vector<float> afterBands;
    float deviationBeforeDb = 0.0f;
    float deviationAfterDb = 0.0f;
    float snrAfterDb = 0.0f;
    float noiseToSpeechBeforeDb = -120.0f;
    float noiseToSpeechAfterDb = -120.0f;
    float levelSpreadBeforeDb = 0.0f;
    float levelSpreadAfterDb = 0.0f;
    std::vector<std::string> findings;
    ChainParams proposed;
    std::vector<float> noiseProfile;
};

/** Measures the three mono takes (room silence, normal speech, loud speech) at `sampleRate`
    and proposes a complete parameter set starting from `current`. Never throws: takes that are
    too short, without enough speech, or a sample rate that is not usable give a report with
    `analysed` false and one explaining finding, and `proposed` equal to `current`. A sample
    that is NaN or infinite counts as 0.
    Pure; runs for seconds (it renders the takes through private chains), so call it off the
    message thread. */
CalibrationReport analyzeCalibration (const std::vector<float>& silence, const std::vector<float>& speech,
                                      const std::vector<float>& loudSpeech, double sampleRate,
                                      const ChainParams& current);

/** prefix + value with one decimal and a decimal comma + suffix ("-52,3"), independent of the
    global locale. */
std::string formatDecimal (const std::string& prefix, double value, const std::string& suffix);

/** The measuring steps of the analysis, exposed for tests. Spectra hold N/2+1 bin levels in dB;
    bin i stands for i * binHz. Voiced flags hold one entry per complete 20 ms frame. */
namespace calibration
{
/** Lowest and highest sample rates the analysis accepts. */
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 1000000.0;

/** The 22 third-octave band centres in Hz, 100 .. 12500. */
const std::vector<float>& bandCentres();
/** The studio target curve before normalisation, one value per band. */
const std::vector<float>& studioTargetCurve();

/** Transform sizes: 8192 (16384 above 60 kHz) for the silence take, 4096 (8192) for speech. */
int silenceFftSize (double sampleRate) noexcept;
int speechFftSize (double sampleRate) noexcept;

/** Half-overlapping Hann frames; `fftSize` is rounded up to a power of two. */
std::vector<float> averageSpectrumDb (const std::vector<float>& samples, int fftSize, double sampleRate);
float bandPowerDb (const std::vector<float>& spectrum, double binHz, double lowHz, double highHz);
std::vector<float> bandLevelsDb (const std::vector<float>& spectrum, double binHz);
std::vector<float> signalBandLevels (const std::vector<float>& samples, double sampleRate);
std::vector<float> smoothSpectrumDb (const std::vector<float>& spectrum, double binHz, double octaves);
float spectrumPeakDb (const std::vector<float>& spectrum, double binHz, double lowHz, double highHz);
float spectrumMedianDb (const std::vector<float>& spectrum, double binHz, double lowHz, double highHz);
std::vector<float> frameLevelsDb (const std::vector<float>& samples, int frameLength);
float peakLevelDb (const std::vector<float>& samples);
float percentile (const std::vector<float>& values, double p);
std::vector<float> collectVoicedFrames (const std::vector<float>& samples, const std::vector<bool>& flags, int frameLength);
std::vector<float> normaliseToMidBands (const std::vector<float>& bands);
float curveDeviationDb (const std::vector<float>& a, const std::vector<float>& b, float bandwidthHz);
float levelSpreadDb (const std::vector<float>& samples, const std::vector<bool>& flags, int frameLength, double sampleRate);
/** The correction the equaliser may apply for analysis band k. */
float limitBandCorrection (float value, int k, float bandwidthHz, float bandSnrDb);
/** Moves the gains of the unlocked bands towards the residual correction (40 passes), then
        rounds every gain to 0.1 dB. */
void fitEqBands (EqParams& eq, const std::vector<float>& residual, const std::vector<bool>& usable,
                 const std::vector<bool>& locked, double sampleRate, float bandwidthHz);
} // namespace calibration

} // namespace tvx
