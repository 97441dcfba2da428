#pragma once

// Helpers shared by the engine tests: a logger that keeps what the engine logs, running the
// message loop while a test waits on devices, reading back WAV files, and scratch folders.

#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace tvx::test
{
/** Keeps every line logged while it is the current logger (the engine logs from its threads). */
struct LogCapture : juce::Logger
{
    juce::StringArray lines;
    std::mutex lock;

    void logMessage (const juce::String& message) override
    {
        std::lock_guard<std::mutex> l (lock);
        lines.add (message);
    }

    /** How many lines are exactly this text. */
    int count (const juce::String& text)
    {
        std::lock_guard<std::mutex> l (lock);
        int n = 0;
        for (const auto& line : lines)
            n += line == text ? 1 : 0;
        return n;
    }
};

/** True where tests/engine/audio/pulse_e2e.sh has started a headless test bed (PulseAudio or
    PipeWire, tests/support/pulse_testbed.sh). */
inline bool pulseTestBedRunning() { return std::getenv ("TVX_PULSE_TESTBED") != nullptr; }

/** True where that bed is PipeWire's (pipewire-pulse) rather than PulseAudio's own server. */
inline bool pipeWireTestBed()
{
    const auto* server = std::getenv ("TVX_SOUND_SERVER");
    return server != nullptr && std::string_view (server) == "pipewire";
}

/** A WAV file read back: its format and its first channel. */
struct WavFile
{
    double rate = 0;
    int bits = 0, channels = 0;
    std::vector<float> samples;
};

/** Reads a WAV file; one that cannot be read is a test failure and comes back empty. */
inline WavFile readWav (const juce::File& file)
{
    WavFile w;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "not a WAV file: " << file.getFullPathName();
        return w;
    }
    w.rate = reader->sampleRate;
    w.bits = (int) reader->bitsPerSample;
    w.channels = (int) reader->numChannels;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    w.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    return w;
}

/** A folder in the temporary directory that no other run uses; not created yet. */
inline juce::File uniqueTempFolder (const juce::String& prefix)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile (prefix + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
}
} // namespace tvx::test
