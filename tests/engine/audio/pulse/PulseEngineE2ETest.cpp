// End to end: the live engine against the headless PulseAudio test bed that
// tests/engine/audio/pulse_e2e.sh starts (TVX_PULSE_TESTBED=1); skipped everywhere else.
// Speech is played into the test microphone with paplay, the cable's recording side and the
// speakers' monitor are recorded with parec, and the recordings are compared with the speech.

#include "engine/audio/AudioEngine.h"
#include "engine/audio/PulseAudioDeviceType.h"
#include "tests/support/ChainFixtures.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/PathDelay.h"
#include "tests/support/StallWitness.h"
#include "tests/support/TestBedGuard.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using tvx::AudioEngine;
using tvx::test::pulseTestBedRunning;
using tvx::test::pumpFor;
using tvx::test::pumpUntil;
using tvx::test::readWav;

/** A child process we can stop with SIGINT (parec then flushes what it recorded). */
struct Child
{
    pid_t pid = -1;

    explicit Child (std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        if (posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid = -1;
    }

    ~Child() { stop(); }

    bool running() const
    {
        if (pid <= 0)
            return false;
        int status = 0;
        return waitpid (pid, &status, WNOHANG) == 0;
    }

    /** Waits (pumping the message loop) until it ends by itself. */
    int wait (int timeoutMs)
    {
        int status = 0;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (pid > 0)
        {
            const auto r = waitpid (pid, &status, WNOHANG);
            if (r == pid)
            {
                pid = -1;
                return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            }
            if (juce::Time::getMillisecondCounter() > end)
                break;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        stop();
        return -1;
    }

    void stop()
    {
        if (pid <= 0)
            return;
        kill (pid, SIGINT);
        int status = 0;
        for (int i = 0; i < 200 && waitpid (pid, &status, WNOHANG) == 0; ++i)
            usleep (10000);
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
        pid = -1;
    }
};

std::vector<float> readRawFloats (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    std::vector<float> samples (data.getSize() / sizeof (float));
    std::memcpy (samples.data(), data.getData(), samples.size() * sizeof (float));
    return samples;
}

/** A voiced sample: 20 harmonics of `f0` at the fundamental's `phase`, shaped by a formant
    around 600 Hz. */
double harmonics (double phase, double f0)
{
    double s = 0.0;
    for (int k = 1; k <= 20; ++k)
        s += std::sin (k * phase + k) / (k * (1.0 + std::abs (k * f0 - 600.0) / 400.0));
    return s;
}

/** A speech-like test voice when no speech file is given: harmonics with formants,
    syllables and pauses. */
std::vector<float> syntheticVoice (double seconds)
{
    std::vector<float> v ((size_t) (seconds * 48000.0));
    for (size_t i = 0; i < v.size(); ++i)
    {
        const double t = (double) i / 48000.0;
        const double env = std::pow (std::max (std::sin (6.283185307179586 * 3.1 * t), 0.0), 1.5) * (std::fmod (t, 2.2) < 1.8 ? 1.0 : 0.0);
        const double f0 = 120.0 + 15.0 * std::sin (6.283185307179586 * 0.5 * t);
        v[i] = (float) (0.5 * env * harmonics (6.283185307179586 * f0 * t, f0));
    }
    return v;
}

/** A test voice whose syllables differ in length, level and pitch, with pauses of uneven length:
    no stretch of it matches another at any lag, as none of speech does (syntheticVoice repeats
    itself every 0.32 s). */
std::vector<float> unevenVoice (double seconds)
{
    std::vector<float> v ((size_t) (seconds * 48000.0), 0.0f);
    uint32_t seed = 2024;
    const auto next = [&seed] // 0..1, the same on every machine
    {
        seed = seed * 1664525u + 1013904223u;
        return (double) (seed >> 8) / 16777216.0;
    };
    double phase = 0.0;
    for (size_t at = 0; at < v.size();)
    {
        const auto length = (size_t) ((0.08 + 0.2 * next()) * 48000.0);
        const double level = 0.4 + 0.6 * next();
        const double f0 = 100.0 + 80.0 * next();
        for (size_t i = 0; i < length && at + i < v.size(); ++i)
        {
            phase += 6.283185307179586 * f0 / 48000.0;
            v[at + i] = (float) (0.5 * level * std::sin (3.141592653589793 * (double) i / (double) length) * harmonics (phase, f0));
        }
        // One draw per statement: operands of one expression are drawn in an order each
        // compiler picks.
        const double pause = 0.01 + 0.12 * next();
        const double longPause = next() < 0.1 ? 0.4 : 0.0;
        at += length + (size_t) ((pause + longPause) * 48000.0);
    }
    return v;
}

struct Comparison
{
    int segments = 0, good = 0, lagJumps = 0, gapFrames = 0;
    /** The voice cut off and resumed where the reference speaks: a run of silent frames. */
    int cuts = 0;
    int marredSegments = 0; ///< segments with a cut or with exact zeros of 1-10 ms (shortCutAt)
    std::vector<size_t> cutAt; ///< the reference's frame (10 ms) where each cut begins
    /** Runs of at least 1 ms of exact zeros there (what a sink plays for a stream that ran dry)
        too short to silence a frame: reported, not judged. */
    std::vector<std::pair<size_t, double>> shortCutAt; ///< frame, milliseconds
    long lag = 0; ///< the capture's frames ahead of the reference, over the whole take
    double level = 0.0; ///< capture RMS over reference RMS, over the speech of the good segments not marred
    std::string report;
};

/** Compares the capture with the reference times `gain`, per 0.5 s segment of speech.

    The engine's FIFOs follow the devices' clocks by resampling (on the test bed by up to a few
    tenths of a percent, changing over seconds), so the capture is slowly stretched against the
    reference and a sample-exact difference would call that noise. The checks are therefore
    made on 10 ms envelopes, which such stretching does not change: the level ratio (the
    chain's gain), the likeness of the envelopes (the same speech, not noise, garbage or
    another channel), gaps (frames that should carry speech but are silent) and jumps of the
    alignment (a dropout or an inserted block shifts everything after it by at least a block).
    The alignment follows the stretching segment by segment, at most one frame at a time. */
Comparison compare (const std::vector<float>& ref, const std::vector<float>& cap, double gain)
{
    Comparison c;
    if (ref.empty() || cap.size() < ref.size() / 2)
        return c;

    constexpr size_t frame = 480;
    auto rmsFrames = [] (const std::vector<float>& x)
    {
        std::vector<double> e (x.size() / frame);
        for (size_t i = 0; i < e.size(); ++i)
        {
            double sum = 0.0;
            for (size_t k = 0; k < frame; ++k)
                sum += (double) x[i * frame + k] * x[i * frame + k];
            e[i] = std::sqrt (sum / frame);
        }
        return e;
    };
    const auto er = rmsFrames (ref), ec = rmsFrames (cap);
    // The correlation of the envelopes; with `heardOnly`, over the frames the capture does not
    // leave silent where the reference speaks.
    auto likeness = [&] (size_t first, size_t count, long lag, bool heardOnly = false)
    {
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
        for (size_t i = first; i < first + count; ++i)
        {
            const double a = er[i], b = ec[(size_t) ((long) i + lag)];
            if (heardOnly && b < 0.1 * std::abs (gain) * a)
                continue;
            n += 1.0;
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
        return (sab - sa * sb / n) / std::sqrt (std::max (1e-30, (saa - sa * sa / n) * (sbb - sb * sb / n)));
    };
    auto fits = [&] (size_t first, size_t count, long lag)
    {
        return (long) first + lag >= 0 && (size_t) ((long) (first + count) + lag) <= ec.size();
    };

    // Overall alignment (the capture may also have missed the very beginning).
    long lag = 0;
    double best = -2.0;
    for (long l = -(long) er.size() / 2; l < (long) ec.size(); ++l)
    {
        const size_t first = (size_t) std::max (0L, -l);
        const size_t count = std::min (er.size(), (size_t) ((long) ec.size() - l)) - first;
        if (count < er.size() / 2)
            continue;
        const double r = likeness (first, count, l);
        if (r > best)
        {
            best = r;
            lag = l;
        }
    }
    c.lag = lag;

    double peak = 0.0;
    for (auto v : er)
        peak = std::max (peak, v);

    const size_t segment = 50; // 0.5 s
    const long nearStart = 20; // frames: how far from the take's lag the first segment's is looked for

    // First the alignment of each segment of speech, following the stretching.
    struct Segment
    {
        size_t first;
        long lag;
        double likeness, power;
    };
    std::vector<Segment> segments;
    for (size_t first = 0; first + segment <= er.size(); first += segment)
    {
        double power = 0.0;
        for (size_t i = first; i < first + segment; ++i)
            power += er[i] * er[i];
        if (std::sqrt (power / segment) < 0.15 * peak)
            continue; // mostly a pause

        // This segment's lag within a frame of the last one. The first is looked for further
        // around the take's overall lag, which is that of the take's longer part: frames away
        // from its start's where a step came early in the take.
        long segLag = lag;
        double r = -2.0;
        const long widest = segments.empty() ? nearStart : 1;
        for (long d = -widest; d <= widest; ++d)
            if (fits (first, segment, lag + d) && likeness (first, segment, lag + d) > r)
            {
                r = likeness (first, segment, lag + d);
                segLag = lag + d;
            }
        // Lost: a jump. Look wider, unless what the capture did not leave silent still fits here,
        // where the voice was cut in place (over 100 ms cut, other speech at a lag seconds away
        // fitted better).
        if (r < 0.8 && likeness (first, segment, segLag, true) < 0.9)
        {
            for (long d = -200; d <= 200; ++d)
                if (fits (first, segment, lag + d) && likeness (first, segment, lag + d) > r)
                {
                    r = likeness (first, segment, lag + d);
                    segLag = lag + d;
                }
            if (segLag != lag && ! segments.empty())
                ++c.lagJumps;
        }
        if (! fits (first, segment, segLag))
            continue;
        lag = segLag;
        segments.push_back ({ first, segLag, r, power });
    }

    // Then each segment's frames. Where the alignment moved within a segment (a block of
    // silence inserted or samples dropped, or the stretching crossing a frame), the frames
    // before the step sit at the last segment's lag and those after it at this one's, or at the
    // next one's where this segment's lag, a frame from the last, stopped partway along a
    // longer step. Judged at one lag throughout, a frame of speech on the wrong side of the step
    // is set against the capture of a later or an earlier frame, and one next to a pause reads
    // as a gap: a cut placed where the voice played whole, up to a second from the step (on the
    // PipeWire bed a monitor's 20 ms step at 5.69 s showed as a cut at 5.55 s, 0.17 s from the
    // underflow that made it). The step is put where the envelopes fit best, by the sum of their
    // differences (a count of gaps took a far lag's false match, and its misplaced gaps, over a
    // real cut of 50 ms). Samples silenced in place move no lag and stay gaps on both sides of
    // any step.
    // A lag is found to the nearest frame, so a frame next to a pause may be set against the
    // capture of that pause: the test voice stops within a frame at 4.31 s, and takes whose
    // delay rounded the other way showed a cut there, with no underflow near, in 5 of about 650
    // runs on both beds. A frame of speech reads as a gap only between frames that speak too
    // (where they do, the capture of either holds a tenth of this one's level or more).
    const auto speaksAround = [&] (size_t i)
    { return i >= 1 && i + 1 < er.size() && std::min (er[i - 1], er[i + 1]) > 0.1 * peak; };
    const auto gapAt = [&] (size_t i, long at)
    {
        return ! fits (i, 1, at)
               || (er[i] > 0.25 * peak && speaksAround (i) && ec[(size_t) ((long) i + at)] < 0.1 * std::abs (gain) * er[i]);
    };
    const auto misfit = [&] (size_t i, long at) // the capture's envelope against the reference's there
    { return fits (i, 1, at) ? std::abs (ec[(size_t) ((long) i + at)] - std::abs (gain) * er[i]) : peak; };
    double refPower = 0.0, capPower = 0.0;
    long lastLag = 0; // the lag the last segment's frames ended at
    for (size_t j = 0; j < segments.size(); ++j)
    {
        const auto [first, segLag, r, power] = segments[j];
        const long lagNext = segments[std::min (j + 1, segments.size() - 1)].lag;
        // Before the first segment no lag was found: that of its first 0.15 s stands in where
        // they match the reference well near the take's lag (a cut among them would not), or else
        // the next segment's.
        long startLag = lagNext;
        for (long d = -nearStart, probe = (long) segment * 3 / 10; j == 0 && d <= nearStart; ++d)
            if (fits (first, (size_t) probe, c.lag + d) && likeness (first, (size_t) probe, c.lag + d) > 0.95
                && (! fits (first, (size_t) probe, startLag) || likeness (first, (size_t) probe, c.lag + d) > likeness (first, (size_t) probe, startLag)))
                startLag = c.lag + d;
        // After the first, the lag the last segment's frames ended at, or the one it was found
        // at where that end was a step of no consequence.
        auto befores = std::vector<long> { j > 0 ? lastLag : startLag };
        if (j > 0 && segments[j - 1].lag != lastLag)
            befores.push_back (segments[j - 1].lag);
        // A lag that neither neighbour shares, where they agree, matched other speech over a real
        // cut (its "jump" away and back is counted above): the neighbours' lag holds throughout.
        // So does the next segment's where the first one's lag lies far from the take's.
        const bool stray = j > 0 ? j + 1 < segments.size() && segments[j - 1].lag == lagNext && segLag != lagNext : std::abs (segLag - c.lag) > nearStart;
        long lagBefore = segLag, lagAfter = segLag;
        size_t step = first;
        double least = std::numeric_limits<double>::max();
        // A lag that follows the stretching by a frame per segment reaches a step of two frames
        // or three only in the segments after it: the next three's lags are tried as well.
        std::vector<long> afters { stray ? lagNext : segLag };
        for (size_t n = j + 1; n <= j + 3 && n < segments.size(); ++n)
            afters.push_back (segments[n].lag);
        // Anything but the segment's own lag throughout must fit better by more than a twentieth
        // of the loudest frame: where the envelopes fit about as well at two lags (a pause, or a
        // delay half a frame off the frames) a step would be chance.
        const double margin = 0.05 * std::abs (gain) * peak;
        for (const long before : befores)
            for (const long after : afters)
            {
                double misfitHere = 0.0;
                for (size_t i = first; i < first + segment; ++i)
                    misfitHere += misfit (i, after);
                for (size_t s = first; s <= first + segment; ++s)
                {
                    if (s > first)
                        misfitHere += misfit (s - 1, before) - misfit (s - 1, after);
                    const bool ownLag = after == afters[0] && (s == first || before == after);
                    if (misfitHere + (ownLag ? 0.0 : margin) < least)
                    {
                        least = misfitHere;
                        lagBefore = before;
                        lagAfter = after;
                        step = s;
                    }
                }
            }
        if (! fits (first, step - first, lagBefore) || ! fits (step, first + segment - step, lagAfter))
            lagBefore = lagAfter = segLag;
        const auto lagAt = [&] (size_t i)
        { return i < step ? lagBefore : lagAfter; };
        const auto isGap = [&] (size_t i)
        { return gapAt (i, lagAt (i)); };
        lastLag = lagAt (first + segment - 1);
        const auto speaks = [&] (long f) // the reference frame and its neighbours (the lag is known within one)
        { return f >= 1 && (size_t) f + 1 < er.size() && std::min ({ er[(size_t) f - 1], er[(size_t) f], er[(size_t) f + 1] }) > 0.1 * peak; };

        double segCap = 0.0;
        int gaps = 0, gapRuns = 0, zeroRunsHere = 0;
        for (size_t i = first; i < first + segment; ++i)
        {
            const double b = ec[(size_t) ((long) i + lagAt (i))];
            segCap += b * b;
            gaps += isGap (i) ? 1 : 0;
            if (isGap (i) && (i == first || ! isGap (i - 1)))
            {
                ++gapRuns;
                c.cutAt.push_back (i);
            }
        }
        // Silence inserted in speech loses none of it but is heard as a cut all the same: the lag
        // grows at the step, and the capture holds exact zeros there (what a sink plays for a
        // stream that ran dry) beyond any the reference holds around it, where the reference
        // speaks on both sides and no gap already counts it. A step at the segment's end is the
        // next one's.
        const auto longestZeros = [] (const std::vector<float>& x, long from, long to)
        {
            size_t zeros = 0, longest = 0;
            for (auto k = (size_t) std::max (0L, from); k < std::min (x.size(), (size_t) std::max (0L, to)); ++k)
                longest = std::max (longest, zeros = x[k] == 0.0f ? zeros + 1 : 0);
            return longest;
        };
        const auto gapNear = [&] (size_t f)
        { return std::any_of (c.cutAt.end() - gapRuns, c.cutAt.end(), [f] (size_t at)
                              { return at + 1 >= f && at <= f + 1; }); };
        const long half = (long) frame / 2, at = (long) step * (long) frame;
        if (lagAfter > lagBefore && step < first + segment && speaks ((long) step) && ! gapNear (step)
            && longestZeros (cap, at + lagBefore * (long) frame - half, at + lagAfter * (long) frame + half)
                   >= longestZeros (ref, at - (lagAfter - lagBefore + 1) * (long) frame, at + (lagAfter - lagBefore + 1) * (long) frame) + frame / 10)
        {
            ++gapRuns;
            c.cutAt.push_back (step);
        }
        // The capture's frame as the reference's, on either side of the step.
        const auto refFrameOf = [&] (size_t k)
        { return (long) (k / frame) - ((long) (k / frame) < (long) step + lagAfter ? lagBefore : lagAfter); };
        for (size_t k = (size_t) ((long) first + lagAt (first)) * frame, end = (size_t) ((long) (first + segment) + lastLag) * frame; k < end;)
        {
            size_t z = k;
            while (z < end && cap[z] == 0.0f)
                ++z;
            if (z - k >= frame / 10 && z - k < frame && speaks (refFrameOf (k)))
            {
                c.shortCutAt.emplace_back ((size_t) refFrameOf (k), (double) (z - k) / 48.0);
                ++zeroRunsHere;
            }
            k = z + 1;
        }
        c.cuts += gapRuns;
        c.marredSegments += gapRuns > 0 || zeroRunsHere > 0 ? 1 : 0;
        const double level = std::sqrt (segCap / power);
        const bool ok = std::abs (level - std::abs (gain)) < 0.05 * std::abs (gain) && r > 0.9 && gaps == 0;
        // The chain's gain, over the segments that came through whole and in step (the others
        // are judged on their own, against the counted underflows and the machine's stops):
        // in takes where the machine stopped ten times, a cut's silent frames took 3 % off the
        // level over all speech, and segments measured across a jump of the lag put 5 % on it.
        if (ok && zeroRunsHere == 0)
        {
            refPower += power;
            capPower += segCap;
        }
        ++c.segments;
        c.good += ok ? 1 : 0;
        c.gapFrames += gaps;
        c.report += "segment at " + std::to_string ((double) first * frame / 48000.0) + " s: lag " + std::to_string (lagAfter * (long) frame)
                    + (step > first ? " (" + std::to_string (lagBefore * (long) frame) + " before " + std::to_string ((double) step * frame / 48000.0) + " s)" : "")
                    + " level " + std::to_string (level) + " likeness " + std::to_string (r) + " gaps " + std::to_string (gaps)
                    + (ok ? "" : "  <-- bad") + "\n";
    }
    c.level = refPower > 0.0 ? std::sqrt (capPower / refPower) : 0.0;
    return c;
}

// The voice test's judge against takes made here: the test voice 40 ms late at half its level,
// with one change made at every 37 ms of the take in turn. Samples silenced in place are a cut
// where they are; a block of silence inserted makes the rest of the take later (the lag steps)
// and is a cut where the voice speaks around it. Judged at one lag per half-second segment, with
// frames of speech set against the capture of other frames on the wrong side of a step, the
// takes of 20 ms inserted had cuts far from it at 35 of 136 places, and 24 of the 68 takes where
// 50 ms of speech were silenced had no cut there.
TEST (TakeComparison, CutsAreFoundWhereTheVoiceBrokeAndNowhereElse)
{
    auto voice = unevenVoice (6.0);
    voice.insert (voice.begin(), 48000, 0.0f);
    constexpr long frame = 480, late = 1937;
    const auto frameRms = [&] (long f)
    {
        double sum = 0.0;
        for (long k = f * frame; k < (f + 1) * frame; ++k)
            sum += (double) voice[(size_t) k] * voice[(size_t) k];
        return std::sqrt (sum / frame);
    };
    double peak = 0.0;
    for (long f = 0; (f + 1) * frame <= (long) voice.size(); ++f)
        peak = std::max (peak, frameRms (f));

    struct Change
    {
        const char* what;
        long samples;
        bool inPlace;
    };
    for (const auto [what, samples, inPlace] : { Change { "16 ms inserted", 768, false }, { "20 ms inserted", 960, false }, { "100 ms inserted", 4800, false }, { "20 ms silenced", 960, true }, { "50 ms silenced", 2400, true }, { "100 ms silenced", 4800, true } })
    {
        std::string misplaced, missed;
        for (long at = 48000; at + 48000 < (long) voice.size(); at += 1777)
        {
            std::vector<float> heard ((size_t) late, 0.0f);
            for (long i = 0; i < (long) voice.size(); ++i)
            {
                if (i == at && ! inPlace)
                    heard.insert (heard.end(), (size_t) samples, 0.0f);
                heard.push_back (inPlace && i >= at && i < at + samples ? 0.0f : 0.5f * voice[(size_t) i]);
            }
            heard.resize (heard.size() + 24000, 0.0f);
            const auto r = compare (voice, heard, 0.5);
            // A cut's frame may start up to three frames before the change and two after its end.
            bool found = false;
            for (const auto f : r.cutAt)
                if ((long) f * frame < at - 3 * frame || (long) f * frame > at + samples + 2 * frame)
                    misplaced += " " + std::to_string ((double) f * frame / 48000.0) + " s for " + std::to_string ((double) at / 48000.0) + " s;";
                else
                    found = true;
            // A frame of speech silenced whole, as the capture's frames fall (the one set against
            // the reference's frame f starts `late % frame` samples before it), is a cut; so is
            // silence inserted where the voice speaks for 20 ms on both sides.
            bool cutHeard = ! inPlace && std::min ({ frameRms (at / frame - 2), frameRms (at / frame - 1), frameRms (at / frame), frameRms (at / frame + 1), frameRms (at / frame + 2) }) > 0.3 * peak;
            for (long f = at / frame - 1; inPlace && f <= (at + samples) / frame + 1; ++f)
                cutHeard |= f * frame - late % frame >= at && (f + 1) * frame - late % frame <= at + samples && frameRms (f) > 0.3 * peak;
            if (cutHeard && ! found)
                missed += " " + std::to_string ((double) at / 48000.0) + " s;";
        }
        EXPECT_EQ (misplaced, "") << what << ": cuts away from the change";
        EXPECT_EQ (missed, "") << what << ": a cut heard and not found";
    }
}

class PulseEngineE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! pulseTestBedRunning())
            GTEST_SKIP() << "needs the PulseAudio test bed (pulse_e2e.sh)";

        dir = juce::File (juce::String (std::getenv ("TVX_E2E_DIR") != nullptr ? std::getenv ("TVX_E2E_DIR") : "/tmp"));
        speechFile = dir.getChildFile ("speech.wav");
        if (auto* given = std::getenv ("TVX_SPEECH_WAV"))
            speechFile = juce::File (juce::String (given));
        if (speechFile.existsAsFile())
            speech = readWav (speechFile).samples;
        if (speech.empty())
            speech = syntheticVoice (6.0); // no speech synthesiser here

        // One second of silence first: connecting the player makes the server shuffle its
        // buffers, and that hiccup should not fall into the speech. Written as 16-bit WAV
        // and read back, so that the reference is exactly what is played.
        speech.insert (speech.begin(), 48000, 0.0f);
        speechFile = dir.getChildFile ("take.wav");
        speechFile.deleteFile();
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (speechFile.createOutputStream().release(), 48000.0, 1, 16, {}, 0));
            ASSERT_NE (w, nullptr);
            const float* channels[] = { speech.data() };
            w->writeFromFloatArrays (channels, 1, (int) speech.size());
        }
        speech = readWav (speechFile).samples;
        ASSERT_FALSE (speech.empty());
    }

    struct Take
    {
        std::vector<float> cable, monitor, microphone;
        double speechFrom = 0.0, speechTo = 0.0; ///< hiResSeconds() while the speech played, its lead-in of silence left out
        double microphoneStart = 0.0; ///< when the microphone's recording began, by the player's start (hiResSeconds())
    };

    /** Plays the speech into the test microphone while parec records the cable, the speakers'
        monitor and, as a witness of what the engine got, the microphone itself.

        The cable and the speakers are stereo and carry the voice on both channels; only the
        left one is recorded. Folded down to mono, PulseAudio averages the channels (x 0.5 stays
        0.5) while PipeWire adds them at -3 dB each (0.5 becomes 0.71). */
    Take playAndRecord (const std::string& tag)
    {
        const auto file = [&] (const char* what)
        { return dir.getChildFile (juce::String (what) + "-" + juce::String (tag) + ".f32"); };
        std::vector<std::string> common { "--raw", "--format=float32le", "--rate=48000", "--channels=1", "--latency-msec=20" };
        auto recorder = [&] (const char* source, const juce::File& f, const char* channelMap)
        {
            f.deleteFile();
            std::vector<std::string> args { "parec", "-d", source, std::string ("--channel-map=") + channelMap };
            args.insert (args.end(), common.begin(), common.end());
            args.push_back (f.getFullPathName().toStdString());
            return std::make_unique<Child> (args);
        };
        auto cableRec = recorder ("cable_out", file ("cable"), "front-left");
        auto monitorRec = recorder ("speakers.monitor", file ("monitor"), "front-left");
        auto micRec = recorder ("test_mic", file ("microphone"), "mono");
        pumpFor (500);
        const auto started = tvx::hiResSeconds();
        Child player ({ "paplay", "-d", "mic_feed", speechFile.getFullPathName().toStdString() });
        EXPECT_EQ (player.wait (30000), 0);
        const auto ended = tvx::hiResSeconds();
        pumpFor (700);
        cableRec->stop();
        monitorRec->stop();
        micRec->stop();
        Take take { readRawFloats (file ("cable")), readRawFloats (file ("monitor")), readRawFloats (file ("microphone")), started + 0.9, ended };
        // The microphone's recording is what the engine got, and what its outputs are judged
        // against: the test bed's null sinks now and then break the feed on their own, before
        // the engine, which says nothing about us. It must carry the speech all the same.
        const auto fed = compare (speech, take.microphone, 1.0);
        take.microphoneStart = started - (double) fed.lag * 0.01;
        EXPECT_TRUE (fed.segments >= 5 && std::abs (fed.level - 1.0) < 0.05 && fed.good >= fed.segments / 2) << "the microphone feed itself is broken:\n"
                                                                                                             << fed.report;
        return take;
    }

    /** When each output's own stream ran dry, as the engine counts it, polled on the message
        thread that the takes pump. A device opened again counts from 0. */
    struct UnderflowWatch : private juce::Timer
    {
        explicit UnderflowWatch (const AudioEngine& e)
            : engine (e)
        {
            startTimer (4);
        }
        ~UnderflowWatch() override { stopTimer(); }

        std::vector<double> cable, monitor;

    private:
        void timerCallback() override
        {
            const auto s = engine.getStatus();
            const auto now = tvx::hiResSeconds();
            for (auto [count, seen, times] : { std::tuple { s.cableDropouts, &cableSeen, &cable }, { s.monitorDropouts, &monitorSeen, &monitor } })
            {
                for (; *seen < count; ++*seen)
                    times->push_back (now);
                *seen = count;
            }
        }

        const AudioEngine& engine;
        int cableSeen = std::numeric_limits<int>::max(), monitorSeen = std::numeric_limits<int>::max();
    };

    /** One output of a take as a listener hears it, against what the engine got. The voice may
        break only where the engine counted its stream running dry, and that only right after
        the machine itself stopped (the witness: above every thread of ours, so never held by
        them): at rest, or on a machine that does not stop, every sample plays, on the first
        take. A stop longer than the stream's buffer leaves the sink nothing to play on either
        test bed; this virtual machine stops several times a minute, for 2-40 ms. */
    void judge (const char* name, const std::vector<float>& heard, const Take& take, double pathSeconds, const std::vector<double>& underflows,
                const std::vector<double>& otherUnderflows, const tvx::test::MachineStallWitness& witness)
    {
        const auto r = compare (take.microphone, heard, 0.5);
        // Each cut against the underflows: the sink wanted the samples the microphone got at
        // that frame one path's delay later. The player's start puts the times out by tens of
        // milliseconds (-65..+73 ms for the underflows of an output thread made to sleep 45 ms
        // now and then); a block of silence written every 2.5 s uncounted met machine stops'
        // underflows 0.21 and 0.24 s away.
        // When the output played the reference's frame, and the nearest counted underflow to it.
        auto dueOf = [&] (size_t frame)
        { return take.microphoneStart + (double) frame * 0.01 + pathSeconds; };
        // The counted underflow nearest the frame's due time (none: 1e9 s away).
        auto nearestUnderflowAt = [&] (double due)
        {
            double nearest = 1.0e9;
            for (const auto t : underflows)
                nearest = std::abs (t - due) < std::abs (nearest - due) ? t : nearest;
            return nearest;
        };
        auto nearestUnderflow = [&] (double due)
        { return nearestUnderflowAt (due) - due; };
        // PipeWire does not tell a record stream that a quantum of its went by as silence (both
        // outputs then cut at the same place, the microphone's recorder not): where the machine
        // stopped between the microphone and the output, the cut is the machine's, counted or not.
        auto machineStoppedFor = [&] (double due)
        { return witness.stopsBetween (due - pathSeconds - 0.06, due + 0.12, 0.002) > 0; };
        int uncounted = 0;
        std::string cutsAt;
        // The underflows whose hole in what was heard came where the machine stopped.
        std::vector<double> holesOfStops;
        auto noteHole = [&] (double due)
        {
            const auto t = nearestUnderflowAt (due);
            if (machineStoppedFor (due) && std::abs (t - due) <= 0.12)
                holesOfStops.push_back (t);
        };
        for (const auto frame : r.cutAt)
        {
            const auto due = dueOf (frame);
            const auto nearest = nearestUnderflow (due);
            noteHole (due);
            // At rest no cut goes uncounted.
            const bool machine = machineStoppedFor (due);
            uncounted += std::abs (nearest) <= 0.12 || machine ? 0 : 1;
            cutsAt += " " + std::to_string ((double) frame * 0.01) + " s (nearest underflow " + std::to_string (nearest) + " s away"
                      + (machine ? ", the machine stopped" : "") + ")";
        }
        for (const auto& hole : r.shortCutAt)
            noteHole (dueOf (hole.first));
        // A stop of the machine runs every output dry at once, and PipeWire's pulse server may
        // report one of them tens of milliseconds after the other (the cable at 7.838 s, the
        // monitor at 7.861 s, over 60 ms after the stop): an underflow within 30 ms after the other
        // output's counts from the earlier of the two. It may report one over 100 ms after the
        // stop (107 ms, with the quantum of silence heard 42 ms from it): an underflow whose hole
        // in what was heard came where the machine stopped is the machine's too.
        auto machineStoppedBefore = [&] (double t)
        {
            if (std::find (holesOfStops.begin(), holesOfStops.end(), t) != holesOfStops.end())
                return true;
            auto from = t;
            for (const auto u : otherUnderflows)
                if (u <= t && t - u <= 0.03)
                    from = std::min (from, u);
            return witness.stopsBetween (from - 0.06, t + 0.005, 0.002) > 0;
        };
        int ranDry = 0, unexplained = 0;
        std::string when, unexplainedNear;
        for (const auto t : underflows)
            if (t >= take.speechFrom && t <= take.speechTo + 0.1)
            {
                ++ranDry;
                const bool machine = machineStoppedBefore (t);
                unexplained += machine ? 0 : 1;
                const auto intoTake = std::to_string (t - take.speechFrom + 0.9) + " s";
                when += (when.empty() ? "" : "; ") + intoTake + " into the take" + (machine ? " (the machine stopped)" : "");
                if (! machine)
                    unexplainedNear += "\n  at " + intoTake + ", the witness's late wake-ups from 0.3 s before to 0.1 s after: " + witness.stopsNear (t, 0.3, 0.1);
            }
        std::cout << name << ": level " << r.level << ", segments " << r.segments << ", good " << r.good << ", cuts " << r.cuts
                  << " (gap frames " << r.gapFrames << "), ran dry " << ranDry << (when.empty() ? "" : " at " + when) << ", lag jumps "
                  << r.lagJumps << (cutsAt.empty() ? "" : "; cuts at" + cutsAt);
        // Not judged (a hole shorter than a frame may straddle two), but placed as the cuts are:
        // whether such holes come with counted underflows or the machine's stops is the question
        // they leave open.
        for (const auto [frame, ms] : r.shortCutAt)
        {
            const auto due = dueOf (frame);
            std::cout << "; exact zeros of " << ms << " ms at " << (double) frame * 0.01 << " s (nearest underflow "
                      << nearestUnderflow (due) << " s away" << (machineStoppedFor (due) ? ", the machine stopped" : "") << ")";
        }
        std::cout << std::endl;
        EXPECT_GE (r.segments, 5) << name;
        EXPECT_GE (r.good, r.segments - 1 - std::max (r.marredSegments, ranDry)) << name << "\n"
                                                                                 << r.report;
        EXPECT_NEAR (r.level, 0.5, 0.01) << name;
        EXPECT_EQ (uncounted, 0) << name << ": a cut the engine did not count; cuts at" << cutsAt << "\n"
                                 << r.report;
        EXPECT_EQ (unexplained, 0) << name << ": the stream ran dry with no stop of the machine before it ("
                                   << (witness.watching() ? "the witness watched" : "no witness: the process may not run above the engine") << ")"
                                   << unexplainedNear;
        EXPECT_LE (r.lagJumps, 1 + ranDry) << name << "\n"
                                           << r.report;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::File dir, speechFile;
    std::vector<float> speech;
};

TEST_F (PulseEngineE2E, VoiceReachesCableAndMonitorAndTheCableComesBack)
{
    tvx::test::TestBedGuard bed; // the cable pair is back afterwards, whatever happens here
    AudioEngine engine;
    ASSERT_EQ (engine.deviceTypeName, "PulseAudio");
    engine.setSampleRateAndBufferSize (48000.0, 480);
    engine.liveParams.publish (tvx::test::plainGain (-6.0206f)); // the chain is x 0.5
    engine.monitoring = true;
    engine.monitorVolume = 1.0f;

    ASSERT_EQ (engine.openInputDevice ("Test Microphone"), "");
    ASSERT_EQ (engine.openCableDevice ("CABLE Input"), "");
    ASSERT_EQ (engine.openMonitorDevice ("Speakers"), "");

    // The test bed's null sinks wake up to a new stream only after up to 2 s.
    pumpFor (2500);
    ASSERT_TRUE (pumpUntil ([&]
                            { return engine.getStatus().inputOpen && engine.getStatus().cableOpen && engine.getStatus().monitorOpen; },
                            5000));
    tvx::test::MachineStallWitness witness (tvx::RealtimeAsk {}.wantedPriority);
    UnderflowWatch underflows (engine);
    const auto underrunsBefore = engine.getStatus().underruns;
    const auto overflowsBefore = tvx::test::EngineProbe (engine).cableFifo().overflows.load() + tvx::test::EngineProbe (engine).monitorFifo().overflows.load();
    const auto take = playAndRecord ("first");
    const auto s = engine.getStatus();
    std::cout << "engine: latency " << s.latencyMs << " ms (input " << tvx::test::EngineProbe (engine).inputManager().getCurrentAudioDevice()->getInputLatencyInSamples()
              << " + block " << s.inputBufferSize << ", chain " << s.chainLatencyMs << " ms, cable FIFO " << s.cableFifoLatencyMs
              << " ms, cable output " << tvx::test::EngineProbe (engine).cableManager().getCurrentAudioDevice()->getOutputLatencyInSamples() << "), monitor "
              << s.monitorLatencyMs << " ms; FIFO underruns " << s.underruns << " (cable " << tvx::test::EngineProbe (engine).cableFifo().underruns.load()
              << ", monitor " << tvx::test::EngineProbe (engine).monitorFifo().underruns.load() << "), stream underflows cable "
              << s.cableDropouts << " monitor " << s.monitorDropouts << ", overflows " << tvx::test::EngineProbe (engine).cableFifo().overflows.load()
              << "/" << tvx::test::EngineProbe (engine).monitorFifo().overflows.load() << ", input xruns " << s.xruns << std::endl;

#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer slows every thread five- to fifteenfold, so the test bed's streams run dry:
    // here the run above checks our threads against the real server, the other builds judge the
    // audio.
    GTEST_SKIP() << "the audio's timing is not judged under ThreadSanitizer";
#endif
    judge ("cable", take.cable, take, s.latencyMs / 1000.0, underflows.cable, underflows.monitor, witness);
    judge ("monitor", take.monitor, take, s.monitorLatencyMs / 1000.0, underflows.monitor, underflows.cable, witness);
    // The output devices ask before each block and let the server's buffer play on while the
    // microphone's next block has not come, so neither FIFO runs dry: a dry read is a fault.
    EXPECT_EQ (s.underruns - underrunsBefore, 0) << "the engine counted FIFO dropouts while the speech played";
    EXPECT_LE (tvx::test::EngineProbe (engine).cableFifo().overflows.load() + tvx::test::EngineProbe (engine).monitorFifo().overflows.load() - overflowsBefore, 2)
        << "an output stalled while the speech played";

    // The cable goes away (both halves), then comes back.
    const auto sinkModule = bed.server().ownerOfSink ("cable_in");
    const auto sourceModule = bed.server().ownerOfSource ("cable_out");
    ASSERT_NE (sinkModule, PA_INVALID_INDEX);
    ASSERT_NE (sourceModule, PA_INVALID_INDEX);
    bed.server().unload (sourceModule);
    bed.server().unload (sinkModule);

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! engine.getStatus().cableOpen && ! engine.getStatus().cableFound; },
                            5000));
    EXPECT_EQ (engine.wantedCableName, "CABLE Input");

    ASSERT_TRUE (bed.restore());
    ASSERT_TRUE (pumpUntil ([&]
                            { return engine.getStatus().cableOpen && engine.getStatus().cableFound; },
                            8000));
    pumpFor (2500);

    const auto underrunsBeforeAgain = engine.getStatus().underruns;
    const auto again = playAndRecord ("again");
    const auto underrunsAgain = engine.getStatus().underruns - underrunsBeforeAgain;
    std::cout << "FIFO underruns during the second take: " << underrunsAgain << std::endl;
    EXPECT_EQ (underrunsAgain, 0);
    judge ("cable after its return", again.cable, again, engine.getStatus().latencyMs / 1000.0, underflows.cable, underflows.monitor, witness);
}

// The engine's microphone-to-cable figure against the delay measured on the test bed while it
// runs, with the default chain switched on: a voice played into "Mic Feed" is recorded at "Test
// Microphone" (where the engine records it) and, after the engine, at "CABLE Output"; noise played
// into "CABLE Input" alongside the engine gives the cable's own hop in the same stretch.
TEST_F (PulseEngineE2E, ReportedLatencyMatchesTheMeasuredDelay)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Delays measured with every thread slowed severalfold say nothing about the figure (and
    // the correlations take minutes in an unoptimised build).
    GTEST_SKIP() << "the audio's timing is not judged under the sanitizers";
#endif
    auto type = tvx::PulseAudioDeviceType::create();
    ASSERT_NE (type, nullptr);
    type->scanForDevices();

    // Takes of the engine, each freshly opened (the FIFO's fill and the streams' buffering
    // settle differently at every opening). In each, every window of the measurement is set
    // against what the figure said while that window's samples went through; the median over
    // the windows is the take's error, and the median of the takes' errors is judged, whatever
    // the machine did meanwhile: a stream that ran dry moves the path and the figure alike.
    // On two cores shared with the test bed (taskset -c 0,1 and 2,3, both beds at once), medians
    // of nine takes: PulseAudio +0.09, +0.15, +0.16 and +0.22 ms (36 takes from -0.7 to +0.8 ms);
    // PipeWire +0.16, +0.38, +0.39 and +0.98 ms (36 takes from -1.7 to +3.5 ms: each stream's
    // timing snapshot is taken at a graph cycle of 5.3 ms but stamped when the server answers).
    // Drawn again from those takes, the median of nine stays within -0.23..+0.63 ms (PulseAudio)
    // and -0.84..+2.11 ms (PipeWire) in 999 of 1000 draws: the bounds are 1.5 ms and 3.5 ms.
    // libpulse's interpolated latency (its smoother's stale anchor) put PulseAudio's medians at
    // +2.1, +2.7 and +4.5 ms; a term counted twice or left out (a 10 ms block, the chain's 31 ms,
    // an output device's 10 to 30 ms, the bursts of PipeWire's quanta) moves every take and the
    // median.
    constexpr int takesWanted = 9;
    std::vector<double> errors;
    for (int attempt = 0; attempt < takesWanted; ++attempt)
    {
        AudioEngine engine; // the default chain
        engine.setSampleRateAndBufferSize (48000.0, 480);
        ASSERT_EQ (engine.openInputDevice ("Test Microphone"), "");
        ASSERT_EQ (engine.openCableDevice ("CABLE Input"), "");
        pumpFor (3000);
        // The figure as the engine reports it over the stretch the delay is measured on, each
        // with the moment it was read.
        std::vector<double> reportedFigures, reportedAt;
        double inputDeviceSum = 0.0, fifoSum = 0.0, cableDeviceSum = 0.0;
        int reports = 0;
        tvx::test::EngineProbe probe (engine);
        const auto delay = tvx::test::measureProgramDelay (*type, "Mic Feed", "Test Microphone", "CABLE Input", "CABLE Output", 9.0, [&]
                                                           {
                const auto status = engine.getStatus();
                reportedFigures.push_back (status.latencyMs);
                reportedAt.push_back (tvx::hiResSeconds());
                fifoSum += status.cableFifoLatencyMs;
                inputDeviceSum += probe.inputManager().getCurrentAudioDevice()->getInputLatencyInSamples() / 48.0;
                cableDeviceSum += probe.cableManager().getCurrentAudioDevice()->getOutputLatencyInSamples() / 48.0;
                ++reports; });
        ASSERT_GT (reports, 0);
        const auto s = engine.getStatus();
        engine.openInputDevice ({});
        engine.closeCableDevice();

        // The path does not stand still while it is measured (the voice starts into "Mic Feed"
        // with the measurement, and the bed's microphone then delivers its blocks in pieces):
        // over the measured 5 s the delay walked by up to 2.7 ms a second and stepped by up to
        // 27 ms, and the figure with it. The medians of the whole stretch, the figure's and the
        // measurement's taken apart, differed by -4.9 to +3.0 ms on PulseAudio (57 takes), and
        // the median of nine reached +1.55 ms on CI. So each window (one second of the voice)
        // is set against the figures read while its samples went through: from their capture
        // at the microphone on, shifted by the window's delay.
        std::vector<double> windowErrors;
        for (size_t w = 0; w < delay.programByWindowMs.size(); ++w)
        {
            const double from = delay.windowCapturedAt[w] - 0.5 + delay.programByWindowMs[w] / 1000.0;
            double sum = 0.0;
            int count = 0;
            for (size_t i = 0; i < reportedAt.size(); ++i)
                if (reportedAt[i] >= from && reportedAt[i] < from + 1.0)
                    sum += reportedFigures[i], ++count;
            if (count >= 5)
                windowErrors.push_back (sum / count - delay.programByWindowMs[w]);
        }
        const double reported = tvx::test::medianOf (reportedFigures);
        // A take in which the voice or the noise was not found (a stream that stalled for the
        // whole stretch) has no measurement; it counts as a miss against the figure.
        const double error = std::isnan (delay.programMs) || windowErrors.size() < 2 ? std::numeric_limits<double>::infinity()
                                                                                     : tvx::test::medianOf (windowErrors);
        std::cout << "microphone to cable, default chain: measured " << delay.programMs << " ms, reported " << reported
                  << " ms (input device " << inputDeviceSum / reports << " ms, chain " << s.chainLatencyMs << " ms, cable FIFO "
                  << fifoSum / reports << " ms, cable device " << cableDeviceSum / reports << " ms); voice from the microphone to "
                  << "the cable's recording " << delay.voiceMs << " ms in " << delay.voiceWindows << " windows, the cable's hop "
                  << delay.sinkHopMs << " ms in " << delay.noiseWindows << "; dropouts " << s.dropouts
                  << "; the figure against each window: median " << error << " ms of " << windowErrors.size() << std::endl;
        errors.push_back (error);
    }

    const double median = tvx::test::medianOf (errors);
    std::sort (errors.begin(), errors.end());
    std::cout << "reported minus measured: median " << median << " ms of " << errors.size() << " takes, from " << errors.front()
              << " to " << errors.back() << " ms" << std::endl;
    const bool pipeWire = tvx::test::pipeWireTestBed();
    EXPECT_LE (std::abs (median), pipeWire ? 3.5 : 1.5) << "reported minus measured, median of " << errors.size() << " takes";
}

// The figure from the start on, against what a listener hears: clicks played into "Mic Feed"
// every 100 ms, each a burst of noise of its own, are found at "Test Microphone" and after the
// engine at "CABLE Output"; noise played into "CABLE Input" gives the cable's hop. The figure is
// read every 10 ms and compared with the click that was playing then, from the engine's first
// block on. Two kinds of take:
// - warm: the test's devices run 1.5 s before the engine opens, so the bed's sinks are awake;
// - cold: nothing plays into "Mic Feed" or "CABLE Input" when the engine opens (the test's
//   devices open with it, the noise 2 s later, the cable's hop from then on), as after a
//   start with no other client on the cable. A null sink without a stream sleeps up to 2 s and
//   only then runs a new stream; a timing snapshot from that wait, carried forward on the clock,
//   stated the first blocks of the microphone 190-390 ms old and the cable 380 ms late: the
//   figure read 230-420 ms for a second while the clicks took 27-34 ms (and this test's own
//   recorders stated the cable's recording 360-440 ms late).
// Judged: the figure is measured (not a stand-in) when a click comes through, follows each
// click within 25 ms (of the measure or of the arrivals below), within 2 ms in the median of a
// take (PipeWire: below) and of all clicks.
// On two cores, two runs of three warm takes per bed: PulseAudio 0.0 to +1.2 ms per click
// (+0.23 and +0.31 ms over a run), PipeWire -6.5 to +5.1 ms (-1.1 and -0.3 ms); single clicks
// reached -15.8 ms (PulseAudio) and -17.0 ms (PipeWire) in about ten runs of 85 clicks with the
// other bed busy on the next cores. A figure that climbs from zero, sticks at its stand-in,
// starts from a stale FIFO fill or from a stale snapshot is off by tens of milliseconds there.
TEST_F (PulseEngineE2E, FigureFollowsTheClicksSoonAfterTheStart)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the audio's timing is not judged under the sanitizers";
#endif
    constexpr double rate = 48000.0;
    constexpr int burstLength = 240, clickPeriod = 4800;
    auto type = tvx::PulseAudioDeviceType::create();
    ASSERT_NE (type, nullptr);
    type->scanForDevices();

    // The FIFO resamples at a ratio up to 1 % off 1, so the cable's copy of a click is read
    // between its samples; white noise read half a sample off lost its likeness (65 of 77 clicks
    // of one take below 0.8: "too few clicks came through the engine" on CI). Bursts below
    // about 6 kHz (two passes of a four-sample average) keep it wherever they are read.
    std::vector<float> clicks ((size_t) (20.0 * rate), 0.0f), noise ((size_t) (3.0 * rate));
    tvx::test::Random rng (4242);
    for (size_t start = 0; start + burstLength <= clicks.size(); start += clickPeriod)
    {
        std::vector<float> burst ((size_t) burstLength + 6);
        for (auto& v : burst)
            v = 0.8f * rng.uniform();
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = burst.size() - 1; i >= 3; --i)
                burst[i] = 0.25f * (burst[i] + burst[i - 1] + burst[i - 2] + burst[i - 3]);
        std::copy (burst.begin() + 6, burst.end(), clicks.begin() + (std::ptrdiff_t) start);
    }
    for (auto& v : noise)
        v = 0.04f * rng.uniform();

    // A take's median within 2 ms on PulseAudio. On PipeWire the streams run in the graph's
    // 256-sample quanta (5.3 ms), and each opening meets them at its own phase: with our streams
    // asking for whole quanta the medians of single takes were 2.4, 3.7 and 5.0 ms off while
    // those of their 233 clicks together were -1.9, 0.0 and +0.9 ms. So a take may be off by a
    // quantum and 1.5 ms there. All clicks together within 2 ms on PulseAudio; on PipeWire the
    // five takes' own medians spread from -2.1 to +4.9 ms (five runs on two cores), and those of
    // all clicks from -0.2 to +2.4 ms: 3.5 ms, the bound of the latency test above on PipeWire.
    // With the streams' timing snapshots every 0.2 s, 70 takes of 14 runs on two cores stayed
    // within -1.4..+2.1 ms; carried forward from libpulse's 1.5 s snapshots they reached -17.7
    // and +6.0 ms, and one run in four failed.
    const bool onPipeWire = tvx::test::pipeWireTestBed();
    const double takeBound = onPipeWire ? 256.0 / rate * 1000.0 + 1.5 : 2.0;
    std::vector<double> errors;
    for (int take = 0; take < 5; ++take)
    {
        const bool cold = take >= 2;
        std::unique_ptr<juce::AudioIODevice> clickPlayer (type->createDevice ("Mic Feed", {})), sourceRecorder (type->createDevice ({}, "Test Microphone")),
            noisePlayer (type->createDevice ("CABLE Input", {})), returnRecorder (type->createDevice ({}, "CABLE Output"));
        juce::BigInteger one;
        one.setBit (0);
        for (auto* d : { clickPlayer.get(), sourceRecorder.get(), noisePlayer.get(), returnRecorder.get() })
        {
            ASSERT_NE (d, nullptr);
            const bool isInput = d == sourceRecorder.get() || d == returnRecorder.get();
            ASSERT_EQ (d->open (isInput ? one : juce::BigInteger(), isInput ? juce::BigInteger() : one, rate, 480), "");
        }
        tvx::test::StampedBlocks fromSource (*sourceRecorder, true), fromReturn (*returnRecorder, true), clickOut (*clickPlayer, false, clicks),
            noiseOut (*noisePlayer, false, noise);
        sourceRecorder->start (&fromSource);
        returnRecorder->start (&fromReturn);
        clickPlayer->start (&clickOut);
        if (! cold)
        {
            noisePlayer->start (&noiseOut);
            pumpFor (1500);
        }

        // The figure every 10 ms from the engine's start, with the moment it was read.
        std::vector<double> figureTimes, figures;
        std::vector<bool> measuredFigure; // false while the figure is the terms' stand-in
        {
            AudioEngine engine;
            engine.setSampleRateAndBufferSize (48000.0, 480);
            engine.liveParams.publish (tvx::test::plainGain (0.0f)); // clicks pass unchanged, no chain delay
            ASSERT_EQ (engine.openInputDevice ("Test Microphone"), "");
            ASSERT_EQ (engine.openCableDevice ("CABLE Input"), "");
            const auto start = juce::Time::getMillisecondCounter();
            while (juce::Time::getMillisecondCounter() < start + 5000)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
                figureTimes.push_back (tvx::hiResSeconds());
                figures.push_back (engine.getStatus().latencyMs);
                measuredFigure.push_back (tvx::test::EngineProbe (engine).cableFifo().pathDelay.load() >= 0.0);
                if (cold && ! noisePlayer->isPlaying() && juce::Time::getMillisecondCounter() >= start + 2000)
                    noisePlayer->start (&noiseOut);
            }
            engine.openInputDevice ({});
            engine.closeCableDevice();
        }
        clickPlayer->stop();
        noisePlayer->stop();
        sourceRecorder->stop();
        returnRecorder->stop();

        const auto hops = tvx::test::delaysByWindow (noiseOut, nullptr, fromReturn, 1.0, 0.0, 0.2);
        ASSERT_GE (hops.size(), 4u);
        const double hop = tvx::test::medianOf (hops) / 1000.0;

        // Each click: where the source recorded it, then where the cable's recording has it.
        const auto indexAt = [] (const tvx::test::StampedBlocks& r, double when)
        { return (int64_t) (std::lower_bound (r.times.begin(), r.times.end(), when) - r.times.begin()) * r.blockSize; };
        std::vector<double> takeErrors, arrivalErrors;
        int misses = 0;
        std::string report;
        for (size_t start = clickPeriod; start + burstLength < clickOut.samples.size(); start += clickPeriod)
        {
            const double played = clickOut.playedAt (start, rate);
            double likeness = 0.0;
            const auto guess = indexAt (fromSource, played) - (int64_t) start;
            const auto sourceLag = tvx::test::likestLag (clickOut.samples, fromSource.samples, start, burstLength, guess - 1920, guess + 1920, 1, likeness);
            if (likeness < 0.8)
                continue;
            const double captured = fromSource.capturedAt ((size_t) ((int64_t) start + sourceLag), rate);
            const auto returnGuess = indexAt (fromReturn, captured) - (int64_t) start;
            const auto returnLag = tvx::test::likestLag (clickOut.samples, fromReturn.samples, start, burstLength, returnGuess - 480, returnGuess + (int64_t) (1.5 * rate), 1, likeness);
            if (likeness < 0.8)
                continue; // not through the engine: before its first block, or after it closed
            const double playedIntoCable = fromReturn.capturedAt ((size_t) ((int64_t) start + returnLag), rate) - hop;
            const double measuredMs = 1000.0 * (playedIntoCable - captured);
            // Without any stated latency: from the block that brought the click to the source's
            // recorder to the one that brought it to the cable's.
            const double arrivalMs = 1000.0 * (fromReturn.times[(size_t) ((int64_t) start + returnLag) / (size_t) fromReturn.blockSize] - fromSource.times[(size_t) ((int64_t) start + sourceLag) / (size_t) fromSource.blockSize]);

            // The figure around the moment this click played: the read that took it came an
            // output latency (10 to 30 ms) before, and a step shows three reads (30 ms) after
            // that read; the figure is read every 10 ms. The closest reading within 60 ms.
            double figure = std::numeric_limits<double>::quiet_NaN();
            bool any = false;
            for (size_t i = 0; i < figureTimes.size(); ++i)
                if (std::abs (figureTimes[i] - playedIntoCable) <= 0.060)
                {
                    any = true;
                    if (measuredFigure[i] && (std::isnan (figure) || std::abs (figures[i] - measuredMs) < std::abs (figure - measuredMs)))
                        figure = figures[i];
                }
            if (! any)
                continue; // before the engine opened or after it closed
            report += "  click at " + std::to_string (captured - figureTimes.front()) + " s: measured " + std::to_string (measuredMs) + " ms, arrival to arrival "
                      + std::to_string (arrivalMs) + " ms, figure " + std::to_string (figure) + " ms\n";
            EXPECT_FALSE (std::isnan (figure)) << "a click came through while the figure was the stand-in, " << captured - figureTimes.front()
                                               << " s after the start";
            if (! std::isnan (figure))
            {
                takeErrors.push_back (figure - measuredMs);
                arrivalErrors.push_back (figure - arrivalMs);
                // A miss is a figure far from both measures of the click. The stated latencies of
                // this test's own recorders are snapshots too, and one click in about 300 was
                // measured 30 ms off (84 ms, arriving after 54 ms, the figure 55 ms).
                if (std::abs (figure - measuredMs) > 25.0 && std::abs (figure - arrivalMs) > 25.0)
                    ++misses;
            }
        }
        std::cout << (cold ? "cold" : "warm") << " take " << take << ", the cable's hop " << 1000.0 * hop << " ms, " << takeErrors.size()
                  << " clicks:\n"
                  << report;
        ASSERT_GE (takeErrors.size(), 20u) << "too few clicks came through the engine";
        EXPECT_LE (std::abs (tvx::test::medianOf (takeErrors)), takeBound) << report;
        EXPECT_EQ (misses, 0) << "clicks the figure missed by more than 25 ms\n"
                              << report;
        // The same stated latencies are in the figure and in the measurement above, so a fault in
        // them could cancel there; the recorders' block times do not depend on them. They come
        // with the recorders' blocks and the server's hand-over: on two cores the figure was 3.7 ms
        // (PulseAudio) and 5.0 ms (PipeWire) below them in the median, within -26 to +8 ms, but
        // a recorder held up takes the clicks in its late block with it (2 clicks 59 and 85 ms
        // off in 1 of 40 takes). A stale snapshot put the figure 650 ms above them for about a
        // second, 5 to 10 clicks.
        EXPECT_LE (std::count_if (arrivalErrors.begin(), arrivalErrors.end(), [] (double e)
                                  { return std::abs (e) > 50.0; }),
                   3)
            << "figure against the arrivals at the recorders\n"
            << report;
        errors.insert (errors.end(), takeErrors.begin(), takeErrors.end());
    }
    std::sort (errors.begin(), errors.end());
    std::cout << "figure minus measured over " << errors.size() << " clicks: median " << tvx::test::medianOf (errors) << " ms, from "
              << errors.front() << " to " << errors.back() << " ms" << std::endl;
    EXPECT_LE (std::abs (tvx::test::medianOf (errors)), onPipeWire ? 3.5 : 2.0) << "figure minus measured, median over every judged click";
}
} // namespace
