#pragma once

#include <cstddef>

namespace tvx
{

/** One German UI text and its English form, both UTF-8. Keys are matched exactly (case and
    white space included); a "#" stands for one number (see makeNumberTemplate). */
struct UiTextPair
{
    const char* german;
    const char* english;
};

constexpr std::size_t uiTextPairCount = 689;

/** The fixed German-to-English table in its order. Read through getTranslationTable(). */
extern const UiTextPair uiTextPairs[uiTextPairCount];

} // namespace tvx
