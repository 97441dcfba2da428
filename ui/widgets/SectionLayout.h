#pragma once

#include "ui/widgets/Widgets.h"

#include <vector>

namespace tvx::ui
{

/** Places Section cards in columns (automatic: two from 1151 px content width, else one; a
    positive `columns` forces that count), each card into the column with the smallest running
    top (the leftmost among equals), and returns the bottom of the tallest column including the
    16 px gap below its last card. An empty list returns `top`. */
int layoutSectionCards (const std::vector<Section*>& sections, int width, int top, int columns = 0);

/** The column count layoutSectionCards uses for a content width. */
int sectionColumnsFor (int width, int columns = 0);

/** Cuts a row of at most `height` px off the top of `area` (after `gap` px); both are clipped to
    what is left, so a page squeezed small gets empty rows instead of negative ones. */
juce::Rectangle<int> takeRow (juce::Rectangle<int>& area, int gap, int height);

/** Cuts at most `width` px off the left of `row` (after `gap` px), clipped the same way; a
    negative width counts as 0. */
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& row, int gap, int width);

} // namespace tvx::ui
