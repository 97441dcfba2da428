/*
 * Declares the dynamics page with its cards, controls and meters as direct members, so they live
 * exactly as long as the page. Captions, limits and steps are fixed here, while the constructor
 * sorts the controls into cards and connects them to the parameters. After that tick() supplies
 * the live readings and layoutContent() places the cards.
 */
#pragma once

#include "ui/pages/PageText.h"
#include "ui/widgets/CompCurveView.h"
#include "ui/widgets/Page.h"

namespace tvx::ui
{

/** Page 4: gate, de-esser, compressor, leveller and limiter, with four gain-reduction meters
    and the compressor's transfer curve. */
class DynamicsPage : public Page
{
public:
    // The page keeps using `state` in tick(), so it must outlive the page.
    explicit DynamicsPage (tvx::AppState& state);

    // The meters fall back by a share per call, so the call rate sets how fast they return.
    void tick() override;
    int layoutContent (int width) override;

    /** The curve's input dot: the chain's input level plus input gain plus 3 dB while a signal
        comes out, else -90 (no dot). */
    static float curveInputDb (float rmsIn, float rmsOut, float inputGainDb);

    /** Gate "Modus" list: index 0 hard voice activation (mode 1), index 1 soft expander (mode 0). */
    static int gateModeIndex (const ChainParams& p) { return p.gate.mode == 1 ? 0 : 1; }
    // Changes rangeDb along with the mode, so switching there and back can lose the earlier range.
    static void setGateModeIndex (ChainParams& p, int index);

    // The cards come before the controls they hold. Members are destroyed in reverse order, so a
    // control leaves its card while the card still exists.
    Section gateSection;
    Section deEsserSection;
    Section compSection;
    Section levelerSection;
    Section limiterSection;

    // Declared ahead of the LabeledControl that takes its address; the other boxes and the
    // auto-makeup toggle follow the same order.
    juce::ComboBox gateModeBox;
    LabeledControl gateModeControl { "Modus", &gateModeBox };
    // The first two numbers are the limits and the third is the step: this threshold moves from
    // -90 to 0 dB in steps of 0.5.
    Knob gateThreshold { "Schwelle", -90.0, 0.0, 0.5, " dB", 0.0, 1, false };
    Knob gateRatio { de ("Verhältnis"), 1.0, 20.0, 0.1, ":1", 4.0, 1, false };
    Knob gateRange { "Tiefe", 0.0, 80.0, 0.5, " dB", 0.0, 1, false };
    Knob gateAttack { "Attack", 0.1, 50.0, 0.1, " ms", 5.0, 1, false };
    Knob gateHold { "Hold", 0.0, 1000.0, 1.0, " ms", 150.0, 0, false };
    Knob gateRelease { "Release", 5.0, 2000.0, 1.0, " ms", 200.0, 0, false };
    Knob gateHysteresis { "Hysterese", 0.0, 12.0, 0.5, " dB", 0.0, 1, false };
    Knob gateMinOpen { "Klickfilter", 0.0, 60.0, 1.0, " ms", 0.0, 0, false };
    Knob gateLookahead { "Vorlauf", 0.0, 30.0, 1.0, " ms", 0.0, 0, false };

    juce::ComboBox deEsserModeBox;
    LabeledControl deEsserModeControl { "Modus", &deEsserModeBox };
    Knob deEsserFreq { "Frequenz", 2000.0, 12000.0, 10.0, "", 6000.0, 0, true };
    Knob deEsserThreshold { "Schwelle", -60.0, 0.0, 0.5, " dB", 0.0, 1, false };
    Knob deEsserIntensity { de ("Intensität"), 0.0, 18.0, 0.5, " dB", 0.0, 1, false };

    juce::ComboBox compStyleBox;
    LabeledControl compStyleControl { "Klangcharakter", &compStyleBox };
    Knob compThreshold { "Threshold", -60.0, 0.0, 0.5, " dB", 0.0, 1, false };
    Knob compRatio { "Ratio", 1.0, 20.0, 0.1, ":1", 4.0, 1, false };
    Knob compAttack { "Attack", 0.05, 200.0, 0.05, " ms", 10.0, 1, false };
    Knob compRelease { "Release", 5.0, 2000.0, 1.0, " ms", 150.0, 0, false };
    Knob compKnee { "Knee", 0.0, 24.0, 0.5, " dB", 0.0, 1, false };
    Knob compMakeup { "Makeup", -12.0, 24.0, 0.1, " dB", 0.0, 1, false };
    juce::ToggleButton autoMakeupToggle { "Automatisch" };
    LabeledControl autoMakeupControl { "Auto-Makeup", &autoMakeupToggle }; // the knob beside it is "Makeup"

    Knob levelerTarget { "Zielpegel", -40.0, -6.0, 0.5, " dB", 0.0, 1, false };
    Knob levelerMaxGain { "Max. Korrektur", 0.0, 18.0, 0.5, " dB", 0.0, 1, false };

    Knob limiterCeiling { "Obergrenze", -12.0, 0.0, 0.1, " dBFS", 0.0, 1, false };
    Knob limiterRelease { "Release", 5.0, 1000.0, 1.0, " ms", 80.0, 0, false };
    Knob limiterLookahead { "Lookahead", 0.1, 5.0, 0.1, " ms", 0.0, 1, false };

    LevelMeter gateMeter { "", LevelMeter::reductionKind };
    LevelMeter deEsserMeter { "", LevelMeter::reductionKind };
    LevelMeter compMeter { "", LevelMeter::reductionKind };
    LevelMeter limiterMeter { "", LevelMeter::reductionKind };
    // Holds its own copy of the compressor settings, which tick() overwrites on each call.
    CompCurveView curve;
};

} // namespace tvx::ui
