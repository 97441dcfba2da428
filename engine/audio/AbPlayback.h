#pragma once

#include "engine/core/ChainParams.h"
#include "engine/core/ThreeSlotBuffer.h"
#include "engine/core/VoiceChain.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tvx
{
/** The values of the engine's `playbackMode`. */
enum PlaybackMode
{
    playbackModeA = 0, ///< the original, gain A
    playbackModeBStored = 1, ///< the stored processed version (the original when there is none), gain B
    playbackModeBLive = 2 ///< the original processed live with the current parameters, gain B
};

/** The A/B comparison played on the monitor output: a loaded pair of buffers, the second chain
    that renders mode 2 live, and the read position.

    `load`, `requestPosition` and `getPosition` run on the message thread; `render` runs on the
    monitor thread and takes the lock with a single try (a busy lock leaves that block silent).
    The message thread holds the lock only while it swaps in new data and prepares the chain.
    The switches that the pages write (active, loop, mode, the two gains, restart) and the parameter
    hand-over belong to the engine and are passed in. */
class AbPlayback
{
public:
    struct Controls
    {
        std::atomic<bool>& active;
        std::atomic<bool>& loop;
        std::atomic<int>& mode;
        std::atomic<float>& gainA;
        std::atomic<float>& gainB;
        std::atomic<bool>& restart; ///< mode 2 starts its processing afresh at the position
    };

    /** Sets the newest noise profile on the suppressor; with `onlyFresh`, only one that was
        published since the last call. Runs under the playback lock (message thread in `load`,
        monitor thread in `render`), so the profile hand-over keeps a single reader. */
    using ProfileApplier = std::function<void (NoiseSuppressor&, bool onlyFresh)>;

    /** `lock` guards the playback data (the engine's playback lock). */
    AbPlayback (juce::SpinLock& lock, Controls controls, ThreeSlotBuffer<ChainParams>& params, ProfileApplier applyProfile);

    AbPlayback (const AbPlayback&) = delete;
    AbPlayback& operator= (const AbPlayback&) = delete;

    /** A loaded track: shared and never changed once loaded, so whoever shows it (the
        recording page) holds no copy of its own. An hour at 48 kHz is 691 MB of floats. */
    using Track = std::shared_ptr<const std::vector<float>>;

    /** Stops a running playback and loads a new pair; `processed` may be empty (or null). A
        sample rate that is not a positive finite number is taken as 48000 Hz. The pair that was
        loaded before is let go after the lock is released. */
    void load (Track original, Track processed, double sampleRate);
    void load (std::vector<float> original, std::vector<float> processed, double sampleRate);

    /** Asks for a new position (fraction of the original, clamped to 0..1). The monitor thread
        takes the request at its next block, so a seek can never be overwritten by the
        position update of a block that is running at the same time. */
    void requestPosition (double fraction) noexcept;

    /** The position as a fraction of the original, 0 to 1 (a pending request counts). */
    double getPosition() const noexcept;

    /** True when the position is at the end of the original (a non-looping playback ended). */
    bool isAtEnd() const noexcept;

    /** Monitor thread: writes n samples of the playback times `volume` to `out` (silence where
        nothing plays) and returns how many samples were produced. `outputRate` is the monitor
        device's rate; the playback is resampled to it by linear interpolation. Tries the lock
        once; when it is busy the block is silent. */
    int render (float* out, int n, double outputRate, float volume) noexcept;

    /** Monitor thread, mode 2, under the lock: the processed original at `pos` (in samples),
        time-aligned with the original, rendered on demand in steps of 256 samples; 0 beyond
        the original, the chain's latency and a tail. */
    float getLiveProcessedSample (double pos) noexcept;

    /** Size of the loaded original (message thread). */
    size_t getNumSamples() const noexcept { return originalTrack->size(); }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    int renderLocked (float* out, int n, double outputRate, float volume) noexcept;

    juce::SpinLock& lock;
    Controls controls;
    ThreeSlotBuffer<ChainParams>& params;
    ProfileApplier applyProfile;

    Track originalTrack, processedTrack; ///< never null (an empty track when none)
    double sampleRate = 48000.0;
    std::atomic<double> position { 0.0 }; ///< read position in samples of the source
    std::atomic<double> seekRequest { -1.0 }; ///< pending position as a fraction; negative: none
    VoiceChain chain;
    /** Mode 2's rendering, sample i of it at i % size: a ring that holds what a seek back by
        the tail still finds, not the whole original again. */
    std::vector<float> liveRendered;
    std::uint64_t liveRenderedCount = 0; ///< samples rendered since the chain's last reset point
    std::uint64_t liveLength = 0; ///< the original, the chain's latency and the tail
};

} // namespace tvx
