/*
 * Arranges cards in balanced columns and cuts rows and cells off rectangles. Each card is measured
 * at the common column width, placed and added to its column's running bottom. The two cutting
 * helpers shrink the caller's rectangle, so call order decides the layout.
 */
#include "ui/widgets/SectionLayout.h"

#include <algorithm>

namespace tvx::ui
{

int sectionColumnsFor (int width, int columns)
{
    if (columns > 0)
        return columns;
    return width > 1150 ? 2 : 1;
}

int layoutSectionCards (const std::vector<Section*>& sections, int width, int top, int columns)
{
    const int count = sectionColumnsFor (width, columns);
    // At 1200 px and two columns this is (1200 - 32 - 24) / 2 = 572: cards start at 20 and 608,
    // leaving 20 px on the right.
    const int columnWidth = (width - 16 * count - 24) / count;
    std::vector<int> tops ((size_t) count, top);

    for (auto* section : sections)
    {
        if (section == nullptr)
            continue;
        const auto column = (size_t) (std::min_element (tops.begin(), tops.end()) - tops.begin());
        const int height = section->getHeightForWidth (columnWidth);
        section->setBounds (20 + (int) column * (columnWidth + 16), tops[column], columnWidth, height);
        tops[column] += height + 16;
    }
    return *std::max_element (tops.begin(), tops.end());
}

juce::Rectangle<int> takeRow (juce::Rectangle<int>& area, int gap, int height)
{
    area.removeFromTop (std::min (gap, area.getHeight()));
    return area.removeFromTop (std::min (height, area.getHeight()));
}

juce::Rectangle<int> takeLeft (juce::Rectangle<int>& row, int gap, int width)
{
    row.removeFromLeft (std::min (gap, row.getWidth()));
    return row.removeFromLeft (std::min (std::max (0, width), row.getWidth()));
}
} // namespace tvx::ui
