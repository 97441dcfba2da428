#include "engine/audio/Recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace
{
// A 24-bit file holds a float in [-1, 1) to within one step of 2^-23 (plus rounding).
constexpr float quantum24 = 1.0f / 8388608.0f;

std::vector<float> readWav (const juce::File& file, double* rate = nullptr, int* bits = nullptr, int* channels = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "not a WAV file: " << file.getFullPathName();
        return {};
    }
    if (rate != nullptr)
        *rate = reader->sampleRate;
    if (bits != nullptr)
        *bits = static_cast<int> (reader->bitsPerSample);
    if (channels != nullptr)
        *channels = static_cast<int> (reader->numChannels);
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

std::vector<float> ramp (int count, float from, float to)
{
    std::vector<float> s (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        s[static_cast<size_t> (i)] = from + (to - from) * static_cast<float> (i) / static_cast<float> (count);
    return s;
}

class RecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("tvx-rec-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
    juce::TimeSliceThread thread { "Tessavox Recorder" };
};

TEST_F (RecorderTest, WritesMono24BitWavWhileTheThreadDrains)
{
    thread.startThread();
    const auto file = folder.getChildFile ("take.wav");
    const auto input = ramp (200000, -0.99f, 0.99f);
    {
        auto writer = tvx::RecordingWriter::create (file, 44100.0, thread, 20000);
        ASSERT_NE (writer, nullptr);
        // Far more than the FIFO holds: the recorder thread has to keep draining.
        for (size_t offset = 0; offset < input.size(); offset += 500)
        {
            const int n = static_cast<int> (std::min<size_t> (500, input.size() - offset));
            while (! writer->write (input.data() + offset, n))
                std::this_thread::yield();
        }
        EXPECT_FALSE (writer->hasDiskError());
    }
    thread.stopThread (2000);

    double rate = 0;
    int bits = 0, channels = 0;
    const auto read = readWav (file, &rate, &bits, &channels);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (bits, 24);
    EXPECT_EQ (channels, 1);
    ASSERT_EQ (read.size(), input.size());
    float worst = 0;
    for (size_t i = 0; i < input.size(); ++i)
        worst = std::max (worst, std::abs (read[i] - input[i]));
    EXPECT_LE (worst, 2 * quantum24);
}

TEST_F (RecorderTest, NeverOpensAnExistingFile)
{
    const auto file = folder.getChildFile ("take.wav");
    ASSERT_TRUE (file.replaceWithText ("an earlier recording"));
    EXPECT_EQ (tvx::RecordingWriter::create (file, 48000.0, thread), nullptr);
    EXPECT_EQ (file.loadFileAsString(), "an earlier recording");
}

TEST_F (RecorderTest, RefusesBadRatesAndLeavesNoFile)
{
    const auto file = folder.getChildFile ("take.wav");
    for (double rate : { 0.0, -1.0, std::nan ("") })
        EXPECT_EQ (tvx::RecordingWriter::create (file, rate, thread), nullptr);
    EXPECT_EQ (tvx::RecordingWriter::create (folder.getChildFile ("missing").getChildFile ("x.wav"), 48000.0, thread), nullptr);
    EXPECT_FALSE (file.exists());
}

// The recorder thread is not running here, so nothing drains and the free space is exact.
TEST_F (RecorderTest, WriteInStepWritesBothOrNeither)
{
    const auto original = ramp (100, 0.0f, 0.5f);
    const auto processed = ramp (100, 0.0f, -0.5f);
    {
        auto a = tvx::RecordingWriter::create (folder.getChildFile ("a.wav"), 48000.0, thread, 100);
        auto b = tvx::RecordingWriter::create (folder.getChildFile ("b.wav"), 48000.0, thread, 100);
        ASSERT_TRUE (a != nullptr && b != nullptr);

        ASSERT_TRUE (a->write (original.data(), 60)); // a now has room for 40, b for 100
        EXPECT_FALSE (b->write (processed.data(), 101));
        EXPECT_EQ (b->getFreeSpace(), 100);

        EXPECT_FALSE (tvx::writeInStep (*a, *b, original.data(), processed.data(), 50));
        EXPECT_EQ (a->getFreeSpace(), 40);
        EXPECT_EQ (b->getFreeSpace(), 100);

        EXPECT_TRUE (tvx::writeInStep (*a, *b, original.data() + 60, processed.data(), 40));
    }
    const auto readA = readWav (folder.getChildFile ("a.wav"));
    const auto readB = readWav (folder.getChildFile ("b.wav"));
    ASSERT_EQ (readA.size(), 100u);
    ASSERT_EQ (readB.size(), 40u);
    EXPECT_NEAR (readA[99], original[99], 2 * quantum24);
    EXPECT_NEAR (readB[39], processed[39], 2 * quantum24);
}

TEST_F (RecorderTest, ChoosesAFreeNameForEveryRecording)
{
    const juce::Time start (2026, 2, 14, 9, 5, 7); // 14 March 2026 (months count from 0), local time
    const juce::String stem = "Aufnahme_2026-03-14_09-05-07";

    auto files = tvx::chooseRecordingFiles (folder, start);
    EXPECT_EQ (files.original, folder.getChildFile (stem + "_original.wav"));
    EXPECT_EQ (files.processed, folder.getChildFile (stem + "_bearbeitet.wav"));

    // Either file of a pair being there is enough to move on to the next stem.
    ASSERT_TRUE (files.original.create().wasOk());
    files = tvx::chooseRecordingFiles (folder, start);
    EXPECT_EQ (files.original, folder.getChildFile (stem + "_2_original.wav"));
    EXPECT_EQ (files.processed, folder.getChildFile (stem + "_2_bearbeitet.wav"));

    ASSERT_TRUE (folder.getChildFile (stem + "_2_bearbeitet.wav").create().wasOk());
    files = tvx::chooseRecordingFiles (folder, start);
    EXPECT_EQ (files.original, folder.getChildFile (stem + "_3_original.wav"));
}

} // namespace
