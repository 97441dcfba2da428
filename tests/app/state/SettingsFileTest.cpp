// The settings file when it cannot be read or written, temporary files left by killed saves,
// and a second process (the screenshot mode) that changes one key beside the running program.

#include "app/Translation.h"
#include "app/state/SettingsStore.h"
#include "tests/app/AppStateFixture.h"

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

// A restored backup may hold a value that JUCE's writer would parse as XML without end: the first
// save crashed. Such a value is left out of the file, and the rest is saved.
TEST_F (SettingsFileTest, AValueTheWriterCannotParseIsLeftOutOfTheSaveRegression)
{
    start();
    const auto backup = root.getChildFile ("backup.tvxbackup");
    ASSERT_TRUE (backup.replaceWithText ("{\"format\": \"TessavoxPro-Backup\", \"version\": 1, \"settings\": {\"theme\": \"dark\", "
                                         "\"deep\": \""
                                         + juce::String::repeatedString ("<a>", 30000) + "\", \"loop\": \"<r><?x?>text</r>\", "
                                         + "\"shallow\": \"<a><b/></a>\"}}"));
    EXPECT_EQ (state->restoreBackup (backup), "");
    state.reset();
    juce::PropertiesFile after (getSettingsFile(), tvx::settingsFileOptions (true));
    EXPECT_EQ (after.getValue ("theme"), "dark");
    EXPECT_EQ (after.getValue ("shallow"), "<a><b/></a>");
    EXPECT_FALSE (after.containsKey ("deep"));
    EXPECT_FALSE (after.containsKey ("loop"));
    EXPECT_EQ (log.count ("Einstellung nicht speicherbar"), 2);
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
