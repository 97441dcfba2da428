// Texts from outside put on the screen or into the log: cut to a bound, an ellipsis in place of
// the rest, just under and at the bound left whole.

#include "base/UntrustedData.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::String u8 (const char* text) { return juce::String::fromUTF8 (text); }

TEST (ShownText, CutToTheBoundWithAnEllipsisAndNothingBelowIt)
{
    const auto ellipsis = u8 ("\xe2\x80\xa6");
    struct Case
    {
        const char* name;
        juce::String text;
        int bound;
        juce::String shown;
    };
    const Case cases[] = {
        { "empty", {}, 5, {} },
        { "one under the bound", "abcd", 5, "abcd" },
        { "at the bound", "abcde", 5, "abcde" },
        { "one over", "abcdef", 5, "abcd" + ellipsis },
        { "umlauts count as one", u8 ("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc"), 5, u8 ("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4") + ellipsis },
        { "four-byte characters", u8 ("\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4\xf0\x9f\x8e\xa4"), 2, u8 ("\xf0\x9f\x8e\xa4") + ellipsis },
        { "megabytes", juce::String::repeatedString ("x", 3 * 1000 * 1000), tvx::maxShownTextLength,
          juce::String::repeatedString ("x", tvx::maxShownTextLength - 1) + ellipsis },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (tvx::shortenedText (c.text, c.bound), c.shown);
    }

    // Bytes that are not UTF-8 (a lead byte at the very end) are never stepped past.
    const char* broken = "abcdefgh\xf4";
    const auto text = juce::String::fromUTF8 (broken, (int) std::strlen (broken));
    EXPECT_EQ (tvx::shortenedText (text, 20), text);
    EXPECT_EQ (tvx::shortenedText (text, 4), "abc" + ellipsis);
}

TEST (ShownText, EveryLogLineIsBounded)
{
    const auto file = juce::File::createTempFile ("log");
    {
        tvx::BoundedFileLogger logger (file, "start", 0);
        logger.logMessage ("short line");
        logger.logMessage (juce::String::repeatedString ("y", 4 * 1000 * 1000));
    }
    juce::StringArray lines;
    file.readLines (lines);
    file.deleteFile();
    lines.removeEmptyStrings();
    // After JUCE's welcome banner.
    ASSERT_GE (lines.size(), 2);
    EXPECT_EQ (lines[lines.size() - 2], "short line");
    EXPECT_EQ (lines[lines.size() - 1], juce::String::repeatedString ("y", tvx::maxLogLineLength - 1) + u8 ("\xe2\x80\xa6"));
}
} // namespace
