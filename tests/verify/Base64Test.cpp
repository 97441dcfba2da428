/*
 * Checks the decoder from two sides: text that must give known bytes and text that must give none.
 * The second argument of base64Decode picks the alphabet, false for the one with + and /, true for
 * the one with - and _. An empty vector is the answer for empty text and for refused text alike,
 * so the checks on bad input compare with empty.
 */
#include "verify/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::uint8_t> bytes (const std::string& s) { return { s.begin(), s.end() }; }

TEST (Base64, Rfc4648Vectors)
{
    const std::vector<std::pair<const char*, const char*>> table = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
    };

    for (const auto& [plain, encoded] : table)
    {
        EXPECT_EQ (tvx::base64Decode (encoded, false), bytes (plain)) << encoded;
        EXPECT_EQ (tvx::base64Decode (encoded, true), bytes (plain)) << encoded;
    }
}

TEST (Base64, PaddingBlanksAndLineBreaksAnywhereDecodeAlike)
{
    const auto expected = bytes ("foobar");

    for (const char* text : { "Zm9vYmFy", "Zm9v\r\nYmFy", "Zm 9v Ym Fy", "=Zm9v==YmFy=", "Zm9vYmFy\n", "\r\n Zm9vYmFy" })
        EXPECT_EQ (tvx::base64Decode (text, false), expected) << text;

    // Leftover bits are dropped unchecked: without padding "Zg" is still "f".
    EXPECT_EQ (tvx::base64Decode ("Zg", false), bytes ("f"));
    // One digit carries six bits, too few for a byte, so nothing comes out.
    EXPECT_TRUE (tvx::base64Decode ("Z", false).empty());
}

TEST (Base64, AlphabetsAreExclusive)
{
    // 0xfb 0xff 0xbf uses both digits 62 and 63.
    const std::vector<std::uint8_t> expected { 0xfb, 0xff, 0xbf };

    EXPECT_EQ (tvx::base64Decode ("+/+/", false), expected);
    EXPECT_TRUE (tvx::base64Decode ("+/+/", true).empty());
    EXPECT_EQ (tvx::base64Decode ("-_-_", true), expected);
    EXPECT_TRUE (tvx::base64Decode ("-_-_", false).empty());
}

TEST (Base64, MalformedTextGivesEmptyResult)
{
    // The explicit length 9 keeps the zero byte inside the string. The last row mixes - and +, so
    // neither alphabet can take the whole text.
    const std::vector<std::string> table = { "Zm9v\tYmFy", "Zm9v.YmFy", "Zm9v\xc3\xa4YmFy", std::string ("Zm9v\0YmFy", 9), "Zm9vYmFy*", "Zm9v-YmFy+" };

    for (const auto& text : table)
    {
        EXPECT_TRUE (tvx::base64Decode (text, false).empty()) << text;
        EXPECT_TRUE (tvx::base64Decode (text, true).empty()) << text;
    }
}
} // namespace
