/*
 * Feeds synthetic room, speech and loud takes to analyzeCalibration and checks the measurements,
 * German findings and proposed parameters it reports. Small helpers (percentiles, spectra, band
 * limits, the equaliser fit) are tested directly with hand-computed values. Whole calibrations are
 * costly, so scenario() builds each one on first use and keeps it for later tests. Their findings
 * are rebuilt from the report's own numbers by expectedFindingStarts and compared one by one, so a
 * rule changed in the engine must be changed here too. Takes the analysis must refuse are checked
 * for their single message and for handing back the parameters they were given.
 */
#include "engine/core/Calibration.h"
#include "engine/core/BuiltinPresets.h"
#include "engine/core/NoiseSuppressor.h"
#include "engine/core/ParamKeys.h"
#include "tests/support/CalibrationSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <map>

using namespace tvx;
using namespace tvx::calibration;

namespace
{
// The refusal messages are compared in full, so any change to their wording in the engine has to
// be repeated here.
const char* const tooShort = "Die Aufnahme war zu kurz. Bitte die Kalibrierung erneut starten.";
const char* const littleSpeech = "Es wurde kaum Sprache erkannt. Prüfe, ob das richtige Mikrofon gewählt ist und ob es stummgeschaltet ist, und sprich näher am Mikrofon.";
const char* const badRate = "Die Abtastrate des Aufnahmegeräts ist ungültig. Bitte das Mikrofon prüfen und die Kalibrierung erneut starten.";

// A refused analysis must return exactly these parameters. With the defaults a report that fell
// back to defaults would pass unnoticed. Index 7 needs at least eight built-in presets.
ChainParams someCurrent()
{
    auto p = builtinPresets()[7].params; // anything but the defaults
    p.macros.bass = 70.0f;
    return p;
}

// Compares through paramsToMap, so a difference shows up under its key; a field the map does not
// carry is not compared.
void expectSameParams (const ChainParams& a, const ChainParams& b)
{
    EXPECT_EQ (paramsToMap (a), paramsToMap (b));
}

// Room-only takes: the analysis stops after the silence measurements (too little speech), which
// keeps the hum, rumble and click checks fast.
CalibrationReport analyseRoom (const std::vector<float>& silence, double rate = 48000.0)
{
    // 3.5 s gets past the length check (TooShortTakes has 2.9 s refused), so the report still
    // carries the silence measurements.
    auto speech = test::makeNoise (rate, 3.5, -60.0, 99);
    return analyzeCalibration (silence, speech, {}, rate, ChainParams::defaults());
}

//==============================================================================
// Complete calibrations, each computed once and shared by the tests that look at it.
struct Scenario
{
    // The rate the takes were made at. Tests that analyse the takes again or prepare a suppressor
    // for them must use this one.
    double rate = 48000.0;
    test::Takes takes;
    CalibrationReport report;
};

// The seeds are fixed, so a scenario gives the same takes on each run. Filters are applied before
// single samples are overwritten: a later filter would change the 0.999 values and the clicks. An
// unknown id leaves the takes empty.
Scenario makeScenario (char id)
{
    Scenario s;
    test::VoiceSpec v;

    switch (id)
    {
        case 'A': // studio microphone at 44.1 kHz: two resonances, clicks, four clipped samples
        {
            v.sampleRate = 44100.0;
            v.seed = 11;
            s.takes = test::makeTakes (v, -70.0);
            // 600 and 1400 Hz lie 1.2 octaves apart, far enough for both to be kept as resonances.
            test::filterTake (s.takes.speech, designBiquad (biquadPeak, v.sampleRate, 600.0, 8.0, 18.0));
            test::filterTake (s.takes.speech, designBiquad (biquadPeak, v.sampleRate, 1400.0, 8.0, 18.0));
            // Samples 40000, 41000, 42000 and 43000 go just below full scale. These four must
            // raise clippedSamples, while the three in C must not.
            for (int i = 0; i < 4; ++i)
                s.takes.speech[(size_t) (40000 + i * 1000)] = 0.999f;
            // One-sample clicks at 0.05, about -26 dBFS, every 17000 samples (0.39 s at 44.1 kHz)
            // over a room of -70 dB.
            for (size_t i = 1000; i < s.takes.silence.size(); i += 17000)
                s.takes.silence[i] = 0.05f;
            break;
        }
        case 'B': // headset at 48 kHz: steep low-pass, resonances 800 and 1000 Hz, strongly varying level
        {
            v.seed = 12;
            v.spreadDb = 16.0;
            s.takes = test::makeTakes (v, -70.0);
            for (auto* x : { &s.takes.speech, &s.takes.loud })
                test::filterTake (*x, designBiquad (biquadLowPass, v.sampleRate, 4300.0, 0.707, 0.0), 4);
            // log2 (1000 / 800) is 0.32 octaves, under the half octave that two kept resonances
            // need between them. The 1000 Hz peak is 6 dB higher, so it is the one that must
            // survive.
            test::filterTake (s.takes.speech, designBiquad (biquadPeak, v.sampleRate, 800.0, 8.0, 12.0));
            test::filterTake (s.takes.speech, designBiquad (biquadPeak, v.sampleRate, 1000.0, 8.0, 18.0));
            break;
        }
        case 'C': // distant microphone in a noisy room at 96 kHz, three clipped samples
        {
            v.sampleRate = 96000.0;
            v.seed = 13;
            v.seconds = 5.0;
            s.takes = test::makeTakes (v, -40.0);
            for (auto* x : { &s.takes.speech, &s.takes.loud })
                test::filterTake (*x, designBiquad (biquadLowPass, v.sampleRate, 2500.0, 0.707, 0.0));
            for (int i = 0; i < 3; ++i)
                s.takes.speech[(size_t) (40000 + i * 1000)] = -0.999f;
            break;
        }
        case 'D': // quiet first ten seconds, loud end: the overall ratio is high, the head's is not
        {
            v.sampleRate = 44100.0;
            v.seed = 14;
            v.seconds = 10.0;
            // The head lies only 13 dB above the room (-57 against -70) and the two seconds added
            // at -12 lie 58 dB above it, so the loud end dominates the overall ratio.
            v.levelDb = -57.0;
            s.takes = test::makeTakes (v, -70.0);
            test::VoiceSpec end = v;
            end.seconds = 2.0;
            end.levelDb = -12.0;
            end.seed = 15;
            const auto loudEnd = test::makeVoice (end);
            s.takes.speech.insert (s.takes.speech.end(), loudEnd.begin(), loudEnd.end());
            break;
        }
        default:
            break;
    }

    // Taken from the spec after the switch, since the cases change v.sampleRate; analysing at
    // another rate would shift each measured frequency.
    s.rate = v.sampleRate;
    s.report = analyzeCalibration (s.takes.silence, s.takes.speech, s.takes.loud, s.rate, ChainParams::defaults());
    return s;
}

// The first test to ask for a scenario builds it, so tests can run alone or in any order.
// References into a std::map survive later insertions, which keeps the returned one valid while
// other scenarios are added. Nothing is locked here, so call it from one thread.
const Scenario& scenario (char id)
{
    static std::map<char, Scenario> cache;
    auto it = cache.find (id);
    if (it == cache.end())
        it = cache.emplace (id, makeScenario (id)).first;
    return it->second;
}

// compare clamps the length to the string's own, so a text shorter than the prefix is simply
// unequal.
bool startsWith (const std::string& s, const std::string& prefix)
{
    return s.compare (0, prefix.size(), prefix) == 0;
}

// The equaliser finding for the report's own bands: the two largest unlocked changes of at
// least 1.5 dB, with region, rounded frequency and signed gain (U+2212 for a cut).
std::string expectedEqFinding (const CalibrationReport& r)
{
    // Size of the change first, then the band index.
    std::vector<std::pair<float, size_t>> changes;
    for (size_t b = 0; b < 10; ++b)
    {
        // Band 3 holds the notch for the first resonance and band 4 the one for a second. They
        // have a finding of their own and are left out here; with a single resonance band 4 still
        // counts as an ordinary band.
        const bool locked = (b == 3 && ! r.resonanceHz.empty()) || (b == 4 && r.resonanceHz.size() > 1);
        if (! locked && std::abs (r.proposed.eq.bands[b].gainDb) >= 1.5f)
            changes.push_back ({ std::abs (r.proposed.eq.bands[b].gainDb), b });
    }
    if (changes.empty())
        return {};

    // Stable, so of two equal changes the lower band comes first: 3.0 dB in bands 2 and 6 names
    // band 2 before band 6.
    std::stable_sort (changes.begin(), changes.end(), [] (auto& a, auto& b)
                      { return a.first > b.first; });
    const std::pair<float, const char*> regions[] = { { 160.0f, "Bass" }, { 450.0f, "Wärme" }, { 1200.0f, "Mitten" }, { 2500.0f, "obere Mitten" }, { 6500.0f, "Präsenz" } };

    std::string text = "Equalizer an dein Mikrofon angepasst: ";
    for (size_t i = 0; i < std::min<size_t> (changes.size(), 2); ++i)
    {
        const auto& band = r.proposed.eq.bands[changes[i].second];
        std::string region = "Brillanz";
        // Walks the upper limits from high to low, so the last match is the smallest limit above
        // the frequency. 300 Hz matches 6500, 2500, 1200 and then 450, and ends as "Wärme". The
        // limits are exclusive (160 Hz is already "Wärme"), and from 6500 Hz on "Brillanz" stays.
        for (auto it = std::rbegin (regions); it != std::rend (regions); ++it)
            if (band.freq < it->first)
                region = it->second;
        // The sign is part of the prefix and the number is passed without it, otherwise a cut
        // would print a second, plain minus. A cut of 3 dB at 250 Hz reads "Wärme (250 Hz) −3,0
        // dB".
        text += (i > 0 ? ", " : "") + region + " (" + std::to_string (std::lround (band.freq)) + " Hz) "
                + formatDecimal (band.gainDb > 0.0f ? "+" : "\u2212", std::abs (band.gainDb), " dB");
    }
    return text + ".";
}

// The findings a complete report must carry, in display order, from its own measurements.
std::vector<std::string> expectedFindingStarts (const CalibrationReport& r)
{
    // The first two findings open each complete report. The order of the pushes below is part of
    // the check, because the caller compares index by index.
    std::vector<std::string> out = { "Grundrauschen ", "Erkannt: " };
    if (r.clipWarning)
        out.push_back ("Beim lauten Sprechen");
    // The comparisons from here on are strict: a value exactly on its limit brings no finding.
    if (r.speechRmsDb < -45.0f)
        out.push_back ("Deine Stimme kommt sehr leise an (");
    if (r.rumble)
        out.push_back ("Tieffrequente Störungen");
    if (r.humDetected)
        out.push_back ("Elektrisches Brummen bei ");
    if (r.snrDb < 20.0f)
        out.push_back ("Der Abstand zwischen Stimme und Hintergrund ist gering (");
    if (r.proposed.gate.mode == 0)
        out.push_back ("Stimme und Hintergrund liegen sehr nah beieinander");
    if (r.impulsiveNoise)
        out.push_back ("Kurze Klick- oder Tastaturgeräusche");
    // Whole text rather than a beginning, since it can be derived completely from the proposed
    // bands.
    if (const auto eq = expectedEqFinding (r); ! eq.empty())
        out.push_back (eq);
    if (! r.resonanceHz.empty())
        out.push_back ("Störende Resonanz bei ");
    // A headset gets no finding about S sounds, however strong its air band measures.
    if (r.balanceAir > -12.0f && ! r.headset)
        out.push_back ("Ausgeprägte S-Laute erkannt");
    if (r.levelSpreadBeforeDb > 16.0f)
        out.push_back ("Deine Lautstärke schwankt stark");
    return out;
}

// The checks that hold for any complete report, whatever the scenario. A failing ASSERT in here
// leaves only this helper and the calling test runs on, so callers still have to check sizes
// before they index.
void expectCompleteAndConsistent (const CalibrationReport& r)
{
    ASSERT_TRUE (r.analysed);

    // sanitize() changing nothing shows that the proposal already lies within the ranges it
    // enforces.
    auto copy = r.proposed;
    copy.sanitize();
    expectSameParams (copy, r.proposed);

    const auto expected = expectedFindingStarts (r);
    // Fatal on purpose: the loop indexes both lists with one counter, and a surplus finding has to
    // fail as much as a lacking one.
    ASSERT_EQ (r.findings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE (startsWith (r.findings[i], expected[i])) << r.findings[i];

    // A floor of -70, speech at -20 and a ratio of 50 give "Grundrauschen -70,0 dBFS, Sprache
    // -20,0 dBFS, Rauschabstand 50,0 dB.".
    EXPECT_EQ (r.findings[0], formatDecimal ("Grundrauschen ", r.noiseFloorDb, "") + formatDecimal (" dBFS, Sprache ", r.speechRmsDb, "") + formatDecimal (" dBFS, Rauschabstand ", r.snrDb, " dB."));
    EXPECT_EQ (r.findings[1], "Erkannt: " + r.microphoneVerdict + ".");

    // Input gain: loudest peak at most 3 dB over full scale, speech towards -20 dBFS.
    const float gain = std::min (std::max (std::min (3.0f - std::max (r.speechPeakDb, r.loudPeakDb), -20.0f - r.speechRmsDb), -12.0f), 24.0f);
    // With the loudest peak at -2 dBFS and speech at -30 the peak allows 5 dB and the level asks
    // for 10, so the gain is 5 dB. The outcome is held between -12 and 24 dB.
    EXPECT_FLOAT_EQ (r.recommendedGainDb, gain);
    EXPECT_FLOAT_EQ (r.proposed.input.gainDb, gain);

    // The fit never boosts a band near or beyond the microphone's limit.
    for (const auto& band : r.proposed.eq.bands)
        if (band.freq > 0.85f * r.bandwidthHz)
            EXPECT_LE (band.gainDb, 0.0f) << band.freq;

    // The curves are read with one common index, so each needs an entry for all 22 bands, from 100
    // Hz at 0 to 12500 Hz at 21.
    EXPECT_EQ (r.bandCentres.size(), 22u);
    EXPECT_EQ (r.speechBands.size(), 22u);
    EXPECT_EQ (r.targetCurve.size(), 22u);
    EXPECT_EQ (r.afterBands.size(), 22u);
    EXPECT_FALSE (r.noiseProfile.empty());
    EXPECT_TRUE (r.proposed.eq.enabled && r.proposed.comp.enabled && r.proposed.comp.autoMakeup && r.proposed.limiter.enabled);
    EXPECT_EQ (r.proposed.limiter.ceilingDb, -1.0f);
    EXPECT_LE (r.snrAfterDb, 60.0f);
    EXPECT_GE (r.noiseToSpeechAfterDb, -100.0f);
}
} // namespace

//==============================================================================
TEST (Calibration, FormatDecimalIgnoresTheGlobalLocale)
{
    // A locale that spoils any output depending on it: grouping "\1" puts a separator after each
    // digit, so 12345.67 to one decimal would come out as 1'2'3'4'5#7.
    struct OddPunct : std::numpunct<char>
    {
        char do_decimal_point() const override { return '#'; }
        char do_thousands_sep() const override { return '\''; }
        std::string do_grouping() const override { return "\1"; }
    };

    // The locale owns the facet and deletes it with its last copy, so there is no delete for the
    // new.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new OddPunct));

    // The decimal sign is a comma whatever the locale says, and thousands stay ungrouped. -0.04
    // rounds to zero but keeps its minus.
    const std::pair<double, const char*> cases[] = {
        { -52.34, "-52,3" },
        { 0.0, "0,0" },
        { 4.48, "4,5" },
        { 600.0, "600,0" },
        { 12345.67, "12345,7" },
        { -0.04, "-0,0" },
        { 38.5, "38,5" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatDecimal ("<", value, ">"), std::string ("<") + text + ">");

    // The global locale belongs to the whole process and would reach the tests that run after this
    // one. The checks above are EXPECTs, so a failure does not skip this line.
    std::locale::global (previous);
}

TEST (Calibration, UnusableSampleRatesGiveAnIncompleteReport)
{
    const auto takes = test::makeTakes (test::VoiceSpec(), -60.0, 2.0, 1.0);
    const auto current = someCurrent();
    // NaN compares false with any limit, so a test of the form "below the minimum or above the
    // maximum" would let it through. The smallest denormal is positive and would pass a mere check
    // for greater than zero.
    const double rates[] = { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1.0, 7999.0, 2.0e6, 1.0e300, std::numeric_limits<double>::denorm_min() };

    for (const double rate : rates)
    {
        const auto r = analyzeCalibration (takes.silence, takes.speech, takes.loud, rate, current);
        EXPECT_FALSE (r.analysed) << rate;
        EXPECT_EQ (r.findings, std::vector<std::string> { badRate }) << rate;
        expectSameParams (r.proposed, current);
    }
}

// Two copies of the same takes differ only at the damaged places: zeros in one, NaN and both
// infinities in the other. The reports must agree exactly; a single NaN added into a level would
// make the whole level NaN.
TEST (Calibration, NonFiniteSamplesCountAsSilence)
{
    test::VoiceSpec v;
    v.seconds = 3.5;
    auto zeroed = test::makeTakes (v, -60.0, 1.5, 0.5);
    auto broken = zeroed;

    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    // Each take gets all three kinds, at samples 1000, 8000 and 15000. Even a take of 0.5 s at 48
    // kHz, 24000 samples long, reaches that far.
    for (auto* takes : { &zeroed, &broken })
        for (auto* take : { &takes->silence, &takes->speech, &takes->loud })
            for (size_t i = 0; i < 3; ++i)
                (*take)[1000 + 7000 * i] = takes == &zeroed ? 0.0f : bad[i];

    auto current = ChainParams::defaults();
    current.noise.engine = 0; // the spectral filter keeps the two runs quick
    const auto expected = analyzeCalibration (zeroed.silence, zeroed.speech, zeroed.loud, v.sampleRate, current);
    const auto r = analyzeCalibration (broken.silence, broken.speech, broken.loud, v.sampleRate, current);

    // Without this, two refused reports would agree trivially and the comparison would prove
    // nothing.
    ASSERT_TRUE (expected.analysed);
    EXPECT_TRUE (r.analysed);
    EXPECT_EQ (r.findings, expected.findings);
    EXPECT_EQ (r.noiseFloorDb, expected.noiseFloorDb);
    EXPECT_EQ (r.speechRmsDb, expected.speechRmsDb);
    EXPECT_EQ (r.loudPeakDb, expected.loudPeakDb);
    // An infinite sample exceeds full scale but must not be taken for clipping.
    EXPECT_FALSE (r.clippedSamples);
    expectSameParams (r.proposed, expected.proposed);
}

TEST (Calibration, TooShortTakes)
{
    const double rate = 48000.0;
    const auto current = someCurrent();
    const auto noise5 = test::makeNoise (rate, 5.0, -60.0, 1);
    const auto noise09 = test::makeNoise (rate, 0.9, -60.0, 2);
    const auto voice29 = test::makeVoice ({ rate, 2.9 });
    const auto voice5 = test::makeVoice ({ rate, 5.0 });

    // In each pair only one take is too short and the other is long enough, so each of the two
    // length checks has to refuse on its own.
    for (const auto& [silence, speech] : { std::pair (&noise5, &voice29), std::pair (&noise09, &voice5) })
    {
        const auto r = analyzeCalibration (*silence, *speech, {}, rate, current);
        EXPECT_FALSE (r.analysed);
        EXPECT_EQ (r.findings, std::vector<std::string> { tooShort });
        EXPECT_EQ (r.noiseFloorDb, -90.0f); // nothing measured
        expectSameParams (r.proposed, current);
    }
}

TEST (Calibration, TooLittleSpeech)
{
    const double rate = 48000.0;
    const auto current = someCurrent();
    const auto silence = test::makeNoise (rate, 2.0, -50.0, 3);
    const auto speech = test::makeNoise (rate, 4.0, -50.0, 4); // only as loud as the room

    const auto r = analyzeCalibration (silence, speech, {}, rate, current);
    EXPECT_FALSE (r.analysed);
    EXPECT_EQ (r.findings, std::vector<std::string> { littleSpeech });
    EXPECT_EQ (r.speechFrameRatio, 0.0f);
    // The room is measured before the speech is judged, so the floor is a real value here although
    // the report counts as not analysed. A take refused for its length keeps -90 instead.
    EXPECT_NEAR (r.noiseFloorDb, -50.0f, 0.3f);
    EXPECT_FALSE (r.humDetected || r.rumble || r.impulsiveNoise);
    EXPECT_TRUE (r.microphoneVerdict.empty());
    expectSameParams (r.proposed, current);
}

TEST (Calibration, HumDetection)
{
    struct Case
    {
        double base;
        double noiseDb;
        double humDb; // each of the three harmonics; 0 = no hum
        bool detected;
    };

    // A harmonic at 14 dB below the white noise's total level stands about 20 dB above the
    // neighbouring bins of the 8192-point spectrum.
    const Case cases[] = {
        { 50.0, -60.0, -74.0, true },
        { 60.0, -60.0, -74.0, true },
        { 50.0, -60.0, 0.0, false },
        { 50.0, -100.0, -95.0, false }, // digital near-silence: floor below -85 dBFS
    };

    // In the last case the harmonics stand 5 dB above the noise's total level, against 14 dB below
    // it in the first two. Only the low absolute level can keep them from being reported.
    for (const auto& c : cases)
    {
        auto silence = test::makeNoise (48000.0, 2.0, c.noiseDb, 5);
        if (c.humDb < 0.0)
            for (int h = 1; h <= 3; ++h)
                test::addSine (silence, 48000.0, h * c.base, c.humDb);

        const auto r = analyseRoom (silence);
        EXPECT_EQ (r.humDetected, c.detected) << c.base << " " << c.noiseDb;
        // Compared exactly because the nominal frequency is reported. The bins are 48000 / 8192 =
        // 5.86 Hz wide, and the one nearest to 50 Hz lies at 52.7 Hz.
        EXPECT_EQ (r.humFreq, c.detected ? (float) c.base : 0.0f);
    }
}

TEST (Calibration, RumbleAndClicks)
{
    const double rate = 48000.0;

    auto rumble = test::makeNoise (rate, 2.0, -45.0, 6);
    test::filterTake (rumble, designBiquad (biquadLowPass, rate, 60.0, 0.707, 0.0), 2);
    // The weak broadband noise leaves a floor above the low-pass, as a real room would.
    test::addInto (rumble, test::makeNoise (rate, 2.0, -75.0, 7));
    const auto withRumble = analyseRoom (rumble);
    EXPECT_TRUE (withRumble.rumble);
    EXPECT_FALSE (withRumble.impulsiveNoise);

    auto clicks = test::makeNoise (rate, 2.0, -70.0, 8);
    // Six clicks fall into the two seconds, each one sample long and about 44 dB above the room.
    for (size_t i = 1000; i < clicks.size(); i += 17000)
        clicks[i] = 0.05f;
    const auto withClicks = analyseRoom (clicks);
    EXPECT_TRUE (withClicks.impulsiveNoise);
    EXPECT_FALSE (withClicks.rumble);

    const auto plain = analyseRoom (test::makeNoise (rate, 2.0, -70.0, 9));
    EXPECT_FALSE (plain.rumble || plain.impulsiveNoise || plain.humDetected);
}

TEST (Calibration, TransformSizesFollowTheRate)
{
    struct Case
    {
        double rate;
        int silenceN, speechN;
    };
    // The size doubles with the rate, so the bin width stays the same: 5.86 Hz for silence at both
    // 48 and 96 kHz.
    const Case cases[] = { { 44100.0, 8192, 4096 }, { 48000.0, 8192, 4096 }, { 96000.0, 16384, 8192 } };

    for (const auto& c : cases)
    {
        EXPECT_EQ (silenceFftSize (c.rate), c.silenceN);
        EXPECT_EQ (speechFftSize (c.rate), c.speechN);

        // A 1 kHz tone lands in the bin that size predicts.
        std::vector<float> tone;
        tone.resize ((size_t) c.rate);
        test::addSine (tone, c.rate, 1000.0, -20.0);
        const auto spectrum = averageSpectrumDb (tone, c.silenceN, c.rate);
        ASSERT_EQ (spectrum.size(), (size_t) c.silenceN / 2 + 1);
        const auto peak = std::max_element (spectrum.begin(), spectrum.end()) - spectrum.begin();
        // At 48 kHz 1000 / 5.86 = 170.7, so bin 171; at 44.1 kHz the bins are 5.38 Hz wide and it
        // is bin 186.
        EXPECT_EQ (peak, std::lround (1000.0 / (c.rate / c.silenceN)));
    }

    // 100 samples do not fill one window of 4096, so each of the 4096 / 2 + 1 bins stays at the
    // floor value.
    EXPECT_EQ (averageSpectrumDb (std::vector<float> (100, 0.5f), 4096, 48000.0), std::vector<float> (2049, -160.0f));

    // Sizes between powers of two are rounded up rather than overrunning the transform.
    EXPECT_EQ (averageSpectrumDb (std::vector<float> (5000, 0.5f), 3000, 48000.0).size(), 2049u);
}

TEST (Calibration, MeasuringHelpers)
{
    EXPECT_EQ (percentile ({}, 0.5), -120.0f);
    EXPECT_EQ (percentile ({ 5, 1, 4, 2, 3 }, 0.5), 3.0f);
    EXPECT_EQ (percentile ({ 5, 1, 4, 2 }, 0.5), 4.0f); // index trunc(1.5 + 0.5) = 2
    // trunc (0.95 * 3 + 0.5) = 3, the largest of the four.
    EXPECT_EQ (percentile ({ 5, 1, 4, 2 }, 0.95), 5.0f);
    EXPECT_EQ (peakLevelDb ({}), -120.0f);
    EXPECT_FLOAT_EQ (peakLevelDb ({ 0.1f, -0.5f }), 20.0f * std::log10 (0.5f));
    // Only full frames count: five samples give two frames of two, and the fifth is dropped.
    EXPECT_EQ (frameLevelsDb ({ 1, 1, 1, 1, 1 }, 2), (std::vector<float> { 0.0f, 0.0f }));
    EXPECT_TRUE (frameLevelsDb ({ 1, 1 }, 0).empty());

    // Upper median of the bins within the range.
    const std::vector<float> spectrum = { 0, 1, 5, 3, 4, 2 };
    // Bin 0 stays out although the range starts at 0, and the upper end is included: bins 1 to 4
    // hold 1, 5, 3, 4 with the upper median 4. With bin 0 it would be 3.
    EXPECT_EQ (spectrumMedianDb (spectrum, 1.0, 0.0, 4.0), 4.0f);
    EXPECT_EQ (spectrumMedianDb (spectrum, 1.0, 9.0, 12.0), -200.0f);
    EXPECT_EQ (spectrumPeakDb (spectrum, 1.0, 0.0, 3.5), 5.0f);

    // Meaningless arguments give the floor values instead of reading outside the spectrum.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ (spectrumMedianDb (spectrum, 1.0, 0.0, nan), -200.0f);
    EXPECT_EQ (percentile ({ 5, 1, 4 }, nan), 1.0f);
    // A negative width leaves bins 1 to 5 as they were; bin 0 still comes back at the floor of
    // -160.
    EXPECT_EQ (smoothSpectrumDb (spectrum, 1.0, -1.0), (std::vector<float> { -160, 1, 5, 3, 4, 2 }));

    const std::vector<bool> flags = { true, false, true };
    // The flags choose whole frames of two: the first and third are kept, the second is dropped,
    // and the 7 belongs to no full frame.
    EXPECT_EQ (collectVoicedFrames ({ 1, 2, 3, 4, 5, 6, 7 }, flags, 2), (std::vector<float> { 1, 2, 5, 6 }));
}

TEST (Calibration, BandCorrectionLimits)
{
    struct Case
    {
        float value;
        int k;
        float bandwidth;
        float snr;
        float expected;
    };
    // Band 0 = 100 Hz, 8 = 630 Hz, 19 = 8000 Hz, 21 = 12500 Hz.
    const Case cases[] = {
        { 5.0f, 0, 20000.0f, 30.0f, 2.0f }, // low bands boost at most 2 dB
        { -9.0f, 0, 20000.0f, 30.0f, -6.0f },
        { 9.0f, 8, 20000.0f, 30.0f, 4.5f },
        { 9.0f, 8, 20000.0f, 14.0f, 0.0f }, // no boost where speech barely clears the room
        { -9.0f, 8, 20000.0f, 14.0f, -6.0f }, // cuts still allowed
        { 9.0f, 19, 20000.0f, 30.0f, 3.0f },
        { -9.0f, 19, 20000.0f, 30.0f, -4.0f },
        { 2.0f, 19, 9000.0f, 30.0f, 0.0f }, // within the top 20 % of the bandwidth
        { -2.0f, 21, 12000.0f, 30.0f, 0.0f }, // beyond the bandwidth: nothing
    };
    // Band 19 at 8000 Hz lies above 80 % of a 9000 Hz bandwidth (7200 Hz), which turns its boost
    // of 2 dB into 0. Band 21 at 12500 Hz lies beyond 12000 Hz, so even a cut is dropped.
    for (const auto& c : cases)
        EXPECT_EQ (limitBandCorrection (c.value, c.k, c.bandwidth, c.snr), c.expected) << c.k << " " << c.value;
}

TEST (Calibration, EqFitNeverBoostsNearTheBandwidthLimit)
{
    auto eq = ChainParams::defaults().eq;
    // Every band asks for 10 dB more, so only the lock or the bandwidth limit can hold a band at
    // 0. That limit is 0.85 * 4480 = 3808 Hz.
    const std::vector<float> residual (22, 10.0f);
    const std::vector<bool> usable (22, true);
    std::vector<bool> locked (10, false);
    locked[3] = true;

    fitEqBands (eq, residual, usable, locked, 48000.0, 4480.0f);

    for (size_t b = 0; b < 10; ++b)
    {
        const auto& band = eq.bands[b];
        SCOPED_TRACE (band.freq);
        // Gains are stored in steps of 0.1 dB, so ten times the gain is a whole number.
        EXPECT_FLOAT_EQ (band.gainDb * 10.0f, std::round (band.gainDb * 10.0f));
        if (b == 3)
            EXPECT_EQ (band.gainDb, 0.0f);
        else if (band.freq > 0.85f * 4480.0f)
            EXPECT_EQ (band.gainDb, 0.0f);
        else
            EXPECT_GT (band.gainDb, 0.0f);
        // Bands of type 0 may rise by up to 6 dB, the other types by 5.
        EXPECT_LE (band.gainDb, band.type == 0 ? 6.0f : 5.0f);
    }
}

//==============================================================================
TEST (Calibration, StudioMicrophone)
{
    const auto& r = scenario ('A').report;
    expectCompleteAndConsistent (r);

    EXPECT_EQ (r.bandwidthHz, 19845.0f); // 0.45 x 44100
    EXPECT_FALSE (r.headset);
    EXPECT_TRUE (r.clippedSamples);
    EXPECT_TRUE (r.clipWarning);
    EXPECT_TRUE (r.impulsiveNoise);
    EXPECT_GE (r.proposed.gate.minOpenMs, 16.0f);
    EXPECT_GE (r.proposed.noise.level, 2); // clicks start the suppression at 2

    // Both resonances, strongest first, as locked notches in bands 3 and 4.
    ASSERT_EQ (r.resonanceHz.size(), 2u);
    EXPECT_NEAR (r.resonanceHz[0], 1400.0f, 40.0f);
    EXPECT_NEAR (r.resonanceHz[1], 600.0f, 25.0f);
    for (size_t j = 0; j < 2; ++j)
    {
        const auto& band = r.proposed.eq.bands[3 + j];
        EXPECT_TRUE (band.enabled);
        EXPECT_EQ (band.type, 0);
        EXPECT_EQ (band.freq, r.resonanceHz[j]);
        EXPECT_EQ (band.gainDb, -3.0f);
        EXPECT_EQ (band.q, 5.0f);
    }
    const auto resonanceFinding = formatDecimal ("Störende Resonanz bei ", r.resonanceHz[0], " Hz gezielt abgesenkt.");
    EXPECT_NE (std::find (r.findings.begin(), r.findings.end(), resonanceFinding), r.findings.end());
    // The notch's 3 dB cut is over the 1.5 dB that makes a change worth naming, so without its
    // lock it would be named a second time in the equaliser finding.
    for (const auto& f : r.findings)
        if (startsWith (f, "Equalizer"))
            EXPECT_EQ (f.find ("(" + std::to_string (std::lround (r.resonanceHz[0])) + " Hz)"), std::string::npos) << f;

    // A report moves its texts and vectors out.
    CalibrationReport source = r;
    // Moved from a copy, because the cached report also serves other tests.
    CalibrationReport moved (std::move (source));
    EXPECT_EQ (moved.findings, r.findings);
    // If the type's move fell back to copying, the source would keep its contents and this would
    // fail.
    EXPECT_TRUE (source.findings.empty() && source.microphoneVerdict.empty() && source.resonanceHz.empty() && source.noiseProfile.empty());
}

TEST (Calibration, HeadsetMicrophone)
{
    const auto& r = scenario ('B').report;
    expectCompleteAndConsistent (r);

    EXPECT_TRUE (r.headset);
    EXPECT_FLOAT_EQ (r.bandwidthHz, 4480.0f);
    // 4480 Hz is written as 4.48 kHz to one decimal, with a comma: 4,5.
    EXPECT_EQ (r.microphoneVerdict, "Headset- oder Bluetooth-Mikrofon – überträgt die Stimme nur bis etwa 4,5 kHz");
    EXPECT_EQ (r.proposed.highPass.freq, 90.0f);
    EXPECT_EQ (r.proposed.deEsser.maxReductionDb, 4.0f);
    EXPECT_FALSE (r.clippedSamples);
    EXPECT_FALSE (r.clipWarning);

    // 800 and 1000 Hz lie less than half an octave apart: only the stronger one is kept.
    ASSERT_FALSE (r.resonanceHz.empty());
    EXPECT_NEAR (r.resonanceHz[0], 1000.0f, 30.0f);
    // Distance in octaves to either side: a further resonance has to lie below about 707 Hz or
    // above 1414 Hz when the strongest is at 1000 Hz.
    for (size_t j = 1; j < r.resonanceHz.size(); ++j)
        EXPECT_GE (std::abs (std::log2 (r.resonanceHz[j] / r.resonanceHz[0])), 0.5f) << r.resonanceHz[j];

    // A strongly varying level switches the leveller on and compresses harder.
    EXPECT_GT (r.levelSpreadBeforeDb, 16.0f);
    EXPECT_TRUE (r.proposed.leveler.enabled);
    EXPECT_EQ (r.proposed.comp.ratio, 4.0f);
    // The leveller aims at the speech level after the input gain: speech at -26 with 6 dB of gain
    // gives -20. The target stays between -30 and -14.
    EXPECT_FLOAT_EQ (r.proposed.leveler.targetDb, std::min (std::max (r.speechRmsDb + r.recommendedGainDb, -30.0f), -14.0f));
}

TEST (Calibration, DistantMicrophoneInANoisyRoom)
{
    const auto& s = scenario ('C');
    const auto& r = s.report;
    expectCompleteAndConsistent (r);

    EXPECT_FALSE (r.headset);
    EXPECT_EQ (r.bandwidthHz, 4000.0f);
    EXPECT_EQ (r.microphoneVerdict, "Leises oder weit entferntes Mikrofon – oberhalb von etwa 4,0 kHz geht die Stimme im Rauschen unter");

    // Three clipped samples are not enough, and the loud take stays below -1.5 dBFS.
    EXPECT_FALSE (r.clippedSamples);
    EXPECT_FALSE (r.clipWarning);
    EXPECT_LT (r.loudPeakDb, -1.5f);

    // Low ratio: strongest suppression, soft gate.
    EXPECT_LT (r.snrDb, 20.0f);
    EXPECT_EQ (r.proposed.noise.level, 3);
    EXPECT_EQ (r.proposed.gate.mode, 0);
    // Room and speech are both shifted by the recommended gain before the threshold is derived
    // from them.
    const float nf = r.noiseFloorDb + r.recommendedGainDb;
    const float sp = r.speechRmsDb + r.recommendedGainDb;
    // The lower of two candidates. With the room at -40 and speech at -25 they are -37.5 and -32,
    // so -37.5. The speech term wins as long as the two levels lie less than 20.5 dB apart.
    EXPECT_NEAR (r.proposed.gate.thresholdDb, std::min (sp - 12.5f, nf + 8.0f), 1e-4f);

    // The learned profile fits the suppressor at this rate (its bins, not another rate's).
    NoiseSuppressor atThisRate;
    atThisRate.prepare (s.rate);
    EXPECT_EQ (r.noiseProfile.size(), (size_t) atThisRate.getNumBins());
}

TEST (Calibration, NoiseLevelRisesAtMostTwiceFromItsStart)
{
    const auto& r = scenario ('D').report;
    expectCompleteAndConsistent (r);

    // The overall ratio starts the suppression at level 1; the quiet first ten seconds keep the
    // simulated ratio below 42 dB, so it rises twice and stops at 3.
    EXPECT_GT (r.snrDb, 40.0f);
    // Clicks would start the suppression at 2, and level 3 would then no longer show two rises.
    EXPECT_FALSE (r.impulsiveNoise);
    EXPECT_EQ (r.proposed.noise.level, 3);
}

TEST (Calibration, ProposalKeepsUnnamedFieldsOfTheCurrentParameters)
{
    const auto& s = scenario ('A');
    // The fields set here are ones the calibration does not decide. Values of their own show that
    // the proposal starts from the current parameters and not from the defaults.
    auto current = someCurrent();
    current.enhancer.airDb = 4.5f;
    current.comp.style = 5;
    current.gate.ratio = 7.0f;
    const auto r = analyzeCalibration (s.takes.silence, s.takes.speech, {}, s.rate, current);

    ASSERT_TRUE (r.analysed);
    EXPECT_EQ (r.loudPeakDb, r.speechPeakDb); // no loud take: the speech peak stands in
    EXPECT_EQ (r.proposed.enhancer.airDb, 4.5f);
    EXPECT_EQ (r.proposed.comp.style, 5);
    EXPECT_EQ (r.proposed.gate.ratio, 7.0f);
    EXPECT_EQ (r.proposed.macros.bass, 70.0f);
}
