/*
 * Runs the MP3 export on generated signals and judges the result from outside, by decoding the
 * written file with the mpg123 program and measuring length, level and pitch. Each fixture test
 * works in its own temporary folder, so counting the files there also shows whether the export
 * left anything behind. An empty string from the export means success, otherwise it is a German
 * message compared word for word. The failure tests first store a known text in the target and
 * expect it unchanged.
 */
#include "engine/audio/Mp3Export.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace
{
using tvx::test::twoPi;

// One encoder frame plus LAME's decoder delay: the most a decoder that ignores the Info tag
// would add at either end.
constexpr int paddingTolerance = 1152 + 529 + 576;

class Mp3ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = tvx::test::uniqueTempFolder ("tvx-mp3-");
        // A fatal failure here skips the test body, so no test runs without its folder.
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    static std::wstring widePath (const juce::File& f) { return f.getFullPathName().toWideCharPointer(); }

    // mpg123 decodes to 16-bit WAV and honours the Info tag (encoder delay and padding).
    static tvx::test::WavFile decode (const juce::File& mp3)
    {
        // The WAV lands beside the MP3 (take.mp3 gives take.wav), so a test that counts files
        // after decoding has to include it.
        const auto wav = mp3.withFileExtension ("wav");
        const auto command = "mpg123 -q -w '" + wav.getFullPathName() + "' '" + mp3.getFullPathName() + "'";
        // EXPECT rather than ASSERT, because ASSERT_* can only be used in functions returning
        // void.
        EXPECT_EQ (std::system (command.toRawUTF8()), 0);
        return tvx::test::readWav (wav);
    }

    static std::vector<float> sine (double frequency, double rate, int count, double amplitude)
    {
        return tvx::test::sine (frequency, rate, static_cast<size_t> (count), amplitude);
    }

    // Amplitude of the component at the given frequency over the middle half of the signal.
    static double toneAmplitude (const std::vector<float>& s, double frequency, double rate)
    {
        // Leaving out a quarter at each end keeps encoder padding and the onset of the tone out of
        // the measurement.
        const size_t from = s.size() / 4, to = 3 * s.size() / 4;
        double re = 0, im = 0;
        for (size_t i = from; i < to; ++i)
        {
            re += s[i] * std::cos (twoPi * frequency * static_cast<double> (i) / rate);
            im += s[i] * std::sin (twoPi * frequency * static_cast<double> (i) / rate);
        }
        // Correlating with both cosine and sine makes the result independent of phase, which the
        // encoder delay may shift. A tone of amplitude A over N samples gives a magnitude of about
        // A * N / 2, hence the factor 2 / N: with 0.5 and 36000 samples, 9000 * 2 / 36000 = 0.5.
        return 2.0 * std::sqrt (re * re + im * im) / static_cast<double> (to - from);
    }

    juce::File folder;
};

TEST_F (Mp3ExportTest, EncodesMonoAtTheKeptOrResampledRate)
{
    struct Case
    {
        double inputRate;
        double expectedRate;
    };
    // The first three rates must be kept; 96000 and 22050 must both come out as 48000.
    const Case cases[] = { { 44100, 44100 }, { 48000, 48000 }, { 32000, 32000 }, { 96000, 48000 }, { 22050, 48000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.inputRate);
        const int count = static_cast<int> (c.inputRate * 1.5);
        const auto input = sine (1000.0, c.inputRate, count, 0.5);
        const auto target = folder.getChildFile ("take_" + juce::String (static_cast<int> (c.inputRate)) + ".mp3");

        ASSERT_EQ (tvx::exportMp3 (input.data(), count, c.inputRate, widePath (target)), "");
        const auto decoded = decode (target);

        EXPECT_EQ (decoded.rate, c.expectedRate);
        EXPECT_EQ (decoded.channels, 1);
        // Resampling keeps the duration, not the sample count: 1.5 s at 22050 Hz are 33075
        // samples, which become 72000 at 48000 Hz.
        const auto expectedLength = static_cast<double> (count) * c.expectedRate / c.inputRate;
        EXPECT_NEAR (static_cast<double> (decoded.samples.size()), expectedLength, paddingTolerance);
        // The tone keeps its pitch and level through resampling and encoding.
        EXPECT_NEAR (toneAmplitude (decoded.samples, 1000.0, c.expectedRate), 0.5, 0.02);
    }
}

TEST_F (Mp3ExportTest, ClipsSamplesBeyondFullScale)
{
    const int count = 48000;
    const auto loud = sine (440.0, 48000, count, 4.0);
    std::vector<float> clipped (loud);
    for (auto& s : clipped)
        s = std::clamp (s, -1.0f, 1.0f);

    const auto loudFile = folder.getChildFile ("loud.mp3");
    const auto clippedFile = folder.getChildFile ("clipped.mp3");
    ASSERT_EQ (tvx::exportMp3 (loud.data(), count, 48000, widePath (loudFile)), "");
    ASSERT_EQ (tvx::exportMp3 (clipped.data(), count, 48000, widePath (clippedFile)), "");

    // The encoder sees exactly the clipped signal: both files are identical.
    juce::MemoryBlock a, b;
    // Both loads must succeed first, since two blocks left empty would compare equal.
    ASSERT_TRUE (loudFile.loadFileAsData (a));
    ASSERT_TRUE (clippedFile.loadFileAsData (b));
    EXPECT_TRUE (a == b);

    // A sine of amplitude 4 clipped at 1 is nearly a square wave: its RMS is close to 0.92,
    // far above a scaled-down sine (0.71) and far below the unclipped one (2.83).
    const auto decoded = decode (loudFile);
    double sum = 0;
    for (size_t i = decoded.samples.size() / 4; i < 3 * decoded.samples.size() / 4; ++i)
        sum += decoded.samples[i] * decoded.samples[i];
    // Half the sample count is the number of samples in the middle half summed above.
    const double rms = std::sqrt (sum / static_cast<double> (decoded.samples.size() / 2));
    EXPECT_NEAR (rms, 0.92, 0.05);
}

TEST_F (Mp3ExportTest, NotANumberBecomesSilence)
{
    std::vector<float> input (24000, std::nanf (""));
    const auto target = folder.getChildFile ("nan.mp3");
    ASSERT_EQ (tvx::exportMp3 (input.data(), static_cast<int> (input.size()), 48000, widePath (target)), "");
    // The small tolerance allows for residue from lossy coding and 16-bit rounding.
    for (float s : decode (target).samples)
        ASSERT_LE (std::abs (s), 1.0e-3f);
}

TEST_F (Mp3ExportTest, RefusesMissingDataAndBadRatesWithoutTouchingTheTarget)
{
    const auto target = folder.getChildFile ("keep.mp3");
    ASSERT_TRUE (target.replaceWithText ("old export"));
    const auto input = sine (1000.0, 48000, 4800, 0.5);

    EXPECT_EQ (tvx::exportMp3 (nullptr, 4800, 48000, widePath (target)), "Keine Audiodaten.");
    EXPECT_EQ (tvx::exportMp3 (input.data(), 0, 48000, widePath (target)), "Keine Audiodaten.");
    // NaN is listed separately because every ordered comparison with it is false, so a plain "too
    // low or too high" check would let it through.
    for (double rate : { 0.0, -48000.0, 100.0, 5.0e6, std::nan (""), HUGE_VAL })
    {
        SCOPED_TRACE (rate);
        EXPECT_EQ (tvx::exportMp3 (input.data(), 4800, rate, widePath (target)), "Ungültige Abtastrate für den MP3-Export.");
    }
    EXPECT_EQ (target.loadFileAsString(), "old export");
    // Directories count too: the one entry allowed is the target itself.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (Mp3ExportTest, ReplacesAnExistingTargetOnSuccess)
{
    const auto target = folder.getChildFile ("take.mp3");
    ASSERT_TRUE (target.replaceWithText ("old export"));
    const auto input = sine (1000.0, 48000, 48000, 0.5);

    ASSERT_EQ (tvx::exportMp3 (input.data(), 48000, 48000, widePath (target)), "");
    // Decoding to about one second also proves that the old text was replaced by audio.
    EXPECT_NEAR (static_cast<double> (decode (target).samples.size()), 48000.0, paddingTolerance);
    // Nothing but the target and the decoded check file is left in the folder.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 2);
}

// A write that fails halfway (here: the process may not write files beyond 8 KB) must leave the
// old file as it was and no temporary file behind.
TEST_F (Mp3ExportTest, ExistingTargetSurvivesAFailedWrite)
{
    const auto target = folder.getChildFile ("take.mp3");
    ASSERT_TRUE (target.replaceWithText ("old export"));
    // Five seconds make the output surely larger than the limit: even at 32 kbit/s they take 20000
    // bytes, against 8192 allowed.
    const auto input = sine (1000.0, 48000, 48000 * 5, 0.5);

    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write beyond the limit fails
    // with an error the export can report.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered, because an unprivileged process could not raise a lowered
    // hard limit again.
    small.rlim_cur = 8192;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    const auto error = tvx::exportMp3 (input.data(), static_cast<int> (input.size()), 48000, widePath (target));

    // Limit and handler belong to the whole process, so they are restored before any check can
    // leave the test or write output.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (error, ("MP3-Datei kann nicht geschrieben werden: " + target.getFullPathName()).toStdString());
    EXPECT_EQ (target.loadFileAsString(), "old export");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}

TEST_F (Mp3ExportTest, FailsWhenTheFolderDoesNotExist)
{
    // The export is expected to report the missing parent folder, not to create it.
    const auto target = folder.getChildFile ("missing").getChildFile ("take.mp3");
    const auto input = sine (1000.0, 48000, 4800, 0.5);
    EXPECT_EQ (tvx::exportMp3 (input.data(), 4800, 48000, widePath (target)),
               ("MP3-Datei kann nicht geschrieben werden: " + target.getFullPathName()).toStdString());
    EXPECT_FALSE (target.exists());
}

TEST (Mp3ErrorCode, FormatsEightUpperCaseHexDigits)
{
    // Negative codes appear as 32-bit two's complement: -10 is 2^32 - 10, so FFFFFFF6. Small ones
    // are padded with zeros.
    EXPECT_EQ (tvx::formatErrorCode (-1), "FFFFFFFF");
    EXPECT_EQ (tvx::formatErrorCode (-10), "FFFFFFF6");
    EXPECT_EQ (tvx::formatErrorCode (0x2a), "0000002A");
}

} // namespace
