#include "engine/core/AdaptiveFifo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace tvx
{
namespace
{
// Drift loop. The fill error (relative to the need) is smoothed over about 20 reads and
// turned into a rate correction of at most +-1 %. Below the need the gain is 0.1, so the
// steady fill stays within 5 % of the need for a producer 0.5 % slow: the margin above one
// block on each side is only a few milliseconds, and the gentler gain of 0.01 (a 50 % fill
// error at 0.5 % drift) lets such a producer run the FIFO dry again and again. Above the
// need the gain stays 0.01: a fill that is too high costs only latency, and a producer that
// delivers in bursts should not make the read speed swing.
// The smoothing is 0.05 rather than 0.01: with 0.01 a producer 0.5 % slow ran the FIFO dry
// 29 times in 120 s (64 times with 1 ms callback jitter), and a 192 kHz microphone with
// 16384-sample cable blocks had not settled its step within 2e-4 after 120 s.
constexpr double errorSmoothing = 0.05;
constexpr double gainBelowNeed = 0.1;
constexpr double gainAboveNeed = 0.01;
constexpr double maxCorrection = 0.01;

// A consumer that waits holds what its device has ahead of the reads instead (holdBuffer): a rate
// correction of 0.2 per second of error, and 0.01 per second per second of it integrated, which
// takes the clocks' difference over in about half a minute (critically damped) and then holds
// exactly; the proportional part alone left 0.2 ms of error per 40 ppm (5 ms at 1000 ppm). The
// refill of a stream that ran dry (up to its whole buffer, 30 ms) goes at 0.6 % at most, about a
// tenth of a semitone, within about 10 s. What each read measures swings by a millisecond or two
// with the device's rendering phase; on the PulseAudio bed this gain made of it corrections within
// +-0.05 % of their mean, where the fill's gain (0.1 of the need, about 8 per second) swung the
// same reads by +-0.2 %.
constexpr double holdGain = 0.2;
constexpr double holdIntegralGain = 0.01;

// A fall of what the device holds at once (a stall of the producer's side, or a step of its
// timing: on the PulseAudio bed the microphone's blocks came 8 ms later from the moment a voice
// began to play into it) is made up at 1 % slower reads, 10 ms a second, the drift loop's most:
// made up by the hold's gentle gain, 1 ms a second, the next late block found the stream low and
// ran it dry.
constexpr double refillRate = 0.01;

// What the device held before the reads, smoothed over 20 of them, is followed by the most it
// held, which falls at 2 ms a second (the hold's own correction moves the buffer by no more than
// 1 ms a second while it takes over a difference of the clocks of 1000 ppm; at 1 ms a second that
// read as a step); the smoothed figure more than half a producer block below that (the reads'
// phases swing it by less) is a fall at once (aheadFall). The first 60 reads of a hold only set it.
constexpr double aheadHeldFall = 0.002;
constexpr int aheadWarmupReads = 60;

// What a held read's step may grow by over the last one's (readyFor): a step of 50 ms in what
// its device holds moves the correction by 0.05 % in one read (holdGain, errorSmoothing), so
// steps up to 100 ms stay within it. A larger one (a server that drops a backlog of 450 ms moves
// it by 0.45 %) leaves that read waiting for the next push, once.
constexpr double heldStepMargin = 0.001;

// A producer that comes later than one of its blocks after the previous one (scheduling
// jitter of the device threads) raises the need by that lateness, which then decays with a
// half-life of 1386 reads (14 s of 10 ms reads).
constexpr double latenessDecay = 0.9995;

// The consumer's bursts (see read()) come from how the server schedules, which lasts: their
// margin decays ten times slower (a half-life of 13863 reads, 2.3 minutes of 10 ms reads).
// A read that ran dry all the same adds a read to the margin (at most two producer blocks),
// which goes with a half-life of 6931 reads (69 s of 10 ms reads): after a minute of overload
// the path is back within 5 ms of its idle delay within 3 minutes (the FIFO's tests).
constexpr double burstDecay = 0.99995;
constexpr double dryDecay = 0.9999;

// Margins that last minutes are learned only from what happens twice: a burst as large as one
// seen before (within its decay), a dry read within 20 s of another. A single pause of the
// server is no schedule: another client opening a stream held both of our streams for 15-55 ms
// once, and the margins it taught cost 15-25 ms for minutes.
constexpr double confirmSeconds = 20.0;

// The servers hand over a backlog and settle their buffers in the first seconds of a stream
// (on the test beds the first push came 0-1.5 s after a start, the last of it about 2.5 s
// after): what the FIFO learns until 3 s after the producer's first push is given back then.
constexpr double settleSeconds = 3.0;

// The path delay's average follows a step at once after this many reads this far off (read()).
constexpr double stepThreshold = 0.050;
constexpr int stepReadsToJump = 3;
} // namespace

double hiResSeconds() noexcept
{
    using namespace std::chrono;
    return duration<double> (steady_clock::now().time_since_epoch()).count();
}

AdaptiveFifo::AdaptiveFifo()
    : buffer ((size_t) capacity, 0.0f)
    , mask ((uint64_t) capacity - 1)
{
}

int64_t AdaptiveFifo::available() const noexcept
{
    const auto r = readIndex.load (std::memory_order_acquire);
    const auto w = writeIndex.load (std::memory_order_acquire);
    return (int64_t) (w - r);
}

void AdaptiveFifo::push (const float* samples, int count, double nowSeconds, double capturedSeconds) noexcept
{
    const auto r = readIndex.load (std::memory_order_acquire);
    auto w = writeIndex.load (std::memory_order_relaxed);

    if (count > 0)
    {
        // The consumer never moves its index past ours, so this difference is 0..mask. At most
        // mask - 1 samples are buffered before a store: the sample just before the read index
        // stays in the ring, because the interpolation still looks at it.
        const auto buffered = (int64_t) (w - r);
        const auto room = std::max<int64_t> (0, (int64_t) mask - buffered);
        const auto toStore = (int) std::min<int64_t> (room, count);

        const auto start = (size_t) (w & mask);
        const auto firstPart = std::min<size_t> ((size_t) toStore, (size_t) capacity - start);
        std::memcpy (buffer.data() + start, samples, firstPart * sizeof (float));
        std::memcpy (buffer.data(), samples + firstPart, ((size_t) toStore - firstPart) * sizeof (float));
        w += (uint64_t) toStore;

        if (toStore < count)
            overflows.fetch_add (1, std::memory_order_relaxed);
    }

    lastWriteTime.store (nowSeconds, std::memory_order_relaxed);
    lastWriteCount.store (std::max (count, 0), std::memory_order_relaxed);
    if (count > 0)
    {
        const auto sequence = captureSequence.load (std::memory_order_relaxed);
        captureSequence.store (sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        captureTime.store (capturedSeconds >= 0.0 ? capturedSeconds : nowSeconds, std::memory_order_relaxed);
        captureEnd.store (w, std::memory_order_relaxed);
        captureSequence.store (sequence + 2, std::memory_order_release);
    }
    writeIndex.store (w, std::memory_order_release);
}

AdaptiveFifo::ReadView AdaptiveFifo::look (int n, double nowSeconds) const noexcept
{
    ReadView v;
    v.w = writeIndex.load (std::memory_order_acquire);
    v.r = readIndex.load (std::memory_order_relaxed);
    v.n = n;
    v.now = nowSeconds;
    v.inRate = inputRate.load (std::memory_order_relaxed);
    v.ratio = v.inRate / std::max (outputRate.load (std::memory_order_relaxed), 1.0);
    v.writeCount = lastWriteCount.load (std::memory_order_relaxed);
    v.sinceWrite = v.inRate * (nowSeconds - lastWriteTime.load (std::memory_order_relaxed));
    v.lateness = v.sinceWrite - v.writeCount;
    v.stallCap = 2.0 * std::max ((double) v.writeCount, v.ratio * n);
    return v;
}

bool AdaptiveFifo::readyFor (int n, double nowSeconds, double learned, double bufferSeconds, double aheadSeconds) noexcept
{
    askedBeforeRead = true;
    stepCap = 0.0;
    learnedSeconds = learned;
    deviceBuffer = bufferSeconds;
    if (n <= 0)
        return true;
    const auto v = look (n, nowSeconds);
    const auto fill = (double) (int64_t) (v.w - v.r) - fraction;
    const auto need = needFor (v, true);
    // A read that starts over (asked for, or the ring ran full) keeps the need and primes.
    if (priming || resetRequested.load (std::memory_order_relaxed) || overflows.load (std::memory_order_relaxed) != overflowsSeen)
        return fill >= need;
    // The step the read may take, and the interpolation's guard. A hold moves its step by far
    // less than heldStepMargin from one read to the next, so a read after a held one takes about
    // the step it took; the drift loop's may be anything up to maxCorrection. Asked for that 1 %
    // more (489 samples of a 480-sample block), a FIFO whose remainder after a read was smaller
    // left every other push unread until the next one: the device got two blocks every other
    // period, and its buffer ran a block lower before each write.
    const auto step = lastReadHeld ? std::max (lastStep, v.ratio) * (1.0 + heldStepMargin) : v.ratio * (1.0 + maxCorrection);
    if (fill - step * n >= 4.0 || fill > staleBacklog (v, need, true))
        return true;
    // Waiting, the read lets its device's buffer play on until the producer's next push, a whole
    // producer block away once the last one has come. Where that would leave the device less than
    // it should hold at the least (its figure, which the reads' phases swing by half a read either
    // way), and only a few samples are missing, the read goes now with the step that what is there
    // allows (keeping the interpolation's 3 samples and a half), at most maxCorrection below the
    // nominal one (a tenth of a semitone, for one block). On the PipeWire bed a read 0.2 % short of
    // its step waited 10.5 ms while its stream held 12.7 ms, and the stream, which plays a 5.3 ms
    // quantum of silence when it holds less than one, ran dry with no stall of the machine. On the
    // PulseAudio bed reads short of their step waited 10.5 ms while their streams held 8.6 and
    // 10.3 ms, and both streams ran dry with no stall of the machine.
    const auto fitted = (fill - 3.5) / n;
    const auto least = bufferSeconds + learned - 0.5 * n * v.ratio / std::max (v.inRate, 1.0);
    if (aheadSeconds >= 0.0 && fitted >= v.ratio * (1.0 - maxCorrection) && aheadSeconds - secondsToNextPush (nowSeconds) < least)
    {
        stepCap = fitted;
        return true;
    }
    return false;
}

double AdaptiveFifo::secondsToNextPush (double nowSeconds) const noexcept
{
    const auto due = lastWriteTime.load (std::memory_order_relaxed)
                     + lastWriteCount.load (std::memory_order_relaxed) / std::max (inputRate.load (std::memory_order_relaxed), 1.0);
    return due > nowSeconds ? due - nowSeconds + 0.0005 : 0.001;
}

void AdaptiveFifo::read (float* destination, int n, double nowSeconds, double playSeconds) noexcept
{
    if (n <= 0)
        return;

    consumerWaits = askedBeforeRead;
    askedBeforeRead = false;

    // Samples pushed while this read runs are left for the next one.
    auto v = look (n, nowSeconds);

    const bool reset = resetRequested.exchange (false, std::memory_order_acq_rel);
    if (reset)
        startOver (v);
    settle (v);
    decayMargins();
    learnLateness (v);
    learnBurst (v);

    const auto need = needFor (v, consumerWaits);
    auto fill = resyncIfStale (v, need, reset);

    if (priming && ! endPriming (v, need, fill))
    {
        std::fill (destination, destination + n, 0.0f);
        readIndex.store (v.r, std::memory_order_release);
        return;
    }

    // Samples the producer has most likely made since its last push count as buffered, at
    // most two of its blocks.
    const auto estimate = fill + std::clamp (v.sinceWrite, 0.0, 2.0 * v.writeCount);
    const auto delay = measurePath (v, playSeconds);
    lastReadHeld = consumerWaits && playSeconds >= 0.0 && delay >= 0.0 && ! settling && deviceBuffer > 0.0;
    auto step = lastReadHeld ? holdBuffer (v, playSeconds - nowSeconds, need) : followDrift (v, estimate, need);
    // A read readyFor let go short of its step (its device's buffer was low) takes what is there.
    if (consumerWaits && stepCap > 0.0 && step > stepCap)
        step = lastStep = stepCap;
    stepCap = 0.0;

    const auto played = interpolate (destination, n, v, step);
    if (played < n)
        ranDry (destination, played, v);

    consumedSinceWrite += v.ratio * n;
    readIndex.store (v.r, std::memory_order_release);
    smoothedFill += 0.01 * (estimate - smoothedFill);
    fillLevel.store ((float) smoothedFill, std::memory_order_relaxed);
}

void AdaptiveFifo::startOver (const ReadView& v) noexcept
{
    // The bursts and the dry reads come from how the server schedules its streams, which a
    // device that starts again on the same server does not change: that margin stays.
    latenessAllowance = 0.0;
    consumedSinceWrite = 0.0;
    lastReadHeld = false;
    smoothedDelay = -1.0;
    stepReads = stepSide = 0;
    pathDelay.store (-1.0, std::memory_order_relaxed);
    bufferError = bufferIntegral = 0.0;
    aheadReads = 0;
    settling = true;
    settleFrom = -1.0;
    settleWrite = v.w;
    burstBeforeStart = burstAllowance;
    dryBeforeStart = dryAllowance;
}

void AdaptiveFifo::settle (const ReadView& v) noexcept
{
    // While the start settles the margins are learned at once, to carry the start; what they
    // learned then is given back once it has settled (settleSeconds), and the start's bursts
    // and dry reads are no first time that a later one would confirm.
    if (! settling)
        return;
    if (settleFrom < 0.0 && v.w != settleWrite)
        settleFrom = v.now;
    if (settleFrom >= 0.0 && v.now - settleFrom >= settleSeconds)
    {
        settling = false;
        latenessAllowance = 0.0;
        burstAllowance = std::min (burstAllowance, burstBeforeStart);
        dryAllowance = std::min (dryAllowance, dryBeforeStart);
        burstSeen = 0.0;
        lastDryAt = -1.0e9;
    }
}

void AdaptiveFifo::decayMargins() noexcept
{
    latenessAllowance *= latenessDecay;
    burstAllowance *= burstDecay;
    burstSeen *= burstDecay;
    dryAllowance *= dryDecay;
}

void AdaptiveFifo::learnLateness (const ReadView& v) noexcept
{
    // Lateness of the producer beyond one of its blocks; a producer more than a few blocks
    // late has stalled, which is no reason to keep more latency later.
    if (! consumerWaits && v.writeCount > 0 && v.lateness > latenessAllowance && v.lateness < v.stallCap)
        latenessAllowance = v.lateness;
}

void AdaptiveFifo::learnBurst (const ReadView& v) noexcept
{
    // The consumer's side of the same: a server that runs its graph in quanta larger than our
    // blocks (PipeWire: 1024 samples by default) asks for two or three blocks back to back,
    // with no push in between. What the reads since the producer's last push took ahead of
    // the time that passed (a late producer is the lateness above, not counted twice), beyond
    // the one producer block the need already holds, is kept as margin; more than a few reads
    // ahead is a stalled producer, not a burst. The stretch from one push to the next is one
    // burst; once the start has settled it is kept only as far as a burst within
    // confirmSeconds before it was as large.
    // A consumer that waits keeps none.
    if (v.w != lastSeenWrite)
    {
        if (v.now - burstSeenAt > confirmSeconds)
            burstSeen = 0.0;
        burstAllowance = std::max (burstAllowance, std::min (stretchBurst, burstSeen));
        if (stretchBurst >= burstSeen && stretchBurst > 0.0)
        {
            burstSeen = stretchBurst;
            burstSeenAt = v.now;
        }
        stretchBurst = 0.0;
        lastSeenWrite = v.w;
        consumedSinceWrite = 0.0;
    }
    const auto burst = consumedSinceWrite - v.sinceWrite - v.writeCount;
    if (! consumerWaits && v.writeCount > 0 && burst > 0.0 && burst < v.stallCap)
    {
        stretchBurst = std::max (stretchBurst, burst);
        if (settling && burst > burstAllowance)
            burstAllowance = burst;
    }
}

double AdaptiveFifo::needFor (const ReadView& v, bool waits) const noexcept
{
    // What this read consumes and the target; a consumer that cannot wait also one producer
    // block (a read may come just before the push it needs) and the margins it learned.
    // Never more than the ring can hold with one more producer block on top, or priming
    // would wait for a fill that can never come and the output would stay silent.
    const auto needLimit = (double) mask - (double) v.writeCount - 4.0;
    auto need = v.ratio * v.n + targetFill.load (std::memory_order_relaxed);
    if (! waits)
        need += v.writeCount + latenessAllowance + burstAllowance + dryAllowance;
    return std::min (need, needLimit);
}

double AdaptiveFifo::resyncIfStale (ReadView& v, double need, bool reset) noexcept
{
    auto fill = (double) (int64_t) (v.w - v.r) - fraction;

    // A ring that ran full since the last read means the consumer has been away for a long
    // time (an output that starts late or stalls): its backlog is stale in any case. The
    // backlog rule below does not cover it where the need is large: a 192 kHz microphone into
    // a 48 kHz cable with 16384-sample blocks kept 196071 samples (1 s) after a 2 s stall.
    const auto overflowCount = overflows.load (std::memory_order_relaxed);
    const bool overflowed = overflowCount != overflowsSeen;
    overflowsSeen = overflowCount;

    if (reset || overflowed || fill > staleBacklog (v, need, consumerWaits))
    {
        const auto keep = (int64_t) need;
        if ((int64_t) (v.w - v.r) > keep)
            v.r = v.w - (uint64_t) keep;
        fraction = 0.0;
        driftIntegrator = 0.0;
        fill = (double) (int64_t) (v.w - v.r);
        ++resyncs;
    }
    return fill;
}

double AdaptiveFifo::staleBacklog (const ReadView& v, double need, bool waits) const noexcept
{
    // A consumer that waits takes what the producer brought as soon as its device has room:
    // more than two producer blocks and the largest server quantum (2048 samples) above the
    // need is a backlog its device could not take, i.e. delay. A server that stalls the graph
    // when another client opens a stream hands the microphone's blocks over 100 ms late and all
    // at once (PipeWire), and that backlog took the +-1 % correction 10 s to work off. A
    // consumer that cannot wait keeps up to four needs for the server's bursts.
    return waits ? need + 2.0 * v.writeCount + 2048.0 : 4.0 * need + 4096.0;
}

bool AdaptiveFifo::endPriming (ReadView& v, double need, double& fill) noexcept
{
    if (fill < need)
        return false;

    priming = false;

    // Priming normally ends within one producer block above the need. More than that means
    // the consumer started (or came back) late; play from the newest samples instead of
    // keeping that backlog as latency, which the +-1 % correction would take many seconds
    // to work off.
    if (fill > need + v.writeCount)
    {
        const auto keep = (int64_t) std::ceil (need);
        v.r = v.w - (uint64_t) keep;
        fraction = 0.0;
        driftIntegrator = 0.0;
        fill = (double) keep;
    }
    return true;
}

double AdaptiveFifo::followDrift (const ReadView& v, double estimate, double need) noexcept
{
    driftIntegrator += errorSmoothing * ((estimate - need) / need - driftIntegrator);
    const auto gain = driftIntegrator < 0.0 ? gainBelowNeed : gainAboveNeed;
    const auto correction = std::clamp (gain * driftIntegrator, -maxCorrection, maxCorrection);
    lastStep = v.ratio * (1.0 + correction);
    return lastStep;
}

double AdaptiveFifo::aheadFall (const ReadView& v, double ahead, bool noRoom) noexcept
{
    if (aheadReads == 0)
        aheadSmoothed = aheadHeld = ahead;
    const auto readSeconds = v.n * v.ratio / std::max (v.inRate, 1.0);
    aheadSmoothed += errorSmoothing * (ahead - aheadSmoothed);
    // A device without room holds what it can take, which says nothing of what it would hold.
    aheadHeld = ++aheadReads <= aheadWarmupReads || noRoom ? aheadSmoothed
                                                           : std::max (aheadSmoothed, aheadHeld - aheadHeldFall * readSeconds);
    return aheadHeld - aheadSmoothed;
}

double AdaptiveFifo::holdBuffer (const ReadView& v, double ahead, double need) noexcept
{
    // A consumer that waits reads as soon as a read's worth is there, so whatever a rate
    // correction moves lands in the device's buffer, not here. The fill's loop corrected the pace by where the reads fell against the
    // pushes, and so walked that buffer up and down at random: on the PipeWire bed it held 0 to
    // 11 ms ahead of a read (median 6.6), and a stall of 5-9 ms of one core ran it dry about twice
    // a minute. So these reads hold what their device had ahead of them at what it asked for
    // (holdGain, holdIntegralGain); what comes to the FIFO beyond a producer block over the need,
    // lastingly, is what the device has no room for, and the correction then no longer stretches.
    const bool noRoom = smoothedFill > need + v.writeCount;
    const auto step = correctToward (v, ahead - deviceBuffer - learnedSeconds, noRoom);
    // A stall of the producer's side makes every later push come that much later, and takes as
    // much from what the device holds: on the PipeWire bed 7 ms, which the gains above made up at
    // about 1 ms a second, and the stream ran dry a second later. Held half a producer block or
    // more below the figure on average (what the reads' phases swing it by), after a fall of that
    // much at once, the buffer is made up at refillRate, 10 ms a second. A device whose clock runs
    // ahead of the producer's lets it fall too, slowly (1 ms a second at 1000 ppm), until the
    // hold's integral has taken the difference up: made up at once, the buffer then fell again,
    // and the reads went 1 % slower every few seconds.
    const bool fellAtOnce = aheadFall (v, ahead, noRoom) > v.halfProducerBlock();
    if (! noRoom && fellAtOnce && bufferError < -v.halfProducerBlock())
        return lastStep = std::min (step, v.ratio * (1.0 - refillRate));
    return step;
}

double AdaptiveFifo::correctToward (const ReadView& v, double offset, bool noRoom) noexcept
{
    // The hold's gains (holdGain, holdIntegralGain) on the smoothed offset in seconds. A device
    // without room takes no stretch: its offset below zero neither winds the integral up nor
    // slows the reads.
    bufferError += errorSmoothing * (offset - bufferError);
    const auto readSeconds = v.n * v.ratio / std::max (v.inRate, 1.0);
    if (! (noRoom && bufferError < 0.0))
        bufferIntegral = std::clamp (bufferIntegral + holdIntegralGain * bufferError * readSeconds, -maxCorrection, maxCorrection);
    auto correction = std::clamp (holdGain * bufferError + bufferIntegral, -maxCorrection, maxCorrection);
    if (noRoom)
        correction = std::max (correction, 0.0);
    lastStep = v.ratio * (1.0 + correction);
    return lastStep;
}

double AdaptiveFifo::measurePath (const ReadView& v, double playSeconds) noexcept
{
    // The first sample this read plays, against when it was captured: the newest sample of the
    // last push was captured at captureTime, those before it one input period earlier each.
    // Averaged with a time constant of 20 reads (0.2 s of 10 ms blocks); the first read after a
    // start sets it, so the figure does not climb from zero. A step that holds is taken at once:
    // three reads in a row more than 50 ms off the average, on the same side. A server that drops
    // a backlog it held upstream does that (the test bed's monitor source 0.5 s after a start:
    // the voice came 480 ms late, then at once 30 ms), and averaged the figure took 0.4 s to fall
    // below 100 ms. The reads' own spread stays far inside 50 ms: a block and a server quantum
    // (up to 2048 samples at 48 kHz, 43 ms from one read to the next at the very worst).
    const auto sequence = captureSequence.load (std::memory_order_acquire);
    const auto captured = captureTime.load (std::memory_order_relaxed);
    const auto end = captureEnd.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    if ((sequence & 1u) != 0 || sequence == 0 || captureSequence.load (std::memory_order_relaxed) != sequence || end <= v.r)
        return -1.0;

    const auto capturedAt = captured - ((double) (end - 1 - v.r) - fraction) / std::max (v.inRate, 1.0);
    const auto delay = (playSeconds >= 0.0 ? playSeconds : v.now) - capturedAt;
    const int side = delay > smoothedDelay + stepThreshold ? 1 : (delay < smoothedDelay - stepThreshold ? -1 : 0);
    stepReads = side != 0 && side == stepSide ? stepReads + 1 : (side != 0 ? 1 : 0);
    stepSide = side;
    if (smoothedDelay < 0.0 || stepReads >= stepReadsToJump)
    {
        smoothedDelay = delay;
        stepReads = stepSide = 0;
    }
    else
        smoothedDelay += 0.05 * (delay - smoothedDelay);
    pathDelay.store (smoothedDelay, std::memory_order_relaxed);
    return delay;
}

int AdaptiveFifo::interpolate (float* destination, int n, ReadView& v, double step) noexcept
{
    const float* ring = buffer.data();
    for (int i = 0; i < n; ++i)
    {
        // Signed: with a step above 1 the interpolation point can get close to the write index,
        // and an unsigned difference would wrap instead of reporting the FIFO dry.
        if ((double) (int64_t) (v.w - v.r) - fraction < 3.0)
            return i;

        const auto p0 = ring[(v.r - 1) & mask];
        const auto p1 = ring[v.r & mask];
        const auto p2 = ring[(v.r + 1) & mask];
        const auto p3 = ring[(v.r + 2) & mask];
        const auto x = (float) fraction;
        destination[i] = p1 + x * (0.5f * (p2 - p0) + x * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + x * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));

        const auto pos = fraction + step;
        const auto whole = std::floor (pos);
        fraction = pos - whole;
        v.r += (uint64_t) whole;

        // A step above 3 (e.g. 192 kHz into 48 kHz) can jump past the newest sample; the
        // producer relies on the read index never passing its own.
        if ((int64_t) (v.w - v.r) < 0)
        {
            v.r = v.w;
            fraction = 0.0;
        }
    }
    return n;
}

void AdaptiveFifo::ranDry (float* destination, int played, const ReadView& v) noexcept
{
    std::fill (destination + played, destination + v.n, 0.0f);
    underruns.fetch_add (1, std::memory_order_relaxed);
    priming = true;
    // A lasting margin only while the producer still runs (a microphone that went away says
    // nothing about scheduling), and once the start has settled only from a second dry read
    // within confirmSeconds of the one before. A consumer that waits keeps none.
    if (consumerWaits || v.writeCount <= 0 || v.lateness >= v.stallCap)
        return;
    if (settling || v.now - lastDryAt < confirmSeconds)
        dryAllowance = std::min (dryAllowance + v.ratio * v.n, v.stallCap);
    lastDryAt = v.now;
}
} // namespace tvx
