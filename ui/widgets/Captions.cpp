#include "ui/widgets/Captions.h"

#include "app/Translation.h"
#include "ui/widgets/Palette.h"

#include <cmath>

namespace tvx::ui
{

juce::String formatFrequency (double hz)
{
    if (hz >= 1000.0)
        return formatUiNumber (hz / 1000.0, hz < 10000.0 ? 2 : 1) + " kHz";
    return juce::String ((juce::int64) std::round (hz)) + " Hz";
}

double parseFrequencyText (const juce::String& text)
{
    const auto number = text.retainCharacters ("0123456789.,").replaceCharacter (',', '.');
    double value = number.getDoubleValue();
    if (text.containsIgnoreCase ("k"))
        value *= 1000.0;
    return value;
}

std::unique_ptr<juce::Label> makeCaption (const juce::String& text)
{
    auto label = std::make_unique<juce::Label> (juce::String(), text);
    label->setFont (makeFont (13.0f, false));
    label->setColour (juce::Label::textColourId, Palette::textSecondary);
    label->setJustificationType (juce::Justification::topLeft);
    label->setMinimumHorizontalScale (1.0f);
    return label;
}

} // namespace tvx::ui
