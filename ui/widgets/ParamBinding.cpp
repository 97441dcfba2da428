/*
 * Each bind call installs the control's edit handler, replacing one set before, and appends a
 * refresher for the way back. An edit writes the control's value through updateParams; refreshAll,
 * which Page runs from paramsChanged, reads the parameters again and sets the controls without
 * notification, so that a refresh does not start another edit.
 */
#include "ui/widgets/ParamBinding.h"

#include "app/state/AppState.h"

namespace tvx::ui
{

void ParamBinding::bindSlider (juce::Slider& slider, std::function<float&(ChainParams&)> field)
{
    slider.onValueChange = [this, &slider, field]
    {
        const auto value = (float) slider.getValue();
        state->updateParams ([&] (ChainParams& params)
                             { field (params) = value; });
    };
    refreshers.push_back (
        [this, &slider, field]
        {
            // The accessor takes a mutable reference, so it gets a local copy and the stored
            // parameters stay untouched.
            auto copy = state->getParams();
            // The user is dragging it: pulling it back to the clamped value would fight the mouse.
            if (isHeldByMouse ? isHeldByMouse (slider) : slider.isMouseButtonDown())
                return;
            slider.setValue (field (copy), juce::dontSendNotification);
        });
}

void ParamBinding::bindToggle (juce::ToggleButton& button, std::function<bool&(ChainParams&)> field)
{
    button.setClickingTogglesState (true);
    button.onClick = [this, &button, field]
    {
        const bool value = button.getToggleState();
        state->updateParams ([&] (ChainParams& params)
                             { field (params) = value; });
    };
    refreshers.push_back (
        [this, &button, field]
        {
            auto copy = state->getParams();
            button.setToggleState (field (copy), juce::dontSendNotification);
        });
}

void ParamBinding::bindComboBox (juce::ComboBox& box, std::function<int (const ChainParams&)> getter,
                                 std::function<void (ChainParams&, int)> setter)
{
    box.onChange = [this, &box, setter]
    {
        // With nothing selected the id is 0, which gives index -1 and no write.
        const int index = box.getSelectedId() - 1;
        if (index < 0)
            return;
        state->updateParams ([&] (ChainParams& params)
                             { setter (params, index); });
    };
    refreshers.push_back ([this, &box, getter]
                          { box.setSelectedId (getter (state->getParams()) + 1, juce::dontSendNotification); });
}

void ParamBinding::refreshAll()
{
    // A refresher must not bind another control: push_back could move the vector's storage under
    // this loop.
    for (auto& refresher : refreshers)
        refresher();
}

} // namespace tvx::ui
