/*
 * Shows a single card with a fixed German notice and leaves its placement and the returned height
 * to layoutSections.
 */
#include "ui/PlaceholderPage.h"

namespace tvx::ui
{

PlaceholderPage::PlaceholderPage (tvx::AppState& state, const juce::String& title)
    : Page (state), pageTitle (title), card (title, "Diese Seite wird gerade gebaut.", false)
{
    content.addAndMakeVisible (card);
}

int PlaceholderPage::layoutContent (int width)
{
    return layoutSections ({ &card }, width, 20, 1);
}

} // namespace tvx::ui
