// The recording page's track and file work without components: list order, loudness matching,
// the three edits, the time text and the export writer with its failure cases.

#include "engine/audio/AudioEngine.h"
#include "tests/support/TempFolder.h"
#include "ui/pages/RecordingPage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace tvx::ui::recording;

// Creates the file with one byte and then backdates it. Writing has to come first, because a later
// write would set the modification time to now again.
void touch (const juce::File& file, juce::int64 millisecondsAgo)
{
    file.replaceWithText ("x");
    file.setLastModificationTime (juce::Time (juce::Time::currentTimeMillis() - millisecondsAgo));
}

// Each sample equals its own index, so the first and last value left after an edit show exactly
// where the cut fell. A float holds whole numbers exactly up to 16777216, far above the 100000
// used here.
std::vector<float> ramp (size_t n)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (float) i;
    return v;
}

std::vector<float> sine (size_t n, float amplitude, double rate = 48000.0)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = amplitude * (float) std::sin (2.0 * 3.14159265358979 * 440.0 * (double) i / rate);
    return v;
}
} // namespace

TEST (RecordingList, NewestFirstNamesAndOriginals)
{
    tvx::test::ScratchFolder t { "tvx-rec-logic" };
    const auto& f = t.folder;
    touch (f.getChildFile ("Aufnahme_2024-05-01_10-00-00_bearbeitet.wav"), 300000);
    touch (f.getChildFile ("Aufnahme_2024-05-01_10-05-00_bearbeitet.wav"), 200000);
    // Two recordings started in one second, written in the same millisecond: the "_2" one is newer.
    touch (f.getChildFile ("Aufnahme_2024-05-01_10-09-00_bearbeitet.wav"), 100000);
    // Each call of touch reads the clock itself, so this file is either tied with the one above or
    // very slightly newer. It must come first in both cases. On a tie, plain descending name order
    // would give the opposite result, since '2' sorts before 'b'.
    touch (f.getChildFile ("Aufnahme_2024-05-01_10-09-00_2_bearbeitet.wav"), 100000);
    touch (f.getChildFile ("Aufnahme_2024-05-01_10-00-00_original.wav"), 300000);
    // With age 0 this is the newest file in the folder, so it would head the list if other names
    // were let through. The "_original" file must be left out too: six files give four entries.
    touch (f.getChildFile ("notes.txt"), 0);

    const auto files = findRecordings (f);
    ASSERT_EQ (files.size(), 4);
    EXPECT_EQ (files[0].getFileName(), "Aufnahme_2024-05-01_10-09-00_2_bearbeitet.wav");
    EXPECT_EQ (files[1].getFileName(), "Aufnahme_2024-05-01_10-09-00_bearbeitet.wav");
    EXPECT_EQ (files[2].getFileName(), "Aufnahme_2024-05-01_10-05-00_bearbeitet.wav");
    EXPECT_EQ (files[3].getFileName(), "Aufnahme_2024-05-01_10-00-00_bearbeitet.wav");

    EXPECT_EQ (displayName (files[3]), "Aufnahme_2024-05-01_10-00-00");
    EXPECT_EQ (originalFor (files[3]), f.getChildFile ("Aufnahme_2024-05-01_10-00-00_original.wav"));
    // No such original was created here. The path is derived from the name alone, and the "_2" has
    // to survive the change of suffix.
    EXPECT_EQ (originalFor (files[0]).getFileName(), "Aufnahme_2024-05-01_10-09-00_2_original.wav");

    EXPECT_TRUE (findRecordings (f.getChildFile ("missing")).isEmpty());
}

TEST (RecordingLoudness, MatchesAToBWithinThirtyDecibels)
{
    // The level of B relative to A, and the gain that A should then receive.
    struct Case
    {
        float bOverADb, expectedGainADb;
    };
    // 10 dB is matched in full, while 40 and -40 dB stop at the limit of 30 dB in either
    // direction.
    for (const auto c : { Case { 10.0f, 10.0f }, Case { 40.0f, 30.0f }, Case { -40.0f, -30.0f }, Case { 0.0f, 0.0f } })
    {
        const auto a = sine (48000, 0.01f);
        // Decibels to amplitude: 10 dB gives 0.01 * 3.162 = 0.0316, and 40 dB gives 0.01 * 100 =
        // 1.0.
        const auto b = sine (48000, 0.01f * std::pow (10.0f, c.bOverADb / 20.0f));
        const auto gains = matchedGains (a, b, true);
        EXPECT_NEAR (20.0f * std::log10 (gains.a), c.expectedGainADb, 0.01f) << c.bOverADb;
        // Only A is adjusted; B stays at unity even when it is the quieter track.
        EXPECT_EQ (gains.b, 1.0f);
    }
    // The levels differ by a factor of 50, about 34 dB, so unity gains can only come from the
    // switch being off.
    const auto off = matchedGains (sine (480, 0.01f), sine (480, 0.5f), false);
    EXPECT_EQ (off.a, 1.0f);
    EXPECT_EQ (off.b, 1.0f);
}

TEST (RecordingEdits, NormaliseScalesOnlyB)
{
    auto a = sine (4800, 0.3f);
    auto b = sine (4800, 0.5f);
    // Puts a sample of exactly 0.5 into B. The target peak of -1 dBFS is 10^(-1/20) = 0.8913, so
    // the gain is about 1.783.
    b[100] = 0.5f;
    const auto aBefore = a;
    const auto result = applyEdit (editNormalise, a, b, 48000.0, 0.0, 0.0);
    EXPECT_TRUE (result.changed);
    EXPECT_EQ (result.status, "B auf -1 dBFS normalisiert.");
    float peak = 0.0f;
    for (float s : b)
        peak = std::max (peak, std::abs (s));
    EXPECT_NEAR (peak, std::pow (10.0f, -0.05f), 1e-6f);
    EXPECT_EQ (a, aBefore);

    // Silence has a peak of 0, from which no gain can be computed. The samples must stay 0; a NaN
    // from dividing by the peak would fail the comparison, as NaN equals nothing.
    std::vector<float> silentA (10, 0.0f), silentB (10, 0.0f);
    EXPECT_EQ (applyEdit (editNormalise, silentA, silentB, 48000.0, 0, 0).status, "B auf -1 dBFS normalisiert.");
    EXPECT_EQ (silentB, std::vector<float> (10, 0.0f));
}

TEST (RecordingEdits, RemoveSilenceKeepsPaddingAndStep)
{
    // B is loud from 20000 to 29999; A is a ramp, so the cut position can be read from it.
    auto a = ramp (100000);
    std::vector<float> b (100000, 0.001f); // -60 dBFS: silence
    for (size_t i = 20000; i < 30000; ++i)
        b[i] = 0.1f;

    const auto result = applyEdit (editRemoveSilence, a, b, 48000.0, 0, 0);
    ASSERT_TRUE (result.changed);
    EXPECT_EQ (result.status, juce::String::fromUTF8 ("Stille entfernt (beide Spuren, bleiben synchron)."));
    // The loud 10000 samples keep 4800 samples, 0.1 s at 48 kHz, on each side: 15200 to 34799
    // remain, 19600 in all.
    ASSERT_EQ (b.size(), 10000u + 2u * 4800u);
    ASSERT_EQ (a.size(), b.size());
    EXPECT_EQ (a.front(), 20000.0f - 4800.0f);
    EXPECT_EQ (a.back(), 30000.0f + 4800.0f - 1.0f);
    // The loud part began at 20000 and the cut at 15200, so the step now sits at index 4800.
    EXPECT_EQ (b[4800], 0.1f);
    EXPECT_EQ (b[4799], 0.001f);

    // Nothing above the threshold: only the last 4800 samples stay.
    auto a2 = ramp (20000);
    std::vector<float> b2 (20000, 0.0f);
    ASSERT_TRUE (applyEdit (editRemoveSilence, a2, b2, 48000.0, 0, 0).changed);
    EXPECT_EQ (b2.size(), 4800u);
    // 20000 - 4800 = 15200 is the first index kept.
    EXPECT_EQ (a2.front(), 15200.0f);
}

TEST (RecordingEdits, TrimNeedsASelection)
{
    auto a = ramp (1000);
    auto b = ramp (1000);
    // Equal start and end count as no selection, and both tracks stay as they were.
    const auto none = applyEdit (editTrim, a, b, 48000.0, 0.4, 0.4);
    EXPECT_FALSE (none.changed);
    EXPECT_EQ (none.status, "Bitte zuerst einen Bereich in der Wellenform markieren (ziehen).");
    EXPECT_EQ (b.size(), 1000u);

    // The selection is given as fractions of the length: 0.25 to 0.5 of 1000 samples keeps 250 to
    // 499, with the end excluded.
    const auto trimmed = applyEdit (editTrim, a, b, 48000.0, 0.25, 0.5);
    ASSERT_TRUE (trimmed.changed);
    EXPECT_EQ (trimmed.status, "Auf Auswahl zugeschnitten (beide Spuren).");
    ASSERT_EQ (b.size(), 250u);
    EXPECT_EQ (a, b);
    EXPECT_EQ (b.front(), 250.0f);

    // The range is valid here, but there are no samples to cut, so nothing is reported as changed.
    std::vector<float> emptyA, emptyB;
    EXPECT_FALSE (applyEdit (editTrim, emptyA, emptyB, 48000.0, 0.1, 0.2).changed);
}

TEST (RecordingTime, PauseTextAndRateFallback)
{
    EXPECT_EQ (formatRecordingTime (7 * 44100, 44100.0, true), "PAUSE  00:07");
    // A rate of zero or below falls back to 48000 Hz: 125 s reads 02:05.
    EXPECT_EQ (formatRecordingTime (125 * 48000, 0.0, false), "REC  02:05");
    // Minutes do not roll over into hours: 6001 s is 100 * 60 + 1.
    EXPECT_EQ (formatRecordingTime ((juce::int64) 6001 * 48000, -1.0, false), "REC  100:01");
}

TEST (RecordingExport, TargetRewriteAndRefusal)
{
    tvx::test::ScratchFolder t { "tvx-rec-logic" };
    const auto& f = t.folder;
    EXPECT_EQ (exportTargetFor (f.getChildFile ("take.ogg")), f.getChildFile ("take.wav"));
    EXPECT_EQ (exportTargetFor (f.getChildFile ("take")), f.getChildFile ("take.wav"));
    // A supported extension is kept as typed, including its case.
    EXPECT_EQ (exportTargetFor (f.getChildFile ("take.FLAC")), f.getChildFile ("take.FLAC"));
    EXPECT_EQ (exportTargetFor (f.getChildFile ("take.mp3")), f.getChildFile ("take.mp3"));

    // The user typed "..._original" and confirmed nothing about "..._original.wav".
    const auto original = f.getChildFile ("Aufnahme_2024-05-01_10-00-00_original.wav");
    original.replaceWithText ("recording");
    const auto chosen = f.getChildFile ("Aufnahme_2024-05-01_10-00-00_original");
    // A non-empty result is the refusal message and names the file at risk; an empty one means the
    // export may go on.
    EXPECT_TRUE (checkRewrittenTarget (chosen, exportTargetFor (chosen)).contains (original.getFullPathName()));
    // The file the chooser already asked about may be replaced.
    EXPECT_TRUE (checkRewrittenTarget (original, exportTargetFor (original)).isEmpty());
    // The name was rewritten here as well, but nothing exists at the new path that could be lost.
    EXPECT_TRUE (checkRewrittenTarget (f.getChildFile ("new"), f.getChildFile ("new.wav")).isEmpty());
}

TEST (RecordingExport, WavAndFlacReadBack)
{
    tvx::test::ScratchFolder t { "tvx-rec-logic" };
    // An odd length cannot be split into equal power-of-two blocks, so a short last block must be
    // written too.
    const auto samples = sine (12345, 0.5f, 44100.0);
    for (const char* name : { "take.wav", "take.flac" })
    {
        const auto target = t.folder.getChildFile (name);
        // An existing target must be replaced completely, with no old bytes left to disturb the
        // reader.
        target.replaceWithText ("old");
        ASSERT_EQ (writeAudioFile (samples, 44100.0, target), "") << name;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (target));
        ASSERT_NE (reader, nullptr) << name;
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->numChannels, 1u);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->lengthInSamples, 12345);
        juce::AudioBuffer<float> back (1, 12345);
        reader->read (&back, 0, 12345, 0, true, false);
        EXPECT_NEAR (back.getSample (0, 1000), samples[1000], 1e-5f);
    }
    // Nothing but the two exports is left behind.
    EXPECT_EQ (t.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    // The count above skips hidden files, so this one looks for leftover temporaries whose names
    // begin with a dot.
    EXPECT_EQ (t.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
}

TEST (RecordingExport, FailuresKeepTheOldTarget)
{
    tvx::test::ScratchFolder t { "tvx-rec-logic" };
    const auto samples = sine (4800, 0.5f);

    // A folder that cannot exist (its parent is a file).
    const auto blocker = t.folder.getChildFile ("blocker");
    blocker.replaceWithText ("file");
    EXPECT_EQ (writeAudioFile (samples, 48000.0, blocker.getChildFile ("take.wav")), "Export fehlgeschlagen.");

    // The target is a folder: it stays a folder with its content.
    const auto folderTarget = t.folder.getChildFile ("dir.wav");
    folderTarget.createDirectory();
    // The content would reveal a target folder that was deleted and created again.
    folderTarget.getChildFile ("inside.txt").replaceWithText ("keep");
    EXPECT_EQ (writeAudioFile (samples, 48000.0, folderTarget), "Export fehlgeschlagen.");
    EXPECT_TRUE (folderTarget.getChildFile ("inside.txt").existsAsFile());

    // The encoder refuses the rate: the old file is untouched and no temporary stays.
    const auto old = t.folder.getChildFile ("old.flac");
    old.replaceWithText ("keep me");
    // FLAC stores the rate in 20 bits, at most 1048575 Hz, so 2 MHz cannot be encoded.
    EXPECT_EQ (writeAudioFile (samples, 2.0e6, old), "Export fehlgeschlagen.");
    EXPECT_EQ (old.loadFileAsString(), "keep me");
    EXPECT_EQ (t.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);

    // An empty track is a failure, not a file with a header and no sound.
    EXPECT_EQ (writeAudioFile ({}, 48000.0, t.folder.getChildFile ("empty.wav")), "Export fehlgeschlagen.");
}
