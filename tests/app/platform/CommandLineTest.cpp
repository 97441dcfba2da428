#include "app/platform/CommandLine.h"

#include <gtest/gtest.h>

namespace
{
struct Case
{
    std::vector<std::string> arguments;
    bool minimized, updated, updateFailed;
    std::string folder;
    bool dark, english;
};

TEST (StartOptions, DecidedPerArgumentElement)
{
    const Case cases[] = {
        { {}, false, false, false, "", false, false },
        { { "--minimized" }, true, false, false, "", false, false },
        { { "--updated" }, false, true, false, "", false, false },
        { { "--update-failed" }, false, false, true, "", false, false },
        { { "--minimized", "--updated" }, true, true, false, "", false, false },
        // plain text search inside one element, as the options always were
        { { "x--minimizedy" }, true, false, false, "", false, false },
        { { "--screenshots=/tmp/shots" }, false, false, false, "/tmp/shots", false, false },
        { { "--screenshots=/tmp/shots", "--theme=dark", "--lang=en" }, false, false, false, "/tmp/shots", true, true },
        // a folder with a blank arrives as one element and stays whole
        { { "--screenshots=/home/me/my shots", "--lang=en" }, false, false, false, "/home/me/my shots", false, true },
        // one pair of enclosing quotes goes, whichever kind
        { { "--screenshots=\"/home/me/my shots\"" }, false, false, false, "/home/me/my shots", false, false },
        { { "--screenshots='/tmp/a'" }, false, false, false, "/tmp/a", false, false },
        { { "--screenshots=\"/tmp/a'" }, false, false, false, "\"/tmp/a'", false, false },
        // the options written into one element, as a launcher might pass them
        { { "--screenshots=/tmp/shots --theme=dark" }, false, false, false, "/tmp/shots", true, false },
        // an empty folder is a normal start; the other options stay what they are
        { { "--screenshots=", "--theme=dark" }, false, false, false, "", true, false },
        { { "--screenshots= --theme=dark" }, false, false, false, "", true, false },
        { { "--screenshots=\"\"" }, false, false, false, "", false, false },
        // the first element naming a folder decides
        { { "--screenshots=/a", "--screenshots=/b" }, false, false, false, "/a", false, false },
        // neither "--theme=light" nor "--lang=de" switch anything on
        { { "--screenshots=/a", "--theme=light", "--lang=de" }, false, false, false, "/a", false, false },
    };

    for (const auto& c : cases)
    {
        std::string shown;
        for (const auto& a : c.arguments)
            shown += "[" + a + "]";
        SCOPED_TRACE (shown);

        const auto options = tvx::platform::parseStartOptions (c.arguments);
        EXPECT_EQ (options.minimized, c.minimized);
        EXPECT_EQ (options.updated, c.updated);
        EXPECT_EQ (options.updateFailed, c.updateFailed);
        EXPECT_EQ (options.screenshotFolder, c.folder);
        EXPECT_EQ (options.isScreenshotMode(), ! c.folder.empty());
        EXPECT_EQ (options.darkTheme, c.dark);
        EXPECT_EQ (options.english, c.english);
    }
}
} // namespace
