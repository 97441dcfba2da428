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

constexpr std::size_t extraUiTextPairCount = 131;

/** Texts this build shows beyond the fixed table: the messages for bad input that the
    calibration and the MP3 export now report instead of failing silently, a recording too long
    to load, the Linux build's own
    texts, sentences around a name (a "%1" stands for the name, filled in after translating), and
    the sound server's device errors as the devices pages show them ("<prefix><device> · <reason>"),
    the server's and the cloud backup's failures as the account page composes them (the full-stop
    step comes before the prefix step, so a table sentence behind a prefix loses its stop and
    is no key any more), and the German words for JUCE's own texts (juceTextPairs). Looked
    up like the fixed table (a key ending in ": " is a prefix). */
extern const UiTextPair extraUiTextPairs[extraUiTextPairCount];

/** A text JUCE itself puts on the screen (its TRANS texts), with the program's German text for
    it, whose English is in the tables above. */
struct JuceTextPair
{
    const char* juce;
    const char* german;
};

constexpr std::size_t juceTextPairCount = 27;

/** JUCE's texts that reach the program's screens on Linux: an empty list's entry, a text field's
    menu, the file dialog JUCE draws where neither zenity nor kdialog is installed (with its
    message boxes), the colour picker's sliders. setUiLanguage hands them to JUCE
    (juce::LocalisedStrings) in the active language. JUCE's "OK", the one button of a message box
    that names none, is the same word in German. */
extern const JuceTextPair juceTextPairs[juceTextPairCount];

} // namespace tvx
