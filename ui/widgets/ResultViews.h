#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tvx::ui
{

/** The tonal balance of a calibration: the microphone before processing, the studio target and
    the result after the proposed processing, over third-octave bands (90 Hz to 14 kHz, -24 to
    +12 dB). */
class ToneBalanceView : public juce::Component
{
public:
    void setData (std::vector<float> bandFrequencies, std::vector<float> beforeLevels, std::vector<float> targetLevels,
                  std::vector<float> afterLevels, float usableBandwidthHz);

    void paint (juce::Graphics&) override;

    /** Plot rectangle for the current size. */
    juce::Rectangle<float> getPlotArea() const;

    /** The colour of the "before" curve: textMuted moved a sixth of the way toward white. */
    static juce::Colour beforeColour();

    std::vector<float> frequencies;
    std::vector<float> before;
    std::vector<float> target;
    std::vector<float> after;
    float bandwidthHz = 20000.0f;
};

struct ImprovementRow
{
    juce::String label;
    juce::String beforeText;
    juce::String afterText;
    float beforeBar = 0.0f; ///< fraction of the full bar, clamped to 0..1 when drawn
    float afterBar = 0.0f;
};

/** Before/after bar pairs for a few measured quantities. */
class ImprovementView : public juce::Component
{
public:
    void paint (juce::Graphics&) override;

    struct Columns
    {
        int labelWidth, barX, barWidth;
    };
    static Columns columnsFor (int width);

    std::vector<ImprovementRow> rows;
};

} // namespace tvx::ui
