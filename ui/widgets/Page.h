#pragma once

#include "app/state/AppState.h"
#include "ui/widgets/FileDialog.h"
#include "ui/widgets/ParamBinding.h"
#include "ui/widgets/SectionLayout.h"
#include "ui/widgets/SpectrumViews.h"
#include "ui/widgets/Widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tvx::ui
{

/** The fixed order of the twelve pages (navigation, `Page::navigate`, the window rebuild). */
enum PageIndex : int
{
    dashboardPage = 0,
    devicesPage = 1,
    calibrationPage = 2,
    eqPage = 3,
    dynamicsPage = 4,
    enhancePage = 5,
    recordingPage = 6,
    presetsPage = 7,
    virtualMicPage = 8,
    signalChainPage = 9,
    settingsPage = 10,
    accountPage = 11,
    pageCount = 12
};

/** `success` when good, else `warning` when warn, else `danger`. */
juce::Colour statusColour (bool good, bool warn);

/** Base of every page: a scrolling content area (never narrower than 600 px; a narrower view
    scrolls sideways too), the bound controls' refreshers, and registration as a state listener
    for the page's whole life. */
class Page : public juce::Component, public tvx::AppState::Listener
{
public:
    explicit Page (tvx::AppState& state);
    ~Page() override;

    /** Periodic refresh of the visible page, every 41 ms. */
    virtual void tick() {}
    /** Page-specific resynchronisation after the bound controls were refreshed. */
    virtual void refreshFromState() {}
    /** Places the page's children in `content` for a content width; returns the height needed. */
    virtual int layoutContent (int width) = 0;

    void resized() override;
    /** Runs the binding's refreshers, then refreshFromState. */
    void paramsChanged() override;

    static constexpr int minimumContentWidth = 600;
    static constexpr int scrollBarThickness = 10;

    std::function<void (int)> navigate;
    tvx::AppState& appState;
    ParamBinding binding;
    juce::Viewport viewport;
    juce::Component content;
    SpectrumAnalyser spectrum;

protected:
    /** One column below 1151 px content width, two from there; a positive `columns` forces it. */
    static int layoutSections (const std::vector<Section*>& sections, int width, int top, int columns = 0)
    {
        return layoutSectionCards (sections, width, top, columns);
    }
};

} // namespace tvx::ui
