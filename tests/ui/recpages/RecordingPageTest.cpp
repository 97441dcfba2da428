// The recording page on a real application state and engine with fake devices: the list and
// what is loaded, recording through the page, the compare modes and the export results.

#include "ui/pages/RecordingPage.h"
#include "app/Translation.h"
#include "engine/audio/AudioEngine.h"
#include "engine/audio/Mp3Export.h"
#include "tests/support/SpecialFiles.h"
#include "tests/ui/recpages/PageFixture.h"

#include <cmath>
#include <cstring>

namespace tvx::ui::test
{
namespace
{
std::vector<float> tone (size_t n, float amplitude, double rate = 48000.0)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = amplitude * (float) std::sin (2.0 * 3.14159265358979 * 220.0 * (double) i / rate);
    return v;
}

void writeWav (const juce::File& file, const std::vector<float>& samples, double rate)
{
    ASSERT_EQ (recording::writeAudioFile (samples, rate, file), "");
}

/** Engines with the restart switch: its value (cleared first by `clear`); without: -1. */
template <typename Engine>
auto restartFlag (Engine& engine, bool clear, int) -> decltype (engine.playbackRestart.load(), 0)
{
    if (clear)
        engine.playbackRestart.store (false);
    return engine.playbackRestart.load() ? 1 : 0;
}
template <typename Engine>
int restartFlag (Engine&, bool, long)
{
    return -1;
}

class RecordingPageTest : public PageFixture
{
public:
    void SetUp() override
    {
        PageFixture::SetUp();
        folder = useRecordingsFolder();
    }

    void TearDown() override
    {
        page.reset();
        PageFixture::TearDown();
    }

    void makePage()
    {
        page = std::make_unique<RecordingPage> (*state, recordingEffects());
        page->setSize (1100, 900);
    }

    /** A pair written `secondsAgo` ago; the original is `originalLength` long (0: none). */
    juce::File writePair (const juce::String& stem, const std::vector<float>& original, const std::vector<float>& processed,
                          int secondsAgo, double rate = 48000.0)
    {
        const auto processedFile = folder.getChildFile (stem + "_bearbeitet.wav");
        const auto when = juce::Time (juce::Time::currentTimeMillis() - (juce::int64) secondsAgo * 1000);
        writeWav (processedFile, processed, rate);
        processedFile.setLastModificationTime (when);
        if (! original.empty())
        {
            const auto originalFile = folder.getChildFile (stem + "_original.wav");
            writeWav (originalFile, original, rate);
            originalFile.setLastModificationTime (when);
        }
        return processedFile;
    }

    juce::File selectedFile() const
    {
        const int row = page->recordingsList.getSelectedRow (0);
        return juce::isPositiveAndBelow (row, page->listModel.files.size()) ? page->listModel.files[row] : juce::File();
    }

    /** Opens the fake microphone so the engine can record. */
    void openMicrophone()
    {
        state->setInputDevice ("Mikrofon (USB Audio)");
        refreshEngineStatus();
        ASSERT_TRUE (engine->getStatus().inputOpen);
    }

    void speak (int blocks)
    {
        const auto signal = tone (480, 0.3f);
        for (int b = 0; b < blocks; ++b)
            world.device ("Mikrofon (USB Audio)")->runInput ({ signal.data() }, 480);
    }

    juce::File folder;
    std::unique_ptr<RecordingPage> page;
};
} // namespace

TEST_F (RecordingPageTest, ListsNewestFirstAndKeepsTheLoadedRowSelected)
{
    const auto older = writePair ("Aufnahme_2024-05-01_10-00-00", tone (4800, 0.1f), tone (4800, 0.3f), 200);
    const auto newer = writePair ("Aufnahme_2024-05-01_10-05-00", tone (4800, 0.1f), tone (4800, 0.3f), 100);
    makePage();

    ASSERT_EQ (page->listModel.files.size(), 2);
    EXPECT_EQ (page->listModel.files[0], newer);
    EXPECT_EQ (page->recordingsList.getSelectedRow (0), -1); // nothing selected or loaded at start
    EXPECT_TRUE (page->processedTrack->empty());
    EXPECT_EQ (page->folderLabel.getText(), "Speicherort: " + folder.getFullPathName());

    page->recordingsList.selectRow (1); // the user picks the older one
    EXPECT_EQ (page->processedFile, older);

    // A newer recording appears: rows move, the highlight stays on what is loaded.
    writePair ("Aufnahme_2024-05-01_10-09-00", tone (4800, 0.1f), tone (4800, 0.3f), 10);
    page->refreshList();
    ASSERT_EQ (page->listModel.files.size(), 3);
    EXPECT_EQ (selectedFile(), older);
    EXPECT_EQ (page->processedFile, older);
}

TEST_F (RecordingPageTest, StopLoadsTheNewestRecordingEvenWhenRowZeroWasSelected)
{
    openMicrophone();
    makePage();
    page->refreshDelayMs = 10;

    // Two recordings within one second; after each stop the newest is on top and loaded.
    for (int take = 1; take <= 2; ++take)
    {
        page->startButton.onClick();
        ASSERT_TRUE (engine->recording.load()) << take;
        speak (20 * take);
        page->stopButton.onClick();
        pump (200);

        ASSERT_EQ (page->listModel.files.size(), take);
        EXPECT_EQ (page->recordingsList.getSelectedRow (0), 0);
        EXPECT_EQ (page->processedFile, page->listModel.files[0]);
        EXPECT_EQ (page->processedTrack->size(), (size_t) (20 * take * 480)) << take;
        EXPECT_EQ (page->originalTrack->size(), page->processedTrack->size());
    }

    // Both pairs intact on disk.
    for (const auto& processed : page->listModel.files)
    {
        double rate = 0.0;
        const auto b = recording::loadAudioFile (processed, rate);
        const auto a = recording::loadAudioFile (recording::originalFor (processed), rate);
        EXPECT_FALSE (b.empty());
        EXPECT_EQ (a.size(), b.size());
    }
}

TEST_F (RecordingPageTest, PauseButtonMirrorsTheEngine)
{
    openMicrophone();
    makePage();

    page->startButton.onClick();
    page->tick();
    EXPECT_FALSE (page->startButton.isEnabled());
    EXPECT_TRUE (page->pauseButton.isEnabled());

    page->pauseButton.onClick();
    EXPECT_TRUE (engine->recordingPaused.load());
    page->tick();
    EXPECT_TRUE (page->pauseButton.getToggleState());
    EXPECT_TRUE (page->timeLabel.getText().startsWith ("PAUSE  "));

    page->stopButton.onClick();
    page->tick();
    EXPECT_FALSE (page->pauseButton.getToggleState());
    EXPECT_EQ (page->timeLabel.getText(), "");

    // A new recording starts unpaused, and the button says so.
    page->startButton.onClick();
    page->tick();
    EXPECT_FALSE (engine->recordingPaused.load());
    EXPECT_FALSE (page->pauseButton.getToggleState());
    EXPECT_TRUE (page->timeLabel.getText().startsWith ("REC  "));
    page->pauseButton.onClick();
    page->pauseButton.onClick();
    EXPECT_FALSE (engine->recordingPaused.load());
    page->tick();
    EXPECT_FALSE (page->pauseButton.getToggleState());
    engine->stopRecording();
}

TEST_F (RecordingPageTest, StartWithoutMicrophoneShowsTheEngineError)
{
    makePage();
    state->setInputDevice ("Nicht da");
    page->startButton.onClick();
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Aufnahme");
    EXPECT_TRUE (messages[0].warning);
    EXPECT_FALSE (messages[0].text.isEmpty());
}

TEST_F (RecordingPageTest, CompareModesLoudnessLoopAndSeek)
{
    // B is 10 dB louder than A.
    writePair ("Aufnahme_2024-05-01_10-00-00", tone (48000, 0.05f), tone (48000, 0.05f * std::pow (10.0f, 0.5f)), 50);
    makePage();
    page->recordingsList.selectRow (0);

    // With an original the live mode is chosen.
    EXPECT_EQ (engine->playbackMode.load(), 2);
    EXPECT_TRUE (page->liveButton.getToggleState());
    EXPECT_TRUE (page->liveHintLabel.isVisible());
    EXPECT_EQ (page->waveform.highlightedTrack, 1);
    EXPECT_NEAR (20.0f * std::log10 (engine->playbackGainA.load()), 10.0f, 0.05f);
    EXPECT_EQ (engine->playbackGainB.load(), 1.0f);

    page->aButton.onClick();
    EXPECT_EQ (engine->playbackMode.load(), 0);
    EXPECT_TRUE (page->aButton.getToggleState());
    EXPECT_FALSE (page->liveButton.getToggleState());
    EXPECT_FALSE (page->liveHintLabel.isVisible());
    EXPECT_EQ (page->waveform.highlightedTrack, 0);

    page->bButton.onClick();
    EXPECT_EQ (engine->playbackMode.load(), 1);
    EXPECT_TRUE (page->bButton.getToggleState());

    // Entering live mode restarts its processing.
    const int cleared = restartFlag (*engine, true, 0);
    page->setCompareMode (2);
    if (cleared >= 0)
        EXPECT_EQ (restartFlag (*engine, false, 0), 1);
    EXPECT_EQ (engine->playbackMode.load(), 2);

    page->loudnessToggle.setToggleState (false, juce::dontSendNotification);
    page->loudnessToggle.onClick();
    EXPECT_EQ (engine->playbackGainA.load(), 1.0f);
    EXPECT_EQ (engine->playbackGainB.load(), 1.0f);

    // Play uses the loop switch; a click on the waveform seeks.
    page->loopToggle.setToggleState (false, juce::dontSendNotification);
    page->playButton.onClick();
    EXPECT_TRUE (engine->playbackActive.load());
    EXPECT_FALSE (engine->playbackLoop.load());
    page->waveform.onSeek (0.5);
    EXPECT_NEAR (engine->getPlaybackPosition(), 0.5, 1e-6);
    page->stopPlaybackButton.onClick();
    EXPECT_FALSE (engine->playbackActive.load());
}

TEST_F (RecordingPageTest, MissingOriginalPlaysStoredB)
{
    writePair ("Aufnahme_2024-05-01_10-00-00", {}, tone (4800, 0.3f), 50);
    makePage();
    page->recordingsList.selectRow (0);
    EXPECT_EQ (page->originalTrack, page->processedTrack); // one track, not a copy
    EXPECT_EQ (engine->playbackMode.load(), 1);
    EXPECT_EQ (page->statusLabel.getText(), "Zu dieser Datei gibt es keine Originalspur.");
}

TEST_F (RecordingPageTest, OriginalIsCutOrPaddedToB)
{
    writePair ("Aufnahme_2024-05-01_10-00-00", tone (6000, 0.1f), tone (4800, 0.3f), 50);
    writePair ("Aufnahme_2024-05-01_10-05-00", tone (3000, 0.1f), tone (4800, 0.3f), 40);
    makePage();
    for (int row : { 0, 1 })
    {
        page->recordingsList.selectRow (row);
        EXPECT_EQ (page->originalTrack->size(), 4800u);
        EXPECT_EQ (page->statusLabel.getText(),
                   "A = Original, B = gespeicherte Bearbeitung, Live = Original mit deinen aktuellen Einstellungen.");
        // Row 0 is the newer pair with the shorter original, padded with silence.
        if (row == 0)
            EXPECT_EQ ((*page->originalTrack)[4000], 0.0f);
        else
            EXPECT_NE ((*page->originalTrack)[4000], 0.0f);
    }
}

TEST_F (RecordingPageTest, EditsRerenderAndExportActOnTheLoadedPair)
{
    writePair ("Aufnahme_2024-05-01_10-00-00", tone (48000, 0.1f), tone (48000, 0.25f), 50);
    makePage();

    // Nothing loaded: edits and export do nothing and say nothing.
    page->applyEdit (recording::editNormalise);
    page->writeExportTo (folder.getChildFile ("x.wav"));
    EXPECT_TRUE (messages.empty());
    EXPECT_FALSE (folder.getChildFile ("x.wav").exists());

    page->recordingsList.selectRow (0);
    page->normaliseButton.onClick();
    EXPECT_EQ (page->statusLabel.getText(), "B auf -1 dBFS normalisiert.");

    page->rerenderProcessed();
    EXPECT_EQ (engine->playbackMode.load(), 1);
    EXPECT_TRUE (page->bButton.getToggleState());
    EXPECT_FALSE (page->liveHintLabel.isVisible());
    EXPECT_EQ (page->processedTrack->size(), page->originalTrack->size());

    // WAV (by rewrite), FLAC and MP3 read back.
    page->writeExportTo (folder.getChildFile ("take.ogg"));
    EXPECT_EQ (page->statusLabel.getText(), "Exportiert: " + folder.getChildFile ("take.wav").getFullPathName());
    page->writeExportTo (folder.getChildFile ("take.FLAC"));
    EXPECT_EQ (page->statusLabel.getText(), "Exportiert: " + folder.getChildFile ("take.FLAC").getFullPathName());
    page->writeExportTo (folder.getChildFile ("take.mp3"));
    EXPECT_EQ (page->statusLabel.getText(), "Exportiert (MP3, 192 kbit/s): " + folder.getChildFile ("take.mp3").getFullPathName());
    EXPECT_TRUE (messages.empty());

    for (const char* name : { "take.wav", "take.FLAC" })
    {
        double rate = 0.0;
        const auto back = recording::loadAudioFile (folder.getChildFile (name), rate);
        EXPECT_EQ (rate, 48000.0) << name;
        EXPECT_EQ (back.size(), page->processedTrack->size()) << name;
    }
    EXPECT_GT (folder.getChildFile ("take.mp3").getSize(), 1000);
}

// A FIFO named like a recording held the page when it was selected (JUCE opens blocking); a link
// to /dev/zero was read without end. Neither is read.
TEST_F (RecordingPageTest, AFifoOrADeviceNamedLikeARecordingIsNotReadRegression)
{
    for (const auto kind : { tvx::test::Planted::fifo, tvx::test::Planted::zeroLink })
    {
        SCOPED_TRACE (tvx::test::plantedName (kind));
        const auto file = folder.getChildFile ("Aufnahme_2024-05-01_10-00-00_bearbeitet.wav");
        ASSERT_TRUE (tvx::test::plantSpecialFile (file.getFullPathName().toStdString(), kind));
        EXPECT_EQ (tvx::test::runBounded ([&]
                                          {
                                              double rate = 0.0;
                                              return recording::loadAudioFile (file, rate).empty() ? 0 : 1; }),
                   0);
        ASSERT_TRUE (file.deleteFile());
    }
}

namespace
{
/** Writes `written` samples of a tone as `file` (WAV or FLAC by its extension), then makes its
    header announce `announced` samples (0: left intact; a WAV gets `bitsPerSample` in its format
    chunk) and, with `sparseSize` > 0, extends the file to that many bytes: a hole, no disk. */
void plantAudioFile (const juce::File& file, size_t written, juce::int64 announced, int bitsPerSample, juce::int64 sparseSize)
{
    ASSERT_EQ (recording::writeAudioFile (tone (written, 0.25f), 48000.0, file), "");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    auto* b = static_cast<unsigned char*> (bytes.getData());
    if (announced > 0 && file.hasFileExtension ("wav"))
    {
        // The data chunk's size, and the format chunk's bits and block size.
        auto find = [&] (const char* tag)
        {
            for (int i = 12; i + 4 <= (int) bytes.getSize() && i < 200; ++i)
                if (std::memcmp (b + i, tag, 4) == 0)
                    return i;
            return -1;
        };
        const int data = find ("data");
        const int fmt = find ("fmt ");
        ASSERT_GT (data, 0);
        ASSERT_GT (fmt, 0);
        const auto size = (juce::uint32) (announced * bitsPerSample / 8);
        for (int i = 0; i < 4; ++i)
            b[data + 4 + i] = (unsigned char) (size >> (8 * i));
        const int frame = bitsPerSample / 8;
        b[fmt + 8 + 8] = (unsigned char) (48000 * frame);
        b[fmt + 8 + 9] = (unsigned char) ((48000 * frame) >> 8);
        b[fmt + 8 + 10] = (unsigned char) ((48000 * frame) >> 16);
        b[fmt + 8 + 11] = 0;
        b[fmt + 8 + 12] = (unsigned char) frame;
        b[fmt + 8 + 14] = (unsigned char) bitsPerSample;
    }
    else if (announced > 0)
    {
        // STREAMINFO after "fLaC" and the block header: the total sample count is the low
        // nibble of byte 21 and bytes 22 to 25.
        ASSERT_EQ (std::memcmp (b, "fLaC", 4), 0);
        b[21] = (unsigned char) ((b[21] & 0xf0) | ((announced >> 32) & 0x0f));
        for (int i = 0; i < 4; ++i)
            b[22 + i] = (unsigned char) (announced >> (8 * (3 - i)));
    }
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    if (sparseSize > 0)
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) sparseSize), 0);
}
} // namespace

// The track was allocated at the length the header announced: a damaged or planted header
// asking for 1.4 or 2.1 billion samples took the memory (the child below is refused more than
// 512 MB), and one announcing more than the file holds was read on as silence. A header must fit
// its file and the longest track; an intact file still loads in full. A file that holds what
// its header says (sparse: 4 KB on the disk) but is longer than an hour at 48 kHz is refused as
// too long: the 4 GB one (8 h 17 min) ended in bad_alloc, a 600 MB one (69 min) took the
// program to 4.1 GB.
TEST_F (RecordingPageTest, AHeaderAnnouncingMoreThanTheFileHoldsIsNotReadRegression)
{
    constexpr size_t written = 48000;
    enum Outcome
    {
        empty = 0,
        loaded = 1,
        partly = 2,
        outOfMemory = 3,
        tooLong = 4
    };
    struct Case
    {
        const char* name;
        const char* extension;
        juce::int64 announced; // samples the patched header announces; 0: left intact
        int bitsPerSample; // of the patched WAV header (16: 2 bytes per frame)
        juce::int64 sparseSize; // > 0: the file is extended to this many bytes (a hole, no disk)
        Outcome outcome;
    };
    const Case cases[] = {
        { "intact WAV", "wav", 0, 24, 0, loaded },
        { "intact FLAC", "flac", 0, 24, 0, loaded },
        { "WAV data size 0xfffffff0", "wav", 0xfffffff0LL / 3, 24, 0, empty },
        { "WAV 10 million samples beyond the file", "wav", (juce::int64) written + 10000000, 24, 0, empty },
        { "FLAC total samples 1.4 billion", "flac", 1400000000, 24, 0, empty },
        { "16-bit WAV of 2^31 - 8 samples, all there", "wav", 0xfffffff0LL / 2, 16, 0x100000100LL, tooLong },
        { "24-bit WAV of (2^32 - 16) / 3 samples, all there", "wav", 0xfffffff0LL / 3, 24, 0x100000100LL, tooLong },
        { "24-bit WAV of 200 million samples (600 MB), all there", "wav", 200000000, 24, 600001000, tooLong },
        { "24-bit WAV of an hour and a sample, all there", "wav", recording::maxLoadedSamples + 1, 24, (recording::maxLoadedSamples + 1) * 3 + 1000, tooLong },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (juce::String ("planted.") + c.extension);
        plantAudioFile (file, written, c.announced, c.bitsPerSample, c.sparseSize);

        const int outcome = tvx::test::runBounded (
            [&]
            {
                try
                {
                    double rate = 0.0;
                    recording::TooLong refused;
                    const auto track = recording::loadAudioFile (file, rate, &refused);
                    if (refused.samples > 0)
                        return track.empty() && refused.samples == c.announced && refused.sampleRate == 48000.0 ? (int) tooLong : (int) partly;
                    return track.size() == written && rate == 48000.0 ? (int) loaded : (int) (track.empty() ? empty : partly);
                }
                catch (const std::bad_alloc&)
                {
                    return (int) outOfMemory; // the child's memory bound refused the allocation
                }
            },
            30);
        EXPECT_EQ (outcome, (int) c.outcome);
        ASSERT_TRUE (file.deleteFile());
    }
}

// Selected, a recording too long to load is refused with a message that says how long it is and
// what the page loads (in both languages), and nothing of it is held; the pair shown before is
// let go. A pair that loads is held once: the page and the playback share its two tracks (they
// were held four times over, and mode 2's buffer made it five).
TEST_F (RecordingPageTest, ARecordingTooLongToLoadIsRefusedWithAMessageAndAPairIsHeldOnce)
{
    writePair ("Aufnahme_2024-05-01_10-00-00", tone (4800, 0.1f), tone (4800, 0.3f), 50);
    const auto longOne = folder.getChildFile ("Aufnahme_2024-05-01_11-00-00_bearbeitet.wav");
    plantAudioFile (longOne, 48000, 0xfffffff0LL / 3, 24, 0x100000100LL);
    plantAudioFile (recording::originalFor (longOne), 48000, 0xfffffff0LL / 3, 24, 0x100000100LL);
    ASSERT_TRUE (longOne.setLastModificationTime (juce::Time::getCurrentTime()));
    makePage();
    ASSERT_EQ (page->listModel.files[0], longOne);

    page->recordingsList.selectRow (1);
    ASSERT_EQ (page->processedTrack->size(), 4800u);
    EXPECT_EQ (page->processedTrack.use_count(), 2); // the page and the playback
    EXPECT_EQ (page->originalTrack.use_count(), 2);
    const std::weak_ptr<const std::vector<float>> shownBefore = page->processedTrack;

    page->recordingsList.selectRow (0);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Aufnahme");
    const auto expected = juce::String::fromUTF8 ("Aufnahme zu lang zum Laden: 498 min (höchstens 60 min, damit beide Spuren in den Arbeitsspeicher passen).");
    EXPECT_EQ (messages[0].text, expected);
    EXPECT_EQ (page->statusLabel.getText(), expected);
    EXPECT_TRUE (page->processedTrack->empty());
    EXPECT_TRUE (page->originalTrack->empty());
    EXPECT_TRUE (shownBefore.expired());
    EXPECT_EQ (engine->getPlaybackPosition(), 0.0);

    tvx::setUiLanguage ("en");
    EXPECT_EQ (tvx::translateUi (expected), "Recording too long to load: 498 min (at most 60 min, so that both tracks fit into memory).");
    tvx::setUiLanguage ("de");
}

TEST_F (RecordingPageTest, FailedExportsSayNothingWasExported)
{
    const auto processed = writePair ("Aufnahme_2024-05-01_10-00-00", tone (4800, 0.1f), tone (4800, 0.25f), 50);
    makePage();
    page->recordingsList.selectRow (0);
    const auto statusBefore = page->statusLabel.getText();
    const auto original = recording::originalFor (processed);
    const auto originalSize = original.getSize();

    // "..._original" would become the recording's own original: refused, original intact.
    page->writeExportTo (original.withFileExtension (""));
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Export");
    EXPECT_TRUE (messages[0].text.contains (original.getFullPathName()));
    EXPECT_EQ (original.getSize(), originalSize);

    // A target that is a folder, and a folder that cannot be written.
    const auto dir = folder.getChildFile ("dir.wav");
    dir.createDirectory();
    page->writeExportTo (dir);
    const auto blocker = root.getChildFile ("blocker");
    blocker.replaceWithText ("file");
    page->writeExportTo (blocker.getChildFile ("take.flac"));
    page->writeExportTo (blocker.getChildFile ("take.mp3"));

    ASSERT_EQ (messages.size(), 4u);
    EXPECT_EQ (messages[1].text, "Export fehlgeschlagen.");
    EXPECT_EQ (messages[2].text, "Export fehlgeschlagen.");
    EXPECT_EQ (messages[3].title, "MP3-Export");
    EXPECT_TRUE (dir.isDirectory());
    EXPECT_EQ (page->statusLabel.getText(), statusBefore);
    EXPECT_FALSE (page->statusLabel.getText().startsWith ("Exportiert"));
}

TEST_F (RecordingPageTest, FoldersOpenWithoutAShell)
{
    settings().setValue ("recordingsFolder", root.getChildFile ("neu; rm -rf x").getFullPathName());
    makePage();
    page->openFolderButton.onClick();
    ASSERT_EQ (openedFolders.size(), 1u);
    EXPECT_TRUE (openedFolders[0].isDirectory());
    EXPECT_EQ (openedFolders[0].getFileName(), "neu; rm -rf x");
}

TEST_F (RecordingPageTest, LaysOutBothSections)
{
    makePage();
    const int height = page->layoutContent (1000);
    EXPECT_EQ (page->recordingSection.getBounds(), juce::Rectangle<int> (20, 20, 960, 458));
    EXPECT_EQ (page->comparisonSection.getBounds(), juce::Rectangle<int> (20, 494, 960, 528));
    EXPECT_EQ (height, 494 + 528 + 20);
    EXPECT_EQ (page->startButton.getBounds(), juce::Rectangle<int> (16, 78, 190, 42));
    EXPECT_EQ (page->timeLabel.getX(), 16 + 190 + 10 + 110 + 10 + 110 + 20);
    EXPECT_EQ (page->recordingsList.getBottom(), 458 - 12);
    EXPECT_EQ (page->waveform.getBounds(), juce::Rectangle<int> (16, 78, 928, 220));
    for (auto* c : std::initializer_list<juce::Component*> { &page->liveHintLabel, &page->loudnessToggle, &page->exportButton })
        EXPECT_LE (c->getRight(), 960 - 16);
}
} // namespace tvx::ui::test
