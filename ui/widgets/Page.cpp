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
    // Both bars when needed: on a screen narrower than the content's minimum width (a 640 or
    // 800 px wide screen) the right part of every page is reached by scrolling sideways, with the
    // bar, the wheel tilted or Shift and the wheel.
    viewport.setScrollBarsShown (true, true, false, false);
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
    const int available = viewport.getWidth() - viewport.getScrollBarThickness();
    const int width = juce::jmax (minimumContentWidth, available);
    const int height = layoutContent (width);
    // A page wider than the view gets the horizontal bar, which takes its thickness off the
    // height: content of exactly the remaining height needs no vertical bar.
    const int visibleHeight = viewport.getHeight() - (width > available ? viewport.getScrollBarThickness() : 0);
    content.setBounds (content.getX(), content.getY(), width, juce::jmax (height, visibleHeight));
}

void Page::paramsChanged()
{
    binding.refreshAll();
    refreshFromState();
}

} // namespace tvx::ui
