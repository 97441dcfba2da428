/*
 * Runs the calibration from the recorded takes to a finished report: it checks the input, measures
 * room, voice and microphone, then goes on to the proposing steps. The steps take no arguments and
 * work on the shared members of Analysis, so their order in run() is a dependency chain. The noise
 * floor decides which speech frames count as voiced, those frames give the speech spectrum, and
 * the spectrum gives bands, bandwidth, resonances and verdict. Three checks can end the run early
 * with a single finding.
 */
#include "engine/core/CalibrationDetail.h"

namespace tvx
{
namespace calibration_detail
{
CalibrationReport Analysis::run()
{
    // A rate of 0 (no device started yet), a negative, non-finite or absurd rate would
    // divide by zero, loop for ever or overflow the sample counts below.
    if (! (sampleRate >= minSampleRate && sampleRate <= maxSampleRate))
    {
        report.findings.push_back (badRateText);
        return std::move (report);
    }

    // The loud take is not checked because measureLoudTake has a fallback for an empty one. At 48
    // kHz the minimum is 144000 speech samples and 48000 silence samples.
    if (speech.size() < samplesFor (3.0, sampleRate) || silence.size() < samplesFor (1.0, sampleRate))
    {
        report.findings.push_back (tooShortText);
        return std::move (report);
    }

    // Has to be set before the next two steps, which both compare against it.
    report.noiseFloorDb = rmsLevelDb (silence);
    measureSilence();

    if (! findVoicedFrames())
    {
        report.findings.push_back (littleSpeechText);
        return std::move (report);
    }

    measureSpeech();
    measureBandwidth();
    measureResonancesAndSibilance();
    chooseVerdict();
    measureLoudTake();

    proposeGainAndFilters();
    learnNoiseProfile();
    proposeNoiseLevel();
    proposeGate();
    proposeEqualiser();
    proposeDeEsser();
    proposeDynamics();
    proposeOutputGain();
    computeAfterFigures();
    finish();
    // A member is not moved implicitly on return, so std::move avoids copying the report. It also
    // empties the member, so run() is good for one call per object.
    return std::move (report);
}

void Analysis::measureSilence()
{
    auto& r = report;
    const int n = silenceFftSize (sampleRate);
    const double binHz = sampleRate / n;
    const auto s = averageSpectrumDb (silence, n, sampleRate);

    for (const float base : { 50.0f, 60.0f })
    {
        double score = 0.0;
        for (int h = 1; h <= 3; ++h)
        {
            const double c = h * base;
            // Prominence is the strongest bin within 3 Hz of the harmonic minus the mean of the
            // medians on both sides, so a sloping noise floor does not count as a hum line.
            const double prominence = spectrumPeakDb (s, binHz, c - 3.0, c + 3.0)
                                      - 0.5 * (spectrumMedianDb (s, binHz, c - 25.0, c - 10.0) + spectrumMedianDb (s, binHz, c + 10.0, c + 25.0));
            // The cap stops one strong line from passing as hum: 30 dB at one harmonic and 0 at
            // the other two averages exactly 10, which fails the test below.
            score += std::min (prominence, 30.0);
        }
        score /= 3.0;

        if (score > 10.0 && r.noiseFloorDb > -85.0f)
        {
            r.humDetected = true;
            r.humFreq = base;
            break;
        }
    }

    r.rumble = (spectrumMedianDb (s, binHz, 20.0, 90.0) - spectrumMedianDb (s, binHz, 200.0, 2000.0) > 15.0f)
               && r.noiseFloorDb > -75.0f;

    // With 2000 frames of 5 ms, the 0.995 percentile is index 1989, so at least 11 frames must be
    // loud before clicks are reported. A single knock is ignored.
    const auto clickLevels = frameLevelsDb (silence, (int) samplesFor (0.005, sampleRate));
    const float p995 = percentile (clickLevels, 0.995);
    r.impulsiveNoise = (p995 - percentile (clickLevels, 0.5) > 15.0f) && p995 > -70.0f;
}

bool Analysis::findVoicedFrames()
{
    auto& r = report;
    frameLength = (int) samplesFor (0.02, sampleRate);
    const auto levels = frameLevelsDb (speech, frameLength);

    voiced.assign (levels.size(), false);
    std::size_t count = 0;
    for (std::size_t i = 0; i < levels.size(); ++i)
    {
        // The louder of two thresholds decides. A floor of -60 dB asks for more than -50 dB, while
        // a floor of -90 dB would allow -80 dB, so there the fixed -65 dB applies.
        voiced[i] = levels[i] > r.noiseFloorDb + 10.0f && levels[i] > -65.0f;
        count += voiced[i] ? 1 : 0;
    }

    r.speechFrameRatio = levels.empty() ? 0.0f : (float) count / (float) levels.size();
    voicedSpeech = collectVoicedFrames (speech, voiced, frameLength);
    // Judged on the collected voiced audio, not the take's length: 1.5 s equals 75 voiced frames
    // of 20 ms.
    return voicedSpeech.size() >= samplesFor (1.5, sampleRate);
}

void Analysis::measureSpeech()
{
    auto& r = report;
    r.speechRmsDb = rmsLevelDb (voicedSpeech);
    r.speechPeakDb = peakLevelDb (speech);
    // The peak comes from the whole take but the RMS from voiced frames only, so pauses do not
    // inflate the crest factor.
    r.crestDb = r.speechPeakDb - r.speechRmsDb;
    r.snrDb = r.speechRmsDb - r.noiseFloorDb;

    const int n = speechFftSize (sampleRate);
    speechBinHz = sampleRate / n;
    speechSpectrum = averageSpectrumDb (voicedSpeech, n, sampleRate);

    const float ref = bandPowerDb (speechSpectrum, speechBinHz, 500.0, 2000.0);
    r.balanceLow = bandPowerDb (speechSpectrum, speechBinHz, 80.0, 250.0) - ref;
    r.balanceLowMid = bandPowerDb (speechSpectrum, speechBinHz, 250.0, 500.0) - ref;
    r.balancePresence = bandPowerDb (speechSpectrum, speechBinHz, 2000.0, 5000.0) - ref;
    r.balanceAir = bandPowerDb (speechSpectrum, speechBinHz, 5000.0, 10000.0) - ref;

    const auto bands = bandLevelsDb (speechSpectrum, speechBinHz);
    // The room is measured again with the speech transform size. Band levels are sums over bins
    // and depend on the bin width, so the larger silence spectrum could not be subtracted from the
    // speech bands.
    const auto room = signalBandLevels (silence, sampleRate);
    bandSnrDb.resize (numBands);
    for (std::size_t k = 0; k < (std::size_t) numBands; ++k)
        bandSnrDb[k] = bands[k] - room[k];

    r.speechBands = normaliseToMidBands (bands);
    r.targetCurve = normaliseToMidBands (studioTargetCurve());
    r.bandCentres = bandCentres();
}

void Analysis::measureBandwidth()
{
    auto& r = report;
    const auto& c = bandCentres();
    const auto& sb = r.speechBands;

    for (std::size_t i = 0; i + 2 < (std::size_t) numBands; ++i)
    {
        // Two drops of at least 7 dB in a row mark a hard band limit. The first match wins: a fall
        // starting at the 4 kHz band gives 4000 * 1.12 = 4480 Hz.
        if (c[i] >= 4000.0f && sb[i] - sb[i + 1] >= 7.0f && sb[i + 1] - sb[i + 2] >= 7.0f)
        {
            r.bandwidthHz = (float) (c[i] * 1.12);
            steepRollOff = true;
            break;
        }
    }

    if (! steepRollOff)
    {
        // Without a hard edge, the search runs down from the top for the highest band that is near
        // the target and clear of the room noise. 4000 Hz remains if none qualifies.
        r.bandwidthHz = 4000.0f;
        for (int k = numBands - 1; k >= 0; --k)
        {
            const auto i = (std::size_t) k;
            if (c[i] >= 4000.0f && sb[i] - r.targetCurve[i] > -22.0f && bandSnrDb[i] > 8.0f)
            {
                r.bandwidthHz = (float) (c[i] * 1.12);
                break;
            }
        }

        // Only the 12.5 kHz band gets here: the microphone covers the whole range.
        if (r.bandwidthHz >= 12500.0f)
            r.bandwidthHz = 20000.0f;
    }

    // Capped before the two flags are set, so they judge the limited value. The flags exclude each
    // other because they need opposite values of steepRollOff.
    r.bandwidthHz = (float) std::min ((double) r.bandwidthHz, 0.45 * sampleRate);
    r.headset = steepRollOff && r.bandwidthHz < 7500.0f;
    weakMicrophone = ! steepRollOff && r.bandwidthHz < 7500.0f;
}

void Analysis::measureResonancesAndSibilance()
{
    auto& r = report;
    const auto fine = smoothSpectrumDb (speechSpectrum, speechBinHz, 1.0 / 12.0);
    const auto broad = smoothSpectrumDb (speechSpectrum, speechBinHz, 1.0);

    std::vector<std::pair<float, float>> candidates; // (prominence, frequency)
    if (fine.size() > 4)
    {
        for (std::size_t j = 2; j + 2 < fine.size(); ++j)
        {
            const double f = (double) j * speechBinHz;
            if (f < 150.0 || f > 4000.0)
                continue;

            // A resonance is a local maximum that stands more than 5 dB above its one-octave
            // surroundings. Comparing with the broad curve removes the voice's general tilt.
            const float d = fine[j] - broad[j];
            if (d > 5.0f && fine[j] >= fine[j - 1] && fine[j] >= fine[j + 1])
                candidates.push_back ({ d, (float) f });
        }
    }

    std::stable_sort (candidates.begin(), candidates.end(), [] (const auto& a, const auto& b)
                      { return a.first > b.first; });

    for (const auto& [d, f] : candidates)
    {
        if (r.resonanceHz.size() >= 2)
            break;

        // Accepted peaks lie at least half an octave apart, strongest first. After 400 Hz, 500 Hz
        // is rejected (0.32 octaves) and 600 Hz is accepted (0.58).
        const bool tooClose = std::any_of (r.resonanceHz.begin(), r.resonanceHz.end(), [f = f] (float accepted)
                                           { return std::abs (std::log2 (accepted / f)) < 0.5f; });
        if (! tooClose)
            r.resonanceHz.push_back (f);
    }

    const double top = std::min ((double) r.bandwidthHz, 10000.0);
    bool found = false;
    float best = 0.0f;
    for (auto k = (std::size_t) std::trunc (4000.0 / speechBinHz); (double) k * speechBinHz <= top && k < fine.size(); ++k)
    {
        if (! found || fine[k] > best)
        {
            best = fine[k];
            r.sibilanceHz = (float) ((double) k * speechBinHz);
            found = true;
        }
    }

    // The upper bound is kept at 4500 or more, so it cannot fall below the lower bound of 4000. A
    // bandwidth of 4480 Hz gives 4032, raised to 4500.
    r.sibilanceHz = std::min (std::max (r.sibilanceHz, 4000.0f), std::max (std::min (0.9f * r.bandwidthHz, 9500.0f), 4500.0f));
}

void Analysis::chooseVerdict()
{
    auto& r = report;
    const std::string khz = formatDecimal ("", r.bandwidthHz / 1000.0, "");

    // The first match wins. The bandwidth cases come first because a missing top end also lowers
    // the presence and air balances tested or reported later.
    if (r.headset)
        r.microphoneVerdict = "Headset- oder Bluetooth-Mikrofon – überträgt die Stimme nur bis etwa " + khz + " kHz";
    else if (weakMicrophone)
        r.microphoneVerdict = "Leises oder weit entferntes Mikrofon – oberhalb von etwa " + khz + " kHz geht die Stimme im Rauschen unter";
    else if (r.balanceLow > 9.0f)
        r.microphoneVerdict = "Nahbesprechung mit kräftigem Bass – typisch für dynamische und Broadcast-Mikrofone";
    else if (r.balancePresence < -16.0f && r.snrDb < 30.0f)
        r.microphoneVerdict = "Eher dünn und mit viel Raumanteil – typisch für eingebaute Laptop- oder Webcam-Mikrofone";
    else if (r.balancePresence > -9.0f)
        r.microphoneVerdict = "Heller, detailreicher Klang – typisch für Kondensator- und USB-Mikrofone";
    else
        r.microphoneVerdict = "Ausgewogener Klang";
}

void Analysis::measureLoudTake()
{
    auto& r = report;
    r.loudPeakDb = loud.empty() ? r.speechPeakDb : peakLevelDb (loud);

    std::size_t clipped = 0;
    // Both takes are counted together. The threshold sits just under 1 so that a 16-bit full-scale
    // sample, 32767 / 32768, still counts.
    for (const auto* take : { &loud, &speech })
        for (const float s : *take)
            clipped += std::abs (s) >= 0.999f ? 1 : 0;

    r.clippedSamples = clipped >= 4;
    r.clipWarning = r.clippedSamples || r.loudPeakDb > -1.5f;
}
} // namespace calibration_detail

CalibrationReport analyzeCalibration (const std::vector<float>& silence, const std::vector<float>& speech,
                                      const std::vector<float>& loudSpeech, double sampleRate,
                                      const ChainParams& current)
{
    // Analysis keeps references to the caller's takes, so it lives only for this expression.
    return calibration_detail::Analysis (silence, speech, loudSpeech, sampleRate, current).run();
}
} // namespace tvx
