#include "app/platform/FontFolders.h"
#include "tests/app/platform/PlatformTestSupport.h"
#include "tests/support/SpecialFiles.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace
{
using tvx::test::ScopedEnv;
using tvx::test::TempFolder;

class FontFolders : public ::testing::Test
{
protected:
    TempFolder folder;
    ScopedEnv home { "HOME", (folder / "home").c_str() };
    ScopedEnv dataHome { "XDG_DATA_HOME", nullptr };
    ScopedEnv fontPath { "JUCE_FONT_PATH", nullptr };

    juce::File at (const juce::String& relative) const { return folder.file().getChildFile (relative); }

    static bool fifo (const juce::File& f) { return f.getParentDirectory().createDirectory() && ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; }
    static bool link (const juce::String& target, const juce::File& f)
    {
        return f.getParentDirectory().createDirectory() && ::symlink (target.toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0;
    }
};

// JUCE's font scan walks each font folder, links followed, and FreeType opens every file named
// like a font blocking: a FIFO of that name (or a link to one) held the start for ever. What
// would hold or never end the walk leaves its folder out; what JUCE never opens (another name)
// or cannot open (a link to nothing) does not. The check itself opens none of it.
TEST_F (FontFolders, AFolderIsLeftOutForWhatWouldHoldOrNeverEndTheScan)
{
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> plant;
        bool safe;
    };
    const Case cases[] = {
        { "fonts and a FIFO of another name",
          [] (const juce::File& d)
          { return d.getChildFile ("a.ttf").replaceWithText ("not really a font") && fifo (d.getChildFile ("notes.txt")); },
          true },
        { "a link to nothing named like a font", [] (const juce::File& d)
          { return link ("/nonexistent/x.ttf", d.getChildFile ("x.ttf")); },
          true },
        { "a missing folder", [] (const juce::File& d)
          { return d.deleteRecursively(); },
          true },
        { "a FIFO named x.ttf", [] (const juce::File& d)
          { return fifo (d.getChildFile ("x.ttf")); },
          false },
        { "a FIFO three folders down, upper case", [] (const juce::File& d)
          { return fifo (d.getChildFile ("a/b/c/X.OTF")); },
          false },
        { "a link to /dev/zero named x.pfb", [] (const juce::File& d)
          { return link ("/dev/zero", d.getChildFile ("x.pfb")); },
          false },
        { "a link to a FIFO elsewhere named x.pcf", [this] (const juce::File& d)
          { return fifo (at ("elsewhere/pipe")) && link (at ("elsewhere/pipe").getFullPathName(), d.getChildFile ("x.pcf")); },
          false },
        { "a folder link back to the top", [] (const juce::File& d)
          { return link ("..", d.getChildFile ("sub/up")); },
          false },
        { "more levels than the bound", [] (const juce::File& d)
          {
              juce::String deep;
              for (int i = 0; i <= tvx::platform::maxFontTreeDepth; ++i)
                  deep << "d/";
              return d.getChildFile (deep).createDirectory().wasOk();
          },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto fonts = at (juce::String ("fonts-") + juce::String (&c - cases));
        ASSERT_TRUE (fonts.createDirectory());
        ASSERT_TRUE (c.plant (fonts));
        ScopedEnv only ("JUCE_FONT_PATH", fonts.getFullPathName().toRawUTF8());

        tvx::platform::FontFolders found;
        ASSERT_EQ (tvx::test::runBounded ([&]
                                          { tvx::platform::findFontFolders(); return 0; }),
                   0);
        found = tvx::platform::findFontFolders();
        EXPECT_EQ (found.safe.contains (fonts.getFullPathName()), c.safe);
        EXPECT_EQ (found.leftOut.size(), c.safe ? 0 : 1);
        if (! c.safe && found.leftOut.size() == 1)
            EXPECT_TRUE (found.leftOut[0].startsWith (juce::String::fromUTF8 ("Schriftordner übergangen (")) && found.leftOut[0].endsWith ("): " + fonts.getFullPathName()))
                << found.leftOut[0];
    }
}

// Without JUCE_FONT_PATH the folders are those JUCE takes from the system's fonts.conf, the user's
// own among them ("xdg" ones below XDG_DATA_HOME).
TEST_F (FontFolders, TheFoldersAreThoseJuceTakesFromFontsConf)
{
    ASSERT_TRUE (juce::File ("/etc/fonts/fonts.conf").existsAsFile()) << "fontconfig's configuration is not installed";
    ScopedEnv data ("XDG_DATA_HOME", (folder / "data").c_str());
    const auto found = tvx::platform::findFontFolders();
    EXPECT_TRUE (found.safe.contains ("/usr/share/fonts")) << found.safe.joinIntoString (";");
    EXPECT_TRUE (found.safe.contains (at ("data/fonts").getFullPathName())) << found.safe.joinIntoString (";");
    EXPECT_TRUE (found.safe.contains (at ("home/.fonts").getFullPathName())) << found.safe.joinIntoString (";");
    EXPECT_TRUE (found.leftOut.isEmpty());
}

// The start points JUCE's scan at the safe folders only, and the scan then ends: with a FIFO in
// ~/.fonts it never did (the program showed no window and ignored SIGTERM). With every folder
// safe, nothing is changed.
TEST_F (FontFolders, JucesScanSeesOnlyTheSafeFoldersAndEnds)
{
    const auto good = at ("good"), bad = at ("bad");
    ASSERT_TRUE (good.createDirectory() && bad.createDirectory());
    const juce::File dejaVu ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE (dejaVu.existsAsFile()) << "DejaVu Sans is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE (dejaVu.copyFileTo (good.getChildFile ("DejaVuSans.ttf")));

    ScopedEnv both ("JUCE_FONT_PATH", good.getFullPathName().toRawUTF8());
    EXPECT_TRUE (tvx::platform::keepFontScanToSafeFolders().isEmpty());
    EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}), good.getFullPathName());

    ASSERT_TRUE (fifo (bad.getChildFile ("planted.ttf")));
    ScopedEnv withBad ("JUCE_FONT_PATH", (good.getFullPathName() + ";" + bad.getFullPathName()).toRawUTF8());
    // In a child: JUCE's font list is made once per process.
    EXPECT_EQ (tvx::test::runBounded ([]
                                      {
                                          if (tvx::platform::keepFontScanToSafeFolders().size() != 1)
                                              return 1;
                                          return juce::Font::findAllTypefaceNames().contains ("DejaVu Sans") ? 0 : 2; }),
               0);
    const auto leftOut = tvx::platform::keepFontScanToSafeFolders();
    ASSERT_EQ (leftOut.size(), 1);
    EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}), good.getFullPathName());
}

// With every folder unsafe the environment stayed as it was, and JUCE's scan hung on the FIFO.
// Now it is pointed at no folder: the scan finds nothing and ends.
TEST_F (FontFolders, WithEveryFolderUnsafeJucesScanSeesNothingAndEnds)
{
    const auto bad = at ("bad");
    ASSERT_TRUE (fifo (bad.getChildFile ("planted.ttf")));
    ScopedEnv onlyBad ("JUCE_FONT_PATH", bad.getFullPathName().toRawUTF8());
    EXPECT_EQ (tvx::test::runBounded ([]
                                      {
                                          if (tvx::platform::keepFontScanToSafeFolders().size() != 1)
                                              return 1;
                                          return juce::Font::findAllTypefaceNames().isEmpty() ? 0 : 2; }),
               0);
    EXPECT_EQ (tvx::platform::keepFontScanToSafeFolders().size(), 1);
    EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}), tvx::platform::noFontFolder);
    EXPECT_TRUE (tvx::platform::findFontFolders().leftOut.isEmpty()) << "no folder is no unsafe folder";
}
} // namespace
