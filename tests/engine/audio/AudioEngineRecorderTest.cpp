#include "engine/audio/AudioEngine.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <mutex>
#include <thread>

namespace
{
using tvx::AudioEngine;
using tvx::ChainParams;
using tvx::test::FakeEndpoint;
using tvx::test::FakeWorld;
using tvx::test::LogCapture;
using tvx::test::readWav;

using tvx::test::twoPi;
constexpr float quantum24 = 1.0f / 8388608.0f;
constexpr int block = 480;

/** A voice-like test signal: harmonics with a slow envelope and a little noise. */
std::vector<float> voice (int count, double rate, int seed = 3)
{
    std::vector<float> s ((size_t) count);
    juce::Random random (seed);
    for (int i = 0; i < count; ++i)
    {
        const double t = i / rate;
        double tone = 0;
        for (int k = 1; k <= 6; ++k)
            tone += std::sin (twoPi * 150.0 * k * t) / k;
        const double envelope = 0.6 + 0.4 * std::sin (twoPi * 1.5 * t);
        s[(size_t) i] = (float) (0.15 * envelope * tone + 0.002 * (random.nextFloat() - 0.5f));
    }
    return s;
}

float maxDifference (const float* a, const float* b, size_t n)
{
    float worst = 0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

class AudioEngineRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::Logger::setCurrentLogger (&log);
        FakeEndpoint mic { "USB Mic", true, 1 };
        FakeEndpoint cable { "CABLE Input (Virtual Cable)", false, 2 };
        FakeEndpoint phones { "Headphones", false, 2 };
        world.endpoints = { mic, cable, phones };
        folder = tvx::test::uniqueTempFolder ("tvx-engine-rec-");

        engine = std::make_unique<AudioEngine> ([this]
                                                {
                                                    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
                                                    types.push_back (std::make_unique<tvx::test::FakeDeviceType> ("PulseAudio", world));
                                                    return types; });
        probe().stopWatchdog();
        probe().setRequestedBufferSize (block);
    }

    void TearDown() override
    {
        engine.reset();
        juce::Logger::setCurrentLogger (nullptr);
        folder.deleteRecursively();
    }

    tvx::test::EngineProbe probe() const { return tvx::test::EngineProbe (*engine); }

    /** Opens the microphone at the rate and lets the watchdog see it running. */
    void openMic (double rate)
    {
        probe().setRequestedSampleRate (rate);
        ASSERT_EQ (engine->openInputDevice ("USB Mic"), "");
        probe().tick();
        ASSERT_TRUE (engine->status.inputOpen);
        ASSERT_EQ (engine->status.inputSampleRate, rate);
    }

    /** Feeds blocks [first, first + count) of `signal` to the microphone. */
    void feed (const std::vector<float>& signal, int first, int count)
    {
        for (int b = first; b < first + count; ++b)
            world.device ("USB Mic")->runInput ({ signal.data() + (size_t) b * block }, block);
    }

    std::vector<float> monitorBlocks (int count, int size = block)
    {
        std::vector<float> out;
        for (int b = 0; b < count; ++b)
        {
            const auto o = world.device ("Headphones")->runOutput (size);
            out.insert (out.end(), o.begin(), o.end());
        }
        return out;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    LogCapture log;
    FakeWorld world;
    juce::File folder;
    std::unique_ptr<AudioEngine> engine;
};

//==============================================================================
// Both files are mono 24-bit WAV at the input rate and equal in length; the original holds the
// microphone's samples and the processed one exactly what the live chain made of them.
TEST_F (AudioEngineRecorderTest, RecordsOriginalAndProcessedSideBySide)
{
    const double rate = 44100.0;
    openMic (rate);
    const auto input = voice (100 * block, rate);

    ASSERT_EQ (engine->startRecording (folder.getChildFile ("Aufnahmen")), "");
    EXPECT_TRUE (engine->recording.load());
    feed (input, 0, 100);
    engine->stopRecording();
    EXPECT_FALSE (engine->recording.load());

    EXPECT_EQ (engine->recordedSamples.load(), 100 * block);
    EXPECT_DOUBLE_EQ (engine->getRecordedSeconds(), 100.0 * block / rate);
    EXPECT_EQ (engine->getDroppedRecordingSamples(), 0);
    EXPECT_TRUE (engine->getOriginalRecordingFile().getFileName().startsWith ("Aufnahme_"));
    EXPECT_TRUE (engine->getOriginalRecordingFile().getFileName().endsWith ("_original.wav"));
    EXPECT_EQ (engine->getProcessedRecordingFile().getFileName(),
               engine->getOriginalRecordingFile().getFileName().replace ("_original.wav", "_bearbeitet.wav"));

    // The reference: the same chain, prepared like the live one, over the same blocks.
    tvx::VoiceChain reference;
    reference.setParams (ChainParams::defaults());
    reference.prepare (rate, block);
    auto expected = input;
    for (int b = 0; b < 100; ++b)
        reference.process (expected.data() + (size_t) b * block, block);

    const auto original = readWav (engine->getOriginalRecordingFile());
    const auto processed = readWav (engine->getProcessedRecordingFile());
    for (const auto* w : { &original, &processed })
    {
        EXPECT_EQ (w->rate, rate);
        EXPECT_EQ (w->bits, 24);
        EXPECT_EQ (w->channels, 1);
        ASSERT_EQ (w->samples.size(), input.size());
    }
    EXPECT_LE (maxDifference (original.samples.data(), input.data(), input.size()), 2 * quantum24);
    EXPECT_LE (maxDifference (processed.samples.data(), expected.data(), input.size()), 2 * quantum24);
    EXPECT_GT (maxDifference (expected.data(), input.data(), input.size()), 0.01f); // the chain did change the voice
}

TEST_F (AudioEngineRecorderTest, PauseLeavesOutExactlyThePausedSamples)
{
    openMic (48000.0);
    const auto input = voice (50 * block, 48000.0);

    ASSERT_EQ (engine->startRecording (folder), "");
    feed (input, 0, 20);
    engine->recordingPaused = true;
    feed (input, 20, 10);
    EXPECT_EQ (engine->recordedSamples.load(), 20 * block);
    engine->recordingPaused = false;
    feed (input, 30, 20);
    engine->stopRecording();

    const auto original = readWav (engine->getOriginalRecordingFile()).samples;
    ASSERT_EQ (original.size(), (size_t) 40 * block);
    EXPECT_EQ (readWav (engine->getProcessedRecordingFile()).samples.size(), original.size());
    EXPECT_LE (maxDifference (original.data(), input.data(), 20 * block), 2 * quantum24);
    EXPECT_LE (maxDifference (original.data() + 20 * block, input.data() + 30 * block, 20 * block), 2 * quantum24);
    EXPECT_DOUBLE_EQ (engine->getRecordedSeconds(), 40.0 * block / 48000.0);
}

// Recordings named for the same second must all survive: files that exist already (here
// planted for this second and the next few, so the test does not depend on the clock) are
// neither overwritten nor appended to.
TEST_F (AudioEngineRecorderTest, RecordingsInTheSameSecondAllSurvive)
{
    openMic (48000.0);
    ASSERT_TRUE (folder.createDirectory());
    const auto now = juce::Time::getCurrentTime();
    juce::Array<juce::File> planted;
    for (int s = 0; s < 5; ++s)
    {
        const auto stem = "Aufnahme_" + (now + juce::RelativeTime::seconds (s)).formatted ("%Y-%m-%d_%H-%M-%S");
        planted.add (folder.getChildFile (stem + "_original.wav"));
        ASSERT_TRUE (planted.getLast().replaceWithText ("earlier take " + juce::String (s)));
    }

    const auto input = voice (30 * block, 48000.0);
    ASSERT_EQ (engine->startRecording (folder), "");
    feed (input, 0, 10);
    const auto firstOriginal = engine->getOriginalRecordingFile();
    const auto firstProcessed = engine->getProcessedRecordingFile();
    ASSERT_EQ (engine->startRecording (folder), ""); // a second take right away
    feed (input, 10, 20);
    engine->stopRecording();

    EXPECT_NE (engine->getOriginalRecordingFile(), firstOriginal);
    EXPECT_EQ (readWav (firstOriginal).samples.size(), (size_t) 10 * block);
    EXPECT_EQ (readWav (firstProcessed).samples.size(), (size_t) 10 * block);
    EXPECT_EQ (readWav (engine->getOriginalRecordingFile()).samples.size(), (size_t) 20 * block);
    EXPECT_EQ (readWav (engine->getProcessedRecordingFile()).samples.size(), (size_t) 20 * block);
    for (int s = 0; s < 5; ++s)
        EXPECT_EQ (planted[s].loadFileAsString(), "earlier take " + juce::String (s));
}

TEST_F (AudioEngineRecorderTest, RecordingNeedsAMicrophoneAndAFolder)
{
    EXPECT_EQ (engine->startRecording (folder), "Kein Mikrofon aktiv.");
    openMic (48000.0);
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    EXPECT_EQ (engine->startRecording (folder), "Ordner kann nicht angelegt werden: " + folder.getFullPathName());
    EXPECT_FALSE (engine->recording.load());
    engine->stopRecording(); // harmless when idle
}

// Whether a microphone runs is asked of the device, not of the status the watchdog refreshes
// once a second: a recording starts right after the microphone opens, and not after it is gone.
TEST_F (AudioEngineRecorderTest, RecordingAsksTheDeviceNotTheCachedStatus)
{
    probe().setRequestedSampleRate (44100.0);
    ASSERT_EQ (engine->openInputDevice ("USB Mic"), "");
    ASSERT_FALSE (engine->getStatus().inputOpen); // no watchdog tick yet
    EXPECT_EQ (engine->startRecording (folder), "");
    EXPECT_TRUE (engine->recording.load());
    engine->stopRecording();
    EXPECT_EQ (readWav (engine->getOriginalRecordingFile()).rate, 44100.0);

    probe().tick();
    ASSERT_TRUE (engine->getStatus().inputOpen);
    world.setPresent ("USB Mic", true, false); // unplugged between two ticks
    EXPECT_EQ (engine->startRecording (folder), "Kein Mikrofon aktiv.");
    EXPECT_FALSE (engine->recording.load());
}

// A restart at another rate ends the recording with a correct header and ends an armed
// capture; a restart at the same rate (the watchdog's reopen) keeps the recording going.
TEST_F (AudioEngineRecorderTest, RateChangeEndsRecordingAndCaptureCleanly)
{
    openMic (48000.0);
    const auto input = voice (40 * block, 48000.0);
    ASSERT_EQ (engine->startRecording (folder), "");
    feed (input, 0, 10);

    ASSERT_EQ (engine->openInputDevice ("USB Mic"), ""); // same rate
    EXPECT_TRUE (engine->recording.load());
    feed (input, 10, 10);

    engine->startCapture (5.0);
    feed (input, 20, 2);
    EXPECT_TRUE (engine->capturing.load());

    engine->setSampleRateAndBufferSize (44100.0, block);
    EXPECT_FALSE (engine->recording.load());
    EXPECT_FALSE (engine->capturing.load());
    EXPECT_TRUE (engine->takeCapture().empty());
    EXPECT_TRUE (log.lines.contains (juce::String::fromUTF8 ("Aufnahme beendet: Die Abtastrate des Mikrofons hat sich geändert.")));

    feed (input, 22, 10); // now at 44100 Hz: not written anywhere
    const auto original = readWav (engine->getOriginalRecordingFile());
    EXPECT_EQ (original.rate, 48000.0);
    EXPECT_EQ (original.samples.size(), (size_t) 22 * block);
    EXPECT_EQ (readWav (engine->getProcessedRecordingFile()).samples.size(), (size_t) 22 * block);
    EXPECT_DOUBLE_EQ (engine->getRecordedSeconds(), 22.0 * block / 48000.0);
}

TEST_F (AudioEngineRecorderTest, FiveSecondCaptureAt44100HoldsExactlyFiveSeconds)
{
    openMic (44100.0);
    const int blocks = 470; // 225600 samples, a little more than 5 s
    const auto input = voice (blocks * block, 44100.0);

    EXPECT_EQ (engine->getCaptureProgress(), 0.0f);
    engine->startCapture (5.0);
    EXPECT_TRUE (engine->capturing.load());
    feed (input, 0, 200);
    EXPECT_NEAR (engine->getCaptureProgress(), 200.0f * block / 220500.0f, 1e-6f);
    feed (input, 200, blocks - 200);
    EXPECT_FALSE (engine->capturing.load());
    EXPECT_EQ (engine->getCaptureProgress(), 1.0f);

    const auto taken = engine->takeCapture();
    ASSERT_EQ (taken.size(), 220500u);
    EXPECT_EQ (maxDifference (taken.data(), input.data(), taken.size()), 0.0f);
}

TEST_F (AudioEngineRecorderTest, ScopeSnapshotIsTheNewest4096SamplesOldestFirst)
{
    openMic (48000.0);
    std::vector<float> input (20 * block);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (float) i / 65536.0f;
    feed (input, 0, 20);

    std::vector<float> snapshot (4096);
    engine->copyScopeSnapshot (snapshot.data(), false);
    EXPECT_EQ (maxDifference (snapshot.data(), input.data() + input.size() - 4096, 4096), 0.0f);
    engine->copyScopeSnapshot (snapshot.data(), true);
    EXPECT_NE (snapshot.back(), input.back()); // the processed ring is the chain's output
}

//==============================================================================
// Playback on the monitor output.
TEST_F (AudioEngineRecorderTest, PlaybackModesOnTheMonitorWithRateConversionLoopAndEnd)
{
    probe().setRequestedSampleRate (48000.0);
    ASSERT_EQ (engine->openMonitorDevice ("Headphones"), "");
    engine->monitorVolume = 0.5f;

    // 24000 Hz material: the 48000 Hz monitor plays every sample twice as long.
    std::vector<float> original (2400), processed (2400, 0.125f);
    for (size_t i = 0; i < original.size(); ++i)
        original[i] = (float) i / 4096.0f;

    struct Case
    {
        int mode;
        bool withProcessed;
        float gain; // the mode's gain times the monitor volume
        bool stored;
    };
    for (const auto& c : { Case { 0, true, 0.25f * 0.5f, false }, Case { 1, true, 2.0f * 0.5f, true }, Case { 1, false, 2.0f * 0.5f, false } })
    {
        SCOPED_TRACE (c.mode);
        engine->loadPlayback (original, c.withProcessed ? processed : std::vector<float>(), 24000.0);
        engine->playbackMode = c.mode;
        engine->playbackGainA = 0.25f;
        engine->playbackGainB = 2.0f;
        engine->startPlayback (false);
        EXPECT_TRUE (engine->playbackActive.load());

        const auto out = monitorBlocks (11); // 5280 samples at 48000 Hz: past the end
        for (int i = 0; i < 4798; ++i)
        {
            const float source = c.stored ? 0.125f : (float) (i * 0.5 / 4096.0);
            ASSERT_NEAR (out[(size_t) i], source * c.gain, 1e-6f) << i;
        }
        for (size_t i = 4798; i < out.size(); ++i)
            ASSERT_EQ (out[i], 0.0f) << i; // ended: the rest is silent
        EXPECT_FALSE (engine->playbackActive.load());
    }

    // With loop it wraps to the start and goes on.
    engine->loadPlayback (original, {}, 24000.0);
    engine->playbackMode = 0;
    engine->playbackGainA = 1.0f;
    engine->startPlayback (true);
    const auto out = monitorBlocks (11);
    EXPECT_TRUE (engine->playbackActive.load());
    EXPECT_NEAR (out[4798], 0.0f, 1e-7f);
    EXPECT_NEAR (out[4800], original[1] * 0.5f, 1e-6f);

    // A seek is shown at once and taken by the next block.
    engine->setPlaybackPosition (0.5);
    EXPECT_EQ (engine->getPlaybackPosition(), 0.5);
    EXPECT_NEAR (monitorBlocks (1)[0], original[1200] * 0.5f, 1e-6f);

    engine->stopPlayback();
    EXPECT_FALSE (engine->playbackActive.load());
    for (float s : monitorBlocks (1))
        ASSERT_EQ (s, 0.0f);
}

// Mode 2 plays the original through the playback chain with the parameters published to it;
// time-aligned, it equals the offline rendering of the original with those parameters.
TEST_F (AudioEngineRecorderTest, LivePlaybackEqualsOfflineRendering)
{
    probe().setRequestedSampleRate (48000.0);
    ASSERT_EQ (engine->openMonitorDevice ("Headphones"), "");
    engine->monitorVolume = 1.0f;

    auto params = ChainParams::defaults();
    params.comp.ratio = 6.0f;
    engine->playbackParams.publish (params);

    const auto original = voice (48000, 48000.0, 9);
    const auto expected = tvx::renderOffline (params, original, 48000.0, nullptr);
    engine->loadPlayback (original, {}, 48000.0);
    engine->playbackMode = 2;
    engine->startPlayback (false);

    const auto out = monitorBlocks (101);
    EXPECT_LE (maxDifference (out.data(), expected.data(), original.size() - 1), 1e-6f);
    EXPECT_GT (maxDifference (expected.data(), original.data(), original.size()), 0.01f);
    EXPECT_FALSE (engine->playbackActive.load());
}

TEST_F (AudioEngineRecorderTest, PlaybackNeverOpensTheCableAsMonitor)
{
    // The first output of the type, its default, is the virtual cable.
    engine->loadPlayback (voice (4800, 48000.0), {}, 48000.0);
    engine->startPlayback (true);
    EXPECT_EQ (probe().monitorManager().getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (engine->playbackActive.load()); // runs silently until a monitor output runs

    // A wanted monitor is opened.
    probe().setWantedMonitorName ("Headphones");
    engine->startPlayback (true);
    EXPECT_EQ (tvx::test::EngineProbe::currentDeviceName (probe().monitorManager()), "Headphones");
    EXPECT_EQ (engine->getPlaybackPosition(), 0.0);
}

// Every thread at once, at the devices' pace: the microphone records and captures while the
// monitor plays mode 2 and the message thread pauses, seeks and reloads. For ThreadSanitizer
// above all; the files must still be complete pairs.
TEST_F (AudioEngineRecorderTest, AllThreadsTogether)
{
    probe().setRequestedSampleRate (48000.0);
    openMic (48000.0);
    ASSERT_EQ (engine->openMonitorDevice ("Headphones"), "");
    engine->loadPlayback (voice (24000, 48000.0), voice (24000, 48000.0, 5), 48000.0);
    engine->playbackMode = 2;
    engine->startPlayback (true);
    ASSERT_EQ (engine->startRecording (folder), "");
    engine->startCapture (0.2);

    auto* mic = world.device ("USB Mic");
    auto* phones = world.device ("Headphones");
    ASSERT_TRUE (mic != nullptr && phones != nullptr);
    juce::Random random (1);
    mic->startThread ([&random] (float* in, int n)
                      {
                          for (int i = 0; i < n; ++i)
                              in[i] = 0.1f * (random.nextFloat() - 0.5f); },
                      {});
    phones->startThread ({}, [] (const float*, int) {});

    auto waitForBlocks = [this] (int count)
    {
        const auto target = probe().callbackCount() + count;
        while (probe().callbackCount() < target)
            std::this_thread::yield();
    };
    for (int round = 0; round < 6; ++round)
    {
        waitForBlocks (3);
        engine->recordingPaused = round % 2 == 1;
        engine->setPlaybackPosition (round / 6.0);
        engine->playbackMode = round % 3;
        (void) engine->getPlaybackPosition();
        (void) engine->getCaptureProgress();
        std::vector<float> scope (4096);
        engine->copyScopeSnapshot (scope.data(), true);
        if (round == 3)
            engine->loadPlayback (voice (12000, 48000.0), {}, 48000.0);
    }
    (void) engine->takeCapture();
    engine->stopRecording();
    mic->stopThread();
    phones->stopThread();

    const auto original = readWav (engine->getOriginalRecordingFile()).samples;
    EXPECT_EQ ((juce::int64) original.size(), engine->recordedSamples.load());
    EXPECT_EQ (readWav (engine->getProcessedRecordingFile()).samples.size(), original.size());
}

} // namespace
