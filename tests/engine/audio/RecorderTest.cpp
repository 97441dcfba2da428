/*
 * Checks the writing of mono 24-bit WAV files through a FIFO, the recording of an original and a
 * processed file in step, and the capture of a fixed length into memory. Samples go into a
 * writer's FIFO, are drained by a time-slice thread or when the writer closes, and are then read
 * back and compared with the input. A file is read only after its writer is destroyed or the
 * recorder is stopped, because only then is it complete. Some tests leave the thread stopped so
 * that free space and drop counts are exact. The recorder and the capture share atomics with the
 * test, which watches progress through them.
 */
#include "engine/audio/Recorder.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace
{
// A 24-bit file holds a float in [-1, 1) to within one step of 2^-23 (plus rounding).
constexpr float quantum24 = 1.0f / 8388608.0f;

using tvx::test::readWav;

// Divides by count, not count - 1, so the last sample stops one step short of the end value: ramp
// (100, 0, 0.5) ends at 0.495. A count of 0 gives an empty vector.
std::vector<float> ramp (int count, float from, float to)
{
    std::vector<float> s (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        s[static_cast<size_t> (i)] = from + (to - from) * static_cast<float> (i) / static_cast<float> (count);
    return s;
}

// Gives each test its own folder and a thread that is not yet running. A test that needs draining
// starts the thread itself. Writers and recorders are locals of the test body, so they are gone
// before TearDown deletes the folder.
class RecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = tvx::test::uniqueTempFolder ("tvx-rec-");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
    juce::TimeSliceThread thread { "Tessavox Recorder" };
    juce::SpinLock lock;
};

TEST_F (RecorderTest, WritesMono24BitWavWhileTheThreadDrains)
{
    thread.startThread();
    const auto file = folder.getChildFile ("take.wav");
    const auto input = ramp (200000, -0.99f, 0.99f);
    {
        // The FIFO takes 20000 samples and the input has 200000, so it must be emptied about ten
        // times over. The enclosing block destroys the writer before the file is read, which
        // completes the file.
        auto writer = tvx::RecordingWriter::create (file, 44100.0, thread, 20000);
        ASSERT_NE (writer, nullptr);
        // Far more than the FIFO holds: the recorder thread has to keep draining.
        for (size_t offset = 0; offset < input.size(); offset += 500)
        {
            const int n = static_cast<int> (std::min<size_t> (500, input.size() - offset));
            // A full FIFO makes write return false without taking part of the block, so the same
            // 500 samples can be offered again with no gap or repeat.
            while (! writer->write (input.data() + offset, n))
                std::this_thread::yield();
        }
        EXPECT_FALSE (writer->hasDiskError());
    }
    thread.stopThread (2000);

    const auto wav = readWav (file);
    EXPECT_EQ (wav.rate, 44100.0);
    EXPECT_EQ (wav.bits, 24);
    EXPECT_EQ (wav.channels, 1);
    const auto& read = wav.samples;
    ASSERT_EQ (read.size(), input.size());
    float worst = 0;
    for (size_t i = 0; i < input.size(); ++i)
        worst = std::max (worst, std::abs (read[i] - input[i]));
    // Two steps of tolerance: one for the 24-bit quantisation and one for float rounding.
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
    // NaN is listed separately because every ordered comparison with it is false, so a plain "rate
    // <= 0" test would let it through.
    for (double rate : { 0.0, -1.0, std::nan ("") })
        EXPECT_EQ (tvx::RecordingWriter::create (file, rate, thread), nullptr);
    // The writer does not create parent folders; Recorder::start does that before it opens its
    // files.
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
        // One sample more than the capacity: the block is refused whole and the free space stays
        // at 100.
        EXPECT_FALSE (b->write (processed.data(), 101));
        EXPECT_EQ (b->getFreeSpace(), 100);

        // 50 samples fit into b but not into the 40 left in a. Neither count may change, otherwise
        // the two files would drift apart.
        EXPECT_FALSE (tvx::writeInStep (*a, *b, original.data(), processed.data(), 50));
        EXPECT_EQ (a->getFreeSpace(), 40);
        EXPECT_EQ (b->getFreeSpace(), 100);

        // Exactly fills a, so a request equal to the free space must succeed. The files end with
        // 60 + 40 = 100 and 40 samples, written out on closing since the thread never ran.
        EXPECT_TRUE (tvx::writeInStep (*a, *b, original.data() + 60, processed.data(), 40));
    }
    const auto readA = readWav (folder.getChildFile ("a.wav")).samples;
    const auto readB = readWav (folder.getChildFile ("b.wav")).samples;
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

    // Now the plain stem is blocked by its original and "_2" by its processed file alone, so the
    // search has to go on to "_3".
    ASSERT_TRUE (folder.getChildFile (stem + "_2_bearbeitet.wav").create().wasOk());
    files = tvx::chooseRecordingFiles (folder, start);
    EXPECT_EQ (files.original, folder.getChildFile (stem + "_3_original.wav"));
}

// The recorder with its thread stopped: the writers' buffers (65536 samples) fill up and the
// slices that no longer fit are left out of both files and counted.
TEST_F (RecorderTest, RecorderKeepsBothFilesInStepAndCountsWhatDidNotFit)
{
    tvx::test::LogCapture log;
    // The logger is a global raw pointer, so it has to be reset before log goes out of scope, but
    // only after stop, which writes the message checked below.
    juce::Logger::setCurrentLogger (&log);
    std::atomic<bool> recording { false }, paused { false };
    std::atomic<juce::int64> written { 0 };
    tvx::Recorder recorder (thread, lock, recording, paused, written);

    const juce::Time start (2026, 0, 2, 10, 0, 0);
    ASSERT_EQ (recorder.start (folder.getChildFile ("new").getChildFile ("sub"), 48000.0, start), "");
    EXPECT_TRUE (recording.load());

    const auto raw = ramp (512, -0.5f, 0.5f);
    const auto processed = ramp (512, 0.25f, -0.25f);
    int slices = 0;
    for (; slices < 150; ++slices) // 150 x 512 = 76800 samples, more than fits
        recorder.write (raw.data(), processed.data(), 512);

    // 65536 / 512 = 128 slices fit exactly; the other 150 - 128 = 22 slices are dropped, which is
    // 22 * 512 = 11264 samples, the number in the log message.
    EXPECT_EQ (written.load(), 128 * 512);
    EXPECT_EQ (recorder.getDroppedSamples(), 22 * 512);

    paused = true;
    // A paused slice counts neither as written nor as dropped, so the sum stays at 76800.
    recorder.write (raw.data(), processed.data(), 512);
    EXPECT_EQ (written.load() + recorder.getDroppedSamples(), 150 * 512);

    recorder.stop();
    juce::Logger::setCurrentLogger (nullptr);
    EXPECT_EQ (log.count (juce::String::fromUTF8 ("Aufnahme unvollständig: 11264 Samples konnten nicht rechtzeitig "
                                                  "geschrieben werden und fehlen in beiden Dateien.")),
               1)
        << log.lines.joinIntoString ("\n");
    EXPECT_FALSE (recording.load());
    EXPECT_FALSE (recorder.hadDiskError());
    recorder.write (raw.data(), processed.data(), 512); // after the stop: ignored
    EXPECT_EQ (written.load(), 128 * 512);

    const auto original = readWav (recorder.getOriginalFile());
    const auto& a = original.samples;
    const auto b = readWav (recorder.getProcessedFile()).samples;
    EXPECT_EQ (original.rate, 48000.0);
    ASSERT_EQ (a.size(), static_cast<size_t> (128 * 512));
    ASSERT_EQ (b.size(), a.size());
    // Index 513 is sample 1 of the second slice (512 + 1), so a match shows that slices join
    // without a gap in both files.
    EXPECT_NEAR (a[513], raw[1], 2 * quantum24);
    EXPECT_NEAR (b[513], processed[1], 2 * quantum24);
    EXPECT_EQ (recorder.getOriginalFile().getFileName(), "Aufnahme_2026-01-02_10-00-00_original.wav");
    EXPECT_EQ (recorder.getProcessedFile().getFileName(), "Aufnahme_2026-01-02_10-00-00_bearbeitet.wav");
}

TEST_F (RecorderTest, SecondRecordingInTheSameSecondLeavesTheFirstIntact)
{
    thread.startThread();
    std::atomic<bool> recording { false }, paused { false };
    std::atomic<juce::int64> written { 0 };
    tvx::Recorder recorder (thread, lock, recording, paused, written);
    const juce::Time start (2026, 0, 2, 10, 0, 0);
    const auto first = ramp (4800, 0.0f, 0.5f);
    const auto second = ramp (960, 0.0f, -0.5f);

    ASSERT_EQ (recorder.start (folder, 44100.0, start), "");
    recorder.write (first.data(), first.data(), 4800);
    // Kept as a copy because the recorder reports the new pair after the next start.
    const auto firstFile = recorder.getOriginalFile();
    // The same start time gives the same stem, so the second pair has to take another name. The
    // first pair must already be complete with its 4800 samples.
    ASSERT_EQ (recorder.start (folder, 44100.0, start), ""); // stops the first one
    recorder.write (second.data(), second.data(), 960);
    recorder.stop();

    EXPECT_NE (recorder.getOriginalFile(), firstFile);
    EXPECT_EQ (readWav (firstFile).samples.size(), 4800u);
    EXPECT_EQ (readWav (firstFile.getSiblingFile (firstFile.getFileName().replace ("_original", "_bearbeitet"))).samples.size(), 4800u);
    EXPECT_EQ (readWav (recorder.getOriginalFile()).samples.size(), 960u);
    EXPECT_EQ (readWav (recorder.getProcessedFile()).samples.size(), 960u);
    thread.stopThread (2000);
}

TEST_F (RecorderTest, RecorderReportsFolderAndFileFailures)
{
    std::atomic<bool> recording { false }, paused { false };
    std::atomic<juce::int64> written { 0 };
    tvx::Recorder recorder (thread, lock, recording, paused, written);

    const auto blocker = folder.getChildFile ("plain-file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // A folder cannot be created where a plain file stands. start reports failure through its
    // returned text, an empty string meaning success, and leaves the recording flag off.
    EXPECT_EQ (recorder.start (blocker, 48000.0, juce::Time()), "Ordner kann nicht angelegt werden: " + blocker.getFullPathName());
    EXPECT_FALSE (recording.load());

    // The folder is usable here, but the writer refuses a rate of 0, so the other message is
    // expected. Afterwards the folder holds just the blocker.
    EXPECT_EQ (recorder.start (folder, 0.0, juce::Time()), "Aufnahmedatei konnte nicht erstellt werden.");
    EXPECT_FALSE (recording.load());
    // Nothing of the failed attempts is left behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (TestCaptureTest, CapturesTheRequestedLengthAndStops)
{
    juce::SpinLock lock;
    std::atomic<bool> capturing { false };
    tvx::TestCapture capture (lock, capturing);
    // Before the first start the size is 0, and progress must still be 0 rather than the result of
    // 0 / 0.
    EXPECT_EQ (capture.getProgress(), 0.0f);

    capture.start (44100.0, 5.0);
    EXPECT_TRUE (capturing.load());
    // 44100 * 5 = 220500 samples.
    EXPECT_EQ (capture.getSize(), 220500);

    std::vector<float> block (1000);
    int next = 0;
    for (int b = 0; b < 300; ++b) // 300000 samples offered
    {
        // Each sample holds its own running index, so a lost or repeated block would shift the
        // last value. Floats represent whole numbers up to 2^24 exactly, well above 300000.
        for (auto& s : block)
            s = static_cast<float> (next++);
        capture.append (block.data(), 1000);
    }
    // append clears the flag itself once full. Block 221 is taken only by half, as 220 * 1000 +
    // 500 = 220500, and later blocks are ignored.
    EXPECT_FALSE (capturing.load());
    EXPECT_EQ (capture.getProgress(), 1.0f);

    const auto taken = capture.take();
    ASSERT_EQ (taken.size(), 220500u);
    EXPECT_EQ (taken.front(), 0.0f);
    EXPECT_EQ (taken.back(), 220499.0f);
}

TEST (TestCaptureTest, EarlyTakeIsShorterAndBadDurationsArmNothing)
{
    juce::SpinLock lock;
    std::atomic<bool> capturing { false };
    tvx::TestCapture capture (lock, capturing);
    std::vector<float> block (100, 0.5f);

    capture.start (48000.0, 1.0);
    capture.append (block.data(), 100);
    EXPECT_NEAR (capture.getProgress(), 100.0f / 48000.0f, 1e-7f);
    // take ends a running capture and returns just the 100 samples received, not the 48000
    // reserved.
    EXPECT_EQ (capture.take().size(), 100u);
    EXPECT_FALSE (capturing.load());
    capture.append (block.data(), 100); // not armed any more
    EXPECT_EQ (capture.getCount(), 100);

    // A duration that gives no samples leaves the capture unarmed with size 0, and nothing from
    // the previous capture may show up in take.
    for (double seconds : { -5.0, 0.0, std::nan ("") })
    {
        capture.start (48000.0, seconds);
        EXPECT_EQ (capture.getSize(), 0);
        capture.append (block.data(), 100);
        EXPECT_FALSE (capturing.load());
        EXPECT_TRUE (capture.take().empty());
    }
    // 48000 * 1e12 = 4.8e16 samples would not fit in an int, so the duration is capped at
    // maxSeconds before the size is computed.
    capture.start (48000.0, 1.0e12); // shortened, not an allocation failure
    EXPECT_EQ (capture.getSize(), static_cast<int> (48000.0 * tvx::TestCapture::maxSeconds));

    capture.append (block.data(), 100);
    // Unlike take, discard throws away the 100 samples already captured, so the following take is
    // empty.
    capture.discard();
    EXPECT_FALSE (capturing.load());
    EXPECT_TRUE (capture.take().empty());
}

} // namespace
