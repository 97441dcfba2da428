// The settings file when it cannot be read or written, temporary files left by killed saves,
// and a second process (the screenshot mode) that changes one key beside the running program.

#include "app/Translation.h"
#include "app/state/SettingsStore.h"
#include "tests/app/AppStateFixture.h"
#include "tests/app/LargestSettings.h"

#include <cstdio>

#include <sys/stat.h>

namespace
{
using tvx::AppState;
using tvx::getSettingsFile;

/** Collects the log lines. */
struct LogLines : juce::Logger
{
    void logMessage (const juce::String& message) override { lines.add (message); }
    int count (const char* part) const
    {
        int n = 0;
        for (const auto& line : lines)
            n += line.contains (juce::String::fromUTF8 (part)) ? 1 : 0;
        return n;
    }
    juce::StringArray lines;
};

/** " a0=\"\" a1=\"\" …": n attributes of distinct names. */
juce::String manyAttributeNames (int n)
{
    juce::MemoryOutputStream text;
    for (int i = 0; i < n; ++i)
        text << " a" << juce::String::toHexString (i) << "=\"\"";
    return text.toString();
}

/** "<a0/><a1/>…": n empty elements of distinct names. */
juce::String manyElementNames (int n)
{
    juce::MemoryOutputStream text;
    for (int i = 0; i < n; ++i)
        text << "<a" << juce::String::toHexString (i) << "/>";
    return text.toString();
}

/** head + "a" repeated + tail, `bytes` long in all. */
juce::String withSize (const juce::String& head, const juce::String& tail, int bytes)
{
    return head + juce::String::repeatedString ("a", bytes - head.length() - tail.length()) + tail;
}

class SettingsFileTest : public tvx::test::AppStateFixture
{
public:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        juce::Logger::setCurrentLogger (&log);
    }

    /** A settings file as the program writes it, with values a user had chosen. */
    juce::String writeUserSettings()
    {
        {
            juce::PropertiesFile file (getSettingsFile(), tvx::settingsFileOptions (false));
            file.setValue ("theme", "dark");
            file.setValue ("uiMode", 2);
            file.setValue ("language", "en");
            file.setValue ("serverUrl", "http://127.0.0.1:9");
            file.setValue ("autostartDefaultApplied", true);
            EXPECT_TRUE (file.save());
        }
        return getSettingsFile().loadFileAsString();
    }

    juce::Array<juce::File> keptAside() const
    {
        return getSettingsFile().getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "Tessavox Pro.settings.unlesbar-*");
    }

    LogLines log;
};

// An empty, cut or junk settings file (or one that cannot be read: a folder in its place, or
// a read error, as mode 000 gives a user who is not root) was replaced by the defaults within
// seconds, and autostart came back on. Now it is kept aside, the user is told once, and this
// run counts as no first start.
TEST_F (SettingsFileTest, AnUnreadableFileIsKeptAsideAndTheDefaultsAreNoFirstStartRegression)
{
    const auto good = writeUserSettings();
    const auto noRead = [] (const juce::File&, juce::MemoryBlock&)
    { return tvx::FileRead::failed; };

    struct Case
    {
        const char* name;
        juce::String content; // written as the file's text unless `folder`
        bool folder = false;
        bool unreadable = false;
    };
    const Case cases[] = {
        { "empty", "" },
        { "cut in half", good.substring (0, good.length() / 2) },
        { "junk", "\x01\x02 not a settings file" },
        { "other XML", "<?xml version=\"1.0\"?><OTHER/>" },
        { "deep XML", juce::String::repeatedString ("<a>", 200000) },
        // Each "/>" in text or in a value counted as a close tag: these passed and JUCE's
        // parser ran out of stack, every start.
        { "<a>/> 30000 times", "<PROPERTIES>" + juce::String::repeatedString ("<a>/>", 30000) },
        { "<a x=\"/>\"> a million times", "<PROPERTIES>" + juce::String::repeatedString ("<a x=\"/>\">", 1000000) },
        { "> in single-quoted values", "<PROPERTIES>" + juce::String::repeatedString ("<a x='>'>", 200) },
        { "close tags in comments", "<PROPERTIES>" + juce::String::repeatedString ("<a><!-- </a> -->", 200) },
        { "close tags in CDATA", "<PROPERTIES>" + juce::String::repeatedString ("<a><![CDATA[</a>]]>", 200) },
        { "elements in an entity name", "<PROPERTIES><VALUE name=\"x\">&" + juce::String::repeatedString ("<a>", 30000) + ";</VALUE></PROPERTIES>" },
        { "unterminated comment", "<PROPERTIES><!-- <VALUE name=\"theme\" val=\"dark\"/></PROPERTIES>" },
        { "unterminated value", "<PROPERTIES><VALUE name=\"theme\" val=\"dark/></PROPERTIES>" },
        { "unterminated CDATA", "<PROPERTIES><VALUE name=\"theme\"><![CDATA[dark</VALUE></PROPERTIES>" },
        // JUCE reads a DOCTYPE's SYSTEM file (a FIFO would hang the start, /dev/zero fill the
        // memory) and loops for ever on text after a processing instruction inside an element.
        { "DOCTYPE naming a file", "<!DOCTYPE PROPERTIES SYSTEM \"other.dtd\"><PROPERTIES><VALUE name=\"theme\">&t;</VALUE></PROPERTIES>" },
        // Saving parses every value as XML again: this value crashed the first save.
        { "a value saving would nest 30000 deep", "<PROPERTIES><VALUE name=\"x\" val=\"" + juce::String::repeatedString ("&lt;a&gt;", 30000) + "\"/></PROPERTIES>" },
        { "text after an instruction", "<PROPERTIES><?x?>dark<VALUE name=\"theme\" val=\"dark\"/></PROPERTIES>" },
        // JUCE's parser costs the square of the names it pools and of the pieces it builds a
        // value of: these hung every start for minutes (the first three as planted by hand).
        { "400 000 names on the root", "<PROPERTIES " + manyAttributeNames (400000) + "><VALUE name=\"theme\" val=\"dark\"/></PROPERTIES>" },
        { "400 000 elements of their own names", "<PROPERTIES>" + manyElementNames (400000) + "<VALUE name=\"theme\" val=\"dark\"/></PROPERTIES>" },
        { "&quot; 300 000 times in a value", "<PROPERTIES><VALUE name=\"x\" val=\"" + juce::String::repeatedString ("&quot;", 300000) + "\"/></PROPERTIES>" },
        // Each CDATA section is an element of its own: 2.46 s and 176 MB at every start.
        { "590 000 CDATA sections in one value (8.26 MB)", "<PROPERTIES><VALUE name=\"x\">" + juce::String::repeatedString ("<![CDATA[a]]>", 590000) + "</VALUE></PROPERTIES>" },
        { "one byte over the size bound", withSize ("<PROPERTIES><VALUE name=\"theme\" val=\"dark\"/><VALUE name=\"x\" val=\"", "\"/></PROPERTIES>", (int) tvx::maxSettingsFileBytes + 1) },
        { "a folder", "", true },
        { "read error (mode 000)", good, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto file = getSettingsFile();
        if (c.folder)
            ASSERT_TRUE (file.deleteFile() && file.createDirectory());
        else
            ASSERT_TRUE (file.replaceWithText (c.content));
        settingsAccess.read = c.unreadable ? tvx::SettingsReader (noRead) : tvx::SettingsReader();

        start();
        // Kept, beside the file, with the same content.
        const auto aside = keptAside();
        ASSERT_EQ (aside.size(), 1);
        if (c.folder)
            EXPECT_TRUE (aside[0].isDirectory());
        else
            EXPECT_EQ (aside[0].loadFileAsString(), c.content);
        EXPECT_TRUE (state->getStartNotice().contains (aside[0].getFullPathName()));
        EXPECT_EQ (log.count ("Einstellungsdatei nicht lesbar"), 1);

        // Defaults, but no first start; the new file is a good one.
        EXPECT_EQ (state->getThemeSetting(), "light");
        EXPECT_TRUE (settings().getBoolValue ("autostartDefaultApplied", false));
        EXPECT_TRUE (state->saveSettings());
        state.reset();
        EXPECT_EQ (aside[0].loadFileAsString(), c.content);

        settingsAccess = {};
        start();
        EXPECT_TRUE (state->getStartNotice().isEmpty());
        EXPECT_TRUE (settings().getBoolValue ("autostartDefaultApplied", false));
        state.reset();

        ASSERT_TRUE (aside[0].deleteRecursively());
        ASSERT_TRUE (getSettingsFile().replaceWithText (good));
        log.lines.clear();
    }
}

// The nesting check follows the document as JUCE's parser reads it: what looks like a tag inside
// a value, a comment or CDATA is none, and real nesting is counted up to the limit exactly.
TEST (XmlCheck, CountsTheNestingTheParserSees)
{
    const auto nested = [] (int depth, const juce::String& inside = {})
    { return juce::String::repeatedString ("<a>", depth) + inside + juce::String::repeatedString ("</a>", depth); };
    struct Case
    {
        const char* name;
        juce::String text;
        bool accepted;
    };
    const Case cases[] = {
        { "the limit", nested (tvx::maxXmlNesting), true },
        { "one beyond", nested (tvx::maxXmlNesting + 1), false },
        { "empty elements at the limit", nested (tvx::maxXmlNesting - 1, "<b/>"), true },
        { "empty element beyond", nested (tvx::maxXmlNesting, "<b />"), false },
        { "tags in values, both quotes", nested (60, "<v a=\"<a><a>/>\" b='<a></a>' c=\"'>\" d='\">'/>"), true },
        { "tags in comments", "<?xml version=\"1.0\"?><!-- <a><a> --><r><!--<a>--><!-- </r> -->" + nested (62) + "</r>", true },
        { "tags in CDATA", "<r><![CDATA[<a><a><a>]]>" + nested (63) + "</r>", true },
        { "entities", "<r a=\"&amp;&LT;&#60;&#x3c;\">&quot;&apos;&gt;&#1234;</r>", true },
        { "instruction before an element", "<r><?x y?><a/></r>", true },
        { "trailing text after the root", "<r/>" + juce::String::repeatedString ("<a>", 1000), true },
        { "nothing but text", "just text", false },
        { "unknown entity", "<r>&nbsp;</r>", false },
        { "entity without end", "<r>&#12</r>", false },
        { "long number entity", "<r>&#1234567890123;</r>", false },
        { "value without quotes", "<r a=1/>", false },
        { "attribute without value", "<r a/>", false },
        { "unclosed root", "<r><a/>", false },
        { "close tag without end", "<r></r", false },
        { "unterminated instruction", "<r><?x <a/></r>", false },
        { "DOCTYPE", "<!DOCTYPE r><r/>", false },
        { "DOCTYPE inside", "<r><!DOCTYPE r></r>", false },
        { "instruction before text", "<r><?x?> text</r>", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (tvx::xmlWithinLimits (c.text), c.accepted);
        if (c.accepted) // and the parser reads it
            EXPECT_NE (juce::parseXML (c.text), nullptr);
    }
}

// Values holding tricky but harmless text are read back as written.
TEST_F (SettingsFileTest, AFileWithTagLikeValuesIsReadAsWritten)
{
    const juce::String values[] = { "/>", "<a>/>", "x=\"/>\"", "<!-- <a> -->", "]]>", "&<>'\"", "<a x='>'>" };
    {
        juce::PropertiesFile file (getSettingsFile(), tvx::settingsFileOptions (false));
        for (int i = 0; i < (int) std::size (values); ++i)
            file.setValue ("key" + juce::String (i), values[i]);
        ASSERT_TRUE (file.save());
    }
    start();
    EXPECT_TRUE (keptAside().isEmpty());
    for (int i = 0; i < (int) std::size (values); ++i)
        EXPECT_EQ (settings().getValue ("key" + juce::String (i)), values[i]) << i;
}

// A folder named like the lock file stopped every save, with only a line in the log. The user is
// told once, at the start, as for an unreadable file; when it appears later, at the first failed
// save.
TEST_F (SettingsFileTest, ALockThatCannotBeOpenedIsToldOnceRegression)
{
    writeUserSettings();
    const auto lock = getSettingsFile().getSiblingFile ("Tessavox Pro.settings.lock");
    ASSERT_TRUE (lock.deleteFile() && lock.createDirectory());
    start();
    EXPECT_EQ (state->getThemeSetting(), "dark"); // read as usual
    EXPECT_TRUE (state->getStartNotice().contains (juce::String::fromUTF8 ("können nicht gespeichert werden")));
    EXPECT_TRUE (state->getStartNotice().contains (lock.getFullPathName()));
    EXPECT_TRUE (keptAside().isEmpty());
    int notices = 0;
    state->onSettingsNotice = [&notices] (const juce::String&)
    { ++notices; };
    state->setThemeSetting ("light");
    EXPECT_FALSE (state->saveSettings());
    EXPECT_EQ (notices, 0); // already told
    state.reset();
    ASSERT_TRUE (lock.deleteRecursively());

    // Appearing while the program runs: one notice, however many saves fail.
    start();
    EXPECT_TRUE (state->getStartNotice().isEmpty());
    juce::StringArray told;
    state->onSettingsNotice = [&told] (const juce::String& text)
    { told.add (text); };
    ASSERT_TRUE (lock.deleteFile() && lock.createDirectory());
    for (const char* theme : { "light", "dark", "light" })
    {
        state->setThemeSetting (theme);
        EXPECT_FALSE (state->saveSettings());
    }
    ASSERT_EQ (told.size(), 1);
    EXPECT_TRUE (told[0].contains (lock.getFullPathName()));
    tvx::setUiLanguage ("en");
    EXPECT_EQ (tvx::translateUi (told[0]), "The settings cannot be saved; changes are lost when the program ends. Please check: " + lock.getFullPathName());
    tvx::setUiLanguage ("de");
    ASSERT_TRUE (lock.deleteRecursively());
    EXPECT_TRUE (state->saveSettings());
}

// JUCE's save parsed every value as XML and stored one that parsed as elements two levels deep:
// 63 nested "<a>" (from a restored backup) passed the save and made the next start move the whole
// file aside, and "<a>&#x" made the parser step over the value's end at every save (ASan: heap
// buffer overflow). Every value is now stored as text and reads back exactly.
TEST_F (SettingsFileTest, ValuesThatLookLikeXmlAreSavedAsTextAndReadBackRegression)
{
    const auto nested = [] (int depth)
    { return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth); };
    const juce::String values[] = {
        nested (62),
        nested (63), // moved the file aside at the next start
        nested (64),
        nested (tvx::maxXmlNesting + 200),
        juce::String::repeatedString ("<a>", 63),
        "<a>&#x", // read past its end at every save
        "<a b=\"&#x12",
        "<a>&#1",
        "<r><?x?>text</r>", // JUCE's parser loops on it for ever
        "<!DOCTYPE r SYSTEM \"/dev/zero\"><r>&e;</r>",
        "<a><b/></a>",
        "<a/>and text after it", // JUCE's save kept only "<a/>"
        "  <a x='>'>  ",
        juce::String::fromUTF8 ("{\"mic\": \"Mikrofon (USB Audio)\", \"preset\": \"Größer\"}"),
    };
    start();
    for (int i = 0; i < (int) std::size (values); ++i)
        settings().setValue ("key" + juce::String (i), values[i]);
    ASSERT_TRUE (state->saveSettings());
    EXPECT_EQ (log.count ("nicht speicherbar"), 0);

    restart();
    EXPECT_TRUE (keptAside().isEmpty());
    EXPECT_TRUE (state->getStartNotice().isEmpty());
    for (int i = 0; i < (int) std::size (values); ++i)
        EXPECT_EQ (settings().getValue ("key" + juce::String (i)), values[i]) << i;
}

// What the save writes, the next start reads: an entry that would take the file past the start's
// bound is left out (and logged), the rest is saved, and the file reads back.
TEST_F (SettingsFileTest, TheSaveLeavesOutWhatTheNextStartWouldRefuse)
{
    start();
    settings().setValue ("theme", "dark");
    // 64 000 quotes: each is an entity in the file, and JUCE's reading of them copies
    // 64 000 * 64 001 / 2 bytes, beyond the bound.
    settings().setValue ("tooCostly", juce::String::repeatedString ("\"", 64000));
    // Forty values of 10 000 quotes, 50 million bytes of copying each: the bound takes some.
    for (int i = 0; i < 40; ++i)
        settings().setValue ("quotes" + juce::String (i), juce::String::repeatedString ("\"", 10000));
    // Names: keys beyond what the bound lets through.
    for (int i = 0; i < tvx::maxSettingsXmlNames / 3; ++i)
        settings().setValue ("many" + juce::String (i), "1");
    ASSERT_TRUE (state->saveSettings());

    EXPECT_EQ (log.count ("nicht speicherbar, entfernt: tooCostly"), 1);
    EXPECT_FALSE (settings().containsKey ("tooCostly"));
    EXPECT_TRUE (settings().containsKey ("quotes0"));
    EXPECT_FALSE (settings().containsKey ("quotes39"));
    EXPECT_TRUE (settings().containsKey ("many0"));
    EXPECT_FALSE (settings().containsKey ("many" + juce::String (tvx::maxSettingsXmlNames / 3 - 1)));
    const int leftOut = log.count ("nicht speicherbar");
    EXPECT_GT (leftOut, 2);

    const auto check = tvx::checkSettingsFile (getSettingsFile(), [] (const juce::File& f, juce::MemoryBlock& b)
                                               { return tvx::readFileBounded (f, b); });
    EXPECT_EQ (check.result, tvx::SettingsCheck::Result::ok) << check.reason;
    restart();
    EXPECT_TRUE (keptAside().isEmpty());
    EXPECT_EQ (state->getThemeSetting(), "dark");

    // Full as it is, the file keeps the program's own keys written at the end of the run.
    state.reset();
    EXPECT_GT (log.count ("nicht speicherbar"), leftOut);
    juce::PropertiesFile after (getSettingsFile(), tvx::settingsFileOptions (true));
    EXPECT_TRUE (after.containsKey ("state"));
    EXPECT_TRUE (after.containsKey ("inputDevice"));
}

// An entry the save had to remove went with a line in the log only (450 microphone profiles of
// the user's own: 36 gone without a word, the newest first, ahead of anything received). The user
// is told on screen, once per entry, and what came from a restore or a sync goes before the
// user's own.
TEST_F (SettingsFileTest, WhatAFullFileCannotKeepIsToldAndReceivedEntriesGoFirstRegression)
{
    start();
    juce::StringArray told;
    state->onSettingsNotice = [&told] (const juce::String& text)
    { told.add (text); };
    // Nine profiles of 1 MB each: one more than the file's 8 MiB hold.
    const auto profile = [] (const juce::String& mic)
    { return "{\"mic\": \"" + mic + "\", \"preset\": \"" + juce::String::repeatedString ("x", 1000 * 1000) + "\"}"; };
    const auto received = tvx::profileKeyFor ("Received");
    settings().setValue (received, profile ("Received"));
    state->noteReceivedSetting (received);
    for (int i = 0; i < 8; ++i)
        settings().setValue (tvx::profileKeyFor ("Own " + juce::String (i)), profile ("Own " + juce::String (i)));

    for (int save = 0; save < 2; ++save)
    {
        ASSERT_TRUE (state->saveSettings());
        EXPECT_FALSE (settings().containsKey (received));
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE (settings().containsKey (tvx::profileKeyFor ("Own " + juce::String (i)))) << i;
        ASSERT_EQ (told.size(), 1) << "told once";
        EXPECT_EQ (told[0], "Die Einstellungsdatei ist voll. Nicht gespeichert: Mikrofonprofil Received");
        settings().setValue (received, profile ("Received"));
    }
    tvx::setUiLanguage ("en");
    EXPECT_EQ (tvx::translateUi (told[0]), "The settings file is full. Not saved: Microphone profile Received");
    tvx::setUiLanguage ("de");
}

// The check before JUCE's parser counts what that parser's cost grows with, exactly as the parser
// meets it, and takes a planted file up to each bound and none beyond.
TEST_F (SettingsFileTest, PlantedFilesAreReadUpToEachBoundAndNoFurther)
{
    const juce::String theme = "<VALUE name=\"theme\" val=\"dark\"/>";
    const auto plainValue = [] (const juce::String& inside)
    { return "<PROPERTIES><VALUE name=\"theme\" val=\"dark\"/><VALUE name=\"x\" val=\"" + inside + "\"/></PROPERTIES>"; };

    // The copying model: k entities of one byte each in one value copy 1 + 2 + … + k bytes.
    int quotes = 0;
    const auto quoteCost = [] (juce::int64 k)
    { return k * (k + 1) / 2 + 5 + 4 + 1; }; // + "theme", "dark" and "x": one piece each
    while (quoteCost (quotes + 1) <= tvx::maxSettingsValueCopyBytes)
        ++quotes;
    // Names: the root, three per VALUE element, then the root's own attributes.
    const int freeNames = tvx::maxSettingsXmlNames - 1 - 3;

    struct Case
    {
        const char* name;
        juce::String text;
        bool accepted;
    };
    const Case cases[] = {
        { "names at the bound", "<PROPERTIES>" + theme + manyElementNames (freeNames) + "</PROPERTIES>", true },
        { "one name more", "<PROPERTIES>" + theme + manyElementNames (freeNames + 1) + "</PROPERTIES>", false },
        { "names on the root", "<PROPERTIES" + manyAttributeNames (200) + ">" + theme + "</PROPERTIES>", true },
        // JUCE reads the root tag from the file's first 8 KiB and fails without it.
        { "a root tag beyond 8 KiB", "<PROPERTIES" + manyAttributeNames (freeNames) + ">" + theme + "</PROPERTIES>", false },
        { "entities at the bound", plainValue (juce::String::repeatedString ("&quot;", quotes)), true },
        { "one entity more", plainValue (juce::String::repeatedString ("&quot;", quotes + 1)), false },
        { "size at the bound", withSize (plainValue ({}).upToLastOccurrenceOf ("\"/>", false, false), "\"/></PROPERTIES>", (int) tvx::maxSettingsFileBytes), true },
        { "one byte more", withSize (plainValue ({}).upToLastOccurrenceOf ("\"/>", false, false), "\"/></PROPERTIES>", (int) tvx::maxSettingsFileBytes + 1), false },
        // Runs of text and CDATA sections, each made an element, alternating.
        { "text pieces at the bound", "<PROPERTIES>" + theme + "<VALUE name=\"x\">" + juce::String::repeatedString ("t<![CDATA[c]]>", tvx::maxSettingsXmlTextPieces / 2) + "</VALUE></PROPERTIES>", true },
        { "one text piece more", "<PROPERTIES>" + theme + "<VALUE name=\"x\">" + juce::String::repeatedString ("t<![CDATA[c]]>", tvx::maxSettingsXmlTextPieces / 2) + "t</VALUE></PROPERTIES>", false },
        { "nesting at the bound", "<PROPERTIES>" + theme + juce::String::repeatedString ("<a>", tvx::maxXmlNesting - 1) + juce::String::repeatedString ("</a>", tvx::maxXmlNesting - 1) + "</PROPERTIES>", true },
        { "one level more", "<PROPERTIES>" + theme + juce::String::repeatedString ("<a>", tvx::maxXmlNesting) + juce::String::repeatedString ("</a>", tvx::maxXmlNesting) + "</PROPERTIES>", false },
    };

    ASSERT_TRUE (getSettingsFile().getParentDirectory().createDirectory());
    tvx::XmlCost cost;
    ASSERT_TRUE (tvx::measureXml (cases[4].text, cost));
    EXPECT_EQ (cost.valueCopyBytes, quoteCost (quotes));
    EXPECT_EQ (cost.names, 1 + 3 + 3);
    ASSERT_TRUE (tvx::measureXml (cases[0].text, cost));
    EXPECT_EQ (cost.names, tvx::maxSettingsXmlNames);
    ASSERT_TRUE (tvx::measureXml (cases[3].text, cost));
    EXPECT_EQ (cost.names, tvx::maxSettingsXmlNames);
    EXPECT_EQ (cost.valueCopyBytes, 4 + 5) << "\"theme\" and \"dark\", one piece each";
    ASSERT_TRUE (tvx::measureXml (cases[8].text, cost));
    EXPECT_EQ (cost.textPieces, tvx::maxSettingsXmlTextPieces);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (getSettingsFile().replaceWithText (c.text));
        const auto check = tvx::checkSettingsFile (getSettingsFile(), [] (const juce::File& f, juce::MemoryBlock& b)
                                                   { return tvx::readFileBounded (f, b); });
        EXPECT_EQ (check.result == tvx::SettingsCheck::Result::ok, c.accepted) << check.reason;
        if (! c.accepted)
            continue;
        start();
        EXPECT_TRUE (keptAside().isEmpty());
        EXPECT_EQ (state->getThemeSetting(), "dark");
        state.reset();
    }
}

// Every bound of the check is kept far (at least four times) above the largest file the program
// writes itself, so no user of the program comes near one.
TEST_F (SettingsFileTest, TheLargestFileTheProgramWritesIsFarWithinEveryBound)
{
    ASSERT_TRUE (getSettingsFile().getParentDirectory().createDirectory());
    {
        juce::PropertiesFile file (getSettingsFile(), tvx::settingsFileOptions (true));
        tvx::test::fillLargestProgramSettings (file);
        const auto save = tvx::saveSettingsFile (file, getSettingsFile());
        ASSERT_TRUE (save.saved);
        EXPECT_TRUE (save.leftOut.isEmpty());
    }
    tvx::XmlCost cost;
    ASSERT_TRUE (tvx::measureXml (getSettingsFile().loadFileAsString(), cost));
    const auto bytes = getSettingsFile().getSize();
    std::printf ("largest file the program writes: %lld bytes, %lld names, %lld pieces of text, %lld bytes of value reading, depth %d\n",
                 (long long) bytes, (long long) cost.names, (long long) cost.textPieces, (long long) cost.valueCopyBytes, cost.depth);
    EXPECT_LE (bytes * 4, (juce::int64) tvx::maxSettingsFileBytes);
    EXPECT_LE (cost.names * 4, tvx::maxSettingsXmlNames);
    EXPECT_LE (cost.textPieces * 4, tvx::maxSettingsXmlTextPieces);
    EXPECT_LE (cost.valueCopyBytes * 4, tvx::maxSettingsValueCopyBytes);

    start();
    EXPECT_TRUE (keptAside().isEmpty());
    EXPECT_EQ (tvx::countMicProfiles (settings()), tvx::maxMicProfiles);
}

// A file that can be read but not written (as root every file is writable, so the check is put
// in) is never saved over, and the log says so once.
TEST_F (SettingsFileTest, AWriteProtectedFileIsNeverSavedOverAndLoggedOnce)
{
    const auto good = writeUserSettings();
    settingsAccess.canWrite = [] (const juce::File&)
    { return false; };
    start();
    EXPECT_EQ (state->getThemeSetting(), "dark"); // read as usual
    state->setThemeSetting ("light");
    state->setUiMode (0);
    state->timerCallback();
    EXPECT_FALSE (state->saveSettings());
    EXPECT_FALSE (state->saveSettings());
    state.reset();

    EXPECT_EQ (getSettingsFile().loadFileAsString(), good);
    EXPECT_EQ (log.count ("schreibgeschützt"), 1);
    EXPECT_EQ (log.count ("nicht gespeichert"), 1);
    EXPECT_TRUE (keptAside().isEmpty());
}

// kill -9 during saves left "Tessavox Pro_temp<hex>.settings" files for ever (39 after 50
// kills). The start removes our own temporary names, only in our folders, nothing else.
TEST_F (SettingsFileTest, TemporaryFilesOfKilledSavesAreRemovedAtStartRegression)
{
    const auto data = tvx::getAppDataFolder();
    const auto presets = AppState::getPresetsFolder();
    ASSERT_TRUE (presets.createDirectory());
    const juce::StringArray stale { "Tessavox Pro_temp1a2b3c4d.settings", "Tessavox Pro_tempffffffe0.settings",
                                    ".Tessavox Pro_temp12ab.settings", "tessavox_temp9f.log",
                                    ".cloud_sync_state_temp7e3a.json", ".account.dat.Ab12Cd", ".account.key.x9Y8z7" };
    const juce::StringArray kept { "Tessavox Pro.settings.unlesbar-20260101-120000", "notes_temp12.txt",
                                   "Tessavox Pro_tempXYZ.settings", "other.settings", "account.dat" };
    for (const auto& name : stale)
        ASSERT_TRUE (data.getChildFile (name).replaceWithText ("x"));
    for (const auto& name : kept)
        ASSERT_TRUE (data.getChildFile (name).replaceWithText ("x"));
    ASSERT_TRUE (presets.getChildFile (".Podcast_tempdeadbeef.tvxpreset").replaceWithText ("x"));
    ASSERT_TRUE (presets.getChildFile ("My_temp1.tvxpreset").replaceWithText ("{}")); // a user's own preset name
    ASSERT_TRUE (data.getChildFile ("Tessavox Pro_temp12.settings").deleteFile());
    ASSERT_TRUE (data.getChildFile ("Tessavox Pro_temp12.settings").createDirectory()); // not a file: left alone
    const auto elsewhere = root.getChildFile ("Tessavox Pro_temp1a2b.settings");
    ASSERT_TRUE (elsewhere.replaceWithText ("x"));

    start();
    for (const auto& name : stale)
        EXPECT_FALSE (data.getChildFile (name).exists()) << name;
    for (const auto& name : kept)
        EXPECT_TRUE (data.getChildFile (name).existsAsFile()) << name;
    EXPECT_FALSE (presets.getChildFile (".Podcast_tempdeadbeef.tvxpreset").exists());
    EXPECT_TRUE (presets.getChildFile ("My_temp1.tvxpreset").existsAsFile());
    EXPECT_TRUE (data.getChildFile ("Tessavox Pro_temp12.settings").isDirectory());
    EXPECT_TRUE (elsewhere.existsAsFile());
}

// The screenshot mode beside the running program saved the whole file at exit without a lock,
// putting back what the program had changed meanwhile. As a guest it changes only the theme, read
// fresh under the lock.
TEST_F (SettingsFileTest, AGuestStoresOnlyTheThemeOverWhatTheProgramSavedRegression)
{
    writeUserSettings();
    settingsRole = AppState::SettingsRole::guest;
    start();

    // Meanwhile the running program saves a change of its own.
    ASSERT_TRUE (tvx::storeSettingUnderLock (getSettingsFile(), "language", "de"));

    state->setThemeSetting ("light");
    state->setUiMode (0);
    settings().setValue ("serverUrl", "http://127.0.0.1:1");
    state->timerCallback();
    EXPECT_FALSE (state->saveSettings());
    state.reset();

    juce::PropertiesFile after (getSettingsFile(), tvx::settingsFileOptions (true));
    EXPECT_EQ (after.getValue ("theme"), "light");
    EXPECT_EQ (after.getValue ("language"), "de");
    EXPECT_EQ (after.getIntValue ("uiMode"), 2);
    EXPECT_EQ (after.getValue ("serverUrl"), "http://127.0.0.1:9");
    EXPECT_FALSE (after.containsKey ("state"));
}

// The owner's saves take the same lock: while another process holds it, nothing is written.
TEST_F (SettingsFileTest, TheOwnersSavesWaitForTheLock)
{
    const auto good = writeUserSettings();
    start();
    state->setThemeSetting ("light");
    {
        tvx::SettingsLock other (getSettingsFile());
        ASSERT_TRUE (other.isLocked());
        EXPECT_FALSE (state->saveSettings());
        EXPECT_EQ (getSettingsFile().loadFileAsString(), good);
    }
    EXPECT_TRUE (state->saveSettings());
    juce::PropertiesFile after (getSettingsFile(), tvx::settingsFileOptions (true));
    EXPECT_EQ (after.getValue ("theme"), "light");
}
} // namespace
