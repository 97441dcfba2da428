#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tvx
{
/** Seconds on a monotonic clock with sub-microsecond resolution; the common time base of
    every AdaptiveFifo push and read. */
double hiResSeconds() noexcept;

/** Single-producer, single-consumer sample FIFO between two audio devices with independent
    clocks (microphone thread -> one output thread).

    The consumer resamples with Catmull-Rom interpolation at the nominal rate ratio, corrected
    by at most +-1 % so that the fill hovers around a target (for a consumer that waits: so that
    what its device holds ahead of the reads does; see readyFor()): this absorbs the clock drift
    of the two devices without audible pitch change. It starts (and restarts after a dropout)
    primed, i.e. silent until enough samples are buffered, and resynchronises when asked or
    when the backlog has grown far beyond what a read needs.

    Allocates only in the constructor. */
class AdaptiveFifo
{
public:
    /** Ring size in samples (1 MiB). One read of 16384 samples at 44.1 kHz from a 192 kHz
        microphone takes 71330 input samples; while priming, the ring must hold the need
        (that read, the target, one producer block) plus one more read period of input, about
        146000 samples. */
    static constexpr int capacity = 1 << 18;

    AdaptiveFifo();
    AdaptiveFifo (const AdaptiveFifo&) = delete;
    AdaptiveFifo& operator= (const AdaptiveFifo&) = delete;

    /** Producer thread. Stores as many samples as fit; a push that finds the ring full counts
        one overflow and drops the rest of its samples. `capturedSeconds` is when the newest of
        the samples was captured (the input device's stated latency before `nowSeconds`), for
        the path delay below; by default `nowSeconds`. */
    void push (const float* samples, int count, double nowSeconds, double capturedSeconds = -1.0) noexcept;

    /** Consumer thread. Always writes exactly count samples (silence while priming or dry).
        `playSeconds` is when the first of them will be played (the output device's stated
        latency after `nowSeconds`), for the path delay below; by default `nowSeconds`. */
    void read (float* destination, int count, double nowSeconds, double playSeconds = -1.0) noexcept;

    /** Consumer thread, just before a read of `count` samples: true when that read would play
        without running dry (or would end the priming). A consumer that asks before its reads and,
        while the answer is no, lets its device's own buffer play on instead of reading (the
        PulseAudio device: the server plays what was written through a stall of our threads)
        never makes a dropout here; for its reads the FIFO holds only what one read takes and the
        target, and learns no margins (they would only add delay in front of the device's
        buffer, which covers the same stalls).

        Such a consumer reads as soon as a read's worth is there, so the FIFO's fill at its reads
        says nothing about the two clocks: a device faster than the producer drains its own
        buffer instead, and whatever the fill's loop would move lands in the device's buffer. If
        it states `bufferSeconds`, once the start has settled its reads therefore hold what waits
        in its device's buffer ahead of each of them (`read`'s `playSeconds`) at that plus
        `learnedSeconds`: what the device has added to its own buffer since it started (after its
        underflows); otherwise the fill's loop runs it. The hold's integral takes up a difference
        of the two clocks, so it serves a device with a clock of its own as well as one on the
        producer's, and keeps the delay where a stall of the consumer's thread does not stop it. `aheadSeconds` (negative: not
        known) is what the device holds now: a read a few samples short of its step goes at
        once, a little slower, where waiting for the next push would leave the device less than
        `bufferSeconds` less half a read. */
    bool readyFor (int count, double nowSeconds, double learnedSeconds = 0.0, double bufferSeconds = 0.0, double aheadSeconds = -1.0) noexcept;

    /** Consumer thread: when a consumer that waits should ask again: just after the producer's
        next push is due (at least 0.5 ms from now; 1 ms while that push is overdue). */
    double secondsToNextPush (double nowSeconds) const noexcept;

    // Settings, written by the message thread when a device starts.
    std::atomic<double> inputRate { 48000.0 };
    std::atomic<double> outputRate { 48000.0 };
    std::atomic<double> targetFill { 960.0 };
    std::atomic<bool> resetRequested { true };

    // Published for the status display and the diagnostics.
    std::atomic<float> fillLevel { 0.0f }; ///< smoothed fill in input samples (consumer)
    /** Smoothed time from the capture of a sample to its playing, in seconds, over the reads
        that played something: what a listener hears, however the two devices' blocks and the
        server's quanta fall. Negative until the first such read after a start. (consumer) */
    std::atomic<double> pathDelay { -1.0 };
    std::atomic<int> underruns { 0 }; ///< reads that ran dry (consumer)
    std::atomic<int> overflows { 0 }; ///< pushes that found the ring full (producer)

    /** Samples buffered right now, as seen from any thread. */
    int64_t available() const noexcept;

    // Consumer-side state, for tests and benchmarks on the consumer thread.
    bool isPriming() const noexcept { return priming; }
    double getDriftIntegrator() const noexcept { return driftIntegrator; }
    double getLastStep() const noexcept { return lastStep; }
    int getResyncCount() const noexcept { return resyncs; }
    double getLatenessAllowance() const noexcept { return latenessAllowance; }
    double getBurstAllowance() const noexcept { return burstAllowance; }
    double getDryAllowance() const noexcept { return dryAllowance; }

private:
    /** What a read (or the question before it) sees of both sides, taken once at its start. */
    struct ReadView
    {
        uint64_t w = 0, r = 0; ///< r moves as the read consumes
        int n = 0, writeCount = 0;
        double now = 0.0, inRate = 0.0, ratio = 1.0;
        double sinceWrite = 0.0; ///< input samples of time since the producer's last push
        double lateness = 0.0; ///< of the producer beyond one of its blocks
        double stallCap = 0.0; ///< beyond this the producer has stalled (no scheduling lesson)

        /** Half a producer block in seconds: how far the reads' phases against the pushes swing
            what a device holds ahead of them, so a change smaller than this is not a step. */
        double halfProducerBlock() const noexcept { return 0.5 * writeCount / std::max (inRate, 1.0); }
    };

    // The steps of a read, in their order; each owns the rule its name says.
    ReadView look (int n, double nowSeconds) const noexcept;
    void startOver (const ReadView& v) noexcept; ///< a requested reset
    void settle (const ReadView& v) noexcept; ///< gives back what the start taught
    void decayMargins() noexcept;
    void learnLateness (const ReadView& v) noexcept;
    void learnBurst (const ReadView& v) noexcept;
    double needFor (const ReadView& v, bool waits) const noexcept;
    double staleBacklog (const ReadView& v, double need, bool waits) const noexcept;
    double resyncIfStale (ReadView& v, double need, bool reset) noexcept; ///< returns the fill
    bool endPriming (ReadView& v, double need, double& fill) noexcept;
    double followDrift (const ReadView& v, double estimate, double need) noexcept; ///< the step
    double holdBuffer (const ReadView& v, double ahead, double need) noexcept; ///< the step, for a consumer that waits on its device's buffer
    /** How far what the device holds ahead of the reads (`ahead`, seconds) has fallen below the
        most it held lately (which falls at aheadHeldFall): a fall of the producer's timing or a
        stall, not a slow drift. */
    double aheadFall (const ReadView& v, double ahead, bool noRoom) noexcept;
    /** The step the hold takes from an offset off what it holds (seconds), smoothed into
        bufferError and summed into bufferIntegral. */
    double correctToward (const ReadView& v, double offset, bool noRoom) noexcept;
    double measurePath (const ReadView& v, double playSeconds) noexcept; ///< this read's delay, or -1
    int interpolate (float* destination, int n, ReadView& v, double step) noexcept; ///< samples played
    void ranDry (float* destination, int played, const ReadView& v) noexcept;

    std::vector<float> buffer;
    const uint64_t mask;

    // Indices only grow; each side publishes its own with release and reads the other's with
    // acquire, so the samples are in place before the index that announces them moves.
    std::atomic<uint64_t> writeIndex { 0 };
    std::atomic<uint64_t> readIndex { 0 };

    // Written by the producer, read by the consumer.
    std::atomic<double> lastWriteTime { 0.0 };
    std::atomic<int> lastWriteCount { 0 };
    // When the newest sample before captureEnd was captured; captureSequence is odd while the
    // producer writes the pair, so the consumer takes a pair only when it stayed even and equal.
    std::atomic<uint32_t> captureSequence { 0 };
    std::atomic<double> captureTime { 0.0 };
    std::atomic<uint64_t> captureEnd { 0 };

    // Consumer only.
    double fraction = 0.0;
    double driftIntegrator = 0.0;
    double smoothedFill = 0.0;
    double smoothedDelay = -1.0;
    int stepReads = 0, stepSide = 0; ///< reads in a row far off smoothedDelay, and on which side
    bool priming = true;
    int overflowsSeen = 0;
    double lastStep = 1.0;
    bool lastReadHeld = false; ///< the last read's step came from a hold (readyFor)
    double latenessAllowance = 0.0;
    double burstAllowance = 0.0;
    double dryAllowance = 0.0;
    bool settling = true; ///< since the last reset, until settleSeconds after the first push
    double settleFrom = -1.0; ///< when the producer first pushed after the reset
    uint64_t settleWrite = 0; ///< the write index at the reset
    double burstBeforeStart = 0.0, dryBeforeStart = 0.0;
    double stretchBurst = 0.0; ///< the largest burst since the producer's last push
    double burstSeen = 0.0; ///< the largest single burst, decaying
    double burstSeenAt = -1.0e9; ///< when burstSeen was seen; older than confirmSeconds it confirms nothing
    double lastDryAt = -1.0e9; ///< when a read last ran dry
    double consumedSinceWrite = 0.0; ///< input samples the reads took since the last push
    uint64_t lastSeenWrite = 0;
    int resyncs = 0;
    bool askedBeforeRead = false; ///< readyFor() came since the last read
    bool consumerWaits = false; ///< this read was asked about first
    double stepCap = 0.0; ///< the step readyFor let this read go with, short of its own (0: none)
    double learnedSeconds = 0.0; ///< the consumer's device's learned buffer, as of its last question
    double deviceBuffer = 0.0; ///< what the consumer's device is to hold ahead of each read, less learnedSeconds
    double bufferError = 0.0; ///< holdBuffer's: smoothed, in seconds
    double bufferIntegral = 0.0; ///< its integral's share of the correction
    double aheadSmoothed = 0.0; ///< the hold's: what the device held before a read, smoothed (errorSmoothing)
    double aheadHeld = 0.0; ///< the most aheadSmoothed was, falling at aheadHeldFall
    int aheadReads = 0; ///< reads since the hold began
};
} // namespace tvx
