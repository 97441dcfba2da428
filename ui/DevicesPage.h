#pragma once

#include "engine/audio/AudioEngine.h"
#include "ui/widgets/Page.h"

#include <functional>
#include <vector>

namespace tvx::ui
{

/** Page 1: microphone and channel, digital gain and mute, input level and device format,
    monitoring on headphones, and a five-second test with a loudness-matched A/B comparison. */
class DevicesPage : public Page
{
public:
    explicit DevicesPage (tvx::AppState& state);
    ~DevicesPage() override;

    void tick() override;
    int layoutContent (int width) override;
    void devicesChanged() override;

    /** Refills the microphone and monitor lists. Never changes a stored device choice. */
    void refreshDeviceLists();

    /** Ends a finished test capture: checks it, renders the processed version, loads both
        loudness-matched and plays B; on a bad capture shows the error instead. */
    void finishCapture (const std::vector<float>& captured, double sampleRate);

    /** Where the tick takes the engine status from (the engine by default; tests put in theirs). */
    std::function<EngineStatus()> engineStatus;
    /** The offline render of a test capture (the chain's offline renderer by default). */
    std::function<std::vector<float> (const std::vector<float>&, double)> renderProcessed;

    Section micSection;
    Section monitorSection;
    Section testSection;
    juce::ComboBox micCombo;
    juce::ComboBox channelCombo;
    juce::ComboBox monitorCombo;
    juce::Label deviceInfoLabel;
    juce::Label gainHintLabel;
    juce::Label monitorStatusLabel;
    juce::Label testStatusLabel;
    Knob gainKnob;
    juce::ToggleButton muteToggle;
    juce::ToggleButton monitorToggle;
    juce::ToggleButton processedToggle;
    juce::Slider volumeSlider;
    LevelMeter levelMeter;
    juce::TextButton rescanButton;
    juce::TextButton testButton;
    juce::TextButton playAButton;
    juce::TextButton playBButton;
    juce::TextButton stopButton;
    bool captureRunning = false;
    double captureStartMs = 0.0;

private:
    void startTest();
    void captureFailed (const juce::String& message);
};

} // namespace tvx::ui
