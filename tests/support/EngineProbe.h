#pragma once

// The one look behind the engine's face, for tests and benchmarks: its device managers, FIFOs,
// counters and the watchdog tick. Product code never includes this.

#include "engine/audio/AudioEngine.h"

namespace tvx::test
{
class EngineProbe
{
public:
    explicit EngineProbe (AudioEngine& e)
        : engine (e) {}

    // Watchdog: tests run its ticks themselves.
    void stopWatchdog() { engine.stopTimer(); }
    bool watchdogRunning() const { return engine.isTimerRunning(); }
    void tick() { engine.timerCallback(); }
    /** True once the real-time requests handed on so far are asked for and logged. */
    bool realtimeRequestsDone() { return engine.realtimeRequests.idle(); }
    /** The device-change event of one manager, as its device type would send it. */
    void deviceChanged (juce::AudioDeviceManager& manager) { engine.changeListenerCallback (&manager); }

    /** Rate and block size for the next opens, without reopening anything. */
    void setRequestedSampleRate (double rate) { engine.choice.sampleRate = rate; }
    void setRequestedBufferSize (int block) { engine.choice.bufferSize = block; }
    /** A wanted device name as if JUCE had switched or a page had remembered it, unopened. */
    void setWantedInputName (const juce::String& name) { engine.choice.input = name; }
    void setWantedMonitorName (const juce::String& name) { engine.choice.monitor = name; }

    juce::AudioDeviceManager& inputManager() { return engine.inputManager; }
    juce::AudioDeviceManager& cableManager() { return engine.cableManager; }
    juce::AudioDeviceManager& monitorManager() { return engine.monitorManager; }
    static juce::String currentDeviceName (const juce::AudioDeviceManager& manager)
    {
        return AudioEngine::getCurrentDeviceName (manager);
    }

    AdaptiveFifo& cableFifo() { return engine.cableFifo; }
    AdaptiveFifo& monitorFifo() { return engine.monitorFifo; }

    juce::int64 callbackCount() const { return engine.callbackCount.load(); }
    bool inputRunning() const { return engine.inputRunning.load(); }
    bool inputErrorFlag() const { return engine.inputErrorFlag.load(); }
    bool cableOutputMatches() const { return engine.cableOutputMatches.load(); }
    int zeroRunSamples() const { return engine.zeroRunSamples.load(); }
    juce::String lastInputError() const { return engine.lastInputError; }
    int stallTicks() const { return engine.stallTicks; }

    /** Scope ring 0 (original) or 1 (processed) at an index, and the next index written. */
    float scopeSample (int ring, int index) const
    {
        return engine.scopeRings[(size_t) ring][(size_t) (index & (AudioEngine::scopeSize - 1))].load (std::memory_order_relaxed);
    }
    int scopeWriteIndex() const { return engine.scopeWriteIndex.load(); }

private:
    AudioEngine& engine;
};
} // namespace tvx::test
