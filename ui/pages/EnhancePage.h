#pragma once

#include "ui/pages/PageText.h"
#include "ui/widgets/Page.h"

namespace tvx::ui
{

/** Page 5: noise suppression (strength and engine), hum filter, studio enhancer, the current
    suppression on a meter, both spectra and a fixed note about the voice features. */
class EnhancePage : public Page
{
public:
    explicit EnhancePage (tvx::AppState& state);

    void tick() override;
    void refreshFromState() override;
    int layoutContent (int width) override;

    /** The explanation under the level buttons and whether it shows in the warning colour, for a
        level, the chosen engine (1 the neural suppressor) and the microphone's sample rate. */
    struct NoiseInfo
    {
        juce::String text;
        bool warning = false;
    };
    static NoiseInfo describeNoise (int level, int engine, double inputSampleRate);
    static juce::String featuresText();

    static constexpr int reductionMeterWidth = 72;

    Section noiseSection;
    Section humSection;
    Section enhancerSection;
    Section statusSection;

    juce::OwnedArray<juce::TextButton> levelButtons;
    juce::ComboBox engineBox;
    juce::Label noiseInfoLabel;
    juce::Label featuresLabel;
    LevelMeter reductionMeter { "Absenkung", LevelMeter::reductionKind };
    juce::ComboBox mainsBox;
    juce::ComboBox saturationTypeBox;
    LabeledControl mainsControl { "Netzfrequenz", &mainsBox };
    LabeledControl saturationTypeControl { de ("Sättigungsart"), &saturationTypeBox };
    Knob harmonicsKnob { "Oberwellen", 1.0, 6.0, 1.0, "", 0.0, 0, false };
    Knob presenceKnob { de ("Präsenz"), -12.0, 12.0, 0.1, " dB", 0.0, 1, false };
    Knob warmthKnob { de ("Wärme"), -12.0, 12.0, 0.1, " dB", 0.0, 1, false };
    Knob bassKnob { "Bass", -12.0, 12.0, 0.1, " dB", 0.0, 1, false };
    Knob airKnob { "Brillanz", -12.0, 12.0, 0.1, " dB", 0.0, 1, false };
    Knob exciterKnob { "Exciter", 0.0, 1.0, 0.01, "", 0.0, 2, false };
    Knob saturationKnob { de ("Sättigung"), 0.0, 1.0, 0.01, "", 0.0, 2, false };
    SpectrumView spectrumView;
};

} // namespace tvx::ui
