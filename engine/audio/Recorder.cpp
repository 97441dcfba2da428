#include "engine/audio/Recorder.h"

#include <algorithm>
#include <cmath>

namespace tvx
{
namespace
{
// The recorder thread writes at most this many samples per turn, so that one recording
// cannot hold up the other for long.
constexpr int samplesPerTurn = 8192;
} // namespace

std::unique_ptr<RecordingWriter> RecordingWriter::create (const juce::File& file, double sampleRate,
                                                          juce::TimeSliceThread& thread, int bufferSamples)
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0 || bufferSamples <= 0 || file.exists())
        return nullptr;

    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (stream->failedToOpen())
        return nullptr;

    // JUCE opens an existing file for appending. Should the file have appeared since the check
    // above, it belongs to someone else: leave it exactly as it is.
    if (stream->getPosition() != 0)
        return nullptr;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        file.deleteFile();
        return nullptr;
    }
    stream.release(); // now owned by the writer

    return std::unique_ptr<RecordingWriter> (new RecordingWriter (file, sampleRate, std::move (writer), thread, bufferSamples));
}

RecordingWriter::RecordingWriter (const juce::File& f, double rate, std::unique_ptr<juce::AudioFormatWriter> w,
                                  juce::TimeSliceThread& t, int bufferSamples)
    // A JUCE FIFO of size n holds n - 1 samples.
    : file (f), sampleRate (rate), writer (std::move (w)), thread (t), fifo (bufferSamples + 1), buffer (1, bufferSamples + 1)
{
    buffer.clear();
    thread.addTimeSliceClient (this);
}

RecordingWriter::~RecordingWriter()
{
    close();
}

bool RecordingWriter::close()
{
    if (writer != nullptr)
    {
        // Waits if the recorder thread is inside useTimeSlice right now; afterwards this
        // thread is the only one that touches the FIFO's reading side.
        thread.removeTimeSliceClient (this);
        while (writePending() > 0)
        {
        }
        writer.reset(); // completes the header and closes the file
    }
    return ! hasDiskError();
}

int RecordingWriter::getFreeSpace() const noexcept
{
    return fifo.getFreeSpace();
}

bool RecordingWriter::write (const float* samples, int numSamples) noexcept
{
    if (numSamples <= 0)
        return true;
    if (samples == nullptr || fifo.getFreeSpace() < numSamples)
        return false;

    const auto scope = fifo.write (numSamples);
    if (scope.blockSize1 > 0)
        buffer.copyFrom (0, scope.startIndex1, samples, scope.blockSize1);
    if (scope.blockSize2 > 0)
        buffer.copyFrom (0, scope.startIndex2, samples + scope.blockSize1, scope.blockSize2);
    return true;
}

int RecordingWriter::useTimeSlice()
{
    // Straight on while there is a backlog, otherwise look again in 10 ms.
    return writePending() >= samplesPerTurn ? 0 : 10;
}

int RecordingWriter::writePending()
{
    if (writer == nullptr)
        return 0;

    const auto scope = fifo.read (juce::jmin (samplesPerTurn, fifo.getNumReady()));
    const int total = scope.blockSize1 + scope.blockSize2;

    if (scope.blockSize1 > 0 && ! writer->writeFromAudioSampleBuffer (buffer, scope.startIndex1, scope.blockSize1))
        diskError.store (true, std::memory_order_relaxed);
    if (scope.blockSize2 > 0 && ! writer->writeFromAudioSampleBuffer (buffer, scope.startIndex2, scope.blockSize2))
        diskError.store (true, std::memory_order_relaxed);

    return total;
}

bool writeInStep (RecordingWriter& original, RecordingWriter& processed, const float* originalSamples,
                  const float* processedSamples, int numSamples) noexcept
{
    if (original.getFreeSpace() < numSamples || processed.getFreeSpace() < numSamples)
        return false;

    // Both have room, and only this thread takes room away: neither write can fail now.
    original.write (originalSamples, numSamples);
    processed.write (processedSamples, numSamples);
    return true;
}

RecordingFiles chooseRecordingFiles (const juce::File& folder, const juce::Time& startTime)
{
    const juce::String base = "Aufnahme_" + startTime.formatted ("%Y-%m-%d_%H-%M-%S");

    for (int attempt = 1;; ++attempt)
    {
        const auto stem = attempt == 1 ? base : base + "_" + juce::String (attempt);
        RecordingFiles files { folder.getChildFile (stem + "_original.wav"), folder.getChildFile (stem + "_bearbeitet.wav") };
        // After many taken names the last candidate is returned as it is; creating its writer
        // then refuses the existing file rather than touching it.
        if ((! files.original.exists() && ! files.processed.exists()) || attempt >= 1000)
            return files;
    }
}

//==============================================================================
Recorder::Recorder (juce::TimeSliceThread& t, juce::SpinLock& l, std::atomic<bool>& rec, std::atomic<bool>& p,
                    std::atomic<juce::int64>& count)
    : thread (t), lock (l), recording (rec), paused (p), recordedSamples (count)
{
}

Recorder::~Recorder()
{
    stop();
}

juce::String Recorder::start (const juce::File& folder, double rate, const juce::Time& startTime)
{
    stop();

    if (! folder.createDirectory().wasOk())
        return "Ordner kann nicht angelegt werden: " + folder.getFullPathName();

    const auto files = chooseRecordingFiles (folder, startTime);
    auto original = RecordingWriter::create (files.original, rate, thread);
    auto processed = original != nullptr ? RecordingWriter::create (files.processed, rate, thread) : nullptr;

    if (original == nullptr || processed == nullptr)
    {
        // A half-made pair is no recording: the file created for it goes again.
        if (original != nullptr)
        {
            original.reset();
            files.original.deleteFile();
        }
        return "Aufnahmedatei konnte nicht erstellt werden.";
    }

    fileOriginal = files.original;
    fileProcessed = files.processed;
    sampleRate = rate;
    diskError = false;
    droppedSamples.store (0, std::memory_order_relaxed);
    {
        const juce::SpinLock::ScopedLockType guard (lock);
        writerOriginal = std::move (original);
        writerProcessed = std::move (processed);
    }
    recordedSamples.store (0);
    paused.store (false);
    recording.store (true);
    return {};
}

void Recorder::stop()
{
    recording.store (false);

    std::unique_ptr<RecordingWriter> original, processed;
    {
        const juce::SpinLock::ScopedLockType guard (lock);
        original = std::move (writerOriginal);
        processed = std::move (writerProcessed);
    }
    if (original == nullptr && processed == nullptr)
        return;

    // Closing writes the buffered rest, so a disk error may still show up here.
    const bool processedOk = processed == nullptr || processed->close();
    const bool originalOk = original == nullptr || original->close();
    diskError = ! (processedOk && originalOk);

    if (const auto dropped = droppedSamples.load(); dropped > 0)
        juce::Logger::writeToLog (juce::String::fromUTF8 ("Aufnahme unvollständig: ") + juce::String (dropped)
                                  + " Samples konnten nicht rechtzeitig geschrieben werden und fehlen in beiden Dateien.");
    if (diskError)
        juce::Logger::writeToLog ("Aufnahme: Schreibfehler in " + fileOriginal.getFullPathName() + " oder "
                                  + fileProcessed.getFullPathName());
}

void Recorder::write (const float* original, const float* processed, int numSamples) noexcept
{
    if (numSamples <= 0 || ! recording.load (std::memory_order_acquire) || paused.load (std::memory_order_relaxed))
        return;

    const juce::SpinLock::ScopedTryLockType guard (lock);
    if (! guard.isLocked())
    {
        droppedSamples.fetch_add (numSamples, std::memory_order_relaxed);
        return;
    }
    if (writerOriginal == nullptr || writerProcessed == nullptr)
        return; // stopped just now: nothing was expected any more

    if (writeInStep (*writerOriginal, *writerProcessed, original, processed, numSamples))
        recordedSamples.fetch_add (numSamples);
    else
        droppedSamples.fetch_add (numSamples, std::memory_order_relaxed);
}

//==============================================================================
TestCapture::TestCapture (juce::SpinLock& l, std::atomic<bool>& flag)
    : lock (l), capturing (flag)
{
}

void TestCapture::start (double sampleRate, double seconds)
{
    double wanted = sampleRate * std::min (seconds, maxSeconds);
    if (! std::isfinite (wanted) || sampleRate <= 0.0 || seconds <= 0.0)
        wanted = 0.0;

    // Allocated before and freed after the lock, so the input thread's try rarely meets it.
    std::vector<float> fresh (static_cast<size_t> (wanted), 0.0f);
    {
        const juce::SpinLock::ScopedLockType guard (lock);
        capturing.store (false);
        buffer.swap (fresh);
        count.store (0, std::memory_order_release);
        capturing.store (true);
    }
}

void TestCapture::append (const float* samples, int numSamples) noexcept
{
    if (! capturing.load (std::memory_order_acquire))
        return;

    const juce::SpinLock::ScopedTryLockType guard (lock);
    if (! guard.isLocked() || ! capturing.load (std::memory_order_relaxed))
        return;

    const int filled = count.load (std::memory_order_relaxed);
    const int room = static_cast<int> (buffer.size()) - filled;
    const int n = std::max (0, std::min (room, numSamples));
    if (n > 0)
        std::copy (samples, samples + n, buffer.begin() + filled);
    count.store (filled + n, std::memory_order_release);
    if (filled + n >= static_cast<int> (buffer.size()))
        capturing.store (false, std::memory_order_release);
}

float TestCapture::getProgress() const noexcept
{
    if (buffer.empty())
        return 0.0f;
    return static_cast<float> (count.load (std::memory_order_acquire)) / static_cast<float> (buffer.size());
}

std::vector<float> TestCapture::take()
{
    const juce::SpinLock::ScopedLockType guard (lock);
    capturing.store (false);
    const auto n = static_cast<size_t> (count.load (std::memory_order_acquire));
    return std::vector<float> (buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t> (n));
}

void TestCapture::discard()
{
    const juce::SpinLock::ScopedLockType guard (lock);
    capturing.store (false);
    count.store (0, std::memory_order_release);
}

} // namespace tvx
