#pragma once

#include "engine/core/ChainParams.h"
#include "ui/widgets/Captions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace tvx
{
class AppState;
}

namespace tvx::ui
{

/** Ties controls to fields of the current parameters in both directions: a user edit goes
    through AppState::updateParams (which clamps, publishes and notifies), and a refresher moves
    the control back to the stored value without firing its edit again. One per page; the page
    keeps the binding and every bound control for its whole life (the closures hold both by
    address). */
class ParamBinding
{
public:
    explicit ParamBinding (tvx::AppState* appState = nullptr)
        : state (appState)
    {
    }

    void bindSlider (juce::Slider& slider, std::function<float&(ChainParams&)> field);
    void bindToggle (juce::ToggleButton& button, std::function<bool&(ChainParams&)> field);
    /** Item ids are 1, 2, 3 ... in the order of the indices getter and setter use. */
    void bindComboBox (juce::ComboBox& box, std::function<int (const ChainParams&)> getter,
                       std::function<void (ChainParams&, int)> setter);

    /** Runs every refresher in the order of the bind calls. */
    void refreshAll();

    tvx::AppState* state = nullptr;
    std::vector<std::function<void()>> refreshers;

    /** Whether the user holds a mouse button down on a control (JUCE's mouse sources unless
        replaced, as tests without a window do). */
    std::function<bool (const juce::Component&)> isHeldByMouse;
};

} // namespace tvx::ui
