#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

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

    ~RecordingWriter() override;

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

} // namespace tvx
