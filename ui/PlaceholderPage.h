#pragma once

#include "ui/widgets/Page.h"

namespace tvx::ui
{

/** Stands in for a page that is still being built: one card with the page's title. */
class PlaceholderPage : public Page
{
public:
    PlaceholderPage (tvx::AppState& state, const juce::String& title);

    int layoutContent (int width) override;

    const juce::String pageTitle;

private:
    Section card;
};

} // namespace tvx::ui
