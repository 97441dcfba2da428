/*
 * Turns the measurements in `report` into a proposed chain setting, then renders the recording
 * through that setting to measure its effect. The steps build on shared state, so their order
 * matters. The input gain comes first, because the noise profile, gate, de-esser and compressor
 * all work from levels after it. The noise profile must exist before anything is rendered, and the
 * noise simulation leaves behind the percentiles that place the gate. Output gain is matched once
 * the other stages are set, and the closing figures describe the finished proposal.
 */
#include "engine/core/CalibrationDetail.h"

namespace tvx::calibration_detail
{
// The gain is the smaller of the peak headroom and the lift speech needs, held within -12 to 24
// dB. With a loudest peak of -12 and speech at -38 dBFS, headroom allows 15 dB and the target asks
// for 18, so 15 is used and speech lands at -23.
void Analysis::proposeGainAndFilters()
{
    auto& r = report;
    auto& p = r.proposed;

    // Keep the loudest peak at most 3 dB over full scale and bring speech to -20 dBFS.
    r.recommendedGainDb = std::min (std::max (std::min (3.0f - std::max (r.speechPeakDb, r.loudPeakDb), -20.0f - r.speechRmsDb), -12.0f), 24.0f);
    p.input.gainDb = r.recommendedGainDb;
    gain = r.recommendedGainDb;
    // A gain in dB simply shifts levels, so both figures can be derived without rendering. Gate
    // and dynamics read them later.
    noiseAfterGain = r.noiseFloorDb + gain;
    speechAfterGain = r.speechRmsDb + gain;

    if (r.clipWarning)
        r.findings.push_back ("Beim lauten Sprechen ist der Eingang (fast) übersteuert. Bitte die Verstärkung direkt am Mikrofon bzw. Audio-Interface etwas senken – digitale Übersteuerung lässt sich in der Software nicht mehr reparieren.");
    if (r.speechRmsDb < -45.0f)
        r.findings.push_back (formatDecimal ("Deine Stimme kommt sehr leise an (", r.speechRmsDb, " dBFS). Erhöhe nach Möglichkeit die Hardware-Verstärkung oder sprich näher am Mikrofon – digitales Anheben verstärkt auch das Rauschen."));

    p.highPass.enabled = true;
    // Rumble takes precedence; a bass-heavy voice or a headset only moves the corner to 90 Hz.
    p.highPass.freq = r.rumble ? 100.0f : ((r.balanceLow > 6.0f || r.headset) ? 90.0f : 75.0f);
    if (r.rumble)
        r.findings.push_back ("Tieffrequente Störungen (Lüfter, Trittschall) erkannt – Hochpass auf 100 Hz gesetzt.");

    p.hum.enabled = r.humDetected;
    if (r.humDetected)
    {
        p.hum.baseFreq = r.humFreq;
        r.findings.push_back (formatDecimal ("Elektrisches Brummen bei ", r.humFreq, " Hz erkannt – Brummfilter aktiviert. Ursache ist oft eine Masseschleife oder ein ungeschirmtes Kabel."));
    }
}

// Learns from a copy of the silence raised by the proposed gain, because `render` feeds the raw
// recording through a chain that applies that same gain. Changing the gain afterwards would leave
// the profile at the wrong level.
void Analysis::learnNoiseProfile()
{
    NoiseSuppressor learner;
    learner.prepare (sampleRate);

    std::vector<float> scaled (silence);
    const float g = decibelsToGain (gain);
    for (auto& s : scaled)
        s *= g;

    learner.learnProfile (scaled.data(), (int) std::min (scaled.size(), (std::size_t) std::numeric_limits<int>::max()));
    report.noiseProfile = learner.noiseProfile();
}

std::vector<float> Analysis::render (const ChainParams& params, const std::vector<float>& samples) const
{
    return renderOffline (params, samples, sampleRate, &report.noiseProfile);
}

// Returns voiced level minus noise level in dB after noise reduction. It also overwrites
// `noiseP95` and `speechP15`, so the last call decides what `proposeGate` sees.
float Analysis::simulateSnr (const ChainParams& params, const std::vector<float>& head, const std::vector<bool>& headFlags)
{
    ChainParams p = params;
    // Stages that shape tone or dynamics are switched off, as they would shift speech and noise by
    // different amounts and hide what the noise reduction achieves.
    p.gate.enabled = false;
    p.leveler.enabled = false;
    p.eq.enabled = false;
    p.deEsser.enabled = false;
    p.comp.enabled = false;
    p.enhancer.enabled = false;
    p.limiter.enabled = false;
    p.output.gainDb = 0.0f;

    const auto noise = render (p, silence);
    const auto voice = render (p, head);
    const auto tail = tailOf (noise, sampleRate);

    noiseP95 = percentile (frameLevelsDb (tail, frameLength), 0.95);

    const auto headLevels = frameLevelsDb (voice, frameLength);
    std::vector<float> voicedLevels;
    // Bounded by both lengths, since the rendered frame count and the flag count need not agree.
    for (std::size_t i = 0; i < headLevels.size() && i < headFlags.size(); ++i)
        if (headFlags[i])
            voicedLevels.push_back (headLevels[i]);
    // The level of quiet speech: about 85 percent of the voiced frames lie above it.
    speechP15 = percentile (voicedLevels, 0.15);

    return rmsLevelDb (collectVoicedFrames (voice, headFlags, frameLength)) - rmsLevelDb (tail);
}

void Analysis::proposeNoiseLevel()
{
    auto& r = report;
    auto& p = r.proposed;

    // A ratio of 30 dB gives level 2; exactly 40 also gives 2 and exactly 25 gives 3, as both
    // comparisons are strict.
    p.noise.level = r.snrDb > 40.0f ? 1 : (r.snrDb > 25.0f ? 2 : 3);
    if (r.impulsiveNoise && p.noise.level == NoiseLevel::light)
        p.noise.level = 2;

    // At most the first ten seconds are simulated, since the chain may be rendered up to three
    // times; a shorter recording is used whole.
    const std::vector<float> head (speech.begin(), speech.begin() + (std::ptrdiff_t) std::min (samplesFor (10.0, sampleRate), speech.size()));
    const auto headFlags = headFlagsOf (voiced, head.size(), frameLength);

    float ratio = simulateSnr (p, head, headFlags);
    // Each raise is simulated again, so the stored percentiles belong to the level finally chosen.
    // Starting at 1 with 38 dB, level 2 is tried; if that yields 43 dB the loop ends there.
    for (int raises = 0; raises < 2 && ratio < 42.0f && p.noise.level != NoiseLevel::strong; ++raises)
    {
        p.noise.level += 1;
        ratio = simulateSnr (p, head, headFlags);
    }

    if (r.snrDb < 20.0f)
        r.findings.push_back (formatDecimal ("Der Abstand zwischen Stimme und Hintergrund ist gering (", r.snrDb, " dB). Starke Rauschunterdrückung aktiviert – näher ans Mikrofon zu gehen hilft am meisten."));
}

// Needs `noiseP95` and `speechP15` from `proposeNoiseLevel` as well as the levels after gain.
void Analysis::proposeGate()
{
    auto& r = report;
    auto& g = r.proposed.gate;
    const float nf = noiseAfterGain;
    const float sp = speechAfterGain;

    g.enabled = true;
    g.mode = 1;
    g.rangeDb = 90.0f;
    g.holdMs = 250.0f;

    // `lo` is the lowest threshold that clears the noise, `hi` the highest that spares quiet
    // speech. Once the test below has passed, `hi` cannot fall under `lo`, so the final clamp is
    // well formed.
    const float lo = std::max (nf + 7.0f, noiseP95 + 6.0f);
    const float hi = std::min (std::max (lo, speechP15 - 3.0f), sp - 14.0f);

    if (lo > sp - 14.0f)
    {
        // Noise and speech too close for hard voice activation: lower the pauses instead.
        g.mode = 0;
        // With noise at -40 and speech at -25 the threshold becomes -37.5, which keeps it at least
        // 12.5 dB under the speech level.
        g.thresholdDb = std::min (sp - 12.5f, nf + 8.0f);
        r.findings.push_back ("Stimme und Hintergrund liegen sehr nah beieinander – statt harter Sprachaktivierung wird der Hintergrund in Pausen sanft abgesenkt, damit keine Wörter verloren gehen.");
    }
    else
    {
        // Aims halfway between noise and speech, but 10 to 24 dB above the noise. For noise -60,
        // speech -20, `noiseP95` -55 and `speechP15` -30, the candidate is -40, the percentile
        // estimate -45 and the limits -49 and -34, giving -40.
        const float candidate = nf + std::min (std::max (0.5f * (sp - nf), 10.0f), 24.0f);
        g.thresholdDb = std::min (std::max (std::max (candidate, noiseP95 + 0.4f * (speechP15 - noiseP95)), lo), hi);
    }

    if (r.impulsiveNoise)
    {
        g.minOpenMs = std::max (16.0f, g.minOpenMs);
        r.findings.push_back ("Kurze Klick- oder Tastaturgeräusche erkannt – die Sprachaktivierung ignoriert jetzt kurze Geräusche.");
    }
}

// Upper limits are exclusive, so 160 Hz already counts as the second region. The labels go
// straight into the findings text.
const char* Analysis::regionOf (float freq)
{
    if (freq < 160.0f)
        return "Bass";
    if (freq < 450.0f)
        return "Wärme";
    if (freq < 1200.0f)
        return "Mitten";
    if (freq < 2500.0f)
        return "obere Mitten";
    if (freq < 6500.0f)
        return "Präsenz";
    return "Brillanz";
}

// Corrects the voice towards the target curve in up to three rounds of fitting, rendering and
// measuring again, because the fitted bands only approximate the wanted correction.
void Analysis::proposeEqualiser()
{
    auto& r = report;
    auto& p = r.proposed;
    const auto& centres = bandCentres();

    // Starting from the shipped curve keeps a repeated call from building on an earlier fit.
    p.eq.bands = ChainParams::defaults().eq.bands;
    p.eq.enabled = true;

    std::vector<bool> locked ((std::size_t) EqParams::numBands, false);
    // Up to two resonances take over bands 3 and 4 as narrow 3 dB cuts. Locking marks them as
    // reserved for the fit and keeps them out of the list of changes.
    for (std::size_t j = 0; j < r.resonanceHz.size() && j < 2; ++j)
    {
        auto& band = p.eq.bands[3 + j];
        band.enabled = true;
        band.type = 0;
        band.freq = r.resonanceHz[j];
        band.gainDb = -3.0f;
        band.q = 5.0f;
        locked[3 + j] = true;
    }

    std::vector<bool> usable ((std::size_t) numBands);
    for (std::size_t k = 0; k < usable.size(); ++k)
        usable[k] = centres[k] >= 90.0f && centres[k] <= std::min (r.bandwidthHz, 12500.0f);

    std::vector<float> residual ((std::size_t) numBands, 0.0f);
    r.deviationBeforeDb = curveDeviationDb (r.speechBands, r.targetCurve, r.bandwidthHz);

    auto current = r.speechBands;
    for (int pass = 0; pass < 3; ++pass)
    {
        const float deadBand = pass == 0 ? 1.0f : 0.5f;
        for (std::size_t k = 0; k < (std::size_t) numBands; ++k)
        {
            // A positive `d` means too loud. Only 70 percent is corrected per round: 4 dB too much
            // gives a step of -2.8. `residual` adds up these steps, so it holds the whole
            // correction and not what is left.
            const float d = current[k] - r.targetCurve[k];
            const float step = std::abs (d) < deadBand ? 0.0f : -0.7f * d;
            residual[k] = limitBandCorrection (residual[k] + step, (int) k, r.bandwidthHz, bandSnrDb[k]);
        }

        double mid = 0.0;
        // Removing the mean of the seven bands 7 to 13 keeps the correction about tone, not
        // overall level. The shift can push a band past its limit, hence the second limiting.
        for (std::size_t k = 7; k <= 13; ++k)
            mid += residual[k];
        mid /= 7.0;
        for (std::size_t k = 0; k < (std::size_t) numBands; ++k)
            residual[k] = limitBandCorrection ((float) (residual[k] - mid), (int) k, r.bandwidthHz, bandSnrDb[k]);

        fitEqBands (p.eq, residual, usable, locked, sampleRate, r.bandwidthHz);

        // Measures a sanitized copy, so the result reflects values within range; the gate is off
        // so it cannot mute parts of the speech.
        ChainParams check = p;
        check.gate.enabled = false;
        check.sanitize();
        current = normaliseToMidBands (signalBandLevels (render (check, voicedSpeech), sampleRate));

        if (curveDeviationDb (current, r.targetCurve, r.bandwidthHz) < 1.0f)
            break;
    }

    std::vector<std::pair<float, std::size_t>> changes;
    for (std::size_t b = 0; b < (std::size_t) EqParams::numBands; ++b)
        if (! locked[b] && std::abs (p.eq.bands[b].gainDb) >= 1.5f)
            changes.push_back ({ std::abs (p.eq.bands[b].gainDb), b });

    // Largest change first; on equal gains the lower band stays ahead.
    std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b)
                      { return a.first > b.first; });

    if (! changes.empty())
    {
        std::string text = "Equalizer an dein Mikrofon angepasst: ";
        for (std::size_t i = 0; i < changes.size() && i < 2; ++i)
        {
            const auto& band = p.eq.bands[changes[i].second];
            if (i > 0)
                text += ", ";
            text += std::string (regionOf (band.freq)) + " (" + std::to_string (std::lround ((double) band.freq)) + " Hz) "
                    + formatDecimal (band.gainDb > 0.0f ? "+" : "\xE2\x88\x92", std::abs (band.gainDb), " dB");
        }
        r.findings.push_back (text + ".");
    }

    if (! r.resonanceHz.empty())
        r.findings.push_back (formatDecimal ("Störende Resonanz bei ", r.resonanceHz.front(), " Hz gezielt abgesenkt."));
}

void Analysis::proposeDeEsser()
{
    auto& r = report;
    auto& d = r.proposed.deEsser;

    // Sibilance level of the voice as it will arrive after the input gain: 5 ms block
    // peaks of a band-pass (Q 1.4, 0 dB peak) at the sibilance frequency.
    // The de-esser's own detector design; the section is run here in double precision
    // because the block peaks are taken before the output is rounded to float.
    const auto c = designBiquad (biquadBandPass, sampleRate, r.sibilanceHz, 1.4, 0.0);
    const double g = decibelsToGain (gain);

    const auto block = samplesFor (0.005, sampleRate);
    std::vector<float> blockLevels;
    double s1 = 0.0, s2 = 0.0, peak = 0.0;
    std::size_t inBlock = 0;

    for (const float sample : voicedSpeech)
    {
        const double x = (double) (sample * (float) g);
        // The middle feed-forward term is missing because it is zero for a band-pass. `s1` must be
        // updated before `s2`, as it needs the previous `s2`.
        const double y = c.b0 * x + s1;
        s1 = -c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        if (std::abs (s1) < 1e-25)
            s1 = 0.0;
        if (std::abs (s2) < 1e-25)
            s2 = 0.0;

        peak = std::max (peak, std::abs (y));
        // Only full blocks count, 240 samples at 48 kHz; a remainder at the end is dropped.
        if (++inBlock == block)
        {
            blockLevels.push_back (peak > 0.0 ? (float) std::max (20.0 * std::log10 (peak), -120.0) : -120.0f);
            peak = 0.0;
            inBlock = 0;
        }
    }

    const float p95 = percentile (blockLevels, 0.95);

    d.enabled = true;
    d.freq = r.sibilanceHz;
    // Sits 5 dB under the level that only the strongest 5 percent of blocks exceed: -24 gives -29.
    d.thresholdDb = std::min (std::max (p95 - 5.0f, -50.0f), -6.0f);
    d.maxReductionDb = r.headset ? 4.0f : (r.balanceAir > -12.0f ? 9.0f : 6.0f);

    if (r.balanceAir > -12.0f && ! r.headset)
        r.findings.push_back ("Ausgeprägte S-Laute erkannt – De-Esser etwas kräftiger eingestellt.");
}

void Analysis::proposeDynamics()
{
    auto& r = report;
    auto& p = r.proposed;
    const float sp = speechAfterGain;

    r.levelSpreadBeforeDb = levelSpreadDb (speech, voiced, frameLength, sampleRate);

    p.comp.enabled = true;
    // Two dB above average speech, so mainly the louder passages are compressed: speech at -20
    // gives -18.
    p.comp.thresholdDb = std::min (std::max (sp + 2.0f, -40.0f), -8.0f);
    p.comp.ratio = (r.levelSpreadBeforeDb > 16.0f || r.crestDb > 22.0f) ? 4.0f : (r.levelSpreadBeforeDb > 10.0f ? 3.0f : 2.5f);
    p.comp.autoMakeup = true;

    if (r.levelSpreadBeforeDb > 16.0f)
    {
        p.leveler.enabled = true;
        p.leveler.targetDb = std::min (std::max (sp, -30.0f), -14.0f);
        r.findings.push_back ("Deine Lautstärke schwankt stark – Auto-Pegel eingeschaltet, damit du immer gleich laut ankommst.");
    }

    p.limiter.enabled = true;
    p.limiter.ceilingDb = -1.0f;
    // Also snaps the measured hum frequency to 50 or 60 Hz.
    p.sanitize();
}

void Analysis::proposeOutputGain()
{
    auto& p = report.proposed;
    // Measured at 0 dB output gain, so an earlier value cannot count twice. A result of -23 dBFS
    // leads to +5 dB.
    ChainParams unity = p;
    unity.output.gainDb = 0.0f;

    // Brings the processed voiced speech to -18 dBFS.
    p.output.gainDb = std::min (std::max (-18.0f - rmsLevelDb (render (unity, voicedSpeech)), -12.0f), 12.0f);
    p.sanitize();
}

void Analysis::computeAfterFigures()
{
    auto& r = report;
    const auto processedSpeech = render (r.proposed, speech);
    const auto processedSilence = render (r.proposed, silence);
    // Voiced frames are picked after rendering, using flags from the unprocessed recording, so the
    // chain must preserve timing.
    const auto processedVoiced = collectVoicedFrames (processedSpeech, voiced, frameLength);
    const float voicedLevel = rmsLevelDb (processedVoiced);

    r.noiseToSpeechBeforeDb = r.noiseFloorDb - rmsLevelDb (voicedSpeech);
    r.noiseToSpeechAfterDb = std::max (rmsLevelDb (processedSilence) - voicedLevel, -100.0f);
    r.levelSpreadAfterDb = levelSpreadDb (processedSpeech, voiced, frameLength, sampleRate);
    r.afterBands = normaliseToMidBands (signalBandLevels (processedVoiced, sampleRate));
    r.deviationAfterDb = curveDeviationDb (r.afterBands, r.targetCurve, r.bandwidthHz);

    // With the gate open, the ratio reflects noise reduction and not muted pauses.
    ChainParams open = r.proposed;
    open.gate.enabled = false;
    open.leveler.enabled = false;
    const auto tail = tailOf (render (open, silence), sampleRate);
    r.snrAfterDb = std::min (voicedLevel - rmsLevelDb (tail), 60.0f);
}

// Call once, after the other steps: both lines go to the front, the level summary ending up before
// the verdict, and a second call would repeat them.
void Analysis::finish()
{
    auto& r = report;
    r.analysed = true;
    r.findings.insert (r.findings.begin(), "Erkannt: " + r.microphoneVerdict + ".");
    r.findings.insert (r.findings.begin(),
                       formatDecimal ("Grundrauschen ", r.noiseFloorDb, "") + formatDecimal (" dBFS, Sprache ", r.speechRmsDb, "")
                           + formatDecimal (" dBFS, Rauschabstand ", r.snrDb, " dB."));
}
} // namespace tvx::calibration_detail
