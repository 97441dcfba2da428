#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tvx
{
/** One mono 24-bit WAV recording, written to disk on a background thread.

    The audio thread only copies samples into a lock-free FIFO (`write`); the recorder thread
    drains it to the file every 10 ms. The audio thread never signals or wakes the thread, so
    a write costs a copy and nothing else. Unlike JUCE's threaded writer it tells the producer
    how much room is left, so that two recordings can be kept in step (`writeInStep`), and it
    never writes into an existing file.

    Created and destroyed on the message thread; the destructor writes what is still buffered,
    completes the WAV header and closes the file. */
class RecordingWriter : private juce::TimeSliceClient
{
public:
    /** Creates `file` (which must not exist yet) as a mono 24-bit WAV file at `sampleRate`
        without metadata, buffering `bufferSamples` samples for `thread`. Returns null when the
        file exists already, cannot be created, or the rate is not a positive finite number;
        a file that this call created is then removed again. */
    static std::unique_ptr<RecordingWriter> create (const juce::File& file, double sampleRate, juce::TimeSliceThread& thread,
                                                    int bufferSamples = 65536);

    /** Same as `close`. */
    ~RecordingWriter() override;

    /** Message thread: stops the background writing, writes what is still buffered, completes
        the WAV header and closes the file; later writes are accepted but never reach the file.
        Returns false when a write to disk failed. */
    bool close();

    RecordingWriter (const RecordingWriter&) = delete;
    RecordingWriter& operator= (const RecordingWriter&) = delete;

    /** Producer side (audio thread): samples that `write` accepts now in one call. Only the
        producer lowers it, so the room seen here is still there for the next `write`. */
    int getFreeSpace() const noexcept;

    /** Producer side: copies all `numSamples` into the FIFO, or nothing when they do not fit
        (returns false). Never allocates, locks or makes a system call. */
    bool write (const float* samples, int numSamples) noexcept;

    /** True once a write to disk has failed (for example a full disk). */
    bool hasDiskError() const noexcept { return diskError.load (std::memory_order_relaxed); }

    const juce::File& getFile() const noexcept { return file; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    RecordingWriter (const juce::File& file, double sampleRate, std::unique_ptr<juce::AudioFormatWriter> writer,
                     juce::TimeSliceThread& thread, int bufferSamples);

    int useTimeSlice() override;
    int writePending(); // returns the number of samples written

    const juce::File file;
    const double sampleRate;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::TimeSliceThread& thread;
    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> buffer;
    std::atomic<bool> diskError { false };
};

/** Writes one slice to both recordings, or to neither of them when either lacks room, so that
    the original and the processed file always hold the same samples. Audio thread; returns
    whether the slice was written. */
bool writeInStep (RecordingWriter& original, RecordingWriter& processed, const float* originalSamples,
                  const float* processedSamples, int numSamples) noexcept;

/** The two files of one recording: folder/stem + "_original.wav" and stem + "_bearbeitet.wav". */
struct RecordingFiles
{
    juce::File original;
    juce::File processed;
};

/** Names the recording started at `startTime` in `folder`: the stem is "Aufnahme_" + the local
    time as "%Y-%m-%d_%H-%M-%S"; when a file of that pair exists already (a second recording
    in the same second), "_2", "_3" ... is appended to the stem until neither file exists, so
    an earlier recording is never overwritten or appended to. */
RecordingFiles chooseRecordingFiles (const juce::File& folder, const juce::Time& startTime);

/** The recorder of the engine: the two writers of one recording, the spin lock that guards
    them, and what could not be written.

    `start`, `stop` and the getters run on the message thread, which takes the lock with the
    full spin-lock enter only to install or take out the writers; `write` runs on the input
    thread, tries the lock once and never waits. The flags and the counter the pages use
    (recording, paused, written samples) belong to the engine and are passed in. */
class Recorder
{
public:
    /** `lock` guards the writers (the engine shares it with the test capture). */
    Recorder (juce::TimeSliceThread& thread, juce::SpinLock& lock, std::atomic<bool>& recording, std::atomic<bool>& paused,
              std::atomic<juce::int64>& recordedSamples);
    ~Recorder();

    Recorder (const Recorder&) = delete;
    Recorder& operator= (const Recorder&) = delete;

    /** Stops a running recording, then starts a new pair of files in `folder` (created with
        its parents) at `sampleRate`, named after `startTime` (`chooseRecordingFiles`). Returns
        the empty text on success, else "Ordner kann nicht angelegt werden: " + the folder's
        path or "Aufnahmedatei konnte nicht erstellt werden." (then no recording runs and no
        file of this attempt is left). */
    juce::String start (const juce::File& folder, double sampleRate, const juce::Time& startTime);

    /** Stops and closes both files (the buffered rest is written first); harmless when idle.
        Logs a line when samples were dropped or the disk reported an error. */
    void stop();

    /** Input thread: writes one slice to both files while recording and not paused. A slice
        that does not fit into both buffers, or meets the lock taken, is left out of both files
        alike and counted in `getDroppedSamples`. */
    void write (const float* original, const float* processed, int numSamples) noexcept;

    /** Samples left out of the current (or last) recording because the disk did not keep up. */
    juce::int64 getDroppedSamples() const noexcept { return droppedSamples.load (std::memory_order_relaxed); }

    /** True when writing the current (or last) recording to disk failed somewhere. */
    bool hadDiskError() const noexcept { return diskError; }

    /** Sample rate of the current (or last) recording, 0 before the first one. */
    double getSampleRate() const noexcept { return sampleRate; }

    const juce::File& getOriginalFile() const noexcept { return fileOriginal; }
    const juce::File& getProcessedFile() const noexcept { return fileProcessed; }

private:
    juce::TimeSliceThread& thread;
    juce::SpinLock& lock;
    std::atomic<bool>& recording;
    std::atomic<bool>& paused;
    std::atomic<juce::int64>& recordedSamples;

    std::unique_ptr<RecordingWriter> writerOriginal, writerProcessed;
    std::atomic<juce::int64> droppedSamples { 0 };
    juce::File fileOriginal, fileProcessed;
    double sampleRate = 0.0;
    bool diskError = false;
};

/** The test capture: a given number of samples of the unprocessed microphone, into memory.

    `start`, `take`, `discard` and `getProgress` run on the message thread (full spin-lock
    enter, held only for the resize or the copy); `append` runs on the input thread with a
    single try of the lock. The `capturing` flag that callers poll belongs to the engine. */
class TestCapture
{
public:
    /** `lock` guards the buffer (the engine shares it with the recorder). */
    TestCapture (juce::SpinLock& lock, std::atomic<bool>& capturing);

    TestCapture (const TestCapture&) = delete;
    TestCapture& operator= (const TestCapture&) = delete;

    /** Longest capture in seconds; a longer request is shortened to it. */
    static constexpr double maxSeconds = 600.0;

    /** Arms a capture of sampleRate x seconds samples (truncated), discarding the old one. A
        duration or rate that is not a positive finite number arms an empty capture, which
        ends with the next input slice. */
    void start (double sampleRate, double seconds);

    /** Input thread: appends what still fits and clears `capturing` when the buffer is full. */
    void append (const float* samples, int numSamples) noexcept;

    /** 0 when nothing is armed, else the captured fraction, 0 to 1. */
    float getProgress() const noexcept;

    /** Ends the capture and returns what was captured so far. */
    std::vector<float> take();

    /** Ends the capture and throws its samples away (the microphone changed its rate). */
    void discard();

    /** Samples captured so far. */
    int getCount() const noexcept { return count.load (std::memory_order_acquire); }
    /** Size of the armed capture in samples. Message thread. */
    int getSize() const noexcept { return static_cast<int> (buffer.size()); }

private:
    juce::SpinLock& lock;
    std::atomic<bool>& capturing;
    std::vector<float> buffer;
    std::atomic<int> count { 0 };
};

} // namespace tvx
