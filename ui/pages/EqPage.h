#pragma once

#include "ui/pages/PageText.h"
#include "ui/widgets/EqCurveEditor.h"
#include "ui/widgets/Page.h"

#include <vector>

namespace tvx::ui
{

/** Page 3: the ten-band equaliser on an interactive curve, one band's controls in a card, the
    high-pass filter, and an undo history of the equaliser section that lives as long as the page. */
class EqPage : public Page
{
public:
    explicit EqPage (tvx::AppState& state);
    ~EqPage() override;

    void tick() override;
    void refreshFromState() override;
    int layoutContent (int width) override;

    /** Shows band 0..9 (clamped) in the band card and on the curve. */
    void selectBand (int band);
    /** Records the current equaliser section unless it equals the entry at the history position. */
    void pushUndoState();
    void undo();
    void redo();
    /** Restores the factory equaliser section; one undo entry. */
    void resetEq();

    /** The filter types in list order (list id = type + 1). */
    static juce::StringArray filterTypeNames();

    static constexpr int maxUndoEntries = 100;
    static constexpr int eqCardHeight = 528;

    int selectedBand = 0;
    std::vector<EqParams> undoHistory;
    int undoIndex = -1;

    Section eqSection;
    Section bandSection;
    Section highPassSection;

    EqCurveEditor editor;
    juce::ToggleButton spectrumToggle { "Spektrum zeigen" };
    juce::TextButton undoButton { de ("Rückgängig") };
    juce::TextButton redoButton { "Wiederherstellen" };
    juce::TextButton resetButton { de ("EQ zurücksetzen") };

    juce::ToggleButton bandEnabled { "Aktiv" };
    LabeledControl bandEnabledControl { "Band", &bandEnabled };
    juce::ComboBox typeBox;
    LabeledControl typeControl { "Filtertyp", &typeBox };
    Knob freqKnob { "Frequenz", 20.0, 20000.0, 1.0, "", 1000.0, 0, true };
    Knob gainKnob { "Gain", -18.0, 18.0, 0.1, " dB", 0.0, 1, false };
    Knob qKnob { "Q", 0.1, 18.0, 0.01, "", 1.0, 2, false };

    Knob highPassFreqKnob { "Frequenz", 20.0, 400.0, 1.0, "", 100.0, 0, true };
    juce::ComboBox slopeBox;
    LabeledControl slopeControl { "Flankensteilheit", &slopeBox };

private:
    EqBand& band (ChainParams& params) const { return params.eq.bands[(size_t) juce::jlimit (0, 9, selectedBand)]; }
};

} // namespace tvx::ui
