#include "ui/widgets/Page.h"

#include "ui/widgets/Palette.h"

namespace tvx::ui
{

juce::Colour statusColour (bool good, bool warn)
{
    return good ? Palette::success : (warn ? Palette::warning : Palette::danger);
}

Page::Page (tvx::AppState& state)
    : appState (state), binding (&state)
{
    addAndMakeVisible (viewport);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (scrollBarThickness);
    appState.addListener (this);
}

Page::~Page()
{
    appState.removeListener (this);
    viewport.setViewedComponent (nullptr, false);
}

void Page::resized()
{
    viewport.setBounds (getLocalBounds());
    const int width = juce::jmax (minimumContentWidth, viewport.getWidth() - viewport.getScrollBarThickness());
    const int height = layoutContent (width);
    content.setBounds (content.getX(), content.getY(), width, juce::jmax (height, viewport.getHeight()));
}

void Page::paramsChanged()
{
    binding.refreshAll();
    refreshFromState();
}

} // namespace tvx::ui
