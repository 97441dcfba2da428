/*
 * Plays a loaded pair of tracks, the original and its processed version, into monitor blocks, with
 * linear interpolation from the tracks' rate to the device's. The message thread swaps tracks in
 * under the lock and posts seeks through an atomic. The monitor thread tries the lock once a
 * block, takes a pending seek, picks the source and gain by mode, and stores the read position
 * when the block is done. In mode 2 the original runs through the chain on demand into a ring,
 * which is read one chain latency behind so that the result lines up with the original.
 */
#include "engine/audio/AbPlayback.h"

#include <algorithm>
#include <cmath>

namespace tvx
{
namespace
{
// The chain is prepared for this block size; the chunks it gets are at most liveChunk long, so
// they fit.
constexpr int playbackBlockSize = 512;
constexpr int liveChunk = 256; // mode 2 renders in steps of this many samples
constexpr std::int64_t liveTail = 4096; // room behind the original so the chain can flush,
    // and the seek distance that needs no chain reset
} // namespace

// Both tracks start as one shared empty vector. processedTrack is built from originalTrack, which
// therefore has to stay declared before it.
AbPlayback::AbPlayback (juce::SpinLock& l, Controls c, ThreeSlotBuffer<ChainParams>& p, ProfileApplier applier)
    : lock (l), controls (c), params (p), applyProfile (std::move (applier)), originalTrack (std::make_shared<const std::vector<float>>()), processedTrack (originalTrack)
{
}

void AbPlayback::load (Track newOriginal, Track newProcessed, double newRate)
{
    // Cleared before the lock is taken, so a block that gets the lock first already plays nothing.
    // The flag stays false after the load; playing again takes a new start.
    controls.active.store (false);

    // The tracks that go are let go after the lock: freeing an hour's pair takes longer than a
    // monitor block.
    if (newOriginal == nullptr)
        newOriginal = std::make_shared<const std::vector<float>>();
    if (newProcessed == nullptr)
        newProcessed = std::make_shared<const std::vector<float>>();

    const juce::SpinLock::ScopedLockType guard (lock);
    std::swap (originalTrack, newOriginal);
    std::swap (processedTrack, newProcessed);
    sampleRate = std::isfinite (newRate) && newRate > 0.0 ? newRate : 48000.0;
    // A seek still pending was meant for the old pair, so it is dropped along with the old
    // position.
    position.store (0.0);
    seekRequest.store (-1.0);

    // Taking from the hand-over under the lock keeps it to one reader at a time, because
    // renderLocked takes from it under the same lock.
    chain.setParams (params.takeNewest());
    chain.prepare (sampleRate, playbackBlockSize);
    // With false the newest profile is set even if it was taken before.
    if (applyProfile)
        applyProfile (chain.getNoiseSuppressor(), false);

    // A seek back by up to the tail still finds its samples (two more for the interpolation),
    // one chunk is written ahead of them.
    const auto latency = static_cast<std::uint64_t> (chain.latencySamples());
    // With 48000 samples and a latency of 480, for example, liveLength is 52576 and the ring below
    // holds 4836 samples.
    liveLength = static_cast<std::uint64_t> (originalTrack->size()) + latency + static_cast<std::uint64_t> (liveTail);
    liveRendered.assign (static_cast<size_t> (latency) + static_cast<size_t> (liveTail) + liveChunk + 4, 0.0f);
    liveRenderedCount = 0;
    controls.restart.store (true);
}

void AbPlayback::load (std::vector<float> newOriginal, std::vector<float> newProcessed, double newRate)
{
    // The vectors are moved into shared tracks, so no samples are copied.
    load (std::make_shared<const std::vector<float>> (std::move (newOriginal)),
          std::make_shared<const std::vector<float>> (std::move (newProcessed)), newRate);
}

void AbPlayback::requestPosition (double fraction) noexcept
{
    // A negative value means no request, hence the clamp: a fraction of -0.2 becomes a seek to the
    // start instead of being ignored.
    seekRequest.store (std::isfinite (fraction) ? std::clamp (fraction, 0.0, 1.0) : 0.0);
}

double AbPlayback::getPosition() const noexcept
{
    // Until the monitor thread takes a seek, its target is reported, so a display does not jump
    // back to the old place.
    if (const double pending = seekRequest.load(); pending >= 0.0)
        return pending;
    // At least 1, so an empty track gives 0 instead of dividing by zero.
    const double size = std::max<double> (static_cast<double> (originalTrack->size()), 1.0);
    return std::clamp (position.load() / size, 0.0, 1.0);
}

bool AbPlayback::isAtEnd() const noexcept
{
    if (seekRequest.load() >= 0.0)
        return false;
    // The last sample counts as the end because interpolation needs a successor. An empty track is
    // at its end too.
    return position.load() >= static_cast<double> (originalTrack->size()) - 1.0;
}

float AbPlayback::getLiveProcessedSample (double pos) noexcept
{
    const auto latency = static_cast<std::uint64_t> (chain.latencySamples());
    const auto k = static_cast<std::uint64_t> (pos);
    // Two samples from k + latency on are needed: with k = 1000 and a latency of 480, indices 1480
    // and 1481, so 1482 samples must have been rendered.
    const std::uint64_t need = k + latency + 2;
    if (need >= liveLength)
        return 0.0f;

    const auto& original = *originalTrack;
    const auto ring = static_cast<std::uint64_t> (liveRendered.size());
    while (liveRenderedCount < need)
    {
        // In chunks that end at the ring's end at the latest.
        const auto at = liveRenderedCount % ring;
        // The chain works in place on contiguous memory, so a chunk may not wrap: at slot 4800 of
        // a 4836 ring it is 36 samples long.
        const auto chunk = static_cast<int> (std::min<std::uint64_t> ({ liveLength - liveRenderedCount, liveChunk, ring - at }));
        float* dest = liveRendered.data() + at;
        for (int j = 0; j < chunk; ++j)
        {
            const auto index = liveRenderedCount + static_cast<std::uint64_t> (j);
            // Zeros after the original push the last samples out of the chain's delay.
            dest[j] = index < original.size() ? original[index] : 0.0f;
        }
        chain.process (dest, chunk);
        liveRenderedCount += static_cast<std::uint64_t> (chunk);
    }

    // The output L samples later answers the input at k: B live stays time-aligned with A.
    const float a = liveRendered[(k + latency) % ring];
    const float b = liveRendered[(k + latency + 1) % ring];
    return a + static_cast<float> (pos - std::floor (pos)) * (b - a);
}

int AbPlayback::render (float* out, int n, double outputRate, float volume) noexcept
{
    const juce::SpinLock::ScopedTryLockType guard (lock);
    if (! guard.isLocked())
    {
        // The position and a pending seek stay as they are, so playback resumes at the same place
        // in the next block.
        std::fill (out, out + std::max (n, 0), 0.0f);
        return 0;
    }
    return renderLocked (out, n, outputRate, volume);
}

int AbPlayback::renderLocked (float* out, int n, double outputRate, float volume) noexcept
{
    std::fill (out, out + std::max (n, 0), 0.0f);

    // A load may have stopped the playback between the caller's check and taking the lock.
    if (! controls.active.load())
        return 0;

    const auto& original = *originalTrack;
    const auto& processed = *processedTrack;
    // The exchange takes a request exactly once. The restart flag is consumed in mode 2 alone, so
    // a seek made in another mode still resets the chain when mode 2 comes next.
    if (const double seek = seekRequest.exchange (-1.0); seek >= 0.0)
    {
        position.store (static_cast<double> (original.size()) * seek);
        controls.restart.store (true);
    }

    if (original.empty())
        return 0;

    const int mode = controls.mode.load();
    const bool live = mode == playbackModeBLive;
    const bool useProcessed = mode == playbackModeBStored && ! processed.empty();
    const std::vector<float>& source = useProcessed ? processed : original;
    const float gain = (mode == playbackModeA ? controls.gainA.load() : controls.gainB.load()) * volume;

    double pos = position.load();
    // Source samples per output sample: a 48000 Hz track on a 96000 Hz device advances by 0.5.
    const double step = sampleRate / std::max (outputRate, 1.0);
    const double len = static_cast<double> (source.size());

    if (live)
    {
        if (params.hasFresh())
            chain.setParams (params.takeNewest());
        if (applyProfile)
            applyProfile (chain.getNoiseSuppressor(), true);

        // The other modes move the position without rendering here, so the ring can lag far
        // behind. A small gap is rendered through; a larger one resets the chain and starts at the
        // position.
        const auto target = static_cast<std::int64_t> (pos) + chain.latencySamples() + 2;
        const auto rendered = static_cast<std::int64_t> (liveRenderedCount);
        if (controls.restart.exchange (false) || std::abs (rendered - target) > liveTail)
        {
            chain.reset();
            liveRenderedCount = static_cast<std::uint64_t> (pos);
        }
    }

    int produced = 0;
    for (int i = 0; i < n; ++i)
    {
        // Stops one short of the length since source[k + 1] is read: with 100 samples, k reaches
        // 98 at most.
        if (pos >= len - 1.0)
        {
            if (! controls.loop.load())
            {
                controls.active.store (false);
                break;
            }
            pos = 0.0;
            if (live)
            {
                // Without this the count would still stand at the end of the track, nothing would
                // be rendered, and the start would be answered with old ring content.
                chain.reset();
                liveRenderedCount = 0;
            }
            // A source of a single sample has nothing to interpolate between.
            if (pos >= len - 1.0)
            {
                controls.active.store (false);
                break;
            }
        }

        float sample;
        if (live)
        {
            sample = getLiveProcessedSample (pos);
        }
        else
        {
            const auto k = static_cast<size_t> (pos);
            sample = source[k] + static_cast<float> (pos - static_cast<double> (k)) * (source[k + 1] - source[k]);
        }
        out[i] = sample * gain;
        pos += step;
        ++produced;
    }

    position.store (pos);
    return produced;
}

} // namespace tvx
