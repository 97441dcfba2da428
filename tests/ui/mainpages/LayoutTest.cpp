// Every main page laid out at a wide width, at the window's narrowest and at the content's
// minimum: no visible control of zero or negative size, none outside its card or the content.

#include "tests/ui/mainpages/MainPagesFixture.h"

#include "ui/DashboardPage.h"
#include "ui/DevicesPage.h"
#include "ui/SettingsPage.h"
#include "ui/SignalChainPage.h"
#include "ui/VirtualMicPage.h"
#include "ui/widgets/TessavoxLookAndFeel.h"

namespace tvx::ui::test
{
namespace
{

/** Problems of the visible children of `parent` (and of the cards among them). */
void checkChildren (juce::Component& parent, juce::Rectangle<int> area, const juce::String& path, juce::StringArray& problems)
{
    for (auto* child : parent.getChildren())
    {
        if (! child->isVisible() || dynamic_cast<juce::ScrollBar*> (child) != nullptr)
            continue;
        const auto bounds = child->getBounds();
        const auto name = path + "/" + juce::String (typeid (*child).name()) + " " + bounds.toString();
        if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
            problems.add ("empty: " + name);
        else if (! area.contains (bounds))
            problems.add ("outside " + area.toString() + ": " + name);
        if (dynamic_cast<Section*> (child) != nullptr)
            checkChildren (*child, child->getLocalBounds(), name, problems);
    }
}

template <typename PageType>
juce::StringArray layoutProblems (MainPagesTest& test, int width)
{
    auto& page = test.make<PageType>();
    page.tick();
    const int height = page.layoutContent (width);
    juce::StringArray problems;
    checkChildren (page.content, { 0, 0, width, height }, "content", problems);
    return problems;
}

TEST_F (MainPagesTest, PagesLayOutCleanlyWideAndNarrow)
{
    // 1400: a wide window; 773: the content of the narrowest window; 600: the content minimum.
    for (const int width : { 1400, 773, 600 })
    {
        for (const auto& problems : { layoutProblems<DashboardPage> (*this, width), layoutProblems<SignalChainPage> (*this, width),
                                      layoutProblems<DevicesPage> (*this, width), layoutProblems<VirtualMicPage> (*this, width),
                                      layoutProblems<SettingsPage> (*this, width) })
            EXPECT_TRUE (problems.isEmpty()) << "width " << width << "\n"
                                             << problems.joinIntoString ("\n");
    }
}

/** Writes each page's whole content as PNG when TVX_PAGE_IMAGES names a folder (for looking). */
TEST_F (MainPagesTest, WholeContentImagesOnRequest)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TVX_PAGE_IMAGES", {});
    if (folder.isEmpty())
        GTEST_SKIP() << "set TVX_PAGE_IMAGES to a folder to get the images";
    const bool dark = juce::SystemStats::getEnvironmentVariable ("TVX_PAGE_THEME", {}) == "dark";
    setTheme (dark, juce::Colours::transparentBlack);
    setUiLanguage (juce::SystemStats::getEnvironmentVariable ("TVX_PAGE_LANG", "de"));
    TessavoxLookAndFeel lookAndFeel;
    lookAndFeel.applyPaletteColours();
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    const auto suffix = juce::String (dark ? "-dark-" : "-light-") + (isUiEnglish() ? "en" : "de");
    const auto write = [&] (Page& page, const juce::String& name, int width)
    {
        page.tick();
        const int height = page.layoutContent (width);
        page.content.setSize (width, height);
        juce::Image image (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (image);
            g.fillAll (Palette::background); // what the main window paints behind its pages
            g.drawImageAt (page.content.createComponentSnapshot (page.content.getLocalBounds(), true, 1.0f), 0, 0);
        }
        juce::File file (folder + "/" + name + "-" + juce::String (width) + suffix + ".png");
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    };
    for (const int width : { 1073, 773, 600 })
    {
        write (make<DashboardPage>(), "dashboard", width);
        write (make<DevicesPage>(), "devices", width);
        auto& virtualMic = make<VirtualMicPage>();
        virtualMic.defaultMicOnServer = []
        { return true; };
        virtualMic.defaultMicName = [] (ServerCallCancel*)
        { return juce::String ("Mikrofon (USB Audio)"); };
        virtualMic.refreshDefaultMic();
        ASSERT_TRUE (waitForDefaultMicWork (virtualMic));
        virtualMic.tickCount = 1; // the line is read: no refresh in the image's tick
        write (virtualMic, "virtualmic", width);
        write (make<SignalChainPage>(), "signalchain", width);
        write (make<SettingsPage>(), "settings", width);
    }
    page.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setTheme (false, juce::Colours::transparentBlack);
}

} // namespace
} // namespace tvx::ui::test
