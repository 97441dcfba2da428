/*
 * Turns a silence take, a speech take and an optional loud take into a report of measurements,
 * German findings and proposed voice-chain settings. The measuring helpers work on plain sample
 * vectors or dB spectra, and the analysis object calls them step by step, leaving its results in
 * shared members for later steps. Measuring comes first, then the proposals, several of which
 * render the takes through the chain to see the effect of the settings so far. The order of steps
 * matters, because the input gain, noise profile and gate percentiles must exist before they are
 * read. Unusable input ends the run early with a finding and leaves the proposal equal to the
 * current settings.
 */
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

namespace tvx
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int numBands = 22;

// Every take index below is derived from the rate; a plain cast of an out-of-range double
// would be undefined, so lengths are computed here with the rate already validated.
std::size_t samplesFor (double seconds, double sampleRate) noexcept
{
    // Truncation rounds down to whole samples: 0.005 s at 44100 Hz gives 220.5 and so 220.
    return static_cast<std::size_t> (std::trunc (seconds * sampleRate));
}

std::vector<bool> headFlagsOf (const std::vector<bool>& flags, std::size_t headSize, int frameLength)
{
    // Only whole frames get a flag. A head of 480000 samples with frames of 960 keeps at most 500
    // flags. The frame length must not be zero here.
    const auto count = std::min (headSize / (std::size_t) frameLength, flags.size());
    return std::vector<bool> (flags.begin(), flags.begin() + (std::ptrdiff_t) count);
}

std::vector<float> tailOf (const std::vector<float>& x, double sampleRate)
{
    // Half a second is dropped from the front, but no more than a third of the take, so short
    // takes keep most of their samples. One second at 48 kHz loses 16000 samples, not 24000.
    const auto start = std::min (samplesFor (0.5, sampleRate), x.size() / 3);
    return std::vector<float> (x.begin() + (std::ptrdiff_t) start, x.end());
}

// A single NaN or infinity from a misbehaving driver would turn every level, spectrum and
// threshold derived from its take into NaN; such samples count as silence. The take is copied
// only when it holds one.
const std::vector<float>& finiteTake (const std::vector<float>& take, std::vector<float>& cleaned)
{
    const auto isBad = [] (float s)
    { return ! std::isfinite (s); };
    // The result refers either to the caller's vector or to the cleaned store, so both must
    // outlive every use of it.
    if (std::none_of (take.begin(), take.end(), isBad))
        return take;

    cleaned = take;
    std::replace_if (cleaned.begin(), cleaned.end(), isBad, 0.0f);
    return cleaned;
}
} // namespace

//==============================================================================
std::string formatDecimal (const std::string& prefix, double value, const std::string& suffix)
{
    // The classic locale keeps "." as the separator whatever the program's global locale is;
    // the German comma is put in afterwards.
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out.setf (std::ios::fixed, std::ios::floatfield);
    out.precision (1);
    out << value;

    std::string number = out.str();
    // Works on the finished text, so -61.37 is printed as -61.4 and becomes "-61,4".
    std::replace (number.begin(), number.end(), '.', ',');
    return prefix + number + suffix;
}

//==============================================================================
namespace calibration
{
// Built on first use and returned by reference, so callers can hold it without copying. The count
// must equal numBands, and indexes 7 to 13 must stay 500 to 2000 Hz, because the normalising code
// addresses them by number.
const std::vector<float>& bandCentres()
{
    static const std::vector<float> centres = { 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000,
                                                1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500 };
    return centres;
}

// Holds one dB value per entry of bandCentres(), in the same order. Only the shape counts, since
// the analysis subtracts the mean of bands 7 to 13 before comparing: that mean is about -0.64, so
// the 1000 Hz entry of -1 becomes about -0.36.
const std::vector<float>& studioTargetCurve()
{
    static const std::vector<float> curve = { -2.0f, 0.0f, 2.0f, 3.5f, 3.5f, 4.0f, 4.0f, 4.5f, 3.0f, 1.0f, -1.0f,
                                              -2.5f, -4.0f, -5.5f, -5.0f, -6.0f, -7.0f, -8.5f, -11.0f, -12.0f, -14.0f, -17.0f };
    return curve;
}

// The size doubles above 60 kHz to keep the bins equally narrow: 48000 / 8192 and 96000 / 16384
// both give about 5.9 Hz. The hum search looks only 3 Hz to each side of a harmonic and depends on
// such fine bins.
int silenceFftSize (double sampleRate) noexcept
{
    return sampleRate > 60000.0 ? 16384 : 8192;
}

// Half the silence size, so bins are about 11.7 Hz wide at 48 kHz and a short voiced take still
// yields many frames to average.
int speechFftSize (double sampleRate) noexcept
{
    return sampleRate > 60000.0 ? 8192 : 4096;
}

// Averages the power of half-overlapping Hann-windowed frames and converts to dB only at the end,
// so loud frames weigh by their energy. Nothing here compensates for window or transform length,
// so compare levels only between spectra made with the same size.
std::vector<float> averageSpectrumDb (const std::vector<float>& samples, int fftSize, double /*sampleRate*/)
{
    // The transform only comes in powers of two; a size in between is rounded up so that the
    // frames, the window and the transform always agree.
    int n = 2;
    // The second condition stops the doubling at 2^30, before the shift could overflow an int.
    while (n < fftSize && n < (1 << 30))
        n <<= 1;

    const auto bins = (std::size_t) (n / 2 + 1);
    const auto hop = (std::size_t) (n / 2);

    // A take shorter than one frame gives a flat spectrum at the floor, with the usual bin count,
    // so callers need no special case. It also guarantees at least one frame for the division
    // below.
    if (samples.size() < (std::size_t) n)
        return std::vector<float> (bins, -160.0f);

    Fft fft (n);
    std::vector<float> window ((std::size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / n));

    std::vector<std::complex<float>> buffer ((std::size_t) n);
    std::vector<double> sum (bins, 0.0);
    std::size_t frames = 0;

    // A remainder that no longer fills a frame is ignored. With n = 4096 and 10000 samples, frames
    // start at 0, 2048 and 4096; one at 6144 would need 10240 samples.
    for (std::size_t start = 0; start + (std::size_t) n <= samples.size(); start += hop)
    {
        for (std::size_t i = 0; i < (std::size_t) n; ++i)
            buffer[i] = { samples[start + i] * window[i], 0.0f };

        fft.perform (buffer.data(), false);

        for (std::size_t i = 0; i < bins; ++i)
            sum[i] += (double) buffer[i].real() * buffer[i].real() + (double) buffer[i].imag() * buffer[i].imag();

        ++frames;
    }

    std::vector<float> out (bins);
    // The lower bound keeps log10 away from zero and puts the floor at -160 dB, the same value a
    // too short take gets.
    for (std::size_t i = 0; i < bins; ++i)
        out[i] = (float) (10.0 * std::log10 (std::max (sum[i] / (double) frames, 1e-16)));

    return out;
}

// Adds up the power of the bins instead of averaging it, so a wider range reads louder. A range
// without bins gives -160 dB.
float bandPowerDb (const std::vector<float>& spectrum, double binHz, double lowHz, double highHz)
{
    double sum = 0.0;

    if (binHz > 0.0 && ! spectrum.empty())
    {
        // Starting at bin 1 leaves out the DC bin. The limits stay doubles until they are clamped,
        // so an extreme edge never reaches an integer cast. With 48 kHz and 4096 points, 500 to
        // 2000 Hz covers bins 42 to 170.
        const double first = std::max (1.0, std::trunc (lowHz / binHz));
        const double last = std::min (std::trunc (highHz / binHz), (double) spectrum.size() - 1.0);

        for (double i = first; i <= last; i += 1.0)
            sum += std::pow (10.0, spectrum[(std::size_t) i] / 10.0);
    }

    return (float) (10.0 * std::log10 (std::max (sum, 1e-16)));
}

std::vector<float> bandLevelsDb (const std::vector<float>& spectrum, double binHz)
{
    std::vector<float> out;
    out.reserve (numBands);
    // Each band reaches a factor of 1.1225 to both sides, about a third of an octave in total: the
    // 1000 Hz band runs from about 891 to 1122.5 Hz.
    for (const float c : bandCentres())
        out.push_back (bandPowerDb (spectrum, binHz, c / 1.1225, c * 1.1225));
    return out;
}

std::vector<float> signalBandLevels (const std::vector<float>& samples, double sampleRate)
{
    // The speech size is used for any take given here, the silence included, so that band levels
    // of different takes can be subtracted from each other.
    const int n = speechFftSize (sampleRate);
    return bandLevelsDb (averageSpectrumDb (samples, n, sampleRate), sampleRate / n);
}

std::vector<float> smoothSpectrumDb (const std::vector<float>& spectrum, double binHz, double octaves)
{
    (void) binHz; // the smoothing width is relative, so the bin spacing drops out
    // Bin 0 keeps this floor value because the loop starts at bin 1, which keeps DC out of every
    // average.
    std::vector<float> out (spectrum.size(), -160.0f);
    if (spectrum.size() < 2)
        return out;

    // A width below zero (or NaN) would put the upper edge below the lower one.
    const double q = std::pow (2.0, (octaves > 0.0 ? octaves : 0.0) / 2.0);
    const double lastBin = (double) spectrum.size() - 1.0;

    // Prefix sums of the powers make every bin's average O(1).
    std::vector<double> prefix (spectrum.size() + 1, 0.0);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        prefix[i + 1] = prefix[i] + std::pow (10.0, spectrum[i] / 10.0);

    for (std::size_t i = 1; i < spectrum.size(); ++i)
    {
        // The window grows with frequency: for one octave q is about 1.414, so bin 100 averages
        // bins 70 to 142. As q is at least 1, lo never passes hi and the divisor is at least 1.
        const auto lo = (std::size_t) std::max (1.0, std::trunc ((double) i / q));
        const auto hi = (std::size_t) std::min (std::ceil ((double) i * q), lastBin);
        const double mean = (prefix[hi + 1] - prefix[lo]) / (double) (hi - lo + 1);
        out[i] = (float) (10.0 * std::log10 (std::max (mean, 1e-16)));
    }

    return out;
}

// Returns -200 when no bin lies in the range, which is below the -160 floor of the spectra made
// here and so can be told apart from a silent bin.
float spectrumPeakDb (const std::vector<float>& spectrum, double binHz, double lowHz, double highHz)
{
    if (! (binHz > 0.0) || spectrum.empty())
        return -200.0f;

    const double first = std::max (1.0, std::trunc (lowHz / binHz));
    // The upper edge is rounded up, unlike in the median and band power, so that a line near the
    // edge of a narrow range is still caught. At 48 kHz, 47 to 53 Hz covers bins 8 to 10 of the
    // silence spectrum.
    const double last = std::min (std::ceil (highHz / binHz), (double) spectrum.size() - 1.0);
    float best = -200.0f;
    bool any = false;

    for (double i = first; i <= last; i += 1.0)
    {
        const float v = spectrum[(std::size_t) i];
        best = any ? std::max (best, v) : v;
        any = true;
    }

    return best;
}

float spectrumMedianDb (const std::vector<float>& spectrum, double binHz, double lowHz, double highHz)
{
    if (! (binHz > 0.0) || spectrum.empty())
        return -200.0f;

    const double first = std::max (1.0, std::trunc (lowHz / binHz));
    const double last = std::min (std::trunc (highHz / binHz), (double) spectrum.size() - 1.0);

    if (! (last >= first)) // also a NaN edge
        return -200.0f;

    // Works on a copy because nth_element reorders its input. With an even number of bins the
    // upper of the two middle values is returned.
    std::vector<float> values (spectrum.begin() + (std::ptrdiff_t) first, spectrum.begin() + (std::ptrdiff_t) last + 1);
    const auto mid = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), mid, values.end());
    return *mid;
}

// Frames do not overlap and an incomplete last one is dropped, so entry i belongs to samples i *
// frameLength onwards. The voiced flags and collectVoicedFrames rely on this mapping. Digital
// silence reads -140 dB.
std::vector<float> frameLevelsDb (const std::vector<float>& samples, int frameLength)
{
    std::vector<float> out;
    if (frameLength <= 0)
        return out;

    const auto n = (std::size_t) frameLength;
    out.reserve (samples.size() / n);

    for (std::size_t start = 0; start + n <= samples.size(); start += n)
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            sum += (double) samples[start + i] * samples[start + i];
        out.push_back ((float) (10.0 * std::log10 (std::max (sum / (double) n, 1e-14))));
    }

    return out;
}

float peakLevelDb (const std::vector<float>& samples)
{
    float m = 0.0f;
    for (const float s : samples)
        m = std::max (m, std::abs (s));

    return amplitudeToDb (m);
}

// Picks an actual value by nearest rank and does not interpolate. For ten values, p = 0.95 gives
// 0.95 * 9 + 0.5 = 9.05 and so the largest; p = 0.15 gives 1.85 and so the second smallest. An
// empty list returns -120.
float percentile (const std::vector<float>& values, double p)
{
    if (values.empty())
        return -120.0f;

    const auto n = values.size();
    // Written so that a NaN fails the comparison and counts as 0, which keeps the cast below
    // defined.
    const double pos = std::trunc ((p > 0.0 ? std::min (p, 1.0) : 0.0) * (double) (n - 1) + 0.5);
    const auto index = std::min ((std::size_t) pos, n - 1);

    std::vector<float> copy (values);
    std::nth_element (copy.begin(), copy.begin() + (std::ptrdiff_t) index, copy.end());
    return copy[index];
}

// Joins the flagged frames back to back, without gaps. The flags may come from the raw take while
// the samples are its rendered version, so both must share the frame length and the same timing.
std::vector<float> collectVoicedFrames (const std::vector<float>& samples, const std::vector<bool>& flags, int frameLength)
{
    std::vector<float> out;
    if (frameLength <= 0)
        return out;

    const auto n = (std::size_t) frameLength;
    for (std::size_t i = 0; i < flags.size() && (i + 1) * n <= samples.size(); ++i)
        if (flags[i])
            out.insert (out.end(), samples.begin() + (std::ptrdiff_t) (i * n), samples.begin() + (std::ptrdiff_t) ((i + 1) * n));

    return out;
}

std::vector<float> normaliseToMidBands (const std::vector<float>& bands)
{
    // The mean below reads up to index 13, so a shorter list is passed back unchanged.
    if (bands.size() < 14)
        return bands;

    // Subtracting the mean of 500 to 2000 Hz removes the overall loudness, so that two curves can
    // be compared by shape alone.
    double mean = 0.0;
    for (std::size_t k = 7; k <= 13; ++k)
        mean += bands[k];
    mean /= 7.0;

    std::vector<float> out (bands.size());
    for (std::size_t k = 0; k < bands.size(); ++k)
        out[k] = (float) (bands[k] - mean);
    return out;
}

// Root mean square of the difference over the bands from 160 Hz up to the bandwidth, at most 10
// kHz. Both curves should be normalised the same way first, or a plain level offset counts as
// deviation. With no band in range the result is 0, the same as for a perfect match.
float curveDeviationDb (const std::vector<float>& a, const std::vector<float>& b, float bandwidthHz)
{
    const auto& centres = bandCentres();
    const float top = std::min (bandwidthHz, 10000.0f);
    double sum = 0.0;
    int count = 0;

    for (std::size_t k = 0; k < centres.size() && k < a.size() && k < b.size(); ++k)
    {
        if (centres[k] >= 150.0f && centres[k] <= top)
        {
            const double d = (double) a[k] - b[k];
            sum += d * d;
            ++count;
        }
    }

    return count > 0 ? (float) std::sqrt (sum / count) : 0.0f;
}

float levelSpreadDb (const std::vector<float>& samples, const std::vector<bool>& flags, int frameLength, double sampleRate)
{
    if (frameLength <= 0 || ! (sampleRate >= minSampleRate && sampleRate <= maxSampleRate))
        return 0.0f;

    // Each window of 0.4 s advances by 0.1 s. At 48 kHz that is 19200 samples or 20 frames of 960,
    // moving on by 5 frames.
    const auto window = samplesFor (0.4, sampleRate);
    const auto hop = samplesFor (0.1, sampleRate);
    const auto n = (std::size_t) frameLength;

    if (window == 0 || hop == 0)
        return 0.0f;

    std::vector<float> levels;

    for (std::size_t start = 0; start + window <= samples.size(); start += hop)
    {
        std::size_t counted = 0, voiced = 0;
        for (std::size_t i = start / n; i < (start + window) / n && i < flags.size(); ++i)
        {
            ++counted;
            voiced += flags[i] ? 1 : 0;
        }

        // A window counts when at least half of its frames are voiced, 10 of 20 in the example, so
        // that pauses do not pass for quiet speech.
        if (counted == 0 || 2 * voiced < counted)
            continue;

        double sum = 0.0;
        for (std::size_t i = 0; i < window; ++i)
            sum += (double) samples[start + i] * samples[start + i];

        levels.push_back ((float) (10.0 * std::log10 (std::max (sum / (double) window, 1e-14))));
    }

    // Too few windows say nothing about variation, so the spread is reported as 0 and the later
    // thresholds treat the voice as steady.
    if (levels.size() < 4)
        return 0.0f;

    // The 10th and 90th percentiles keep a single shout or a faint word from setting the spread.
    return percentile (levels, 0.9) - percentile (levels, 0.1);
}

// Bounds one band's correction in dB. At 1000 Hz with full bandwidth, a wish for +5 dB becomes
// +4.5, or 0 if the voice is only 10 dB above the room. Cuts ignore that ratio and may reach -6
// dB.
float limitBandCorrection (float value, int k, float bandwidthHz, float bandSnrDb)
{
    const float c = bandCentres()[(std::size_t) std::min (std::max (k, 0), numBands - 1)];

    // Above the measured bandwidth there is no usable voice to correct, so neither boost nor cut
    // is allowed.
    if (c > bandwidthHz)
        return 0.0f;

    float upper = c < 180.0f ? 2.0f : (c > 6000.0f ? 3.0f : 4.5f);
    const float lower = c > 6000.0f ? -4.0f : -6.0f;

    // No boost where the voice barely rises above the room or near the microphone's limit.
    if (value > 0.0f && (bandSnrDb < 15.0f || c > 0.8f * bandwidthHz))
        upper = 0.0f;

    return std::min (std::max (value, lower), upper);
}

void fitEqBands (EqParams& eq, const std::vector<float>& residual, const std::vector<bool>& usable,
                 const std::vector<bool>& locked, double sampleRate, float bandwidthHz)
{
    const auto& centres = bandCentres();

    // Solves for the gains by repeated small steps: each band moves towards the mean error of the
    // centres near it. The equaliser response is read again for every band, so a later band
    // already sees what the earlier ones changed in the same pass.
    for (int pass = 0; pass < 40; ++pass)
    {
        for (std::size_t b = 0; b < (std::size_t) EqParams::numBands; ++b)
        {
            // Locked bands keep the gain given by the caller; a list shorter than the bands leaves
            // the rest unlocked.
            if (b < locked.size() && locked[b])
                continue;

            auto& band = eq.bands[b];
            const double f = band.freq;
            double sum = 0.0;
            int n = 0;

            for (std::size_t k = 0; k < centres.size() && k < residual.size() && k < usable.size(); ++k)
            {
                if (! usable[k])
                    continue;

                const double c = centres[k];
                // Type 1 gathers everything up to 1.3 times its frequency, type 2 everything from
                // its frequency divided by 1.3, and other types 0.42 octaves to each side. A band
                // of the last kind at 1000 Hz takes the centres 800, 1000 and 1250.
                const bool gathered = band.type == 1   ? c <= 1.3 * f
                                      : band.type == 2 ? c >= f / 1.3
                                                       : std::abs (std::log2 (c / f)) <= 0.42;
                if (! gathered)
                    continue;

                sum += residual[k] - eq.magnitudeDb (c, sampleRate);
                ++n;
            }

            // Without a usable centre nearby there is no error to follow, and dividing by n would
            // fail, so the band keeps its present gain.
            if (n < 1)
                continue;

            const double limit = band.type == 0 ? 6.0 : 5.0;
            // A band near the top of the bandwidth may cut but not boost. With 8000 Hz the line
            // lies at 6800 Hz.
            const double upper = f > 0.85 * bandwidthHz ? 0.0 : limit;
            // Half of the mean error is applied, as neighbouring bands overlap and full steps
            // would overshoot. A gain of 1 dB with a mean error of 3 dB moves to 2.5 dB.
            band.gainDb = (float) std::min (std::max (band.gainDb + 0.5 * (sum / n), -limit), upper);
        }
    }

    // Rounding to tenths waits until the passes are done; inside the loop it would swallow the
    // small final steps.
    for (auto& band : eq.bands)
        band.gainDb = (float) (std::round ((double) band.gainDb * 10.0) / 10.0);
}
} // namespace calibration

//==============================================================================
namespace
{
using namespace calibration;

const char* const tooShortText = "Die Aufnahme war zu kurz. Bitte die Kalibrierung erneut starten.";
const char* const badRateText = "Die Abtastrate des Aufnahmegeräts ist ungültig. Bitte das Mikrofon prüfen und die Kalibrierung erneut starten.";
const char* const littleSpeechText = "Es wurde kaum Sprache erkannt. Prüfe, ob das richtige Mikrofon gewählt ist und ob es stummgeschaltet ist, und sprich näher am Mikrofon.";

/** The whole analysis; its members are the values the measuring and proposing steps share. */
class Analysis
{
public:
    Analysis (const std::vector<float>& silenceIn, const std::vector<float>& speechIn,
              const std::vector<float>& loudIn, double rate, const ChainParams& current)
        : silence (finiteTake (silenceIn, silenceStore)), speech (finiteTake (speechIn, speechStore)), loud (finiteTake (loudIn, loudStore)), sampleRate (rate)
    {
        // Settings that no later step writes keep the user's current value.
        report.proposed = current;
    }

    CalibrationReport run()
    {
        // A rate of 0 (no device started yet), a negative, non-finite or absurd rate would
        // divide by zero, loop for ever or overflow the sample counts below.
        if (! (sampleRate >= minSampleRate && sampleRate <= maxSampleRate))
        {
            report.findings.push_back (badRateText);
            // The report is a member, so it needs an explicit move to avoid a copy. The object is
            // spent afterwards, and run() can be called only once.
            return std::move (report);
        }

        // Three seconds of speech and one of silence are the least the later steps work with. The
        // loud take is not checked because it may be empty.
        if (speech.size() < samplesFor (3.0, sampleRate) || silence.size() < samplesFor (1.0, sampleRate))
        {
            report.findings.push_back (tooShortText);
            return std::move (report);
        }

        // Must come first: the hum, rumble and voiced-frame decisions all compare against this
        // floor.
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

        // The order of the proposals follows their dependencies. The gain scales the noise
        // profile, every render needs that profile, and the noise level step leaves the
        // percentiles the gate reads. The output gain comes near the end because it measures the
        // chain with the other settings in place.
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
        return std::move (report);
    }

private:
    //==============================================================================
    void measureSilence()
    {
        auto& r = report;
        const int n = silenceFftSize (sampleRate);
        const double binHz = sampleRate / n;
        const auto s = averageSpectrumDb (silence, n, sampleRate);

        // 50 Hz is tried first and wins if it passes, so 60 Hz is scored only when 50 Hz fails.
        for (const float base : { 50.0f, 60.0f })
        {
            double score = 0.0;
            for (int h = 1; h <= 3; ++h)
            {
                const double c = h * base;
                // Prominence is the peak near the harmonic over the mean of two medians taken 10
                // to 25 Hz to either side. A peak of -40 dB between neighbours of -62 and -58
                // stands out by 20 dB.
                const double prominence = spectrumPeakDb (s, binHz, c - 3.0, c + 3.0)
                                          - 0.5 * (spectrumMedianDb (s, binHz, c - 25.0, c - 10.0) + spectrumMedianDb (s, binHz, c + 10.0, c + 25.0));
                // The cap stops one strong line from passing alone: 30 dB at one harmonic and 0 at
                // the other two averages exactly 10, which is not above the limit.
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

        // Medians are compared so that a few narrow hum lines do not look like broad low-frequency
        // noise. The floor condition ignores rumble in a take that is very quiet anyway.
        r.rumble = (spectrumMedianDb (s, binHz, 20.0, 90.0) - spectrumMedianDb (s, binHz, 200.0, 2000.0) > 15.0f)
                   && r.noiseFloorDb > -75.0f;

        // Frames of 5 ms are short enough for a click to stand out from the median. One second at
        // 48 kHz gives 200 frames, and the 0.995 percentile then picks the second loudest, so a
        // single loud frame is not enough.
        const auto clickLevels = frameLevelsDb (silence, (int) samplesFor (0.005, sampleRate));
        const float p995 = percentile (clickLevels, 0.995);
        r.impulsiveNoise = (p995 - percentile (clickLevels, 0.5) > 15.0f) && p995 > -70.0f;
    }

    bool findVoicedFrames()
    {
        auto& r = report;
        // This 20 ms frame length is shared by all later steps that use the voiced flags, and must
        // not change once the flags are set.
        frameLength = (int) samplesFor (0.02, sampleRate);
        const auto levels = frameLevelsDb (speech, frameLength);

        voiced.assign (levels.size(), false);
        std::size_t count = 0;
        for (std::size_t i = 0; i < levels.size(); ++i)
        {
            // Both limits must be passed. With a floor of -70 dB the relative limit of -60
            // decides; with -80 dB the absolute limit of -65 does.
            voiced[i] = levels[i] > r.noiseFloorDb + 10.0f && levels[i] > -65.0f;
            count += voiced[i] ? 1 : 0;
        }

        r.speechFrameRatio = levels.empty() ? 0.0f : (float) count / (float) levels.size();
        voicedSpeech = collectVoicedFrames (speech, voiced, frameLength);
        // Asks for 1.5 s of voiced sound in total; the frames need not be adjacent.
        return voicedSpeech.size() >= samplesFor (1.5, sampleRate);
    }

    void measureSpeech()
    {
        auto& r = report;
        // The level comes from the voiced frames alone, as pauses would pull it down, while the
        // peak is taken over the whole take. The signal-to-noise ratio therefore does not depend
        // on how much the speaker paused.
        r.speechRmsDb = rmsLevelDb (voicedSpeech);
        r.speechPeakDb = peakLevelDb (speech);
        r.crestDb = r.speechPeakDb - r.speechRmsDb;
        r.snrDb = r.speechRmsDb - r.noiseFloorDb;

        const int n = speechFftSize (sampleRate);
        speechBinHz = sampleRate / n;
        speechSpectrum = averageSpectrumDb (voicedSpeech, n, sampleRate);

        // All four balance figures are relative to 500 to 2000 Hz, so they describe tone and are
        // independent of the recording level.
        const float ref = bandPowerDb (speechSpectrum, speechBinHz, 500.0, 2000.0);
        r.balanceLow = bandPowerDb (speechSpectrum, speechBinHz, 80.0, 250.0) - ref;
        r.balanceLowMid = bandPowerDb (speechSpectrum, speechBinHz, 250.0, 500.0) - ref;
        r.balancePresence = bandPowerDb (speechSpectrum, speechBinHz, 2000.0, 5000.0) - ref;
        r.balanceAir = bandPowerDb (speechSpectrum, speechBinHz, 5000.0, 10000.0) - ref;

        const auto bands = bandLevelsDb (speechSpectrum, speechBinHz);
        const auto room = signalBandLevels (silence, sampleRate);
        bandSnrDb.resize (numBands);
        // Taken from the levels before normalising, because normalising removes the level
        // difference that is wanted here.
        for (std::size_t k = 0; k < (std::size_t) numBands; ++k)
            bandSnrDb[k] = bands[k] - room[k];

        r.speechBands = normaliseToMidBands (bands);
        r.targetCurve = normaliseToMidBands (studioTargetCurve());
        r.bandCentres = bandCentres();
    }

    void measureBandwidth()
    {
        auto& r = report;
        const auto& c = bandCentres();
        const auto& sb = r.speechBands;

        for (std::size_t i = 0; i + 2 < (std::size_t) numBands; ++i)
        {
            // Two steep drops in a row from 4 kHz upwards mark a cut-off. If 6300, 8000 and 10000
            // Hz read -10, -18 and -26 dB, the bandwidth becomes 6300 * 1.12 = 7056 Hz.
            if (c[i] >= 4000.0f && sb[i] - sb[i + 1] >= 7.0f && sb[i + 1] - sb[i + 2] >= 7.0f)
            {
                r.bandwidthHz = (float) (c[i] * 1.12);
                steepRollOff = true;
                break;
            }
        }

        if (! steepRollOff)
        {
            // Without a cut-off the bandwidth is set by the highest band that is within 22 dB of
            // the target and more than 8 dB above the room. If none qualifies it stays at 4000 Hz.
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

        // Keeps the bandwidth below half the sample rate: at 16 kHz it can be 7200 Hz at most.
        // Both flags below are judged on the clamped value.
        r.bandwidthHz = (float) std::min ((double) r.bandwidthHz, 0.45 * sampleRate);
        r.headset = steepRollOff && r.bandwidthHz < 7500.0f;
        weakMicrophone = ! steepRollOff && r.bandwidthHz < 7500.0f;
    }

    void measureResonancesAndSibilance()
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

                // A resonance is a local maximum in the finely smoothed spectrum that rises more
                // than 5 dB above the one-octave average around it.
                const float d = fine[j] - broad[j];
                if (d > 5.0f && fine[j] >= fine[j - 1] && fine[j] >= fine[j + 1])
                    candidates.push_back ({ d, (float) f });
            }
        }

        // Strongest first, so the limit of two drops the weaker ones. The stable sort leaves equal
        // candidates in rising frequency.
        std::stable_sort (candidates.begin(), candidates.end(), [] (const auto& a, const auto& b)
                          { return a.first > b.first; });

        for (const auto& [d, f] : candidates)
        {
            if (r.resonanceHz.size() >= 2)
                break;

            // Accepted resonances must lie at least half an octave apart: one at 1000 Hz rules out
            // roughly 707 to 1414 Hz. The f = f copy is needed because C++17 lambdas cannot
            // capture a structured binding directly.
            const bool tooClose = std::any_of (r.resonanceHz.begin(), r.resonanceHz.end(), [f = f] (float accepted)
                                               { return std::abs (std::log2 (accepted / f)) < 0.5f; });
            if (! tooClose)
                r.resonanceHz.push_back (f);
        }

        // The sibilance frequency is the loudest smoothed bin from about 4 kHz to the bandwidth,
        // at most 10 kHz.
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

        // Applies even if the search found nothing. The upper limit is 90 percent of the
        // bandwidth, bounded to 4500 to 9500 Hz, so 7056 Hz of bandwidth allows about 6350 Hz. It
        // can never fall below the lower limit of 4000.
        r.sibilanceHz = std::min (std::max (r.sibilanceHz, 4000.0f), std::max (std::min (0.9f * r.bandwidthHz, 9500.0f), 4500.0f));
    }

    void chooseVerdict()
    {
        auto& r = report;
        const std::string khz = formatDecimal ("", r.bandwidthHz / 1000.0, "");

        // The first matching case wins. The bandwidth cases come before the tonal ones, because a
        // missing upper range would distort any judgement of the balance.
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

    void measureLoudTake()
    {
        auto& r = report;
        // Without a loud take the normal speech peak stands in, so the gain calculation always has
        // a peak to respect.
        r.loudPeakDb = loud.empty() ? r.speechPeakDb : peakLevelDb (loud);

        std::size_t clipped = 0;
        for (const auto* take : { &loud, &speech })
            for (const float s : *take)
                clipped += std::abs (s) >= 0.999f ? 1 : 0;

        // Counts both takes together and asks for four samples near full scale, so one isolated
        // peak is not called clipping. The warning below is wider and also covers a loud peak
        // above -1.5 dB.
        r.clippedSamples = clipped >= 4;
        r.clipWarning = r.clippedSamples || r.loudPeakDb > -1.5f;
    }

    //==============================================================================
    void proposeGainAndFilters()
    {
        auto& r = report;
        auto& p = r.proposed;

        // Keep the loudest peak at most 3 dB over full scale and bring speech to -20 dBFS.
        r.recommendedGainDb = std::min (std::max (std::min (3.0f - std::max (r.speechPeakDb, r.loudPeakDb), -20.0f - r.speechRmsDb), -12.0f), 24.0f);
        // With speech at -30 dB and a loudest peak of -10 dB, the level asks for +10 and the peak
        // allows +13, so the gain is +10. A peak of -6 dB would limit it to +9.
        p.input.gainDb = r.recommendedGainDb;
        gain = r.recommendedGainDb;
        // These shift the raw measurements by the gain without rendering anything, so they leave
        // out the effect of filters and noise suppression.
        noiseAfterGain = r.noiseFloorDb + gain;
        speechAfterGain = r.speechRmsDb + gain;

        if (r.clipWarning)
            r.findings.push_back ("Beim lauten Sprechen ist der Eingang (fast) übersteuert. Bitte die Verstärkung direkt am Mikrofon bzw. Audio-Interface etwas senken – digitale Übersteuerung lässt sich in der Software nicht mehr reparieren.");
        if (r.speechRmsDb < -45.0f)
            r.findings.push_back (formatDecimal ("Deine Stimme kommt sehr leise an (", r.speechRmsDb, " dBFS). Erhöhe nach Möglichkeit die Hardware-Verstärkung oder sprich näher am Mikrofon – digitales Anheben verstärkt auch das Rauschen."));

        p.highPass.enabled = true;
        // Rumble takes priority with 100 Hz; strong bass or a headset gives 90 Hz, and everything
        // else 75 Hz.
        p.highPass.freq = r.rumble ? 100.0f : ((r.balanceLow > 6.0f || r.headset) ? 90.0f : 75.0f);
        if (r.rumble)
            r.findings.push_back ("Tieffrequente Störungen (Lüfter, Trittschall) erkannt – Hochpass auf 100 Hz gesetzt.");

        // Also switches off a hum filter that was on before, if no hum is found. The base
        // frequency is left alone in that case.
        p.hum.enabled = r.humDetected;
        if (r.humDetected)
        {
            p.hum.baseFreq = r.humFreq;
            r.findings.push_back (formatDecimal ("Elektrisches Brummen bei ", r.humFreq, " Hz erkannt – Brummfilter aktiviert. Ursache ist oft eine Masseschleife oder ein ungeschirmtes Kabel."));
        }
    }

    void learnNoiseProfile()
    {
        NoiseSuppressor learner;
        learner.prepare (sampleRate);

        std::vector<float> scaled (silence);
        // The take is scaled by the proposed gain so that the profile matches the level the noise
        // will have in the chain. A later change of the input gain would make the profile wrong.
        const float g = decibelsToGain (gain);
        for (auto& s : scaled)
            s *= g;

        // The sample count is passed as an int, so it is capped for very long takes.
        learner.learnProfile (scaled.data(), (int) std::min (scaled.size(), (std::size_t) std::numeric_limits<int>::max()));
        report.noiseProfile = learner.noiseProfile();
    }

    std::vector<float> render (const ChainParams& params, const std::vector<float>& samples) const
    {
        // Expects raw samples, because the input gain is part of the parameters. The noise profile
        // must have been learned before the first call.
        return renderOffline (params, samples, sampleRate, &report.noiseProfile);
    }

    float simulateSnr (const ChainParams& params, const std::vector<float>& head, const std::vector<bool>& headFlags)
    {
        ChainParams p = params;
        // Everything that changes level or tone after the noise reduction is switched off, so the
        // ratio shows what input gain, filters and suppression achieve by themselves.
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

        // Kept as a member for the gate, like speechP15 below. Each call overwrites both, so they
        // end up describing the noise level that was finally chosen.
        noiseP95 = percentile (frameLevelsDb (tail, frameLength), 0.95);

        const auto headLevels = frameLevelsDb (voice, frameLength);
        std::vector<float> voicedLevels;
        for (std::size_t i = 0; i < headLevels.size() && i < headFlags.size(); ++i)
            if (headFlags[i])
                voicedLevels.push_back (headLevels[i]);
        speechP15 = percentile (voicedLevels, 0.15);

        // Compares the voiced frames of the rendered head with the rendered silence, whose start
        // is left out so that settling does not count as noise.
        return rmsLevelDb (collectVoicedFrames (voice, headFlags, frameLength)) - rmsLevelDb (tail);
    }

    void proposeNoiseLevel()
    {
        auto& r = report;
        auto& p = r.proposed;

        // The raw ratio gives the starting point: above 40 dB level 1, above 25 dB level 2,
        // otherwise 3.
        p.noise.level = r.snrDb > 40.0f ? 1 : (r.snrDb > 25.0f ? 2 : 3);
        if (r.impulsiveNoise && p.noise.level == NoiseLevel::light)
            p.noise.level = 2;

        // Ten seconds of speech are enough to judge a level and limit the work, as every attempt
        // renders both the head and the silence.
        const std::vector<float> head (speech.begin(), speech.begin() + (std::ptrdiff_t) std::min (samplesFor (10.0, sampleRate), speech.size()));
        const auto headFlags = headFlagsOf (voiced, head.size(), frameLength);

        float ratio = simulateSnr (p, head, headFlags);
        // Raises the level until the simulated ratio reaches 42 dB, the strongest level is set or
        // two raises are used. Starting at level 1, results of 38 and then 43 dB end at level 2.
        for (int raises = 0; raises < 2 && ratio < 42.0f && p.noise.level != NoiseLevel::strong; ++raises)
        {
            p.noise.level += 1;
            ratio = simulateSnr (p, head, headFlags);
        }

        if (r.snrDb < 20.0f)
            r.findings.push_back (formatDecimal ("Der Abstand zwischen Stimme und Hintergrund ist gering (", r.snrDb, " dB). Starke Rauschunterdrückung aktiviert – näher ans Mikrofon zu gehen hilft am meisten."));
    }

    void proposeGate()
    {
        auto& r = report;
        auto& g = r.proposed.gate;
        const float nf = noiseAfterGain;
        const float sp = speechAfterGain;

        g.enabled = true;
        g.mode = 1;
        g.rangeDb = 90.0f;
        g.holdMs = 250.0f;

        // The threshold must clear the noise by a margin, lo, and stay below quiet speech, hi.
        // With noise at -60, speech at -20, noiseP95 at -75 and speechP15 at -32, lo is -53 and hi
        // is -35.
        const float lo = std::max (nf + 7.0f, noiseP95 + 6.0f);
        const float hi = std::min (std::max (lo, speechP15 - 3.0f), sp - 14.0f);

        if (lo > sp - 14.0f)
        {
            // Noise and speech too close for hard voice activation: lower the pauses instead.
            g.mode = 0;
            // With noise at -40 and speech at -25, lo is at least -33 and above the limit of -39.
            // The threshold then becomes the lower of -37.5 and -32, which favours keeping words
            // over hiding noise.
            g.thresholdDb = std::min (sp - 12.5f, nf + 8.0f);
            r.findings.push_back ("Stimme und Hintergrund liegen sehr nah beieinander – statt harter Sprachaktivierung wird der Hintergrund in Pausen sanft abgesenkt, damit keine Wörter verloren gehen.");
        }
        else
        {
            const float candidate = nf + std::min (std::max (0.5f * (sp - nf), 10.0f), 24.0f);
            // In the example above the candidate is -60 + 20 = -40, the percentile term gives
            // -57.8, and -40 already lies between lo and hi. In this branch lo cannot exceed hi,
            // so the two limits never conflict.
            g.thresholdDb = std::min (std::max (std::max (candidate, noiseP95 + 0.4f * (speechP15 - noiseP95)), lo), hi);
        }

        if (r.impulsiveNoise)
        {
            // Only raises the minimum opening time; a longer one from the user's settings stays.
            g.minOpenMs = std::max (16.0f, g.minOpenMs);
            r.findings.push_back ("Kurze Klick- oder Tastaturgeräusche erkannt – die Sprachaktivierung ignoriert jetzt kurze Geräusche.");
        }
    }

    // Maps a frequency to the German region name used in the findings. A limit belongs to the
    // region above it, so 160 Hz is already "Wärme".
    static const char* regionOf (float freq)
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

    void proposeEqualiser()
    {
        auto& r = report;
        auto& p = r.proposed;
        const auto& centres = bandCentres();

        // Starts from the default bands and not the current ones, so repeated calibrations do not
        // build on earlier corrections.
        p.eq.bands = ChainParams::defaults().eq.bands;
        p.eq.enabled = true;

        std::vector<bool> locked ((std::size_t) EqParams::numBands, false);
        for (std::size_t j = 0; j < r.resonanceHz.size() && j < 2; ++j)
        {
            // Bands 3 and 4 are set aside for the resonances as narrow cuts with fixed gain.
            // Locking them keeps the fit from moving them, and their number matches the two
            // resonances collected earlier.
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
        // Each pass refines the wanted correction, fits the bands to it, renders the voice and
        // measures what is left, since the rest of the chain also shapes the tone.
        for (int pass = 0; pass < 3; ++pass)
        {
            const float deadBand = pass == 0 ? 1.0f : 0.5f;
            for (std::size_t k = 0; k < (std::size_t) numBands; ++k)
            {
                const float d = current[k] - r.targetCurve[k];
                // Only 70 percent of the error is added, on top of the earlier passes. A band 5 dB
                // too loud gets -3.5 dB, and if 2 dB remain, -1.4 more. Small errors are ignored
                // so that they do not cause pointless changes.
                const float step = std::abs (d) < deadBand ? 0.0f : -0.7f * d;
                residual[k] = limitBandCorrection (residual[k] + step, (int) k, r.bandwidthHz, bandSnrDb[k]);
            }

            // Removing the mean of the middle bands makes the correction a change of shape and
            // leaves loudness to the gain stages. The shift can push a band past its limits, so
            // they are applied again.
            double mid = 0.0;
            for (std::size_t k = 7; k <= 13; ++k)
                mid += residual[k];
            mid /= 7.0;
            for (std::size_t k = 0; k < (std::size_t) numBands; ++k)
                residual[k] = limitBandCorrection ((float) (residual[k] - mid), (int) k, r.bandwidthHz, bandSnrDb[k]);

            fitEqBands (p.eq, residual, usable, locked, sampleRate, r.bandwidthHz);

            ChainParams check = p;
            // The gate would remove parts of the joined voiced frames and falsify the measured
            // spectrum.
            check.gate.enabled = false;
            check.sanitize();
            current = normaliseToMidBands (signalBandLevels (render (check, voicedSpeech), sampleRate));

            // Within 1 dB of the target, further passes would gain little, so the loop ends early.
            if (curveDeviationDb (current, r.targetCurve, r.bandwidthHz) < 1.0f)
                break;
        }

        std::vector<std::pair<float, std::size_t>> changes;
        for (std::size_t b = 0; b < (std::size_t) EqParams::numBands; ++b)
            if (! locked[b] && std::abs (p.eq.bands[b].gainDb) >= 1.5f)
                changes.push_back ({ std::abs (p.eq.bands[b].gainDb), b });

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
                // The sign is passed as the prefix and the number as its absolute value, so it
                // appears once: 2.5 becomes "+2,5 dB".
                text += std::string (regionOf (band.freq)) + " (" + std::to_string (std::lround ((double) band.freq)) + " Hz) "
                        + formatDecimal (band.gainDb > 0.0f ? "+" : "\xE2\x88\x92", std::abs (band.gainDb), " dB");
            }
            r.findings.push_back (text + ".");
        }

        if (! r.resonanceHz.empty())
            r.findings.push_back (formatDecimal ("Störende Resonanz bei ", r.resonanceHz.front(), " Hz gezielt abgesenkt."));
    }

    void proposeDeEsser()
    {
        auto& r = report;
        auto& d = r.proposed.deEsser;

        // Sibilance level of the voice as it will arrive after the input gain: 5 ms block
        // peaks of a band-pass (Q 1.4, 0 dB peak) at the sibilance frequency.
        // The de-esser's own detector design; the section is run here in double precision
        // because the block peaks are taken before the output is rounded to float.
        const auto c = designBiquad (biquadBandPass, sampleRate, r.sibilanceHz, 1.4, 0.0);
        // The take is raw, so the gain is applied here to place the threshold at the level the
        // de-esser will meet.
        const double g = decibelsToGain (gain);

        const auto block = samplesFor (0.005, sampleRate);
        std::vector<float> blockLevels;
        double s1 = 0.0, s2 = 0.0, peak = 0.0;
        std::size_t inBlock = 0;

        for (const float sample : voicedSpeech)
        {
            const double x = (double) (sample * (float) g);
            const double y = c.b0 * x + s1;
            // The order matters: s1 must be computed from the old s2 before s2 is overwritten.
            // There is no b1 term, which is valid only while the section is a band-pass with b1
            // equal to zero.
            s1 = -c.a1 * y + s2;
            s2 = c.b2 * x - c.a2 * y;
            // Clearing tiny states keeps a decaying filter from running into slow denormal
            // numbers.
            if (std::abs (s1) < 1e-25)
                s1 = 0.0;
            if (std::abs (s2) < 1e-25)
                s2 = 0.0;

            peak = std::max (peak, std::abs (y));
            // The filter state runs on across blocks and only the peak is reset. An incomplete
            // last block is dropped.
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
        // The threshold sits 5 dB below the loudest sibilants, so a percentile of -22 dB gives
        // -27. If no block was measured, the percentile is -120 and the clamp returns -50.
        d.thresholdDb = std::min (std::max (p95 - 5.0f, -50.0f), -6.0f);
        // A headset has little content left up there and gets the mildest reduction; a bright
        // voice gets the strongest.
        d.maxReductionDb = r.headset ? 4.0f : (r.balanceAir > -12.0f ? 9.0f : 6.0f);

        if (r.balanceAir > -12.0f && ! r.headset)
            r.findings.push_back ("Ausgeprägte S-Laute erkannt – De-Esser etwas kräftiger eingestellt.");
    }

    void proposeDynamics()
    {
        auto& r = report;
        auto& p = r.proposed;
        const float sp = speechAfterGain;

        r.levelSpreadBeforeDb = levelSpreadDb (speech, voiced, frameLength, sampleRate);

        p.comp.enabled = true;
        // Set slightly above the average speech level, so mainly the louder parts are compressed:
        // speech at -20 dB gives -18.
        p.comp.thresholdDb = std::min (std::max (sp + 2.0f, -40.0f), -8.0f);
        p.comp.ratio = (r.levelSpreadBeforeDb > 16.0f || r.crestDb > 22.0f) ? 4.0f : (r.levelSpreadBeforeDb > 10.0f ? 3.0f : 2.5f);
        p.comp.autoMakeup = true;

        if (r.levelSpreadBeforeDb > 16.0f)
        {
            // Switched on here for strong variation but never switched off, so a leveler the user
            // had already enabled stays on.
            p.leveler.enabled = true;
            p.leveler.targetDb = std::min (std::max (sp, -30.0f), -14.0f);
            r.findings.push_back ("Deine Lautstärke schwankt stark – Auto-Pegel eingeschaltet, damit du immer gleich laut ankommst.");
        }

        p.limiter.enabled = true;
        p.limiter.ceilingDb = -1.0f;
        // The fields above were written directly, so the whole set goes through sanitize() before
        // it is rendered again.
        p.sanitize();
    }

    void proposeOutputGain()
    {
        auto& p = report.proposed;
        ChainParams unity = p;
        // Measured with the output gain at zero, the result can be used directly: a processed
        // voice at -24 dB needs +6. Leaving in the old gain would count it twice.
        unity.output.gainDb = 0.0f;

        // Brings the processed voiced speech to -18 dBFS.
        p.output.gainDb = std::min (std::max (-18.0f - rmsLevelDb (render (unity, voicedSpeech)), -12.0f), 12.0f);
        p.sanitize();
    }

    void computeAfterFigures()
    {
        auto& r = report;
        const auto processedSpeech = render (r.proposed, speech);
        const auto processedSilence = render (r.proposed, silence);
        // The flags come from the raw take and are reused here, so before and after are compared
        // over the same moments of speech.
        const auto processedVoiced = collectVoicedFrames (processedSpeech, voiced, frameLength);
        const float voicedLevel = rmsLevelDb (processedVoiced);

        r.noiseToSpeechBeforeDb = r.noiseFloorDb - rmsLevelDb (voicedSpeech);
        // A closed gate can leave almost nothing, so the figure is limited to -100 dB to stay
        // readable.
        r.noiseToSpeechAfterDb = std::max (rmsLevelDb (processedSilence) - voicedLevel, -100.0f);
        r.levelSpreadAfterDb = levelSpreadDb (processedSpeech, voiced, frameLength, sampleRate);
        r.afterBands = normaliseToMidBands (signalBandLevels (processedVoiced, sampleRate));
        r.deviationAfterDb = curveDeviationDb (r.afterBands, r.targetCurve, r.bandwidthHz);

        ChainParams open = r.proposed;
        // With the gate closed the noise would nearly vanish and say nothing about the noise under
        // speech. The leveler is switched off so that it cannot raise the quiet take.
        open.gate.enabled = false;
        open.leveler.enabled = false;
        const auto tail = tailOf (render (open, silence), sampleRate);
        r.snrAfterDb = std::min (voicedLevel - rmsLevelDb (tail), 60.0f);
    }

    void finish()
    {
        auto& r = report;
        r.analysed = true;
        // Both inserts go to the front, so the second one leads: first the measured levels, then
        // the microphone, then the findings in the order the steps added them.
        r.findings.insert (r.findings.begin(), "Erkannt: " + r.microphoneVerdict + ".");
        r.findings.insert (r.findings.begin(),
                           formatDecimal ("Grundrauschen ", r.noiseFloorDb, "") + formatDecimal (" dBFS, Sprache ", r.speechRmsDb, "")
                               + formatDecimal (" dBFS, Rauschabstand ", r.snrDb, " dB."));
    }

    //==============================================================================
    std::vector<float> silenceStore, speechStore, loudStore; // cleaned copies, when needed
    // These references must stay declared after the stores. Members are initialised in declaration
    // order, and finiteTake may write into a store that has to be constructed by then.
    const std::vector<float>& silence;
    const std::vector<float>& speech;
    const std::vector<float>& loud;
    const double sampleRate;
    CalibrationReport report;

    int frameLength = 0;
    // One flag per 20 ms frame of the raw speech take; voicedSpeech holds the samples of the
    // flagged frames, still without gain.
    std::vector<bool> voiced;
    std::vector<float> voicedSpeech;
    std::vector<float> speechSpectrum;
    double speechBinHz = 1.0;
    std::vector<float> bandSnrDb;
    bool steepRollOff = false;
    bool weakMicrophone = false;

    // Valid once proposeGainAndFilters() has run; the noise profile, gate, de-esser and dynamics
    // steps build on them.
    float gain = 0.0f, noiseAfterGain = 0.0f, speechAfterGain = 0.0f;
    float noiseP95 = -120.0f, speechP15 = -120.0f;
};
} // namespace

CalibrationReport analyzeCalibration (const std::vector<float>& silence, const std::vector<float>& speech,
                                      const std::vector<float>& loudSpeech, double sampleRate,
                                      const ChainParams& current)
{
    // The analysis keeps references to the caller's takes, which is fine as it lives only for this
    // expression and returns the report by value.
    return Analysis (silence, speech, loudSpeech, sampleRate, current).run();
}

} // namespace tvx
