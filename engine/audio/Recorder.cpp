#include "engine/audio/Recorder.h"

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
    // Waits if the recorder thread is inside useTimeSlice right now; afterwards this thread is
    // the only one that touches the FIFO's reading side.
    thread.removeTimeSliceClient (this);
    while (writePending() > 0)
    {
    }
    writer.reset(); // completes the header and closes the file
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

} // namespace tvx
