#include "engine/audio/AbPlayback.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
std::vector<float> ramp (int count)
{
    std::vector<float> s (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        s[static_cast<size_t> (i)] = static_cast<float> (i) / 1024.0f;
    return s;
}

// Speech-like test signal: a buzzy tone with a slow envelope over a little noise.
std::vector<float> voice (int count, double rate)
{
    std::vector<float> s (static_cast<size_t> (count));
    juce::Random random (7);
    for (int i = 0; i < count; ++i)
    {
        const double t = i / rate;
        const double envelope = 0.5 + 0.5 * std::sin (6.283185307179586 * 2.0 * t);
        double tone = 0;
        for (int k = 1; k <= 8; ++k)
            tone += std::sin (6.283185307179586 * 140.0 * k * t) / k;
        s[static_cast<size_t> (i)] = static_cast<float> (0.1 * envelope * tone + 0.003 * (random.nextFloat() - 0.5f));
    }
    return s;
}

class AbPlaybackTest : public ::testing::Test
{
protected:
    std::atomic<bool> active { false }, loop { false }, restart { true };
    std::atomic<int> mode { tvx::playbackModeA };
    std::atomic<float> gainA { 1.0f }, gainB { 1.0f };
    tvx::ThreeSlotBuffer<tvx::ChainParams> params { tvx::ChainParams::defaults() };
    int profileCalls = 0;
    juce::SpinLock lock;
    tvx::AbPlayback playback { lock,
                               { active, loop, mode, gainA, gainB, restart },
                               params,
                               [this] (tvx::NoiseSuppressor&, bool onlyFresh)
                               {
                                   if (! onlyFresh)
                                       ++profileCalls;
                               } };

    std::vector<float> play (int blocks, int blockSize, double outputRate, float volume = 1.0f)
    {
        std::vector<float> out;
        std::vector<float> block (static_cast<size_t> (blockSize));
        for (int b = 0; b < blocks; ++b)
        {
            playback.render (block.data(), blockSize, outputRate, volume);
            out.insert (out.end(), block.begin(), block.end());
        }
        return out;
    }
};

TEST_F (AbPlaybackTest, NothingLoadedPlaysSilenceAtPositionZero)
{
    EXPECT_EQ (playback.getPosition(), 0.0);
    active = true;
    std::vector<float> block (64, 1.0f);
    EXPECT_EQ (playback.render (block.data(), 64, 48000.0, 1.0f), 0);
    for (float s : block)
        EXPECT_EQ (s, 0.0f);
}

TEST_F (AbPlaybackTest, ModesChooseSourceAndGain)
{
    const auto original = ramp (1000);
    std::vector<float> processed (1000, 0.25f);

    struct Case
    {
        int mode;
        bool withProcessed;
        float expectedAt10;
    };
    const Case cases[] = {
        { tvx::playbackModeA, true, original[10] * 0.5f * 0.8f }, // A with gain A
        { tvx::playbackModeBStored, true, 0.25f * 2.0f * 0.8f }, // stored B with gain B
        { tvx::playbackModeBStored, false, original[10] * 2.0f * 0.8f } // no B stored: A with gain B
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        playback.load (original, c.withProcessed ? processed : std::vector<float>(), 48000.0);
        mode = c.mode;
        gainA = 0.5f;
        gainB = 2.0f;
        active = true;
        const auto out = play (1, 32, 48000.0, 0.8f);
        EXPECT_FLOAT_EQ (out[10], c.expectedAt10);
    }
}

TEST_F (AbPlaybackTest, ResamplesLinearlyToTheOutputRate)
{
    // 24000 Hz material on a 48000 Hz output: every second output sample lies halfway.
    const auto original = ramp (4000);
    playback.load (original, {}, 24000.0);
    active = true;
    const auto out = play (2, 500, 48000.0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR (out[static_cast<size_t> (i)], i * 0.5f / 1024.0f, 1e-6f) << i;
    EXPECT_NEAR (playback.getPosition(), 500.0 / 4000.0, 1e-12);
}

TEST_F (AbPlaybackTest, EndsWithoutLoopAndWrapsWithLoop)
{
    const auto original = ramp (300);
    playback.load (original, {}, 48000.0);
    active = true;
    auto out = play (1, 512, 48000.0);
    EXPECT_FALSE (active.load());
    EXPECT_EQ (out[298], original[298]);
    for (size_t i = 299; i < out.size(); ++i) // from the last sample on, silence
        ASSERT_EQ (out[i], 0.0f) << i;
    EXPECT_NEAR (playback.getPosition(), 299.0 / 300.0, 1e-12);

    playback.load (original, {}, 48000.0);
    loop = true;
    active = true;
    out = play (1, 512, 48000.0);
    EXPECT_TRUE (active.load());
    EXPECT_EQ (out[298], original[298]);
    EXPECT_EQ (out[299], original[0]);
    EXPECT_EQ (out[299 + 212], original[212]);
}

TEST_F (AbPlaybackTest, LoadStopsAndSingleSampleNeverReadsPastTheEnd)
{
    playback.load ({ 0.5f }, {}, 48000.0);
    loop = true;
    active = true;
    const auto out = play (1, 16, 48000.0);
    EXPECT_FALSE (active.load());
    EXPECT_EQ (out[0], 0.0f);

    active = true;
    playback.load (ramp (100), {}, 48000.0);
    EXPECT_FALSE (active.load());
}

TEST_F (AbPlaybackTest, BusyLockLeavesTheBlockSilentAndThePositionAsItWas)
{
    playback.load (ramp (4800), {}, 48000.0);
    active = true;
    std::vector<float> block (256, 1.0f);
    {
        const juce::SpinLock::ScopedLockType held (lock);
        EXPECT_EQ (playback.render (block.data(), 256, 48000.0, 1.0f), 0);
    }
    for (float s : block)
        ASSERT_EQ (s, 0.0f);
    EXPECT_EQ (playback.getPosition(), 0.0);
    EXPECT_EQ (playback.render (block.data(), 256, 48000.0, 1.0f), 256);
}

TEST_F (AbPlaybackTest, SeekIsTakenByTheNextBlock)
{
    const auto original = ramp (48000);
    playback.load (original, {}, 48000.0);
    active = true;
    play (2, 256, 48000.0);

    playback.requestPosition (0.5);
    EXPECT_EQ (playback.getPosition(), 0.5); // shown at once, before the monitor thread took it
    const auto out = play (1, 256, 48000.0);
    EXPECT_EQ (out[0], original[24000]);
    EXPECT_NEAR (playback.getPosition(), 24256.0 / 48000.0, 1e-12);

    playback.requestPosition (7.0); // clamped
    EXPECT_EQ (playback.getPosition(), 1.0);
    playback.requestPosition (std::nan (""));
    EXPECT_EQ (playback.getPosition(), 0.0);
}

// Mode 2 renders the original through the second chain in 256-sample steps; it must equal the
// offline rendering of the same original with the same parameters, sample for sample.
TEST_F (AbPlaybackTest, LiveModeEqualsOfflineRenderingTimeAligned)
{
    const double rate = 48000.0;
    const auto original = voice (static_cast<int> (rate * 1.5), rate);
    const auto expected = tvx::renderOffline (tvx::ChainParams::defaults(), original, rate, nullptr);

    playback.load (original, {}, rate);
    EXPECT_EQ (profileCalls, 1);
    mode = tvx::playbackModeBLive;
    active = true;
    const auto out = play (static_cast<int> (original.size() / 480) + 1, 480, rate);

    float worst = 0, peak = 0;
    for (size_t i = 0; i + 1 < original.size(); ++i)
    {
        worst = std::max (worst, std::abs (out[i] - expected[i]));
        peak = std::max (peak, std::abs (expected[i]));
    }
    EXPECT_GT (peak, 0.05f);
    EXPECT_LE (worst, 1e-6f);
    EXPECT_FALSE (active.load());
}

// The recording page shows the pair it hands over: the playback holds those very tracks, and
// mode 2 renders through a ring, not a third buffer the length of the original (a loaded pair
// was held five times over: the page's two tracks, the playback's copies and that buffer). A
// pair that is replaced is let go.
TEST_F (AbPlaybackTest, ALoadedPairIsSharedNotCopiedAndLetGoWhenReplaced)
{
    const double rate = 48000.0;
    auto original = std::make_shared<const std::vector<float>> (voice (static_cast<int> (rate), rate));
    auto processed = std::make_shared<const std::vector<float>> (voice (static_cast<int> (rate), rate));
    playback.load (original, processed, rate);
    EXPECT_EQ (original.use_count(), 2);
    EXPECT_EQ (processed.use_count(), 2);
    EXPECT_EQ (playback.getNumSamples(), original->size());

    // Mode 2 over the shared original, longer than its ring many times, as offline.
    const auto expected = tvx::renderOffline (tvx::ChainParams::defaults(), *original, rate, nullptr);
    mode = tvx::playbackModeBLive;
    active = true;
    const auto out = play (static_cast<int> (original->size() / 480), 480, rate);
    float worst = 0;
    for (size_t i = 0; i + 1 < out.size(); ++i) // the last sample has no successor to play towards
        worst = std::max (worst, std::abs (out[i] - expected[i]));
    EXPECT_LE (worst, 1e-6f);

    playback.load (std::vector<float> (480, 0.1f), {}, rate);
    EXPECT_EQ (original.use_count(), 1);
    EXPECT_EQ (processed.use_count(), 1);
}

TEST_F (AbPlaybackTest, RenderingAllocatesNothing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "allocation counting is off under sanitizers";
#else
    playback.load (voice (48000, 48000.0), {}, 48000.0);
    loop = true;
    active = true;
    std::vector<float> block (512);
    for (int m : { tvx::playbackModeA, tvx::playbackModeBLive })
    {
        mode = m;
        playback.requestPosition (0.9);
        tvx::test::AllocationScope scope;
        for (int b = 0; b < 20; ++b)
            playback.render (block.data(), 512, 44100.0, 1.0f);
        EXPECT_EQ (scope.allocations(), 0u);
    }
#endif
}

} // namespace
