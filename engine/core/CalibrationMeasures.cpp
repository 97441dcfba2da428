/*
 * Turns samples into the levels, spectra and curves that the calibration compares, and fits
 * equaliser gains to a wanted correction. Spectrum work starts in averageSpectrumDb, whose bins
 * are then summed into bands, smoothed, or searched for peaks and medians. Time-domain work cuts a
 * take into equal frames, and the voiced flags refer to those frames by index, so the same frame
 * length must be used throughout. The functions keep no changing state between calls. Powers are
 * floored before the logarithm, so digital silence gives a finite level instead of minus infinity.
 */
#include "engine/core/CalibrationDetail.h"

namespace tvx
{
using namespace calibration_detail;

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
    std::replace (number.begin(), number.end(), '.', ',');
    return prefix + number + suffix;
}

//==============================================================================
namespace calibration
{
const std::vector<float>& bandCentres()
{
    // The order and count matter: numBands must match, and callers rely on rising frequencies and
    // on indices 7 to 13 being 500 to 2000 Hz. The static list is built once, so the returned
    // reference stays valid.
    static const std::vector<float> centres = { 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000,
                                                1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500 };
    return centres;
}

const std::vector<float>& studioTargetCurve()
{
    static const std::vector<float> curve = { -2.0f, 0.0f, 2.0f, 3.5f, 3.5f, 4.0f, 4.0f, 4.5f, 3.0f, 1.0f, -1.0f,
                                              -2.5f, -4.0f, -5.5f, -5.0f, -6.0f, -7.0f, -8.5f, -11.0f, -12.0f, -14.0f, -17.0f };
    return curve;
}

int silenceFftSize (double sampleRate) noexcept
{
    // Doubling the size above 60 kHz keeps the bins narrow enough to separate hum lines: 48 kHz /
    // 8192 and 96 kHz / 16384 both give about 5.9 Hz.
    return sampleRate > 60000.0 ? 16384 : 8192;
}

int speechFftSize (double sampleRate) noexcept
{
    return sampleRate > 60000.0 ? 8192 : 4096;
}

std::vector<float> averageSpectrumDb (const std::vector<float>& samples, int fftSize, double /*sampleRate*/)
{
    // The transform only comes in powers of two; a size in between is rounded up so that the
    // frames, the window and the transform always agree.
    int n = 2;
    // 3000 becomes 4096. The second condition stops the doubling at 2^30, before the int could
    // overflow.
    while (n < fftSize && n < (1 << 30))
        n <<= 1;

    const auto bins = (std::size_t) (n / 2 + 1);
    const auto hop = (std::size_t) (n / 2);

    // Less than one full frame gives the same -160 dB that the 1e-16 floor gives below, so callers
    // see silence and not an empty vector.
    if (samples.size() < (std::size_t) n)
        return std::vector<float> (bins, -160.0f);

    Fft fft (n);
    std::vector<float> window ((std::size_t) n);
    // Dividing by n rather than n - 1 makes two windows shifted by half a frame add up to exactly
    // 1.
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / n));

    std::vector<std::complex<float>> buffer ((std::size_t) n);
    std::vector<double> sum (bins, 0.0);
    std::size_t frames = 0;

    // A remainder that does not fill a frame is dropped: 10000 samples with n = 4096 give frames
    // at 0, 2048 and 4096, and the last 1808 samples go unused.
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
    // Power is averaged before the logarithm, so loud frames weigh more than in a mean of dB
    // values. The window's loss is not corrected, so bin levels are not dBFS.
    for (std::size_t i = 0; i < bins; ++i)
        out[i] = (float) (10.0 * std::log10 (std::max (sum[i] / (double) frames, 1e-16)));

    return out;
}

float bandPowerDb (const std::vector<float>& spectrum, double binHz, double lowHz, double highHz)
{
    double sum = 0.0;

    if (binHz > 0.0 && ! spectrum.empty())
    {
        // Bin 0 is left out so that a DC offset does not count as bass. Both edges round down: at
        // 48 kHz and size 4096 the 100 Hz band sums bins 7 to 9 and the 125 Hz band bins 9 to 11,
        // sharing bin 9. An empty range gives -160 dB.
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
    // 1.1225 is about 2^(1/6), half a third-octave, so neighbouring bands meet at their edges.
    for (const float c : bandCentres())
        out.push_back (bandPowerDb (spectrum, binHz, c / 1.1225, c * 1.1225));
    return out;
}

std::vector<float> signalBandLevels (const std::vector<float>& samples, double sampleRate)
{
    const int n = speechFftSize (sampleRate);
    return bandLevelsDb (averageSpectrumDb (samples, n, sampleRate), sampleRate / n);
}

std::vector<float> smoothSpectrumDb (const std::vector<float>& spectrum, double binHz, double octaves)
{
    (void) binHz; // the smoothing width is relative, so the bin spacing drops out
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
        // The window widens with frequency. For one octave q is 1.414, so bin 10 averages bins 7
        // to 15. Starting at 1 keeps DC out of the averages, and out[0] stays at -160 dB.
        const auto lo = (std::size_t) std::max (1.0, std::trunc ((double) i / q));
        const auto hi = (std::size_t) std::min (std::ceil ((double) i * q), lastBin);
        const double mean = (prefix[hi + 1] - prefix[lo]) / (double) (hi - lo + 1);
        out[i] = (float) (10.0 * std::log10 (std::max (mean, 1e-16)));
    }

    return out;
}

float spectrumPeakDb (const std::vector<float>& spectrum, double binHz, double lowHz, double highHz)
{
    if (! (binHz > 0.0) || spectrum.empty())
        return -200.0f;

    const double first = std::max (1.0, std::trunc (lowHz / binHz));
    // Rounded up, unlike in bandPowerDb, so a narrow range still includes the bin beyond its edge.
    // At 5.86 Hz spacing, 47 to 53 Hz covers bins 8 to 10.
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

    // Works on a copy because nth_element reorders its input. With an even count the upper middle
    // value is taken: the third smallest of four.
    std::vector<float> values (spectrum.begin() + (std::ptrdiff_t) first, spectrum.begin() + (std::ptrdiff_t) last + 1);
    const auto mid = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), mid, values.end());
    return *mid;
}

std::vector<float> frameLevelsDb (const std::vector<float>& samples, int frameLength)
{
    std::vector<float> out;
    if (frameLength <= 0)
        return out;

    const auto n = (std::size_t) frameLength;
    out.reserve (samples.size() / n);

    // Frames do not overlap and an incomplete last one is dropped, so entry i covers the samples
    // from i * n. collectVoicedFrames depends on this mapping.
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

float percentile (const std::vector<float>& values, double p)
{
    if (values.empty())
        return -120.0f;

    const auto n = values.size();
    // Picks the nearest rank without interpolating: for 10 values and p = 0.9, 0.9 * 9 + 0.5 = 8.6
    // gives index 8, the ninth smallest. A NaN p counts as 0.
    const double pos = std::trunc ((p > 0.0 ? std::min (p, 1.0) : 0.0) * (double) (n - 1) + 0.5);
    const auto index = std::min ((std::size_t) pos, n - 1);

    std::vector<float> copy (values);
    std::nth_element (copy.begin(), copy.begin() + (std::ptrdiff_t) index, copy.end());
    return copy[index];
}

std::vector<float> collectVoicedFrames (const std::vector<float>& samples, const std::vector<bool>& flags, int frameLength)
{
    std::vector<float> out;
    if (frameLength <= 0)
        return out;

    const auto n = (std::size_t) frameLength;
    // Joins the flagged frames end to end without fading. The bound on samples matters when the
    // flags describe a longer take than the one passed in.
    for (std::size_t i = 0; i < flags.size() && (i + 1) * n <= samples.size(); ++i)
        if (flags[i])
            out.insert (out.end(), samples.begin() + (std::ptrdiff_t) (i * n), samples.begin() + (std::ptrdiff_t) ((i + 1) * n));

    return out;
}

std::vector<float> normaliseToMidBands (const std::vector<float>& bands)
{
    // Index 13 is read below, so a shorter list is returned unchanged.
    if (bands.size() < 14)
        return bands;

    double mean = 0.0;
    // Subtracting the 500 to 2000 Hz mean removes the overall level and leaves the shape. The
    // studio curve averages about -0.64 dB there, so its 4.5 dB at 500 Hz becomes about 5.14 dB.
    for (std::size_t k = 7; k <= 13; ++k)
        mean += bands[k];
    mean /= 7.0;

    std::vector<float> out (bands.size());
    for (std::size_t k = 0; k < bands.size(); ++k)
        out[k] = (float) (bands[k] - mean);
    return out;
}

float curveDeviationDb (const std::vector<float>& a, const std::vector<float>& b, float bandwidthHz)
{
    const auto& centres = bandCentres();
    const float top = std::min (bandwidthHz, 10000.0f);
    double sum = 0.0;
    int count = 0;

    for (std::size_t k = 0; k < centres.size() && k < a.size() && k < b.size(); ++k)
    {
        // Bands beyond the microphone's reach would swamp the RMS difference. A bandwidth of 4480
        // Hz compares the 15 bands from 160 to 4000 Hz; with no band in range the result is 0.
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

        // Windows that are mostly pause are skipped, otherwise the spread would measure speech
        // against silence. At 48 kHz with 20 ms frames a window spans 20 frames, and 10 voiced
        // ones are enough.
        if (counted == 0 || 2 * voiced < counted)
            continue;

        double sum = 0.0;
        for (std::size_t i = 0; i < window; ++i)
            sum += (double) samples[start + i] * samples[start + i];

        levels.push_back ((float) (10.0 * std::log10 (std::max (sum / (double) window, 1e-14))));
    }

    if (levels.size() < 4)
        return 0.0f;

    // The 10th and 90th percentiles keep a single shout or a trailing syllable from setting the
    // spread.
    return percentile (levels, 0.9) - percentile (levels, 0.1);
}

float limitBandCorrection (float value, int k, float bandwidthHz, float bandSnrDb)
{
    const float c = bandCentres()[(std::size_t) std::min (std::max (k, 0), numBands - 1)];

    if (c > bandwidthHz)
        return 0.0f;

    // Boosts are held tighter than cuts at both ends of the range. A wish of +6 dB becomes 2 dB at
    // 125 Hz, 4.5 dB at 1 kHz and 3 dB at 8 kHz, while -6 dB is cut to -4 dB only above 6 kHz.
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

    // Bands overlap, so changing one shifts what the others should do. Each update already sees
    // the gains set earlier in the same pass, and repeating lets them settle together.
    for (int pass = 0; pass < 40; ++pass)
    {
        for (std::size_t b = 0; b < (std::size_t) EqParams::numBands; ++b)
        {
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
                // Type 1 gathers the centres up to 1.3 * f, type 2 those from f / 1.3 upwards, and
                // other types those within 0.42 octaves. At 1 kHz the last rule gathers 800, 1000
                // and 1250 Hz.
                const bool gathered = band.type == 1   ? c <= 1.3 * f
                                      : band.type == 2 ? c >= f / 1.3
                                                       : std::abs (std::log2 (c / f)) <= 0.42;
                if (! gathered)
                    continue;

                // The error is taken against the equaliser's current response, so locked bands are
                // allowed for although their gains are not moved here.
                sum += residual[k] - eq.magnitudeDb (c, sampleRate);
                ++n;
            }

            if (n < 1)
                continue;

            const double limit = band.type == 0 ? 6.0 : 5.0;
            const double upper = f > 0.85 * bandwidthHz ? 0.0 : limit;
            // Only half the mean error is applied, which damps overshoot between neighbours: 4 dB
            // missing raises the gain by 2 dB. Above 85 % of the bandwidth the upper limit is 0,
            // so such a band may cut but not boost.
            band.gainDb = (float) std::min (std::max (band.gainDb + 0.5 * (sum / n), -limit), upper);
        }
    }

    // Rounding waits until the passes are done, because steps below 0.05 dB would otherwise be
    // lost. It covers locked bands as well.
    for (auto& band : eq.bands)
        band.gainDb = (float) (std::round ((double) band.gainDb * 10.0) / 10.0);
}
} // namespace calibration
} // namespace tvx
