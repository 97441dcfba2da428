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

constexpr std::size_t extraUiTextPairCount = 95;

/** Texts this build shows beyond the fixed table: the messages for bad input that the
    calibration and the MP3 export now report instead of failing silently, the Linux build's own
    texts, sentences around a name (a "%1" stands for the name, filled in after translating), and
    the sound server's device errors as the devices pages show them ("<prefix><device> · <reason>"),
    the server's and the cloud backup's failures as the account page composes them (the full-stop
    step comes before the prefix step, so a table sentence behind a prefix loses its stop and
    is no key any more). Looked
    up like the fixed table (a key ending in ": " is a prefix). */
extern const UiTextPair extraUiTextPairs[extraUiTextPairCount];

} // namespace tvx
