#pragma once

#include "engine/audio/AudioEngine.h"
#include "engine/audio/PresetEntry.h"
#include "engine/core/Health.h"
#include "ui/widgets/Page.h"

#include <functional>
#include <memory>

namespace tvx::ui
{

/** Page 0: live meters and spectrum, eight status tiles, quick controls, voice activation,
    noise suppression, the eight macro knobs and the health diagnostics. */
class DashboardPage : public Page
{
public:
    explicit DashboardPage (tvx::AppState& state);
    ~DashboardPage() override;

    void tick() override;
    void refreshFromState() override;
    int layoutContent (int width) override;
    void devicesChanged() override;

    /** Where the tick takes the engine status from (the engine by default; tests put in theirs). */
    std::function<EngineStatus()> engineStatus;

    /** `success` below a, `warning` below b, else `danger`. */
    static juce::Colour thresholdColour (float value, float a, float b);
    /** The microphone tile's text for an open input. */
    static juce::String microphoneTileText (const juce::String& inputName, double sampleRate, int channels);
    /** Noise box id for the parameters, and the edit an id makes (ids 1 to 7; others change nothing). */
    static int noiseBoxId (const ChainParams& params);
    static void applyNoiseBoxId (ChainParams& params, int id);

    LevelMeter inputMeter { "Eingang", LevelMeter::levelKind };
    LevelMeter outputMeter { "Ausgang", LevelMeter::levelKind };
    LevelMeter gateMeter { "Gate", LevelMeter::reductionKind };
    LevelMeter deEsserMeter { "De-Ess", LevelMeter::reductionKind };
    LevelMeter compMeter { juce::String::fromUTF8 ("Komp."), LevelMeter::reductionKind };
    LevelMeter limiterMeter { "Limit", LevelMeter::reductionKind };
    SpectrumView spectrumView;
    juce::OwnedArray<StatusTile> tiles; ///< Mikrofon, Virtuelles Mikrofon, Latenz, Auslastung, Rauschboden, Preset, Sprache, Aussetzer
    juce::TextButton calibrateButton;
    juce::TextButton muteButton;
    juce::TextButton monitorButton;
    juce::ComboBox presetBox;
    juce::Label macroHeading;
    juce::Label diagnosticsHeading;
    juce::TextEditor diagnosticsText;
    juce::Label activationHeading;
    juce::Label activationHint;
    juce::ToggleButton voiceActivationToggle;
    ActivationMeter activationMeter;
    juce::ComboBox noiseBox;
    juce::OwnedArray<Knob> knobs;

    enum TileIndex
    {
        microphoneTile = 0,
        cableTile,
        latencyTile,
        loadTile,
        noiseFloorTile,
        presetTile,
        speechTile,
        dropoutTile
    };

    /** The entries the preset box was filled from; its item ids index this list. */
    juce::Array<PresetEntry> boxPresets;

    float peakHoldDb = -90.0f;
    int speechCounter = 0;
    int lastClipCount = 0, clipCounter = 0;
    int lastUnderrunCount = 0, underrunCounter = 0;
    juce::String lastDiagnostics;
    HealthInput lastHealthInput; ///< what the last tick handed to the diagnostics

private:
    void presetChosen();
    void macrosChanged();
    /** Reads the preset list again only when the preset name or the presets folder changed. */
    void refreshPresetList();
    static juce::String presetFolderSignature();

    juce::String listPresetName;
    juce::String listFolderSignature;
    bool listValid = false;
};

} // namespace tvx::ui
