#pragma once

#include "engine/core/ChainParams.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tvx::ui
{

/** The compressor's static transfer curve (-60..0 dB on both axes) for a copy of its settings,
    with the threshold marked and a dot for the current input level. The owner writes the two
    members and repaints. */
class CompCurveView : public juce::Component
{
public:
    void paint (juce::Graphics&) override;

    /** The square plot for the current size. */
    juce::Rectangle<float> getPlotArea() const;

    CompressorParams params;
    float inputDb = -90.0f;
};

} // namespace tvx::ui
