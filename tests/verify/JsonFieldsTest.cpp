/*
 * Pins down the small JSON reader that the update manifest is read with. findJsonKey gives the
 * position just after the colon of a top-level member, and jsonStringField starts at such a
 * position and moves it on. The reader takes compact JSON: a blank beside the colon hides a member
 * or its value. Most tests are tables of text and expected result, with the text printed when a
 * row fails.
 */
#include "verify/JsonFields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr auto npos = std::string::npos;

TEST (JsonFields, FindKeyOnlyAtTopLevel)
{
    struct Case
    {
        std::string json;
        std::size_t expected;
    };

    // The expected number is the index of the first character of the value. In the first row the
    // brace is at 0, the quoted key takes 1 to 9 and the colon is at 10, which gives 11.
    const std::vector<Case> table = {
        { R"({"version":"1.2.3"})", 11 },
        { R"({"a":{"version":"x"},"version":"1.2.3"})", 31 }, // nested one skipped
        { R"({"a":["version",{"version":"x"}],"version":"1"})", 43 },
        { R"({"version" : "1.2.3"})", npos }, // blank before the colon
        { R"([{"version":"1.2.3"}])", npos }, // depth 2
        { R"({"a":"\"version":1})", npos }, // starts inside a string
        { R"({"a":"x\\","version":2})", 21 }, // escaped backslash ends the string
        { R"("version":1)", npos }, // a hit at position 0 never counts
        { R"({"version":1,"version":2})", 11 }, // the first one wins
        { R"({"versions":1})", npos },
        { "", npos },
    };

    for (const auto& c : table)
        EXPECT_EQ (tvx::findJsonKey (c.json, "version"), c.expected) << c.json;
}

TEST (JsonFields, IntField)
{
    struct Case
    {
        std::string json;
        std::optional<std::int64_t> expected;
    };

    // Reading starts right at the value and stops at the first character that is no digit, so 12.7
    // gives 12. Both ends of the 64-bit range must be reachable, while one past the top gives no
    // value instead of a wrapped one.
    const std::vector<Case> table = {
        { R"({"size":1234})", 1234 },
        { R"({"size":-5})", -5 },
        { R"({"size":12.7})", 12 },
        { R"({"size":0012})", 12 },
        { R"({"size":9223372036854775807})", INT64_MAX },
        { R"({"size":-9223372036854775808})", INT64_MIN },
        { R"({"size":"1234"})", std::nullopt },
        { R"({"size": 1234})", std::nullopt },
        { R"({"size":+1})", std::nullopt },
        { R"({"size":true})", std::nullopt },
        { R"({"size":-})", std::nullopt },
        { R"({"size":-x})", std::nullopt },
        { R"({"size":9223372036854775808})", std::nullopt }, // one past the top
        { R"({"size":99999999999999999999999999999999})", std::nullopt }, // never wraps
        { R"({"size":)", std::nullopt }, // truncated
        { R"({"other":1})", std::nullopt },
    };

    for (const auto& c : table)
        EXPECT_EQ (tvx::jsonIntField (c.json, "size"), c.expected) << c.json;
}

TEST (JsonFields, StringField)
{
    struct Case
    {
        std::string json;
        std::optional<std::string> expected;
        std::size_t endPosition; // where pos stands afterwards
    };

    const std::vector<Case> table = {
        { R"("abc",)", "abc", 5 },
        { R"("")", "", 2 },
        { R"("\u00e4")", "\xc3\xa4", 8 },
        { R"("\u0041\u07ff\u20ac")", "A\xdf\xbf\xe2\x82\xac", 20 },
        { R"("\u007f\u0080\u0800")", "\x7f\xc2\x80\xe0\xa0\x80", 20 },
        { R"("\ud83d\ude00")", "\xed\xa0\xbd\xed\xb8\x80", 14 }, // halves stay apart
        { R"("a\nb\rc\td")", "a\nb\rc\td", 12 },
        { R"("\"\\\/\b\f\x")", "\"\\/bfx", 14 },
        { "\"raw \xc3\xa4\x01\"", "raw \xc3\xa4\x01", 9 },
        { R"("abc)", std::nullopt, 0 }, // no closing quote
        { R"("abc\")", std::nullopt, 0 }, // the only quote is escaped
        { R"("abc\)", std::nullopt, 0 }, // ends in a lone backslash
        { R"("\u12)", std::nullopt, 0 }, // fewer than four characters
        { R"("\u12")", std::nullopt, 0 },
        { R"("\uzzzz")", std::nullopt, 0 }, // not hex
        { R"("\u-123")", std::nullopt, 0 }, // a sign is no hex digit
        { R"("\u+123")", std::nullopt, 0 },
        { R"("\u0x12")", std::nullopt, 0 },
        { R"( "abc")", std::nullopt, 0 }, // must start exactly at pos
        { "", std::nullopt, 0 },
    };

    for (const auto& c : table)
    {
        std::size_t pos = 0;
        EXPECT_EQ (tvx::jsonStringField (c.json, pos), c.expected) << c.json;
        EXPECT_EQ (pos, c.endPosition) << c.json;
    }

    // A start beyond the end of the text must be refused without reading there, and the position
    // is left alone.
    std::size_t past = 10;
    EXPECT_EQ (tvx::jsonStringField (R"("a")", past), std::nullopt);
    EXPECT_EQ (past, 10u);
}

TEST (JsonFields, MemberValueByKeyThenString)
{
    const std::string json = R"({"a":{"file":"inner.exe"},"file":"Setup_1.2.3.exe","sha256":"ab"})";
    auto pos = tvx::findJsonKey (json, "file");
    ASSERT_NE (pos, npos);
    EXPECT_EQ (tvx::jsonStringField (json, pos), "Setup_1.2.3.exe");
    // The position now stands on the comma behind the value, so a caller can go on reading from
    // there.
    EXPECT_EQ (json.substr (pos, 2), ",\"");
}
} // namespace
