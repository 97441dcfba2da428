#pragma once

#include "app/state/DelayedCall.h"
#include "engine/audio/AbPlayback.h"
#include "ui/pages/ToolPageEffects.h"
#include "ui/widgets/Page.h"
#include "ui/widgets/SpectrumViews.h"

#include <memory>
#include <vector>

namespace tvx::ui
{

/** The recording page's file and track work, free of components so tests reach it directly. */
namespace recording
{
/** The processed files ("*_bearbeitet*.wav") of a folder, newest first. Equal times put the
    later of two recordings started in one second (stem "_2", "_3" ...) first. */
juce::Array<juce::File> findRecordings (const juce::File& folder);

/** The original beside a processed file: every "_bearbeitet" of the name becomes "_original". */
juce::File originalFor (const juce::File& processedFile);

/** The list's name of a recording: file name without extension and without "_bearbeitet". */
juce::String displayName (const juce::File& processedFile);

/** The longest track `loadAudioFile` reads: one hour at 48 kHz, the microphone's usual rate
    (30 min at 96 kHz). A take for comparing settings lasts minutes, a podcast episode or a
    stream segment up to an hour. Loaded, the pair of an hour takes 1.4 GB as floats (the page
    and the playback share it), and an edit or a new B briefly as much again; the recorder's
    own limit, the WAV format's 4 GiB (8 h 17 min at 48 kHz), would be 11 GB. */
constexpr juce::int64 maxLoadedSamples = 48000LL * 60 * 60;

/** A file `loadAudioFile` refused for its length: what its header announces (0: not refused). */
struct TooLong
{
    juce::int64 samples = 0;
    double sampleRate = 0.0;
};

/** The first channel of an audio file as floats; `sampleRate` gets the file's rate. An
    unreadable file gives an empty track and leaves `sampleRate` unchanged; so does a file
    whose header announces more samples than the file can hold or than `maxLoadedSamples`. For
    the latter, `tooLong` (when given) is filled in, else cleared. */
std::vector<float> loadAudioFile (const juce::File& file, double& sampleRate, TooLong* tooLong = nullptr);

/** The message for a recording that is too long to load. */
juce::String tooLongToLoadText (const TooLong& tooLong);

/** Playback gains: A is brought to B's loudness (limited to +-30 dB) when matching is on; B
    always plays at unity. */
struct PlaybackGains
{
    float a = 1.0f;
    float b = 1.0f;
};
PlaybackGains matchedGains (const std::vector<float>& original, const std::vector<float>& processed, bool matchOn);

enum EditKind
{
    editNormalise = 0,
    editRemoveSilence = 1,
    editTrim = 2
};

struct EditResult
{
    bool changed = false; ///< the tracks were cut or scaled
    juce::String status; ///< text for the status line; empty: leave it
};

/** One edit on both tracks, which stay equal in length and in step. The selection is the
    waveform's, as fractions (equal when nothing is selected). */
EditResult applyEdit (EditKind kind, std::vector<float>& original, std::vector<float>& processed, double sampleRate,
                      double selectionStart, double selectionEnd);

/** "REC  mm:ss" or "PAUSE  mm:ss" for a sample count at a rate (48000 when not above 0). */
juce::String formatRecordingTime (juce::int64 samples, double sampleRate, bool paused);

/** Where an export goes: MP3 and FLAC keep the chosen name; anything else becomes ".wav". */
juce::File exportTargetFor (const juce::File& chosen);

/** Non-empty when the target the extension rewrite produced is another, existing file than the
    one the user chose (and confirmed): that file must not be replaced silently. */
juce::String checkRewrittenTarget (const juce::File& chosen, const juce::File& target);

/** Writes mono 24-bit WAV or FLAC (by the target's extension) into a temporary sibling and moves
    it over the target only when the stream opened, every sample was written and the flushed file
    reads back complete. An error text, empty on success; on failure the old target is untouched. */
juce::String writeAudioFile (const std::vector<float>& samples, double sampleRate, const juce::File& target);
} // namespace recording

/** "Aufnahme & Vergleich": records the original and the processed voice side by side, lists the
    recordings and compares, edits and exports a loaded pair. */
class RecordingPage : public Page
{
public:
    explicit RecordingPage (tvx::AppState& state, ToolPageEffects effects = ToolPageEffects::desktop());
    ~RecordingPage() override;

    void tick() override;
    int layoutContent (int width) override;

    /** Re-reads the recordings folder; the loaded recording's row stays selected. */
    void refreshList();
    /** Loads the selected row's pair. */
    void loadSelected();
    /** After a stop: re-reads the folder and loads the newest pair. */
    void showNewestRecording();

    void setCompareMode (int mode);
    void matchLoudness();
    void applyEdit (int kind);
    void rerenderProcessed();
    void exportProcessed();
    void writeExport (const juce::File& chosen);
    /** The export to a chosen file (the chooser's result), as `writeExport` does it. */
    void writeExportTo (const juce::File& chosen);

    static std::unique_ptr<FileDialog> makeExportFileChooser (const juce::File& initialFile);

    class ListModel : public juce::ListBoxModel
    {
    public:
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        void selectedRowsChanged (int lastRowSelected) override;

        juce::Array<juce::File> files;
        std::function<void()> onSelectionChanged;
    };

    Section recordingSection;
    Section comparisonSection;
    juce::TextButton startButton { "Aufnahme starten" };
    juce::TextButton pauseButton { "Pause" };
    juce::TextButton stopButton { "Stopp" };
    juce::TextButton chooseFolderButton { juce::String::fromUTF8 ("Ordner wählen") };
    juce::TextButton openFolderButton { juce::String::fromUTF8 ("Ordner öffnen") };
    juce::TextButton playButton { "Abspielen" };
    juce::TextButton stopPlaybackButton { "Stopp" };
    juce::TextButton aButton { "A: Original" };
    juce::TextButton bButton { "B: Bearbeitet" };
    juce::TextButton rerenderButton { "Mit aktuellen Einstellungen neu berechnen" };
    juce::TextButton normaliseButton { "Normalisieren" };
    juce::TextButton removeSilenceButton { "Stille entfernen" };
    juce::TextButton trimButton { "Auf Auswahl zuschneiden" };
    juce::TextButton exportButton { "Export ..." };
    juce::TextButton liveButton { "B live: aktuelle Einstellungen" };
    juce::TextButton saveLiveButton { "Live-Version speichern" };
    juce::ToggleButton loopToggle { "Schleife" };
    juce::ToggleButton loudnessToggle { "Lautheit angleichen" };
    juce::ToggleButton monitorToggle { juce::String::fromUTF8 ("Beim Aufnehmen mithören (Kopfhörer)") };
    juce::Label liveHintLabel;
    juce::Label timeLabel;
    juce::Label folderLabel;
    juce::Label statusLabel;
    juce::ListBox recordingsList;
    ListModel listModel;
    WaveformView waveform;
    /** The loaded pair, never null (empty tracks when nothing is loaded). The playback holds
        the same tracks, not copies; without an original file both are one track. */
    AbPlayback::Track originalTrack = emptyTrack();
    AbPlayback::Track processedTrack = emptyTrack();
    double sampleRate = 48000.0;
    juce::File originalFile;
    juce::File processedFile;
    std::unique_ptr<FileDialog> fileChooser;

    ToolPageEffects effects;
    /** How long after a stop the list is re-read, so the writers have closed both files. */
    int refreshDelayMs = 300;

private:
    static AbPlayback::Track emptyTrack() { return std::make_shared<const std::vector<float>>(); }

    DelayedCall refreshAfterStop; ///< the newest pair, once the writers have closed their files
    void startClicked();
    void stopClicked();
    void chooseFolder();
    void openFolder();
    void monitorClicked();
    void playClicked();
    void liveClicked();
    void showLoadedPair();
    void selectRowQuietly (int row);

    bool selectingQuietly = false;
    JUCE_DECLARE_WEAK_REFERENCEABLE (RecordingPage)
};

} // namespace tvx::ui
