#pragma once

// The calibration analysis as its parts share it (Calibration*.cpp only): the measures
// (CalibrationMeasures.cpp), the analysis of the takes (CalibrationAnalysis.cpp) and the
// proposal (CalibrationProposal.cpp).

#include "engine/core/Calibration.h"
#include "engine/core/DspPrimitives.h"
#include "engine/core/NoiseSuppressor.h"
#include "engine/core/VoiceChain.h"
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <locale>
#include <sstream>

namespace tvx::calibration_detail
{
using namespace calibration;

constexpr double pi = 3.14159265358979323846;
constexpr int numBands = 22;

// Every take index below is derived from the rate; a plain cast of an out-of-range double
// would be undefined, so lengths are computed here with the rate already validated.
inline std::size_t samplesFor (double seconds, double sampleRate) noexcept
{
    return static_cast<std::size_t> (std::trunc (seconds * sampleRate));
}

inline std::vector<bool> headFlagsOf (const std::vector<bool>& flags, std::size_t headSize, int frameLength)
{
    const auto count = std::min (headSize / (std::size_t) frameLength, flags.size());
    return std::vector<bool> (flags.begin(), flags.begin() + (std::ptrdiff_t) count);
}

inline std::vector<float> tailOf (const std::vector<float>& x, double sampleRate)
{
    const auto start = std::min (samplesFor (0.5, sampleRate), x.size() / 3);
    return std::vector<float> (x.begin() + (std::ptrdiff_t) start, x.end());
}

// A single NaN or infinity from a misbehaving driver would turn every level, spectrum and
// threshold derived from its take into NaN; such samples count as silence. The take is copied
// only when it holds one.
inline const std::vector<float>& finiteTake (const std::vector<float>& take, std::vector<float>& cleaned)
{
    const auto isBad = [] (float s)
    { return ! std::isfinite (s); };
    if (std::none_of (take.begin(), take.end(), isBad))
        return take;

    cleaned = take;
    std::replace_if (cleaned.begin(), cleaned.end(), isBad, 0.0f);
    return cleaned;
}

inline const char* const tooShortText = "Die Aufnahme war zu kurz. Bitte die Kalibrierung erneut starten.";
inline const char* const badRateText = "Die Abtastrate des Aufnahmegeräts ist ungültig. Bitte das Mikrofon prüfen und die Kalibrierung erneut starten.";
inline const char* const littleSpeechText = "Es wurde kaum Sprache erkannt. Prüfe, ob das richtige Mikrofon gewählt ist und ob es stummgeschaltet ist, und sprich näher am Mikrofon.";

/** The whole analysis; its members are the values the measuring and proposing steps share. */

class Analysis
{
public:
    Analysis (const std::vector<float>& silenceIn, const std::vector<float>& speechIn,
              const std::vector<float>& loudIn, double rate, const ChainParams& current)
        : silence (finiteTake (silenceIn, silenceStore)), speech (finiteTake (speechIn, speechStore)), loud (finiteTake (loudIn, loudStore)), sampleRate (rate)
    {
        report.proposed = current;
    }

    CalibrationReport run();

private:
    //==============================================================================
    void measureSilence();

    bool findVoicedFrames();

    void measureSpeech();

    void measureBandwidth();

    void measureResonancesAndSibilance();

    void chooseVerdict();

    void measureLoudTake();

    //==============================================================================
    void proposeGainAndFilters();

    void learnNoiseProfile();

    std::vector<float> render (const ChainParams& params, const std::vector<float>& samples) const;

    float simulateSnr (const ChainParams& params, const std::vector<float>& head, const std::vector<bool>& headFlags);

    void proposeNoiseLevel();

    void proposeGate();

    static const char* regionOf (float freq);

    void proposeEqualiser();

    void proposeDeEsser();

    void proposeDynamics();

    void proposeOutputGain();

    void computeAfterFigures();

    void finish();

    //==============================================================================
    std::vector<float> silenceStore, speechStore, loudStore; // cleaned copies, when needed
    const std::vector<float>& silence;
    const std::vector<float>& speech;
    const std::vector<float>& loud;
    const double sampleRate;
    CalibrationReport report;

    int frameLength = 0;
    std::vector<bool> voiced;
    std::vector<float> voicedSpeech;
    std::vector<float> speechSpectrum;
    double speechBinHz = 1.0;
    std::vector<float> bandSnrDb;
    bool steepRollOff = false;
    bool weakMicrophone = false;

    float gain = 0.0f, noiseAfterGain = 0.0f, speechAfterGain = 0.0f;
    float noiseP95 = -120.0f, speechP15 = -120.0f;
};
} // namespace tvx::calibration_detail
