// The screenshot mode inside the test process: no device type is even asked for, the user's
// records stay as they were, "theme" is stored, "uiMode" restored.

#include "tests/program/ProgramTestSupport.h"

namespace tvx::test
{
namespace
{

class ScreenshotModeTest : public ProgramFixture
{
public:
    /** Every stored microphone profile, key and value, one a line. */
    static juce::String storedProfiles()
    {
        juce::String all;
        if (auto xml = juce::XmlDocument::parse (getSettingsFile()))
            for (auto* e : xml->getChildIterator())
                if (e->getStringAttribute ("name").startsWith ("profile_"))
                    all << e->getStringAttribute ("name") << "=" << e->getStringAttribute ("val") << "\n";
        return all;
    }
};

TEST_F (ScreenshotModeTest, RendersEveryPageWithoutDevicesOrWrites)
{
    // A previous run left a state record, a microphone profile and UI mode 1.
    makeApp (false).initialiseWith ({ "--minimized" });
    app->getAppState()->getSettings().setValue ("uiMode", 1);
    app->getAppState()->getSettings().setValue ("theme", "dark");
    shutdownApp();
    app.reset();
    shutDown = false;
    const auto stateBefore = storedValue ("state");
    const auto profileBefore = storedProfiles();
    ASSERT_TRUE (profileBefore.isNotEmpty());
    ASSERT_TRUE (stateBefore.isNotEmpty());
    const int opensBefore = world.opens;

    const auto folder = root.getChildFile ("my shots");
    auto& application = makeApp (false);
    deviceTypeRequests = 0;
    application.initialiseWith ({ "--screenshots=" + folder.getFullPathName(), "--lang=en" });
    pump();
    EXPECT_EQ (quitRequests, 1);
    EXPECT_EQ (application.getMainWindow(), nullptr);
    EXPECT_EQ (application.getTrayIcon(), nullptr);
    EXPECT_EQ (deviceTypeRequests, 0);
    EXPECT_EQ (world.opens, opensBefore);
    EXPECT_TRUE (isUiEnglish());

    auto names = TessavoxApplication::getScreenshotNames();
    names.add ("kalibrierung-ergebnis");
    ASSERT_EQ (names.size(), 13);
    for (const auto& name : names)
    {
        auto image = juce::ImageFileFormat::loadFrom (folder.getChildFile (name + ".png"));
        EXPECT_EQ (image.getWidth(), 2640) << name;
        EXPECT_EQ (image.getHeight(), 1720) << name;
    }

    shutdownApp();
    setUiLanguage ("de");
    EXPECT_EQ (storedValue ("state"), stateBefore);
    EXPECT_EQ (storedProfiles(), profileBefore);
    EXPECT_EQ (storedValue ("theme"), "light");
    EXPECT_EQ (storedValue ("uiMode"), "1");
}

} // namespace
} // namespace tvx::test
