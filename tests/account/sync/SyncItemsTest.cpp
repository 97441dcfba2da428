/*
 * Checks the basic rules for sync items: how names are sanitised, turned into keys, request paths
 * and preset files, and how data becomes JSON text and a hash. Most tests are tables of input and
 * expected output that need no disk. The rules lean on each other: a usable name is one that
 * sanitising leaves alone, and a conflict copy must again be a usable name within the same limit
 * of 120 characters.
 */
#include "account/sync/SyncItems.h"
#include "tests/account/sync/SyncTestSupport.h"
#include "verify/Sha256.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace tvx::account;
using tvx::test::jsonObject;

TEST (SyncItems, SanitizeItemNameTable)
{
    const auto long130 = juce::String::repeatedString ("a", 130);
    // Slashes and backslashes become "-", while tabs and line breaks vanish without a replacement.
    // Spaces go only at the ends, and non-ASCII letters are kept.
    const struct
    {
        juce::String in, out;
    } rows[] = {
        { " Mic/Voice\tTest ", "Mic-VoiceTest" },
        { "a\\b", "a-b" },
        { "line\r\nbreak", "linebreak" },
        { "   ", "" },
        { long130, long130.substring (0, 120) },
        { juce::String::fromUTF8 ("B\xc3\xbcro \xe2\x80\xa6"), juce::String::fromUTF8 ("B\xc3\xbcro \xe2\x80\xa6") },
    };
    for (const auto& row : rows)
        EXPECT_EQ (sanitizeItemName (row.in), row.out) << row.in;

    // 120 code points, not bytes.
    const auto umlauts = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa4"), 130);
    EXPECT_EQ (sanitizeItemName (umlauts).length(), 120);
}

TEST (SyncItems, UsableNamesExcludeDotSegmentsAndUnsanitisedNames)
{
    // "." and ".." are refused because URL handling treats them as path segments of their own; the
    // others, apart from the empty name, are refused because sanitising would change them.
    for (auto name : { "", ".", "..", "a/b", " a", "a\tb" })
        EXPECT_FALSE (isUsableItemName (name)) << name;
    for (auto name : { "...", "a.b", ".hidden", "Podcast (Cloud)", "main" })
        EXPECT_TRUE (isUsableItemName (name)) << name;
}

TEST (SyncItems, KeysAndPaths)
{
    EXPECT_EQ (itemKey ("preset", "A B"), "preset/A B");
    EXPECT_EQ (syncItemPath ("preset", "Mic-Voice Test"), "/api/v1/sync/preset/Mic-Voice%20Test");
    // The escaped "/" keeps the name inside one path segment.
    EXPECT_EQ (syncItemPath ("profile", "a,$_-.*!'b(c)?#%/"), "/api/v1/sync/profile/a,$_-.*!'b%28c%29%3F%23%25%2F");
    EXPECT_EQ (syncItemPath ("preset", juce::String::fromUTF8 ("\xc3\xbc")), "/api/v1/sync/preset/%C3%BC");
    // The query follows other escaping rules than the path: round brackets stay here but are
    // escaped there, while "'" and "*" are escaped here and stay there.
    EXPECT_EQ (syncDeletePath ("preset", "A", 7, juce::String::fromUTF8 ("B\xc3\xbcro PC (2)")),
               "/api/v1/sync/preset/A?base_version=7&device_name=B%C3%BCro%20PC%20(2)");
    // An unescaped "&" would end the device name and start another parameter.
    EXPECT_EQ (syncDeletePath ("preset", "A", 1, "a&b=c'd*"), "/api/v1/sync/preset/A?base_version=1&device_name=a%26b%3Dc%27d%2A");
}

TEST (SyncItems, HashIsSha256OfOneLineJsonAndFollowsMemberOrder)
{
    // echo -n '{"a":1,"b":"x"}' | sha256sum
    const auto ab = jsonObject ({ { "a", 1 }, { "b", "x" } });
    EXPECT_EQ (toOneLineJson (ab), "{\"a\": 1, \"b\": \"x\"}");
    // The spaces after ":" and "," belong to the hashed text, which is 18 bytes long with them.
    EXPECT_EQ (itemHash (ab), juce::String (tvx::sha256Hex ("{\"a\": 1, \"b\": \"x\"}", 18)));
    EXPECT_EQ (itemHash (ab).length(), 64);
    EXPECT_EQ (itemHash (ab), itemHash (jsonObject ({ { "a", 1 }, { "b", "x" } })));
    // Equal members in another order give another hash, so code that builds item data must keep
    // its member order stable.
    EXPECT_NE (itemHash (ab), itemHash (jsonObject ({ { "b", "x" }, { "a", 1 } })));
    EXPECT_NE (itemHash (ab), itemHash (jsonObject ({ { "a", 2 }, { "b", "x" } })));
}

TEST (SyncItems, MultiLineJsonHasOnlyCrLfLineEnds)
{
    // The line break inside "x\ny" must be written as an escape. As a raw character it would be a
    // lone LF and fail the loop below.
    const auto text = toMultiLineJson (jsonObject ({ { "a", 1 }, { "b", jsonObject ({ { "c", "x\ny" } }) } }));
    EXPECT_TRUE (text.contains ("\r\n"));
    for (int i = 0; i < text.length(); ++i)
        if (text[i] == '\n')
            EXPECT_EQ (text[i - 1], '\r') << i;
    EXPECT_EQ (toOneLineJson (juce::JSON::parse (text)), toOneLineJson (jsonObject ({ { "a", 1 }, { "b", jsonObject ({ { "c", "x\ny" } }) } })));
}

TEST (SyncItems, ReadIntSafelyTable)
{
    // 2147483657, ten above the largest int. A plain cast would typically wrap it to -2147483639.
    const auto big = (juce::int64) std::numeric_limits<int>::max() + 10;
    // Finite numbers outside the int range stop at the nearest limit, but NaN and infinity count
    // as unreadable and give the fallback, as void and objects do. Fractions are cut off, so 3.9
    // gives 3.
    const struct
    {
        juce::var in;
        int out;
    } rows[] = {
        { 7, 7 },
        { juce::var (big), std::numeric_limits<int>::max() },
        { juce::var (-big), std::numeric_limits<int>::min() },
        { 1e300, std::numeric_limits<int>::max() },
        { -1e300, std::numeric_limits<int>::min() },
        { std::numeric_limits<double>::quiet_NaN(), -5 },
        { std::numeric_limits<double>::infinity(), -5 },
        { 3.9, 3 },
        { "12", 12 },
        { true, 1 },
        { juce::var(), -5 },
        { jsonObject ({}), -5 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (readIntSafely (row.in, -5), row.out) << row.in.toString();
}

TEST (SyncItems, PresetFileStaysDirectlyInThePresetsFolder)
{
    tvx::test::ScratchFolder scratch { "tvx-sync-test" };
    const auto folder = scratch.folder.getChildFile ("Presets");
    for (auto name : { "A", "..", ".", "../x", "a/../../b", "~", "$HOME" })
    {
        const auto file = presetFileFor (folder, name);
        // Refusing a name with an empty File is allowed; a file outside the folder is not.
        if (file != juce::File())
        {
            EXPECT_EQ (file.getParentDirectory(), folder) << name;
            EXPECT_TRUE (file.hasFileExtension (".tvxpreset")) << name;
        }
    }
    EXPECT_EQ (presetFileFor (folder, "A"), folder.getChildFile ("A.tvxpreset"));
    EXPECT_EQ (presetFileFor (folder, ""), juce::File());
}

TEST (SyncItems, ConflictCopyNameRegression)
{
    std::set<juce::String> taken;
    // Captures taken by reference, so the assignments further down change what counts as taken.
    const auto isTaken = [&] (const juce::String& n)
    { return taken.count (n) > 0; };

    EXPECT_EQ (conflictCopyName ("Podcast", isTaken), "Podcast (Cloud)");

    // A name of 120 characters: cutting after adding the suffix gave the original name back,
    // so the copy overwrote the local preset. The base is cut instead.
    const auto long120 = juce::String::repeatedString ("x", 120);
    // " (Cloud)" has 8 characters, so 112 of the 120 are kept: 112 + 8 = 120.
    const auto copy = conflictCopyName (long120, isTaken);
    EXPECT_NE (copy, long120);
    EXPECT_TRUE (copy.endsWith (" (Cloud)"));
    EXPECT_EQ (copy.length(), 120);
    EXPECT_TRUE (isUsableItemName (copy));

    // An existing "X (Cloud)" is never overwritten: the next free name is taken.
    taken = { "Podcast (Cloud)", "Podcast (Cloud 2)" };
    EXPECT_EQ (conflictCopyName ("Podcast", isTaken), "Podcast (Cloud 3)");
    // This is exactly the first candidate for the long name. " (Cloud 2)" has 10 characters, so
    // the base has to shrink again, to 110.
    taken = { long120.substring (0, 112) + " (Cloud)" };
    const auto second = conflictCopyName (long120, isTaken);
    EXPECT_TRUE (second.endsWith (" (Cloud 2)"));
    EXPECT_EQ (second.length(), 120);

    // With every name taken the search must end, and the empty result means that no copy name was
    // found.
    EXPECT_EQ (conflictCopyName ("A", [] (const juce::String&)
                                 { return true; }),
               "");
}
