/*
 * Lists the stored recordings, loads one as a pair of tracks (A the original, B the processed
 * version), lets the user compare, edit and export the pair, and lays the page out. The free
 * functions at the top do the file, gain and edit work on plain vectors, and the page methods call
 * them and pass the results on. A pair travels from loadSelected, applyEdit or rerenderProcessed
 * through showLoadedPair to the waveform, the engine and the gains. Tracks are shared and constant
 * once handed over, so a change makes new ones instead of writing into those being played. The
 * engine's atomics hold the recording and playback state; button handlers set them and tick copies
 * them back to the controls.
 */
#include "ui/pages/RecordingPage.h"

#include "app/Translation.h"
#include "engine/audio/AudioEngine.h"
#include "engine/audio/Mp3Export.h"
#include "engine/core/DspPrimitives.h"
#include "engine/core/VoiceChain.h"
#include "ui/widgets/Palette.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tvx::ui
{

namespace recording
{
namespace
{
/** The attempt number the recorder appends to a stem taken in the same second ("_2", "_3" ...);
    1 for the first recording of that second. */
int attemptOf (const juce::File& processed)
{
    // With "x_10-00-00_bearbeitet_2.wav" the display name is "x_10-00-00_2" and the tail "2", so
    // the result is 2. Without the suffix the tail is "10-00-00", whose hyphens fail the digit
    // test, and the result is 1. The limit of four digits keeps a date such as "20240131" from
    // being read as an attempt.
    const auto stem = displayName (processed);
    const auto tail = stem.fromLastOccurrenceOf ("_", false, false);
    // A time ("..._10-00-00") is never all digits; an attempt is.
    if (tail.isNotEmpty() && tail.containsOnly ("0123456789") && tail.length() <= 4)
        return tail.getIntValue();
    return 1;
}

juce::String stemWithoutAttempt (const juce::File& processed)
{
    // Cuts the tail only for attempts from 2 up; a name that ends in "_1" or "_0" keeps it as part
    // of the stem.
    const auto stem = displayName (processed);
    return attemptOf (processed) > 1 ? stem.upToLastOccurrenceOf ("_", false, false) : stem;
}

/** -0.05 of a decade: -1 dBFS. */
const float normalisePeak = std::pow (10.0f, -0.05f);
/** -50 dBFS. */
const float silenceThreshold = std::pow (10.0f, -2.5f);
} // namespace

// Returns the processed files directly inside the folder, newest first. showNewestRecording
// depends on this order, since it takes row 0 for the latest recording.
juce::Array<juce::File> findRecordings (const juce::File& folder)
{
    // The time is read once per file before sorting, so the comparator sees fixed values and does
    // not go to the disk for each comparison. A time that changed during the sort could break the
    // consistent order std::sort requires.
    struct Entry
    {
        juce::File file;
        juce::int64 time;
    };
    std::vector<Entry> entries;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*_bearbeitet*.wav"))
        entries.push_back ({ file, file.getLastModificationTime().toMilliseconds() });

    std::sort (entries.begin(), entries.end(),
               [] (const Entry& x, const Entry& y)
               {
                   if (x.time != y.time)
                       return x.time > y.time;
                   // Files with equal times are ordered by stem, descending, so that of two stems
                   // differing only in their time stamp the later comes first. The attempt is
                   // compared as a number: as text "_9" would come before "_10", here 10 comes
                   // before 9.
                   const auto sx = stemWithoutAttempt (x.file), sy = stemWithoutAttempt (y.file);
                   if (sx != sy)
                       return sx > sy;
                   return attemptOf (x.file) > attemptOf (y.file);
               });

    juce::Array<juce::File> files;
    for (const auto& e : entries)
        files.add (e.file);
    return files;
}

juce::File originalFor (const juce::File& processedFile)
{
    // Only builds the name in the same folder: "x_bearbeitet_2.wav" gives "x_original_2.wav".
    // Whether that file exists is for the caller to check, as loadSelected does.
    return processedFile.getSiblingFile (processedFile.getFileName().replace ("_bearbeitet", "_original"));
}

juce::String displayName (const juce::File& processedFile)
{
    return processedFile.getFileNameWithoutExtension().replace ("_bearbeitet", "");
}

// Returns the first channel, or an empty vector on any failure. `sampleRate` is written only after
// a complete read, so on failure the caller keeps the value it passed in. `tooLong` is filled only
// when the length limit is the reason, which lets the caller tell that case from an unreadable
// file.
std::vector<float> loadAudioFile (const juce::File& file, double& sampleRate, TooLong* tooLong)
{
    if (tooLong != nullptr)
        *tooLong = {};

    // JUCE opens the file blocking: a FIFO among the recordings would hold the page for ever, a
    // device never end. Only a regular file (after links) is read.
    struct stat info;
    // stat follows links, so a link to a regular file passes. The size it returns is used again
    // below to check the length in the header.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};

    // The length is the header's word, and the track is allocated before a sample is read: a
    // damaged or planted header could ask for gigabytes (out of memory) or for samples the file
    // does not hold (read as silence). It must fit into the file: WAV and AIFF store every
    // frame uncompressed; a coded frame yields at most 8192 samples per byte (FLAC's densest
    // frame holds 65535 samples in 11 bytes, a Vorbis packet of at least 2 bytes at most 4096).
    const auto fileBytes = (juce::int64) info.st_size;
    const auto length = reader->lengthInSamples;
    const auto format = reader->getFormatName();
    const bool uncompressed = format == "WAV file" || format == "AIFF file";
    // A mono file with 24 bits has 1 * 24 / 8 = 3 bytes per frame, so 3,000,000 bytes can hold at
    // most 1,000,000 frames. The minimum of 1 prevents a division by zero when a header gives less
    // than 8 bits per frame.
    const auto frameBytes = (juce::int64) juce::jmax (1u, reader->numChannels * reader->bitsPerSample / 8);
    if (uncompressed ? length > fileBytes / frameBytes : length > fileBytes * 8192)
        return {};
    // A file that holds it (or claims to, sparse on the disk) may still be too long to hold in
    // memory: refused before a sample is allocated.
    if (length > maxLoadedSamples)
    {
        // The sample rate goes along so that tooLongToLoadText can turn the sample count into
        // minutes.
        if (tooLong != nullptr)
            *tooLong = { length, reader->sampleRate };
        return {};
    }

    // Only the first channel is kept, so only that one is read (straight into the track).
    std::vector<float> track ((size_t) length);
    // The buffer only refers to the vector's memory, so the reader decodes straight into `track`
    // without a second allocation. The casts to int need maxLoadedSamples to stay within the range
    // of int.
    float* channels[] = { track.data() };
    juce::AudioBuffer<float> view (channels, 1, (int) length);
    if (! reader->read (&view, 0, (int) length, 0, true, false))
        return {};

    sampleRate = reader->sampleRate;
    return track;
}

juce::String tooLongToLoadText (const TooLong& tooLong)
{
    // A header may carry a rate of zero, infinity or NaN; 48000 then stands in, so the divisions
    // below stay finite.
    const double rate = tooLong.sampleRate > 0.0 && std::isfinite (tooLong.sampleRate) ? tooLong.sampleRate : 48000.0;
    // The length is rounded up and the limit down, so the text cannot show a refused recording as
    // equal to or below the limit. At 48000 Hz, 173,000,000 samples are 60.07 minutes and appear
    // as 61.
    const auto minutes = (juce::int64) std::ceil ((double) tooLong.samples / rate / 60.0);
    const auto most = (juce::int64) ((double) maxLoadedSamples / rate / 60.0);
    return juce::String::fromUTF8 ("Aufnahme zu lang zum Laden: ") + juce::String (minutes) + juce::String::fromUTF8 (" min (höchstens ")
           + juce::String (most) + juce::String::fromUTF8 (" min, damit beide Spuren in den Arbeitsspeicher passen).");
}

// Brings A to the loudness of B by changing only A's gain; B's gain keeps its default, and with
// matching off both do.
PlaybackGains matchedGains (const std::vector<float>& original, const std::vector<float>& processed, bool matchOn)
{
    PlaybackGains gains;
    if (matchOn)
    {
        // With A at -26 dB and B at -20 dB the difference is 6 dB and A's factor 10^(6/20), about
        // 2.0. The clamp keeps the factor between about 0.03 and 31.6, so a nearly silent track
        // cannot ask for an extreme gain.
        const float difference = juce::jlimit (-30.0f, 30.0f, rmsLevelDb (processed) - rmsLevelDb (original));
        gains.a = std::pow (10.0f, difference / 20.0f);
    }
    return gains;
}

// Edits both vectors in place. `changed` tells the caller to put the pair into use, and `status`
// is a text to show; a trim without a selection sets only the status. The selection is given as
// fractions of the track length and matters only for editTrim.
EditResult applyEdit (EditKind kind, std::vector<float>& original, std::vector<float>& processed, double sampleRate,
                      double selectionStart, double selectionEnd)
{
    EditResult result;
    if (processed.empty())
        return result;

    // The tracks are kept equal in length; a shorter original is padded so the cuts stay in step.
    original.resize (processed.size(), 0.0f);
    // Taken after the resize, so it holds for both tracks and the same indices are valid in each.
    const auto length = processed.size();

    // Keeps the half-open range [begin, end) of both tracks. The same indices are used for A and
    // B, which is what keeps them in step. Callers must pass begin < end <= length.
    auto cut = [&] (size_t begin, size_t end)
    {
        original = std::vector<float> (original.begin() + (std::ptrdiff_t) begin, original.begin() + (std::ptrdiff_t) end);
        processed = std::vector<float> (processed.begin() + (std::ptrdiff_t) begin, processed.begin() + (std::ptrdiff_t) end);
        result.changed = true;
    };

    switch (kind)
    {
        case editNormalise:
        {
            // Only B is scaled; A stays as recorded. With a peak of 0.5 the factor is 0.891 / 0.5
            // = 1.78. A track of zeros has no peak to divide by and is left as it is.
            float peak = 0.0f;
            for (float s : processed)
                peak = std::max (peak, std::abs (s));
            if (peak > 0.0f)
                juce::FloatVectorOperations::multiply (processed.data(), normalisePeak / peak, (int) length);
            result.changed = true;
            result.status = "B auf -1 dBFS normalisiert.";
            break;
        }
        case editRemoveSilence:
        {
            // Silence is judged on B alone, and the result is then cut out of both tracks. `first`
            // ends on the first sample at or above the threshold, `end` one past the last such
            // sample.
            size_t first = 0;
            while (first < length && std::abs (processed[first]) < silenceThreshold)
                ++first;
            size_t end = length;
            // The test against `first` stops the backward scan when nothing reaches the threshold;
            // without it `end` would run down to 0 and then wrap, being unsigned.
            while (end > first && std::abs (processed[end - 1]) < silenceThreshold)
                --end;
            // Leaves 0.1 s around the sound, 4800 samples at 48000 Hz: with `first` at 10000 the
            // cut begins at 5200. A track that is silent throughout has first == end == length and
            // keeps up to its last 0.1 s, so the pair does not become empty.
            const auto pad = (size_t) std::max (0.0, sampleRate * 0.1);
            // The comparison comes before the subtraction because size_t is unsigned: with `first`
            // at 100 and `pad` at 4800 the difference would wrap to a huge index.
            const size_t begin = first > pad ? first - pad : 0;
            const size_t stop = std::min (end + pad, length);
            // Reached only when the pad is 0 and no sample reaches the threshold. The result then
            // stays unchanged and without a status.
            if (stop <= begin)
                break;
            cut (begin, stop);
            result.status = juce::String::fromUTF8 ("Stille entfernt (beide Spuren, bleiben synchron).");
            break;
        }
        case editTrim:
        {
            // Equal ends mean that nothing is marked.
            if (selectionStart == selectionEnd)
            {
                result.status = "Bitte zuerst einen Bereich in der Wellenform markieren (ziehen).";
                break;
            }
            // Dragging from right to left gives a start greater than the end, hence min and max.
            // For 1000 samples and a selection from 0.75 to 0.25 the range is 250 to 750, and 500
            // samples remain.
            const auto lo = juce::jlimit (0.0, 1.0, std::min (selectionStart, selectionEnd));
            const auto hi = juce::jlimit (0.0, 1.0, std::max (selectionStart, selectionEnd));
            const auto begin = (size_t) ((double) length * lo);
            const auto end = std::min (length, (size_t) ((double) length * hi));
            // A very narrow selection can round down to the same sample at both ends; cutting
            // there would empty the tracks.
            if (end <= begin)
                break;
            cut (begin, end);
            result.status = "Auf Auswahl zugeschnitten (beide Spuren).";
            break;
        }
    }
    return result;
}

// 3,600,000 samples at 48000 Hz are 75 seconds and give "REC  01:15". Minutes are not carried into
// hours, so 100 minutes read "100:00". A rate of 0 falls back to 48000 instead of dividing by
// zero.
juce::String formatRecordingTime (juce::int64 samples, double sampleRate, bool paused)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const auto seconds = (juce::int64) ((double) samples / rate);
    char text[64];
    std::snprintf (text, sizeof (text), "%02lld:%02lld", (long long) (seconds / 60), (long long) (seconds % 60));
    return juce::String (paused ? "PAUSE  " : "REC  ") + juce::String (text);
}

// Keeps the three extensions the export can write and replaces or adds one otherwise: "take" and
// "take.ogg" both become "take.wav". Since the name may differ from the one the user confirmed,
// checkRewrittenTarget has to run before writing.
juce::File exportTargetFor (const juce::File& chosen)
{
    if (chosen.hasFileExtension ("mp3") || chosen.hasFileExtension ("flac") || chosen.hasFileExtension ("wav"))
        return chosen;
    return chosen.withFileExtension ("wav");
}

// Returns the text to show, or an empty string when writing may go on. An unchanged name passes
// even when the file exists, because the save dialog has already asked about overwriting it.
juce::String checkRewrittenTarget (const juce::File& chosen, const juce::File& target)
{
    if (target != chosen && target.exists())
        return juce::String::fromUTF8 ("Diese Datei gibt es schon – bitte einen anderen Namen wählen: ") + target.getFullPathName();
    return {};
}

// Writes one channel with 24 bits to a temporary file, reads its header back and only then renames
// it to the target. Until that rename an existing target stays untouched, and each failure after
// the file was opened deletes the temporary one. An empty string means success.
juce::String writeAudioFile (const std::vector<float>& samples, double sampleRate, const juce::File& target)
{
    const juce::String failed = "Export fehlgeschlagen.";
    // The sample count is passed to JUCE as an int, hence the upper limit. The rate test is
    // written in the negative so that NaN is refused too.
    if (samples.empty() || samples.size() > (size_t) std::numeric_limits<int>::max() || target.isDirectory()
        || ! (sampleRate > 0.0))
        return failed;

    // Any other extension is written as WAV. The caller has to handle "mp3" before this point, as
    // writeExportTo does.
    const bool flac = target.hasFileExtension ("flac");
    std::unique_ptr<juce::AudioFormat> format;
    if (flac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    // Hidden beside the target, so the final rename stays on one file system and replaces the
    // old file in one step.
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + ".part-"
                                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    auto stream = std::make_unique<juce::FileOutputStream> (temporary, 32768);
    if (! stream->openedOk())
        return failed;
    // The writer takes over the stream, but its status is still needed after writing. This pointer
    // is valid only until writer.reset() below.
    auto* rawStream = stream.get();

    // JUCE takes ownership of the stream only when it returns a writer. On null the unique_ptr
    // still owns it, so it is closed first and the file deleted after; on success it must be
    // released, or the stream would be deleted twice.
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (rawStream, sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        temporary.deleteFile();
        return failed;
    }
    stream.release(); // the writer owns the stream now

    const float* channels[] = { samples.data() };
    bool ok = writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    // JUCE's writer flush returns false on an error and also for formats that do not offer it, so
    // for FLAC the result would say nothing about the write.
    if (ok && ! flac)
        ok = writer->flush();
    rawStream->flush();
    // Has to come before writer.reset(), which destroys the stream whose status is read here.
    ok = ok && rawStream->getStatus().wasOk();
    writer.reset(); // writes the header or the stream info, flushes and closes

    // A full disk can fail in the final flush of the writer's destructor, which reports
    // nothing: the written file must read back complete.
    if (ok)
    {
        // The input stream passes to the reader, and `true` makes JUCE delete it if the file
        // cannot be opened as this format. The block ends the reader's life before the rename.
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (auto input = temporary.createInputStream())
            reader.reset (format->createReaderFor (input.release(), true));
        ok = reader != nullptr && reader->lengthInSamples == (juce::int64) samples.size() && reader->numChannels == 1;
    }

    // Because of the short circuit, the rename runs only for a file that passed the check. A
    // rename that fails, for instance for lack of permission, also removes the temporary file.
    if (! ok || std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temporary.deleteFile();
        return failed;
    }
    return {};
}
} // namespace recording

//==============================================================================
namespace
{
// Divides each colour channel by 1 + amount and leaves alpha alone: 0.2 gives 83 % of the
// brightness, 0 the colour itself.
juce::Colour darkened (juce::Colour colour, float amount)
{
    const float f = 1.0f / (1.0f + amount);
    return juce::Colour::fromFloatRGBA (colour.getFloatRed() * f, colour.getFloatGreen() * f, colour.getFloatBlue() * f,
                                        colour.getFloatAlpha());
}

/** Mode 2 starts its processing afresh at the current position. Engines with the restart switch
    get it set; older ones get a seek to where playback stands, which restarts the same way. */
template <typename Engine>
auto requestLiveRestart (Engine& engine, int) -> decltype (engine.playbackRestart.store (true), void())
{
    engine.playbackRestart.store (true);
}

// setCompareMode passes the literal 0, which matches `int` exactly, so the overload above wins
// whenever its return type compiles. For an engine without `playbackRestart` that overload drops
// out, and 0 converts to `long` for this one.
template <typename Engine>
void requestLiveRestart (Engine& engine, long)
{
    engine.setPlaybackPosition (engine.getPlaybackPosition());
}

/** Places components left to right in one row, each clipped to what is left of it. */
/** Places controls left to right; one that does not fit beside those before it (with its gap)
    starts the next row, `rowGap` px lower. A control wider than the whole row gets the row. */
struct FlowPlacer
{
    // Callers fill these in braces, in this order. `x` is declared after them and starts at
    // `left`; reordering the members would change what each call site means.
    int left, right, y, height, rowGap;
    int x = left;

    void place (juce::Component& c, int wanted, int gapBefore)
    {
        // With left 0, right 300, x at 190, a gap of 10 and a wanted width of 110 the end would be
        // 310, so the control starts the next row. The gap applies only between neighbours, so it
        // is dropped at the start of a row.
        if (x > left && x + gapBefore + wanted > right)
        {
            x = left;
            y += height + rowGap;
        }
        else if (x > left)
            x += gapBefore;
        // After a wrap the whole row is free, so this clips only a control wider than the row; the
        // lower limit of 0 covers a row without any width.
        const int w = juce::jmax (0, juce::jmin (wanted, right - x));
        c.setBounds (x, y, w, height);
        x += w;
    }
    // The lower edge of the current row, wraps included, so the next block can be placed under it
    // however many rows were needed.
    int bottom() const { return y + height; }
};
} // namespace

//==============================================================================
int RecordingPage::ListModel::getNumRows() { return files.size(); }

void RecordingPage::ListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // JUCE may ask for a row beyond the list's end, for example while the list is changing.
    if (! juce::isPositiveAndBelow (row, files.size()))
        return;
    const auto& file = files.getReference (row);

    if (selected)
    {
        g.setColour (Palette::accent.withAlpha (0.25f));
        g.fillRect (0, 0, width, height);
    }

    g.setFont (makeFont (14.0f, false));
    g.setColour (Palette::text);
    g.drawText (recording::displayName (file), 12, 0, juce::jmax (0, width - 200), height, juce::Justification::centredLeft, true);

    // Time and size are read from the disk whenever the row is painted, so they show the file's
    // present state and not that of the last refresh.
    const auto details = file.getLastModificationTime().toString (true, true, false, false) + juce::String::fromUTF8 ("  ·  ")
                         + juce::File::descriptionOfSizeInBytes (file.getSize());
    g.setColour (Palette::textSecondary);
    g.drawText (details, width - 260, 0, 250, height, juce::Justification::centredRight, true);
}

void RecordingPage::ListModel::selectedRowsChanged (int)
{
    if (onSelectionChanged)
        onSelectionChanged();
}

//==============================================================================
RecordingPage::RecordingPage (tvx::AppState& state, ToolPageEffects pageEffects)
    : Page (state), recordingSection ("Aufnahme-Studio", "Speichert immer beide Versionen derselben Aufnahme: Original und bearbeitet (WAV, 24 Bit).", false), comparisonSection ("Vorher-Nachher-Vergleich", "Beide Spuren stammen aus derselben Aufnahme, sind sample-genau synchron und lautheitsangeglichen.", false), effects (std::move (pageEffects))
{
    // Control states are set without notification, and the click handlers are attached afterwards,
    // so building the page starts nothing in the engine.
    auto& engine = appState.getEngine();

    startButton.setColour (juce::TextButton::buttonColourId, darkened (Palette::danger, 0.2f));
    liveButton.setColour (juce::TextButton::buttonOnColourId, darkened (Palette::success, 0.3f));
    liveButton.setTooltip (juce::String::fromUTF8 (
        "Spielt das Original ab und bearbeitet es dabei mit deinen aktuellen Einstellungen – jede Änderung an Reglern, EQ, "
        "Rauschunterdrückung usw. hörst du sofort."));
    loopToggle.setToggleState (true, juce::dontSendNotification);
    loudnessToggle.setToggleState (true, juce::dontSendNotification);
    // Monitoring may already be on when the page is built, so the switch takes its state from the
    // engine.
    monitorToggle.setToggleState (engine.monitoring.load(), juce::dontSendNotification);

    liveHintLabel.setText (juce::String::fromUTF8 ("Live-Modus: Lass die Aufnahme in Schleife laufen und ändere links Presets, EQ, "
                                                   "Kompressor, Rauschunterdrückung oder die smarten Regler – du hörst jede "
                                                   "Änderung sofort an deiner eigenen Stimme."),
                           juce::dontSendNotification);
    liveHintLabel.setFont (makeFont (13.0f, false));
    liveHintLabel.setColour (juce::Label::textColourId, Palette::success);
    liveHintLabel.setJustificationType (juce::Justification::topLeft);
    timeLabel.setFont (makeFont (22.0f, true));
    folderLabel.setFont (makeFont (13.0f, false));
    folderLabel.setColour (juce::Label::textColourId, Palette::textSecondary);
    statusLabel.setFont (makeFont (13.0f, false));
    statusLabel.setColour (juce::Label::textColourId, Palette::textSecondary);

    recordingsList.setModel (&listModel);
    recordingsList.setRowHeight (32);
    // The list reports a selection made by code just as it does a click. selectRowQuietly sets the
    // flag to keep the first kind from loading a recording again.
    listModel.onSelectionChanged = [this]
    {
        if (! selectingQuietly)
            loadSelected();
    };

    content.addAndMakeVisible (recordingSection);
    content.addAndMakeVisible (comparisonSection);
    // The element type is spelled out because the pointers are of different classes and the
    // compiler could not deduce a common one.
    for (auto* c : std::initializer_list<juce::Component*> { &startButton, &pauseButton, &stopButton, &timeLabel, &folderLabel,
                                                             &chooseFolderButton, &openFolderButton, &recordingsList, &monitorToggle })
        recordingSection.addAndMakeVisible (c);
    for (auto* c : std::initializer_list<juce::Component*> { &waveform, &playButton, &stopPlaybackButton, &aButton, &bButton,
                                                             &loopToggle, &loudnessToggle, &rerenderButton, &normaliseButton,
                                                             &removeSilenceButton, &trimButton, &exportButton, &statusLabel,
                                                             &liveButton, &saveLiveButton, &liveHintLabel })
        comparisonSection.addAndMakeVisible (c);

    startButton.onClick = [this]
    { startClicked(); };
    pauseButton.onClick = [this]
    {
        // The engine's flag is the truth; the button shows it (see tick).
        auto& e = appState.getEngine();
        // Reads the engine's flag and stores its opposite. The button shows a pause only while
        // recording runs, the same rule tick applies.
        const bool paused = ! e.recordingPaused.load();
        e.recordingPaused.store (paused);
        pauseButton.setToggleState (paused && e.recording.load(), juce::dontSendNotification);
    };
    stopButton.onClick = [this]
    { stopClicked(); };
    chooseFolderButton.onClick = [this]
    { chooseFolder(); };
    openFolderButton.onClick = [this]
    { openFolder(); };
    monitorToggle.onClick = [this]
    { monitorClicked(); };

    playButton.onClick = [this]
    { playClicked(); };
    stopPlaybackButton.onClick = [this]
    { appState.getEngine().playbackActive.store (false); };
    aButton.onClick = [this]
    { setCompareMode (playbackModeA); };
    bButton.onClick = [this]
    { setCompareMode (playbackModeBStored); };
    liveButton.onClick = [this]
    { liveClicked(); };
    loudnessToggle.onClick = [this]
    { matchLoudness(); };
    waveform.onSeek = [this] (double fraction)
    { appState.getEngine().setPlaybackPosition (fraction); };
    rerenderButton.onClick = [this]
    { rerenderProcessed(); };
    normaliseButton.onClick = [this]
    { applyEdit (recording::editNormalise); };
    removeSilenceButton.onClick = [this]
    { applyEdit (recording::editRemoveSilence); };
    trimButton.onClick = [this]
    { applyEdit (recording::editTrim); };
    exportButton.onClick = [this]
    { exportProcessed(); };
    saveLiveButton.onClick = [this]
    {
        // Without this test exportProcessed could still run on a stored B and save that instead of
        // the live settings.
        if (originalTrack->empty())
            return;
        // Order matters: the export writes processedTrack, so the track must first be rendered
        // from the original with the current settings. Afterwards the page stands on B, not on
        // Live.
        rerenderProcessed();
        exportProcessed();
    };

    // No recording is loaded yet, so this fills the list and leaves every row unselected.
    refreshList();
}

RecordingPage::~RecordingPage()
{
    // The list box holds a plain pointer to the model. Detaching it here means neither can reach
    // the other after its end, whichever member is destroyed first.
    recordingsList.setModel (nullptr);
}

//==============================================================================
void RecordingPage::startClicked()
{
    // The engine returns an error text, empty on success. The pause button then follows the
    // engine's flag in both cases.
    const auto error = appState.getEngine().startRecording (appState.getRecordingsFolder());
    if (error.isNotEmpty())
        effects.message ("Aufnahme", error, true);
    pauseButton.setToggleState (appState.getEngine().recordingPaused.load(), juce::dontSendNotification);
}

void RecordingPage::stopClicked()
{
    appState.getEngine().stopRecording();
    pauseButton.setToggleState (false, juce::dontSendNotification);

    // The folder is read again only after refreshDelayMs, not straight after the stop, and the
    // newest recording is then loaded for comparison.
    refreshAfterStop.callAfter (refreshDelayMs, [this]
                                { showNewestRecording(); });
}

void RecordingPage::showNewestRecording()
{
    refreshList();
    if (listModel.files.isEmpty())
        return;
    // Loaded explicitly: when row 0 was selected before, the list box sees no change and would
    // leave the previous recording loaded under the new top row.
    selectRowQuietly (0);
    recordingsList.scrollToEnsureRowIsOnscreen (0);
    loadSelected();
}

void RecordingPage::chooseFolder()
{
    // The dialog runs asynchronously, so the member keeps it alive after this method returns. The
    // callback holds a SafePointer because the page may be gone by the time the user answers.
    fileChooser = std::make_unique<FileDialog> (translateUi (juce::String::fromUTF8 ("Aufnahmeordner wählen")), appState.getRecordingsFolder(), "");
    juce::Component::SafePointer<RecordingPage> page (this);
    fileChooser->launchAsync (
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
        [page] (const FileDialog& chooser)
        {
            if (page == nullptr)
                return;
            const auto result = chooser.getResult();
            // An empty path means that the dialog was cancelled; the stored folder then stays.
            if (result.getFullPathName().isEmpty())
                return;
            page->appState.getSettings().setValue ("recordingsFolder", result.getFullPathName());
            page->refreshList();
        },
        this);
}

void RecordingPage::openFolder()
{
    const auto folder = appState.getRecordingsFolder();
    // The folder may not exist before the first recording, so it is created here. When that fails,
    // the isDirectory test below leaves the method without opening anything.
    folder.createDirectory();
    if (folder.isDirectory() && effects.openFolder)
        effects.openFolder (folder);
}

void RecordingPage::monitorClicked()
{
    // The click has already flipped the switch, so this is the state the user wants. If no output
    // is found the switch goes back without notification, and the engine's monitoring is not
    // touched. Switching off needs no device search.
    const bool on = monitorToggle.getToggleState();
    if (on && ! appState.chooseMonitorDevice())
    {
        monitorToggle.setToggleState (false, juce::dontSendNotification);
        effects.message (juce::String::fromUTF8 ("Mithören"),
                         juce::String::fromUTF8 ("Kein Kopfhörer-Ausgang gefunden. Wähle unter \"Mikrofon & Geräte\" deine Kopfhörer."), true);
        return;
    }
    appState.setMonitoring (on);
}

void RecordingPage::playClicked()
{
    // An output must be chosen before playback starts. The loop switch is read at this moment and
    // handed to the engine.
    if (appState.chooseMonitorDevice())
        appState.getEngine().startPlayback (loopToggle.getToggleState());
    else
        effects.message ("Wiedergabe",
                         juce::String::fromUTF8 ("Kein Ausgabegerät gefunden. Wähle unter \"Mikrofon & Geräte\" deine Kopfhörer."), true);
}

void RecordingPage::liveClicked()
{
    // The mode is set first, so playback that starts here begins in Live. When something is
    // already playing only the mode changes, and playback is not started anew.
    setCompareMode (playbackModeBLive);
    if (! appState.getEngine().playbackActive.load())
        playClicked();
}

//==============================================================================
void RecordingPage::selectRowQuietly (int row)
{
    // Set while the list box reports the new selection, and restored on every way out, so that
    // onSelectionChanged does not call loadSelected. A negative row clears the selection.
    const juce::ScopedValueSetter<bool> quiet (selectingQuietly, true);
    if (row < 0)
        recordingsList.deselectAllRows();
    else
        recordingsList.selectRow (row, false, true);
}

void RecordingPage::refreshList()
{
    const auto folder = appState.getRecordingsFolder();
    // The files must be replaced before updateContent, which asks the model for its new row count.
    listModel.files = recording::findRecordings (folder);
    recordingsList.updateContent();

    // Rows reorder when recordings are added: the highlight follows the loaded recording, so
    // edits and export act on the recording that is shown.
    selectRowQuietly (processedFile == juce::File() ? -1 : listModel.files.indexOf (processedFile));
    recordingsList.repaint();

    folderLabel.setText ("Speicherort: " + folder.getFullPathName(), juce::dontSendNotification);
}

void RecordingPage::loadSelected()
{
    const int row = recordingsList.getSelectedRow (0);
    if (! juce::isPositiveAndBelow (row, listModel.files.size()))
        return;

    // Both paths are set before anything is read, so even if loading fails the page refers to the
    // selected row, and refreshList keeps it highlighted.
    processedFile = listModel.files[row];
    originalFile = recording::originalFor (processedFile);

    // The pair shown so far goes first (here and in the playback), so two pairs are never held
    // at once.
    originalTrack = processedTrack = emptyTrack();
    appState.getEngine().loadPlayback (originalTrack, processedTrack, sampleRate);

    // Starts from the present rate, because loadAudioFile leaves it alone when it fails.
    double rate = sampleRate;
    recording::TooLong tooLong;
    auto processed = recording::loadAudioFile (processedFile, rate, &tooLong);
    // Once B is refused as too long, the original is not opened at all, which also keeps the first
    // refusal from being reset by a second call.
    const bool hasOriginal = tooLong.samples == 0 && originalFile.existsAsFile();
    std::vector<float> original;
    if (hasOriginal)
    {
        // The original's own rate is dropped: the pair is played and edited at B's rate.
        double unused = rate;
        original = recording::loadAudioFile (originalFile, unused, &tooLong);
    }
    if (tooLong.samples > 0)
    {
        // Refused before anything was allocated: the page stays empty and says why.
        const auto text = recording::tooLongToLoadText (tooLong);
        effects.message ("Aufnahme", text, true);
        // Both tracks are still the empty one here, so this clears the waveform and leaves
        // playback without samples. Editing and exporting then return early.
        showLoadedPair();
        statusLabel.setText (text, juce::dontSendNotification);
        return;
    }

    sampleRate = rate;
    // Makes A as long as B, padding with zeros or cutting the end. It must precede the move below,
    // which takes the samples out of `processed`.
    original.resize (processed.size(), 0.0f);
    processedTrack = std::make_shared<const std::vector<float>> (std::move (processed));
    // Without an original file both pointers share one track, so A and B sound the same and no
    // second copy is held.
    originalTrack = hasOriginal ? std::make_shared<const std::vector<float>> (std::move (original)) : processedTrack;

    showLoadedPair();
    // With an original the comparison starts in Live, otherwise on the stored B, as Live needs the
    // original as its input.
    setCompareMode (hasOriginal ? playbackModeBLive : playbackModeBStored);
    statusLabel.setText (hasOriginal ? "A = Original, B = gespeicherte Bearbeitung, Live = Original mit deinen aktuellen Einstellungen."
                                     : "Zu dieser Datei gibt es keine Originalspur.",
                         juce::dontSendNotification);
}

// The one step that puts a pair into use. Callers set both tracks and sampleRate first. The gains
// are worked out again because an edit or a new render changes the levels.
void RecordingPage::showLoadedPair()
{
    waveform.setTracks (*originalTrack, *processedTrack);
    appState.getEngine().loadPlayback (originalTrack, processedTrack, sampleRate);
    matchLoudness();
}

//==============================================================================
void RecordingPage::setCompareMode (int mode)
{
    auto& engine = appState.getEngine();
    // The restart is asked for only when changing into Live, so another click on the button does
    // not interrupt it. It comes before the mode is stored, so the request is in place when the
    // engine sees the new mode.
    if (mode == playbackModeBLive && engine.playbackMode.load() != playbackModeBLive)
        requestLiveRestart (engine, 0);
    engine.playbackMode.store (mode);

    // Live has no waveform of its own, so like the stored mode it highlights B's track.
    waveform.highlightedTrack = mode == playbackModeA ? 0 : 1;
    waveform.repaint();
    aButton.setToggleState (mode == playbackModeA, juce::dontSendNotification);
    bButton.setToggleState (mode == playbackModeBStored, juce::dontSendNotification);
    liveButton.setToggleState (mode == playbackModeBLive, juce::dontSendNotification);
    liveHintLabel.setVisible (mode == playbackModeBLive);
}

void RecordingPage::matchLoudness()
{
    // Measures both whole tracks, so it runs when the pair or the switch changes and not in tick.
    const auto gains = recording::matchedGains (*originalTrack, *processedTrack, loudnessToggle.getToggleState());
    auto& engine = appState.getEngine();
    engine.playbackGainA.store (gains.a);
    engine.playbackGainB.store (gains.b);
}

void RecordingPage::applyEdit (int kind)
{
    if (processedTrack->empty())
        return;
    // The edit works on copies; the pair that is shown and played stays as it is until the
    // edited one replaces it.
    auto original = *originalTrack;
    auto processed = *processedTrack;
    // Works in memory only; the files on disk stay as they are until the user exports.
    const auto result = recording::applyEdit ((recording::EditKind) kind, original, processed, sampleRate, waveform.selectionStart,
                                              waveform.selectionEnd);
    // Shown even when nothing changed, since a trim without a selection answers with a hint.
    if (result.status.isNotEmpty())
        statusLabel.setText (result.status, juce::dontSendNotification);
    if (result.changed)
    {
        originalTrack = std::make_shared<const std::vector<float>> (std::move (original));
        processedTrack = std::make_shared<const std::vector<float>> (std::move (processed));
        showLoadedPair();
    }
}

// Replaces B by a fresh render of A. Cuts survive, because applyEdit made them in A too; a
// normalisation is lost, because it changed only B.
void RecordingPage::rerenderProcessed()
{
    if (originalTrack->empty())
        return;
    // An empty profile is passed as null, so the renderer is told that there is none. The render
    // runs inside this call, and the page waits for it.
    const auto& profile = appState.getNoiseProfile();
    processedTrack = std::make_shared<const std::vector<float>> (
        renderOffline (appState.effectiveParams(), *originalTrack, sampleRate, profile.empty() ? nullptr : &profile));
    showLoadedPair();

    // Leaves the same state as setCompareMode (playbackModeBStored): the new render is what is
    // heard and highlighted, not Live.
    auto& engine = appState.getEngine();
    engine.playbackMode.store (playbackModeBStored);
    waveform.highlightedTrack = 1;
    waveform.repaint();
    aButton.setToggleState (false, juce::dontSendNotification);
    bButton.setToggleState (true, juce::dontSendNotification);
    liveButton.setToggleState (false, juce::dontSendNotification);
    liveHintLabel.setVisible (false);
    statusLabel.setText (juce::String::fromUTF8 ("B wurde aus dem Original mit den aktuellen Einstellungen neu berechnet (über \"Export\" speichern)."),
                         juce::dontSendNotification);
}

std::unique_ptr<FileDialog> RecordingPage::makeExportFileChooser (const juce::File& initialFile)
{
    // The title goes to zenity or kdialog, or into the title bar the window manager draws: it is
    // translated here, not when drawn.
    return std::make_unique<FileDialog> (translateUi ("Bearbeitete Version exportieren"), initialFile, "*.wav;*.flac;*.mp3");
}

void RecordingPage::exportProcessed()
{
    if (processedTrack->empty())
        return;
    // For "x_bearbeitet.wav" the dialog suggests "x_bearbeitet_export.wav", so the stored
    // recording is not the default target.
    const auto suggested = appState.getRecordingsFolder().getChildFile (processedFile.getFileNameWithoutExtension() + "_export.wav");
    fileChooser = makeExportFileChooser (suggested);
    juce::Component::SafePointer<RecordingPage> page (this);
    fileChooser->launchAsync (
        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
            | juce::FileBrowserComponent::warnAboutOverwriting,
        [page] (const FileDialog& chooser)
        {
            if (page != nullptr)
                page->writeExport (chooser);
        },
        this);
}

void RecordingPage::writeExport (const FileDialog& chooser) { writeExportTo (chooser.getResult()); }

void RecordingPage::writeExportTo (const juce::File& chosen)
{
    // An empty path means cancelled. The track is tested again because another recording may have
    // been chosen while the dialog was open; what is written is the track loaded now.
    if (chosen.getFullPathName().isEmpty() || processedTrack->empty())
        return;

    if (chosen.hasFileExtension ("mp3"))
    {
        // The wide pointer belongs to a temporary string that lives until the end of this
        // statement. It must stay inside the call and not be stored in a variable first.
        const auto error = exportMp3 (processedTrack->data(), (int) processedTrack->size(), sampleRate,
                                      chosen.getFullPathName().toWideCharPointer());
        if (! error.empty())
            effects.message ("MP3-Export", juce::String::fromUTF8 (error.c_str()), true);
        else
            statusLabel.setText ("Exportiert (MP3, 192 kbit/s): " + chosen.getFullPathName(), juce::dontSendNotification);
        return;
    }

    // The chooser warned about the file the user typed; a rewritten name ("…_original" becomes
    // "…_original.wav") may hit another file, which is refused instead of replaced.
    const auto target = recording::exportTargetFor (chosen);
    if (const auto refusal = recording::checkRewrittenTarget (chosen, target); refusal.isNotEmpty())
    {
        effects.message ("Export", refusal, true);
        return;
    }

    const auto error = recording::writeAudioFile (*processedTrack, sampleRate, target);
    if (error.isNotEmpty())
        effects.message ("Export", error, true);
    else
        statusLabel.setText ("Exportiert: " + target.getFullPathName(), juce::dontSendNotification);
}

//==============================================================================
void RecordingPage::tick()
{
    // Takes one reading of the engine's flags and brings the controls in line with it, so changes
    // made elsewhere also show up here. A pause counts only while a recording runs.
    auto& engine = appState.getEngine();
    const bool recording = engine.recording.load();
    const bool paused = recording && engine.recordingPaused.load();

    startButton.setEnabled (! recording);
    pauseButton.setEnabled (recording);
    stopButton.setEnabled (recording);
    // The engine clears the pause flag at every start; the button mirrors it.
    if (pauseButton.getToggleState() != paused)
        pauseButton.setToggleState (paused, juce::dontSendNotification);

    if (recording)
    {
        const auto text = recording::formatRecordingTime (engine.recordedSamples.load(), engine.status.inputSampleRate, paused);
        // The text changes once a second at most, apart from a pause, so comparing first avoids
        // setting the label on every tick.
        if (timeLabel.getText() != text)
            timeLabel.setText (text, juce::dontSendNotification);
        timeLabel.setColour (juce::Label::textColourId, paused ? Palette::warning : Palette::danger);
    }
    else if (timeLabel.getText().isNotEmpty())
    {
        timeLabel.setText ({}, juce::dontSendNotification);
    }

    // The playhead moves only during playback; after a stop it stays at the last position drawn.
    if (engine.playbackActive.load())
    {
        waveform.playhead = engine.getPlaybackPosition();
        waveform.repaint();
    }
}

int RecordingPage::layoutContent (int width)
{
    // Rows wrap: a control that does not fit beside the ones before it starts a new row, so on
    // a narrow page ("Trim to selection", "Match loudness" at 600 to 780 px) nothing is cut or
    // squeezed; each card grows with its rows.
    const auto buttonWidth = [this] (juce::TextButton& button, int least)
    {
        // Measures the translated text in the font the button is drawn with and adds 28 px for its
        // edges, so a longer translation widens the button. `least` is the lower limit.
        const auto font = getLookAndFeel().getTextButtonFont (button, 34);
        return juce::jmax (least, (int) std::ceil (font.getStringWidthFloat (translateUi (button.getButtonText()))) + 28);
    };
    const auto toggleWidth = [] (juce::ToggleButton& toggle)
    { return 44 + (int) std::ceil (makeFont (14.0f, false).getStringWidthFloat (translateUi (toggle.getButtonText()))) + 8; };

    // The height is provisional: the content area needs a size before the rows can be placed, and
    // the card is resized below once their end is known.
    recordingSection.setBounds (20, 20, juce::jmax (0, width - 40), 458);
    {
        const auto area = recordingSection.getContentBounds();
        FlowPlacer row1 { area.getX(), area.getRight(), area.getY(), 42, 10 };
        row1.place (startButton, buttonWidth (startButton, 190), 0);
        row1.place (pauseButton, buttonWidth (pauseButton, 110), 10);
        row1.place (stopButton, buttonWidth (stopButton, 110), 10);
        row1.place (timeLabel, 220, 20);

        FlowPlacer row2 { area.getX(), area.getRight(), row1.bottom() + 10, 30, 8 };
        row2.place (chooseFolderButton, buttonWidth (chooseFolderButton, 150), 0);
        row2.place (openFolderButton, buttonWidth (openFolderButton, 150), 10);
        // The folder takes the rest of the row, or a row of its own when less than 240 px are left.
        const int rest = area.getRight() - row2.x - 14;
        // A width of exactly `rest` ends at the right edge and stays in the row. Asking for the
        // full width instead cannot fit after the buttons, so FlowPlacer starts a new row.
        if (rest >= 240)
            row2.place (folderLabel, rest, 14);
        else
            row2.place (folderLabel, area.getWidth(), 14);
        folderLabel.setSize (folderLabel.getWidth(), juce::jmax (30, textHeightFor (folderLabel, folderLabel.getWidth())));

        // A long path can make the label taller than its row, so the next control goes below
        // whichever reaches further down.
        int y = juce::jmax (row2.bottom(), folderLabel.getBottom()) + 8;
        monitorToggle.setBounds (area.getX(), y, juce::jmin (juce::jmax (420, toggleWidth (monitorToggle)), area.getWidth()), 28);
        y = monitorToggle.getBottom() + 8;
        recordingsList.setBounds (area.getX(), y, area.getWidth(), 242); // as in the widest layout
        // 458 is the least height; when wrapped rows push the list down, the card follows its
        // lower edge plus 12 px.
        recordingSection.setSize (recordingSection.getWidth(), juce::jmax (458, recordingsList.getBottom() + 12));
    }

    // Placed only after the first card has its final height, since its top depends on that.
    comparisonSection.setBounds (20, recordingSection.getBottom() + 16, juce::jmax (0, width - 40), 528);
    {
        const auto area = comparisonSection.getContentBounds();
        int y = area.getY();
        waveform.setBounds (area.getX(), y, area.getWidth(), 220);
        y = waveform.getBottom() + 12;

        FlowPlacer row { area.getX(), area.getRight(), y, 36, 10 };
        row.place (playButton, buttonWidth (playButton, 110), 0);
        row.place (stopPlaybackButton, buttonWidth (stopPlaybackButton, 110), 8);
        row.place (aButton, buttonWidth (aButton, 140), 20);
        row.place (bButton, buttonWidth (bButton, 140), 8);
        row.place (liveButton, buttonWidth (liveButton, 250), 8);
        // The two switches follow the mode buttons while both fit there (about 1150 px of
        // content), else "Live-Version speichern" below.
        const int loopWidth = juce::jmax (120, toggleWidth (loopToggle)), loudnessWidth = juce::jmax (200, toggleWidth (loudnessToggle));
        // At their least widths the switches need 20 + 120 + 200 = 340 px after the mode buttons.
        // They are tested as a pair, so one does not stay here while the other moves to the last
        // row.
        const bool switchesInRow = area.getRight() - row.x >= 20 + loopWidth + loudnessWidth;
        if (switchesInRow)
        {
            row.place (loopToggle, loopWidth, 20);
            row.place (loudnessToggle, loudnessWidth, 0);
        }

        FlowPlacer edits { area.getX(), area.getRight(), row.bottom() + 10, 34, 8 };
        edits.place (rerenderButton, buttonWidth (rerenderButton, 330), 0);
        // With a least width of 0 these buttons are as wide as their text and edges require.
        for (auto* button : { &normaliseButton, &removeSilenceButton, &trimButton, &exportButton })
            edits.place (*button, buttonWidth (*button, 0), 8);

        FlowPlacer last { area.getX(), area.getRight(), edits.bottom() + 8, 34, 8 };
        last.place (saveLiveButton, buttonWidth (saveLiveButton, 240), 0);
        if (! switchesInRow)
        {
            last.place (loopToggle, loopWidth, 20);
            last.place (loudnessToggle, loudnessWidth, 0);
        }
        y = last.bottom() + 6;

        statusLabel.setBounds (area.getX(), y, area.getWidth(), 28);
        // The width is fixed first because the height of wrapped text depends on it; 28 px is the
        // least.
        statusLabel.setSize (area.getWidth(), juce::jmax (28, textHeightFor (statusLabel, area.getWidth())));
        y = statusLabel.getBottom();
        // Gets its space even while hidden, so changing the compare mode does not shift the
        // layout.
        liveHintLabel.setBounds (area.getX(), y, area.getWidth(), juce::jmax (40, textHeightFor (liveHintLabel, area.getWidth())));
        comparisonSection.setSize (comparisonSection.getWidth(), juce::jmax (528, liveHintLabel.getBottom() + 12));
    }

    // The full height the content needs at this width, with 20 px left free below the last card.
    return comparisonSection.getBottom() + 20;
}

} // namespace tvx::ui
