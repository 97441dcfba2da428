// tvx_cable_cuts: the recorder's helper and the judge of bench/engine/audio/cuts_vs_loopback.sh.
// No JUCE, no engine: what it measures must not lean on the code under test.
//
//   tvx_cable_cuts now                 prints CLOCK_MONOTONIC in seconds
//   tvx_cable_cuts lines               copies stdin to stdout line by line, each line prefixed
//                                      with CLOCK_MONOTONIC at its arrival (the engine's status)
//   tvx_cable_cuts record PREFIX       reads raw 32-bit float mono samples from stdin (parec
//                                      --raw) until it ends; writes them to PREFIX.f32 and, per
//                                      read, "seconds frames" (CLOCK_MONOTONIC when the read
//                                      returned, samples received so far) to PREFIX.times
//   tvx_cable_cuts witness FILE        until it is stopped, one thread on each core this
//                                      process may use (held to it, SCHED_FIFO at the highest
//                                      priority where allowed) wakes every millisecond and, when
//                                      it woke 2 ms or more late, appends "seconds core late_ms"
//                                      (CLOCK_MONOTONIC at the late wake-up) to FILE: the
//                                      machine's own stalls, which no thread of a program can
//                                      ride out and a server's buffer plays through
//   tvx_cable_cuts analyse --mic=PREFIX --cable=PREFIX --from=SECONDS --seconds=N
//                          [--cable-tone=PREFIX] [--engine-log=FILE] [--witness=FILE]
//                          [--rate=48000]
//
// The analysis, over the measured stretch [from, from + N) of CLOCK_MONOTONIC:
//   - when each sample was captured: by each recorder's own rate and its earliest arrivals
//     (fitCaptureTimes), so the rate and the moment the server handed the samples over are the
//     recorder's own, with a step where its recording lost or got samples.
//     A lag counted in samples between two recordings is no delay: on the PulseAudio bed each
//     null sink runs at a pace set by its clients (+35 to +240 ppm), so such a lag grows while
//     the delay a listener waits stays;
//   - cuts: runs of at least 1 ms of exact zeros in the cable's recording with the signal above
//     -50 dBFS (RMS) in the 2 ms before and in the 2 ms after: the voice cut off and resumed at
//     its level, not a gate's fade. The same rule on the microphone's recording finds the bed's
//     own breaks (PipeWire's bed zero-fills whole 5.3 ms quanta now and then): a cut of the cable
//     at the same moment (within 10 ms and the two lengths; PipeWire's graph broke off both
//     recordings at once), or where such a break of the feed arrives at the cable (its time plus
//     the delay there; the server's loopback passes them on), is the bed's, not the path's.
//     The microphone's recorder sees only the breaks of its own side: on PipeWire's bed the
//     engine's two streams run in two driver groups ("Mic Feed"'s and "CABLE Input"'s), and a
//     cycle of the cable's group that the server misses zero-fills the cable's whole mix while
//     the microphone's recording runs on. So a quiet tone plays into "CABLE Input" beside the
//     path's stream, on the right channel only, and a recorder of that channel (--cable-tone)
//     shows such breaks: a cut of the left channel at the same moment as a break of the right
//     one (the tone gone as well) is the bed's. A cut of the path's own leaves the tone;
//   - the delay: 0.25 s windows of the microphone's recording with speech, one a second, found
//     in the cable's recording (a 1 ms envelope over 0 to 600 ms, then the samples within 3 ms
//     by normalised cross-correlation): the cable recorder's capture time of the match less the
//     microphone recorder's;
//   - from the engine's status lines (prefixed by `lines`): its dropout count, the counts of
//     each kind of dropout (a FIFO's underruns, the microphone's xruns, the cable's underflows)
//     and its latency figure.
//   - what each cut did to the delay: the sample lag from the microphone's recording to the
//     cable's in 0.2 s of voice ending 20 ms before the cut, against the lag in 0.2 s starting
//     20 ms after it (delayStep). Later by the cut's length: the voice waited while the zeros
//     played (a stream that ran dry and filled again before it played on). The same: the zeros
//     took the place of samples (a quantum the server played without them). Earlier: samples
//     went besides;
//   - from the witness's file: the machine's stalls of 5 ms or more (wake-ups on several cores
//     within 5 ms of each other are one stall), and for each cut the stall it came in (one that
//     ended within 100 ms of it).
// Per minute it prints cuts, the bed's own, dropouts, the median delay and the median figure,
// then every cut, then one "summary" line of key=value pairs for the script's table.

#include "tests/support/CoreWitness.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <regex>
#include <sched.h>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace
{
using tvx::test::monotonicSeconds;

int record (const std::string& prefix)
{
    FILE* samples = std::fopen ((prefix + ".f32").c_str(), "wb");
    FILE* times = std::fopen ((prefix + ".times").c_str(), "w");
    if (samples == nullptr || times == nullptr)
    {
        std::fprintf (stderr, "tvx_cable_cuts: cannot write %s.f32 / .times\n", prefix.c_str());
        return 1;
    }
    std::vector<char> buffer (1 << 16);
    uint64_t bytes = 0;
    for (;;)
    {
        const auto got = ::read (STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        const double now = monotonicSeconds();
        std::fwrite (buffer.data(), 1, (size_t) got, samples);
        bytes += (uint64_t) got;
        std::fprintf (times, "%.6f %llu\n", now, (unsigned long long) (bytes / sizeof (float)));
    }
    std::fclose (samples);
    std::fclose (times);
    return 0;
}

int lines()
{
    std::string line;
    while (std::getline (std::cin, line))
    {
        std::printf ("%.6f %s\n", monotonicSeconds(), line.c_str());
        std::fflush (stdout);
    }
    return 0;
}

/** Each thread holds its core and wakes every millisecond; a wake-up 2 ms or more late is a
    line. Runs until the process is stopped (each line is flushed as it is written). */
int witness (const std::string& path)
{
    FILE* out = std::fopen (path.c_str(), "a");
    cpu_set_t allowed;
    if (out == nullptr || sched_getaffinity (0, sizeof allowed, &allowed) != 0)
    {
        std::fprintf (stderr, "tvx_cable_cuts: cannot write %s\n", path.c_str());
        return 1;
    }
    std::mutex lock;
    const std::atomic<bool> never { false };
    std::vector<std::thread> threads;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET (core, &allowed))
            threads.emplace_back ([core, out, &lock, &never]
                                  { tvx::test::watchCore (
                                        core, sched_get_priority_max (SCHED_FIFO), never, [&] (double now, double late)
                                        {
                                            const std::lock_guard<std::mutex> hold (lock);
                                            std::fprintf (out, "%.6f %d %.3f\n", now, core, 1000.0 * late);
                                            std::fflush (out); },
                                        true); });
    for (auto& t : threads)
        t.join();
    return 0;
}

/** A stall of the machine: when it ended, how long the latest wake-up was late, on how many cores. */
struct Stall
{
    double end = 0.0, ms = 0.0;
    int cores = 0;
};

/** The witness's lines as stalls of at least `minimumMs`: lines within 5 ms of each other are
    one stall (the cores of a machine that was stopped wake up together). */
std::vector<Stall> readStalls (const std::string& path, double minimumMs)
{
    std::vector<std::tuple<double, double, int>> wakes; // when, ms, core
    std::ifstream in (path);
    double at = 0.0, ms = 0.0;
    int core = 0;
    while (in >> at >> core >> ms)
        wakes.emplace_back (at, ms, core);
    std::sort (wakes.begin(), wakes.end());
    // A core that woke late twice in one stall is one core.
    std::vector<Stall> stalls;
    std::bitset<CPU_SETSIZE> coresOfLast;
    for (const auto& [when, late, which] : wakes)
    {
        if (! stalls.empty() && when - stalls.back().end <= 0.005)
        {
            stalls.back().end = std::max (stalls.back().end, when);
            stalls.back().ms = std::max (stalls.back().ms, late);
        }
        else
        {
            stalls.push_back ({ when, late, 0 });
            coresOfLast.reset();
        }
        if (which >= 0 && which < CPU_SETSIZE && ! coresOfLast.test ((size_t) which))
        {
            coresOfLast.set ((size_t) which);
            ++stalls.back().cores;
        }
    }
    stalls.erase (std::remove_if (stalls.begin(), stalls.end(), [minimumMs] (const Stall& s)
                                  { return s.ms < minimumMs; }),
                  stalls.end());
    return stalls;
}

//==============================================================================
/** One recorder's take: its samples and, per read, when it returned and how many samples had
    come by then; from those, when each sample was captured. */
struct Recording
{
    std::vector<float> samples;
    std::vector<double> arrivals;
    std::vector<double> counts;
    double step = 0.0; ///< seconds a sample, by the recorder's own rate
    std::vector<double> lastCaptured; ///< per read: when its newest sample was captured

    /** The read holding sample `index` (the first whose count is above it), within bounds. */
    size_t readOf (double index) const
    {
        const auto it = std::upper_bound (counts.begin(), counts.end(), index);
        return std::min ((size_t) (it - counts.begin()), counts.size() - 1);
    }
    double capturedAt (double index) const
    {
        const auto k = readOf (index);
        return lastCaptured[k] - (counts[k] - 1.0 - index) * step;
    }
    double indexAt (double seconds) const
    {
        const auto it = std::lower_bound (lastCaptured.begin(), lastCaptured.end(), seconds);
        const auto k = std::min ((size_t) (it - lastCaptured.begin()), lastCaptured.size() - 1);
        return counts[k] - 1.0 - (lastCaptured[k] - seconds) / step;
    }
};

bool load (const std::string& prefix, Recording& r)
{
    std::ifstream in (prefix + ".f32", std::ios::binary | std::ios::ate);
    if (! in)
        return false;
    const auto size = (size_t) in.tellg();
    r.samples.resize (size / sizeof (float));
    in.seekg (0);
    in.read (reinterpret_cast<char*> (r.samples.data()), (std::streamsize) (r.samples.size() * sizeof (float)));
    std::ifstream times (prefix + ".times");
    double t = 0.0, n = 0.0;
    while (times >> t >> n)
    {
        r.arrivals.push_back (t);
        r.counts.push_back (n);
    }
    return r.arrivals.size() >= 100;
}

/** When each read's newest sample was captured: its arrival less how late it came, where the
    earliest arrivals around it mark "not late" (none can come before its samples were
    captured). First the recorder's own rate: the median over 10 s stretches of the slope of the
    line through each one's earliest arrivals (a step, below, spoils one stretch). Then, against that
    rate, each read's offset is the earliest of the reads from 2 s before it, and the earliest of
    the reads up to 2 s after it: the later of the two. That follows a step of the whole line,
    which a single line through a take does not: PipeWire's bed now and then loses a few quanta
    of every stream at once (a recording then holds fewer samples than its time), and where a
    stream got samples inserted the line steps the other way. */
bool fitCaptureTimes (Recording& r, double rate)
{
    const size_t n = r.arrivals.size();
    std::vector<double> late (n);
    for (size_t k = 0; k < n; ++k)
        late[k] = r.arrivals[k] - (r.counts[k] - 1.0) / rate;

    // The rate: per 10 s stretch, the edge of the lower convex hull of (sample, lateness) at
    // its middle (of all lines below every read of the stretch, the closest on average).
    std::vector<double> slopes;
    for (size_t k = 0; k < n;)
    {
        size_t j = k;
        while (j < n && r.arrivals[j] < r.arrivals[k] + 10.0)
            ++j;
        std::vector<std::pair<double, double>> hull;
        const auto turnsLeft = [] (const std::pair<double, double>& o, const std::pair<double, double>& a, const std::pair<double, double>& b)
        { return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first) <= 0.0; };
        for (size_t i = k; i < j; ++i)
        {
            const std::pair<double, double> p { r.counts[i] - 1.0, late[i] };
            if (! hull.empty() && p.first <= hull.back().first)
                continue;
            while (hull.size() >= 2 && turnsLeft (hull[hull.size() - 2], hull.back(), p))
                hull.pop_back();
            hull.push_back (p);
        }
        if (j - k >= 100 && hull.size() >= 2)
        {
            const double middle = 0.5 * (r.counts[k] + r.counts[j - 1]);
            size_t e = 0;
            while (e + 2 < hull.size() && hull[e + 1].first < middle)
                ++e;
            slopes.push_back ((hull[e + 1].second - hull[e].second) / (hull[e + 1].first - hull[e].first));
        }
        k = j;
    }
    double slope = 0.0; // seconds of lateness a sample, against the nominal rate
    if (! slopes.empty())
    {
        std::nth_element (slopes.begin(), slopes.begin() + (long) (slopes.size() / 2), slopes.end());
        slope = slopes[slopes.size() / 2];
    }
    r.step = 1.0 / rate + slope;
    if (! (r.step > 0.0))
        return false;

    // Offsets against that rate, then the earliest before and after each read.
    std::vector<double> offset (n), before (n), after (n);
    for (size_t k = 0; k < n; ++k)
        offset[k] = r.arrivals[k] - (r.counts[k] - 1.0) * r.step;
    constexpr double reach = 2.0;
    // A window minimum each way (monotone queues of indices).
    std::vector<size_t> queue;
    size_t head = 0;
    for (size_t k = 0; k < n; ++k)
    {
        while (queue.size() > head && offset[queue.back()] >= offset[k])
            queue.pop_back();
        queue.push_back (k);
        while (r.arrivals[queue[head]] < r.arrivals[k] - reach)
            ++head;
        before[k] = offset[queue[head]];
    }
    queue.clear();
    head = 0;
    for (size_t k = n; k-- > 0;)
    {
        while (queue.size() > head && offset[queue.back()] >= offset[k])
            queue.pop_back();
        queue.push_back (k);
        while (r.arrivals[queue[head]] > r.arrivals[k] + reach)
            ++head;
        after[k] = offset[queue[head]];
    }
    r.lastCaptured.resize (n);
    for (size_t k = 0; k < n; ++k)
        r.lastCaptured[k] = std::max (before[k], after[k]) + (r.counts[k] - 1.0) * r.step;
    return true;
}

struct Cut
{
    size_t start = 0, length = 0;
    double at = 0.0; ///< capture time of its first zero
};

double rms (const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) count);
}

/** Runs of at least `minimum` exact zeros with the RMS of the `around` samples before and after
    above `level`. */
std::vector<Cut> findCuts (const Recording& r, size_t minimum, size_t around, double level)
{
    std::vector<Cut> cuts;
    const auto& x = r.samples;
    size_t i = 0;
    while (i < x.size())
    {
        if (x[i] != 0.0f)
        {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < x.size() && x[i] == 0.0f)
            ++i;
        const size_t length = i - start;
        if (length >= minimum && start >= around && i + around <= x.size() && rms (x, start - around, around) > level
            && rms (x, i, around) > level)
            cuts.push_back ({ start, length, r.capturedAt ((double) start) });
    }
    return cuts;
}

/** How far apart two cuts may start and still be one moment: 10 ms and their two lengths. */
double momentReach (const Cut& a, const Cut& b, double rate)
{
    return 0.010 + (double) (a.length + b.length) / rate;
}

/** One moment: `b` within reach of `a` moved on by `shift` (a path's delay). */
bool oneMoment (const Cut& a, const Cut& b, double shift, double rate)
{
    return std::fabs (a.at + shift - b.at) <= momentReach (a, b, rate);
}

const char* const analyseUsage = "analyse --mic=PREFIX --cable=PREFIX --from=SECONDS --seconds=N [--cable-tone=PREFIX] [--engine-log=FILE] "
                                 "[--witness=FILE] [--other-mic=PREFIX] [--other-tone=PREFIX] [--other-cable=PREFIX --other-delay-ms=MS]";

/** Normalised cross-correlation of x[start, start + n) with y from `lag` on, taking every
    `stride`th sample. */
double likeness (const std::vector<float>& x, const std::vector<float>& y, size_t start, size_t n, int64_t lag, size_t stride = 1)
{
    if ((int64_t) start + lag < 0 || (int64_t) (start + n) + lag > (int64_t) y.size())
        return -2.0;
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = start; i < start + n; i += stride)
    {
        const double a = x[i], b = y[(size_t) ((int64_t) i + lag)];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xy / std::sqrt (std::max (1.0e-30, xx * yy));
}

/** What a cut did to the delay, in samples (later positive): the lag from the microphone's
    recording to the cable's (within 20 ms of `delaySeconds`, the path's delay there) in 0.2 s
    of voice ending 20 ms before the cut, against the lag in 0.2 s starting 20 ms after it.
    Counted in samples, not capture times: over half a second the recorders' rates are one. None
    where either stretch has too little voice to match. */
std::optional<int64_t> delayStep (const Recording& mic, const Recording& cable, const Cut& c, double delaySeconds, double rate)
{
    const auto window = (size_t) (0.2 * rate), gap = (size_t) (0.02 * rate);
    const auto reach = (int64_t) (0.02 * rate);
    // The microphone's index less the cable's for the same voice.
    const auto lagFrom = [&] (size_t start) -> std::optional<int64_t>
    {
        if (start + window > cable.samples.size() || rms (cable.samples, start, window) < 0.01) // -40 dBFS: a pause
            return std::nullopt;
        const double middle = (double) start + 0.5 * (double) window;
        const auto guess = (int64_t) std::llround (mic.indexAt (cable.capturedAt (middle) - delaySeconds) - middle);
        double best = -2.0;
        int64_t lag = guess;
        for (int64_t l = guess - reach; l <= guess + reach; ++l)
            if (const auto v = likeness (cable.samples, mic.samples, start, window, l); v > best)
            {
                best = v;
                lag = l;
            }
        return best >= 0.6 ? std::optional<int64_t> (lag) : std::nullopt;
    };
    if (std::isnan (delaySeconds) || c.start < gap + window)
        return std::nullopt;
    const auto before = lagFrom (c.start - gap - window), after = lagFrom (c.start + c.length + gap);
    if (! before || ! after)
        return std::nullopt;
    return *before - *after;
}

/** Mean magnitude over `hop`-sample pieces. */
std::vector<float> envelope (const std::vector<float>& x, size_t hop)
{
    std::vector<float> e (x.size() / hop);
    for (size_t k = 0; k < e.size(); ++k)
    {
        double sum = 0.0;
        for (size_t i = k * hop; i < (k + 1) * hop; ++i)
            sum += std::fabs (x[i]);
        e[k] = (float) (sum / (double) hop);
    }
    return e;
}

struct DelayWindow
{
    double at = 0.0; ///< the microphone's capture time of the window's middle
    double ms = 0.0;
};

std::vector<DelayWindow> delays (const Recording& mic, const Recording& cable, double from, double to, double rate)
{
    std::vector<DelayWindow> out;
    const size_t window = (size_t) (0.25 * rate), hop = (size_t) (rate / 1000.0);
    const auto micEnvelope = envelope (mic.samples, hop), cableEnvelope = envelope (cable.samples, hop);
    for (double t = from; t + 0.25 < to; t += 1.0)
    {
        const auto start = (int64_t) std::llround (mic.indexAt (t));
        if (start < 0 || (size_t) start + window > mic.samples.size())
            continue;
        if (rms (mic.samples, (size_t) start, window) < 0.01) // -40 dBFS: a pause
            continue;
        // Where the cable's recorder had the same moment, then 0 to 600 ms later, by the
        // envelopes (1 ms apart), then by the samples within 3 ms of the best.
        const double middle = (double) start + 0.5 * (double) window;
        const auto sameMoment = (int64_t) std::llround (cable.indexAt (mic.capturedAt (middle)) - 0.5 * (double) window);
        const auto lagBase = sameMoment - start;
        const size_t envelopeStart = (size_t) start / hop, envelopeLength = window / hop;
        double best = -2.0;
        int64_t bestLag = 0;
        for (int64_t ms = -5; ms <= 600; ++ms)
        {
            const int64_t envelopeLag = (int64_t) std::llround ((double) lagBase / (double) hop) + ms;
            const auto l = likeness (micEnvelope, cableEnvelope, envelopeStart, envelopeLength, envelopeLag);
            if (l > best)
            {
                best = l;
                bestLag = envelopeLag * (int64_t) hop;
            }
        }
        if (best < 0.5)
            continue;
        double fine = -2.0;
        int64_t lag = bestLag;
        const auto reach = (int64_t) (0.003 * rate) + (int64_t) hop;
        for (int64_t l = bestLag - reach; l <= bestLag + reach; ++l)
            if (const auto v = likeness (mic.samples, cable.samples, (size_t) start, window, l); v > fine)
            {
                fine = v;
                lag = l;
            }
        if (fine < 0.3)
            continue;
        out.push_back ({ mic.capturedAt (middle), 1000.0 * (cable.capturedAt (middle + (double) lag) - mic.capturedAt (middle)) });
    }
    return out;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort (v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

/** One status line of the engine: its time, latency figure and dropout count, where printed,
    and the counts of the kinds of dropout: where the voice waited when it broke. */
struct Status
{
    double at = 0.0;
    std::optional<double> figure;
    std::optional<long> dropouts;
    std::array<long, 3> kinds { -1, -1, -1 }; ///< as `dropoutKinds` names them; -1 where not printed
};

/** The engine's counters of each kind of dropout, as its status line names them, and what each
    says of the path. */
const std::array<std::pair<const char*, const char*>, 3> dropoutKinds { {
    { "underruns", "a FIFO ran dry" },
    { "mic xruns", "the microphone's stream overran" },
    { "cable underflows", "the cable's stream ran dry" },
} };

std::vector<Status> readEngineLog (const std::string& path)
{
    std::vector<Status> out;
    std::ifstream in (path);
    std::string line;
    const std::regex latency (R"(\| latency (-?[0-9.]+) ms)"), dropouts (R"(\| dropouts ([0-9]+))");
    while (std::getline (in, line))
    {
        Status s;
        char* end = nullptr;
        s.at = std::strtod (line.c_str(), &end);
        if (end == line.c_str())
            continue;
        std::smatch m;
        if (std::regex_search (line, m, latency))
            s.figure = std::atof (m[1].str().c_str());
        if (std::regex_search (line, m, dropouts))
            s.dropouts = std::atol (m[1].str().c_str());
        for (size_t k = 0; k < dropoutKinds.size(); ++k)
            if (const auto at = line.find (std::string ("| ") + dropoutKinds[k].first + " "); at != std::string::npos)
                s.kinds[k] = std::atol (line.c_str() + at + 3 + std::strlen (dropoutKinds[k].first));
        if (s.figure || s.dropouts)
            out.push_back (s);
    }
    return out;
}

std::string fixed (double v, int decimals = 1)
{
    if (std::isnan (v))
        return "-";
    char text[32];
    std::snprintf (text, sizeof text, "%.*f", decimals, v);
    return text;
}

int analyse (int argc, char** argv)
{
    std::string micPrefix, cablePrefix, tonePrefix, engineLog, witnessFile, otherMicPrefix, otherTonePrefix, otherCablePrefix;
    double from = std::numeric_limits<double>::quiet_NaN(), seconds = 0.0, rate = 48000.0;
    double otherDelayMs = 0.0;
    const std::pair<const char*, std::string*> texts[] = { { "--mic=", &micPrefix },
                                                           { "--cable=", &cablePrefix },
                                                           { "--cable-tone=", &tonePrefix },
                                                           { "--engine-log=", &engineLog },
                                                           { "--witness=", &witnessFile },
                                                           { "--other-mic=", &otherMicPrefix },
                                                           { "--other-tone=", &otherTonePrefix },
                                                           { "--other-cable=", &otherCablePrefix } };
    const std::pair<const char*, double*> numbers[] = {
        { "--from=", &from }, { "--seconds=", &seconds }, { "--rate=", &rate }, { "--other-delay-ms=", &otherDelayMs }
    };
    for (int i = 2; i < argc; ++i)
    {
        const std::string a = argv[i];
        const auto value = [&] (const char* key) -> const char*
        { return a.rfind (key, 0) == 0 ? argv[i] + std::strlen (key) : nullptr; };
        bool known = false;
        for (const auto& [key, target] : texts)
            if (auto* v = value (key); v != nullptr && ! known)
            {
                *target = v;
                known = true;
            }
        for (const auto& [key, target] : numbers)
            if (auto* v = value (key); v != nullptr && ! known)
            {
                *target = std::atof (v);
                known = true;
            }
        if (! known)
        {
            std::fprintf (stderr, "tvx_cable_cuts analyse: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    const double otherDelay = otherDelayMs / 1000.0;
    if (micPrefix.empty() || cablePrefix.empty() || std::isnan (from) || ! (seconds > 0.0) || ! (rate > 0.0)
        || (! otherCablePrefix.empty() && ! (otherDelay > 0.0)))
    {
        std::fprintf (stderr, "usage: tvx_cable_cuts %s\n", analyseUsage);
        return 2;
    }

    Recording mic, cable, tone, otherMic, otherTone, otherCable;
    for (auto [prefix, r] : { std::pair { &micPrefix, &mic }, std::pair { &cablePrefix, &cable }, std::pair { &tonePrefix, &tone },
                              std::pair { &otherMicPrefix, &otherMic }, std::pair { &otherTonePrefix, &otherTone },
                              std::pair { &otherCablePrefix, &otherCable } })
        if (! prefix->empty() && (! load (*prefix, *r) || ! fitCaptureTimes (*r, rate)))
        {
            std::printf ("no usable recording at %s (.f32, .times)\n", prefix->c_str());
            return 1;
        }
    const double to = from + seconds;
    const auto ppm = [rate] (const Recording& r)
    { return 1.0e6 * (1.0 / (r.step * rate) - 1.0); };
    // A step of the capture times (a recording that lost or got samples) of 1 ms or more.
    const auto steps = [] (const Recording& r)
    {
        int count = 0;
        for (size_t k = 1; k < r.lastCaptured.size(); ++k)
        {
            const double jump = (r.lastCaptured[k] - r.lastCaptured[k - 1]) - (r.counts[k] - r.counts[k - 1]) * r.step;
            count += std::fabs (jump) >= 0.001 ? 1 : 0;
        }
        return count;
    };
    std::printf ("clocks by the earliest arrivals: \"Test Microphone\" recorder %+.1f ppm (%d steps), \"CABLE Output\" recorder %+.1f ppm (%d steps)\n",
                 ppm (mic), steps (mic), ppm (cable), steps (cable));
    for (auto [name, r] : { std::pair { "Test Microphone", &mic }, std::pair { "CABLE Output", &cable } })
        if (r->capturedAt ((double) r->samples.size()) < to - 0.5 || r->capturedAt (0.0) > from)
            std::printf ("note: the \"%s\" recording covers %.1f .. %.1f s of the measured %.1f .. %.1f s\n", name, r->capturedAt (0.0) - from,
                         r->capturedAt ((double) r->samples.size()) - from, 0.0, seconds);

    const auto windows = delays (mic, cable, from, to, rate);
    // The delay at a moment: the nearest window's.
    const auto delayAt = [&] (double t)
    {
        double bestGap = std::numeric_limits<double>::max(), ms = std::numeric_limits<double>::quiet_NaN();
        for (const auto& w : windows)
            if (std::fabs (w.at - t) < bestGap)
            {
                bestGap = std::fabs (w.at - t);
                ms = w.ms;
            }
        return ms;
    };

    const auto oneMs = (size_t) std::llround (rate / 1000.0);
    const double level = std::pow (10.0, -50.0 / 20.0);
    const auto micCuts = findCuts (mic, oneMs, 2 * oneMs, level);
    const auto toneBreaks = tonePrefix.empty() ? std::vector<Cut>() : findCuts (tone, oneMs, 2 * oneMs, level);
    // The breaks of another bed's streams beside this one, run at the same time on other cores
    // by another server (--together): its microphone's recording (its feed, or its graph), the
    // tone beside its path, and its path's output, save where that only passed on a break of its
    // feed a path's delay (`otherDelay`, its path holds it flat) before. The same moment there
    // is a moment of the whole machine.
    auto otherBreaks = otherMicPrefix.empty() ? std::vector<Cut>() : findCuts (otherMic, oneMs, 2 * oneMs, level);
    const auto otherFeedBreaks = otherBreaks;
    if (! otherTonePrefix.empty())
        for (const auto& c : findCuts (otherTone, oneMs, 2 * oneMs, level))
            otherBreaks.push_back (c);
    if (! otherCablePrefix.empty())
        for (const auto& c : findCuts (otherCable, oneMs, 2 * oneMs, level))
            if (std::none_of (otherFeedBreaks.begin(), otherFeedBreaks.end(), [&] (const Cut& m)
                              { return oneMoment (m, c, otherDelay, rate); }))
                otherBreaks.push_back (c);
    const bool otherKnown = ! otherMicPrefix.empty() || ! otherTonePrefix.empty() || ! otherCablePrefix.empty();
    struct Judged
    {
        Cut cut;
        enum
        {
            own,
            sameMoment, ///< the microphone's recording broke off at the same moment: the bed's graph
            passedOn, ///< it broke off a path's delay earlier: a break of the feed, passed on
            cableMix ///< the tone beside the path's stream broke off too: the cable's whole mix
        } bed = own;
        bool otherBed = false; ///< another bed's stream broke off at the same moment
    };
    std::vector<Judged> cuts;
    for (const auto& c : findCuts (cable, oneMs, 2 * oneMs, level))
    {
        if (c.at < from || c.at >= to)
            continue;
        Judged j { c };
        const double d = delayAt (c.at) / 1000.0;
        const auto together = [&] (const Cut& other, double shift)
        { return oneMoment (other, c, shift, rate); };
        for (const auto& m : micCuts)
        {
            if (together (m, 0.0))
                j.bed = Judged::sameMoment;
            else if (! std::isnan (d) && together (m, d))
                j.bed = Judged::passedOn;
        }
        for (const auto& t : toneBreaks)
            if (j.bed == Judged::own && together (t, 0.0))
                j.bed = Judged::cableMix;
        j.otherBed = std::any_of (otherBreaks.begin(), otherBreaks.end(), [&] (const Cut& o)
                                  { return together (o, 0.0); });
        cuts.push_back (j);
    }

    const auto statuses = engineLog.empty() ? std::vector<Status>() : readEngineLog (engineLog);
    // The last status line at or before `t` that printed a dropout count.
    const auto lastStatusBy = [&] (double t) -> const Status*
    {
        const Status* last = nullptr;
        for (const auto& s : statuses)
            if (s.at <= t && s.dropouts)
                last = &s;
        return last;
    };
    const auto dropoutsBy = [&] (double t) -> std::optional<long>
    {
        const auto* s = lastStatusBy (t);
        return s != nullptr ? s->dropouts : std::nullopt;
    };

    // Every cut should show in the dropout count. The engine prints its count once a second and
    // a server may tell of an underflow late, so each rise of the count (one per dropout, at
    // the line that shows it) may stand for one cut of the path's own up to 2 s before that line
    // or 1 s after it, the earliest first; a cut that finds none was not counted.
    // Each rise also names the kinds of dropout whose counters rose at the same line.
    std::vector<double> rises;
    std::vector<std::string> riseKinds;
    for (size_t i = 1; i < statuses.size(); ++i)
        if (statuses[i].dropouts && statuses[i - 1].dropouts)
        {
            std::string kinds;
            for (size_t k = 0; k < dropoutKinds.size(); ++k)
                if (statuses[i - 1].kinds[k] >= 0 && statuses[i].kinds[k] > statuses[i - 1].kinds[k])
                    kinds += (kinds.empty() ? "" : ", ") + std::string (dropoutKinds[k].second);
            for (long k = *statuses[i - 1].dropouts; k < *statuses[i].dropouts; ++k)
            {
                rises.push_back (statuses[i].at);
                riseKinds.push_back (kinds);
            }
        }
    std::vector<bool> riseTaken (rises.size(), false);
    std::vector<bool> uncounted (cuts.size(), false);
    std::vector<std::string> countedAs (cuts.size());
    const bool countsKnown = std::any_of (statuses.begin(), statuses.end(), [] (const Status& st)
                                          { return st.dropouts.has_value(); });
    int totalUncounted = 0;
    for (size_t i = 0; i < cuts.size(); ++i)
    {
        if (! countsKnown || cuts[i].bed != Judged::own)
            continue;
        bool found = false;
        for (size_t r = 0; r < rises.size() && ! found; ++r)
            if (! riseTaken[r] && rises[r] >= cuts[i].cut.at - 1.0 && rises[r] <= cuts[i].cut.at + 2.0)
            {
                riseTaken[r] = found = true;
                countedAs[i] = riseKinds[r];
            }
        uncounted[i] = ! found;
        totalUncounted += found ? 0 : 1;
    }

    const int minutes = (int) std::ceil (seconds / 60.0 - 1.0e-9);
    std::printf ("minute  seconds  cuts  bed's own  dropouts  delay ms  figure ms\n");
    int totalCuts = 0, totalBed = 0;
    std::vector<double> minuteDelays, allFigures, allDelays;
    for (const auto& w : windows)
        allDelays.push_back (w.ms);
    for (int m = 0; m < minutes; ++m)
    {
        const double a = from + 60.0 * m, b = std::min (to, a + 60.0);
        int own = 0, bed = 0;
        for (const auto& c : cuts)
            if (c.cut.at >= a && c.cut.at < b)
                (c.bed != Judged::own ? bed : own)++;
        totalCuts += own;
        totalBed += bed;
        std::vector<double> ds, fs;
        for (const auto& w : windows)
            if (w.at >= a && w.at < b)
                ds.push_back (w.ms);
        for (const auto& s : statuses)
            if (s.at >= a && s.at < b && s.figure)
                fs.push_back (*s.figure);
        allFigures.insert (allFigures.end(), fs.begin(), fs.end());
        const auto before = dropoutsBy (a), after = dropoutsBy (b);
        const std::string dropouts = before && after ? std::to_string (*after - *before) : after ? std::to_string (*after)
                                                                                                 : "-";
        minuteDelays.push_back (median (ds));
        std::printf ("%6d  %7.0f  %4d  %9d  %8s  %8s  %9s\n", m, b - a, own, bed, dropouts.c_str(), fixed (median (ds)).c_str(),
                     fixed (median (fs)).c_str());
    }
    const auto stalls = witnessFile.empty() ? std::vector<Stall>() : readStalls (witnessFile, 5.0);
    const auto stallAt = [&] (double t) -> const Stall*
    {
        const Stall* found = nullptr;
        for (const auto& s : stalls)
            if (std::fabs (s.end - t) <= 0.100 && (found == nullptr || s.ms > found->ms))
                found = &s;
        return found;
    };
    int ownAfterStall = 0, ownAtOther = 0;
    // The path's own cuts by what they did to the delay (delayStep), within 1.5 ms: later by
    // their length, the same, earlier, otherwise, not measured.
    std::array<int, 5> ownSteps {};
    double ownAtOtherByChance = 0.0; // the share of the stretch within reach of a break there, summed over the cuts
    for (size_t i = 0; i < cuts.size(); ++i)
    {
        const auto& c = cuts[i];
        std::string also;
        if (c.bed == Judged::own)
            for (const auto& o : otherBreaks)
                if (o.at >= from && o.at < to)
                    ownAtOtherByChance += 2.0 * momentReach (o, c.cut, rate) / seconds;
        if (c.otherBed)
        {
            also = " (the other bed broke off at the same moment)";
            ownAtOther += c.bed == Judged::own ? 1 : 0;
        }
        if (const auto* s = stallAt (c.cut.at))
        {
            also += " (in a machine stall of " + fixed (s->ms) + " ms on " + std::to_string (s->cores) + " core" + (s->cores > 1 ? "s" : "") + ")";
            ownAfterStall += c.bed == Judged::own ? 1 : 0;
        }
        const double lengthMs = 1000.0 * (double) c.cut.length / rate;
        if (const auto step = delayStep (mic, cable, c.cut, delayAt (c.cut.at) / 1000.0, rate))
        {
            const double ms = 1000.0 * (double) *step / rate;
            const int kind = std::fabs (ms - lengthMs) <= 1.5 ? 0 : std::fabs (ms) <= 1.5 ? 1
                                                                : ms < 0.0                ? 2
                                                                                          : 3;
            static const char* const texts[] = { "later by the zeros: it waited while they played, ", "as before: the zeros took its place",
                                                 "earlier: more of it went, ", "later, " };
            also += std::string (" (the voice after it ") + texts[kind] + (kind == 1 ? "" : (ms > 0.0 ? "+" : "") + fixed (ms) + " ms") + ")";
            ownSteps[(size_t) kind] += c.bed == Judged::own ? 1 : 0;
        }
        else
            ownSteps[4] += c.bed == Judged::own ? 1 : 0;
        std::printf ("cut at %8.3f s: %5.1f ms of zeros%s%s%s\n", c.cut.at - from, lengthMs,
                     c.bed == Judged::sameMoment ? " (the bed's own: the microphone's recording broke off at the same moment)"
                     : c.bed == Judged::passedOn ? " (the bed's own: the microphone's feed broke off a path's delay before)"
                     : c.bed == Judged::cableMix ? " (the bed's own: the tone beside it on the cable broke off at the same moment)"
                                                 : "",
                     also.c_str(), uncounted[i] ? " (not in the dropout count)" : countedAs[i].empty() ? ""
                                                                                                       : (" (counted: " + countedAs[i] + ")").c_str());
    }
    std::printf ("the voice after the path's own cuts: later by the zeros %d, as before (the zeros took its place) %d, earlier %d, "
                 "later by other than the zeros %d, not measured %d\n",
                 ownSteps[0], ownSteps[1], ownSteps[2], ownSteps[3], ownSteps[4]);
    if (countsKnown)
    {
        std::printf ("cuts of the path's own the dropout count does not show: %d of %d\n", totalUncounted, totalCuts);
        // The last counts printed before the measured stretch and before its end.
        const auto kindsBy = [&] (double t)
        {
            const auto* st = lastStatusBy (t);
            return st != nullptr ? st->kinds : Status().kinds;
        };
        const auto before = kindsBy (from), after = kindsBy (to);
        std::string byKind;
        for (size_t k = 0; k < dropoutKinds.size(); ++k)
            if (after[k] >= 0)
                byKind += (byKind.empty() ? "" : ", ") + std::string (dropoutKinds[k].second) + " " + std::to_string (after[k] - std::max (before[k], 0L));
        if (! byKind.empty())
            std::printf ("the dropouts by kind: %s\n", byKind.c_str());
    }
    std::string extraFields;
    if (! witnessFile.empty())
    {
        int measured = 0;
        double longest = 0.0;
        std::string list;
        for (const auto& s : stalls)
            if (s.end >= from && s.end < to)
            {
                ++measured;
                longest = std::max (longest, s.ms);
                list += (list.empty() ? "" : ",") + fixed (s.ms);
            }
        std::printf ("machine stalls of 5 ms or more (the witness): %d%s%s%s; cuts of the path's own in one: %d of %d\n", measured,
                     measured > 0 ? ", longest " : "", measured > 0 ? (fixed (longest) + " ms: ").c_str() : "", list.c_str(), ownAfterStall,
                     totalCuts);
        extraFields = " stalls=" + std::to_string (measured) + " stall_cuts=" + std::to_string (ownAfterStall);
    }
    if (otherKnown)
    {
        std::printf ("cuts of the path's own at a break of the other bed's streams at the same moment: %d of %d (by chance: %.2f; "
                     "its breaks: %zu)\n",
                     ownAtOther, totalCuts, ownAtOtherByChance, (size_t) std::count_if (otherBreaks.begin(), otherBreaks.end(), [&] (const Cut& c)
                                                                                        { return c.at >= from && c.at < to; }));
        extraFields += " other_cuts=" + std::to_string (ownAtOther);
    }
    std::printf ("the microphone's own breaks in its recording (the same rule): %zu\n",
                 (size_t) std::count_if (micCuts.begin(), micCuts.end(), [&] (const Cut& c)
                                         { return c.at >= from - 1.0 && c.at < to; }));
    if (! tonePrefix.empty())
        std::printf ("breaks of the tone beside the path on the cable (the same rule): %zu\n",
                     (size_t) std::count_if (toneBreaks.begin(), toneBreaks.end(), [&] (const Cut& c)
                                             { return c.at >= from && c.at < to; }));

    const auto startDropouts = dropoutsBy (from), endDropouts = dropoutsBy (to);
    std::string delayList;
    for (auto d : minuteDelays)
        delayList += (delayList.empty() ? "" : ",") + fixed (d);
    if (countsKnown)
        extraFields += " uncounted=" + std::to_string (totalUncounted);
    std::printf ("summary cuts=%d per_minute=%.2f bed=%d dropouts=%s delay=%s figure=%s delays=%s windows=%zu%s\n", totalCuts,
                 totalCuts / (seconds / 60.0), totalBed,
                 startDropouts && endDropouts ? std::to_string (*endDropouts - *startDropouts).c_str()
                 : endDropouts                ? std::to_string (*endDropouts).c_str()
                                              : "-",
                 fixed (median (allDelays)).c_str(), fixed (median (allFigures)).c_str(), delayList.c_str(), windows.size(), extraFields.c_str());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "now" && argc == 2)
        return std::printf ("%.6f\n", monotonicSeconds()), 0;
    if (mode == "lines" && argc == 2)
        return lines();
    if (mode == "record" && argc == 3)
        return record (argv[2]);
    if (mode == "witness" && argc == 3)
        return witness (argv[2]);
    if (mode == "analyse")
        return analyse (argc, argv);
    std::fprintf (stderr, "usage: tvx_cable_cuts now | lines | record PREFIX | witness FILE | %s\n", analyseUsage);
    return 2;
}
