// The main window's content at the sizes small screens give it (the window's minimum of
// 1020 x 680, and what openbox leaves of 800 x 600 and 640 x 480 screens), in both languages:
// every page button and every visible control within reach, every text whole.

#include "tests/ui/GuiStateFixture.h"
#include "tests/ui/ScreenProbes.h"

#include "ui/MainComponent.h"
#include "ui/pages/CalibrationPage.h"
#include "ui/widgets/TessavoxLookAndFeel.h"

#include <cstdlib>

namespace tvx::ui::test
{
namespace
{

struct WindowSize
{
    int width, height;
};

// The client area of the window: its minimum, and the largest on 800 x 600 and 640 x 480 screens
// once openbox has drawn its title bar (20 px) and border (1 px each side).
constexpr WindowSize windowSizes[] = { { 1020, 680 }, { 798, 575 }, { 638, 455 } };

class ScreenFitTest : public GuiStateFixture
{
public:
    void SetUp() override
    {
        GuiStateFixture::SetUp();
        start();
        lookAndFeel.applyPaletteColours();
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }

    void TearDown() override
    {
        component.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        GuiStateFixture::TearDown();
    }

    /** The main component with every page offered (studio mode). */
    MainComponent& make (WindowSize size)
    {
        component.reset();
        state->getSettings().setValue ("uiMode", 2);
        component = std::make_unique<MainComponent> (*state, OnlineServiceLinks {});
        component->setSize (size.width, size.height);
        return *component;
    }

    /** What cannot be reached or read on page `index` of the component, one line each. */
    juce::StringArray problemsOf (MainComponent& main, int index)
    {
        main.selectPage (index);
        auto* page = main.getPage (index);
        page->tick();
        page->resized(); // a tick can change texts; the window lays out again when it does
        juce::StringArray problems;
        if (! main.getLocalBounds().contains (page->getBounds()))
            problems.add ("page outside the window: " + page->getBounds().toString());
        for (const auto& problem : pageProblems (*page))
            problems.add (problem);
        return problems;
    }

    TessavoxLookAndFeel lookAndFeel;
    std::unique_ptr<MainComponent> component;
};

TEST_F (ScreenFitTest, EveryPageButtonFitsTheWindow)
{
    for (const auto size : windowSizes)
    {
        auto& main = make (size);
        for (int i = 0; i < pageCount; ++i)
        {
            auto* button = main.getNavButton (i);
            ASSERT_TRUE (button->isVisible()) << i;
            EXPECT_TRUE (main.getLocalBounds().contains (button->getBounds()))
                << size.width << " x " << size.height << ": page button " << i << " at " << button->getBounds().toString();
            EXPECT_GE (button->getHeight(), 24) << i;
            if (i > 0)
                EXPECT_GE (button->getY(), main.getNavButton (i - 1)->getBottom()) << i;
        }
        // The header's status line (and its dot) keeps room left of the mode switch.
        const int statusX = MainComponent::statusTextX (size.width);
        EXPECT_GE (main.modeSwitch.getX() - statusX, 150) << size.width << ": the mode switch covers the status line";
        EXPECT_GE (statusX - 18, 52) << size.width << ": the status dot runs into the logo";
    }
}

TEST_F (ScreenFitTest, EveryControlReachableAndEveryTextWholeAtSmallSizes)
{
    for (const auto* language : { "de", "en" })
    {
        setUiLanguage (language);
        for (const auto size : windowSizes)
        {
            auto& main = make (size);
            for (int i = 0; i < pageCount; ++i)
            {
                const auto problems = problemsOf (main, i);
                EXPECT_TRUE (problems.isEmpty()) << language << " " << size.width << " x " << size.height << ", page " << i << ":\n"
                                                 << problems.joinIntoString ("\n");
                // With TVX_SCREEN_FIT_SNAPSHOTS set, what the window shows goes there as a PNG.
                if (const char* folder = std::getenv ("TVX_SCREEN_FIT_SNAPSHOTS"))
                {
                    const auto file = juce::File (folder).getChildFile (juce::String (language) + "-" + juce::String (size.width) + "x"
                                                                        + juce::String (size.height) + "-page" + juce::String (i) + ".png");
                    file.getParentDirectory().createDirectory();
                    juce::FileOutputStream out (file);
                    if (out.openedOk() && out.setPosition (0) && out.truncate().wasOk())
                        juce::PNGImageFormat().writeImageToStream (main.createComponentSnapshot (main.getLocalBounds(), true, 1.0f), out);
                }
            }
        }
    }
}

TEST_F (ScreenFitTest, CalibrationResultWholeAtSmallSizes)
{
    for (const auto* language : { "de", "en" })
    {
        setUiLanguage (language);
        auto& main = make (windowSizes[0]);
        main.selectPage (calibrationPage);
        auto* page = dynamic_cast<CalibrationPage*> (main.getPage (calibrationPage));
        ASSERT_NE (page, nullptr);
        page->runDemoCalibration();
        for (const auto size : windowSizes)
        {
            main.setSize (size.width, size.height);
            const auto problems = problemsOf (main, calibrationPage);
            EXPECT_TRUE (problems.isEmpty()) << language << " " << size.width << " x " << size.height << ":\n"
                                             << problems.joinIntoString ("\n");
        }
    }
}

TEST_F (ScreenFitTest, ANarrowViewScrollsSideways)
{
    auto& main = make (windowSizes[2]);
    main.selectPage (dashboardPage);
    auto* page = main.getPage (dashboardPage);
    auto& viewport = page->viewport;
    ASSERT_GT (page->content.getWidth(), viewport.getMaximumVisibleWidth());
    ASSERT_TRUE (viewport.getHorizontalScrollBar().isVisible());

    // Shift and the wheel, and the wheel tilted right, move the view to the right.
    const auto wheel = [&] (float deltaX, float deltaY, juce::ModifierKeys modifiers)
    {
        juce::MouseWheelDetails details {};
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        viewport.setViewPosition (0, 0);
        viewport.mouseWheelMove (mouseAt (viewport, { 20.0f, 20.0f }, modifiers), details);
        return viewport.getViewPosition();
    };
    EXPECT_GT (wheel (0.0f, -0.5f, juce::ModifierKeys (juce::ModifierKeys::shiftModifier)).x, 0);
    EXPECT_GT (wheel (-0.5f, 0.0f, {}).x, 0);
    EXPECT_EQ (wheel (0.0f, -0.5f, {}).x, 0); // the plain wheel still scrolls down
    EXPECT_GT (viewport.getViewPosition().y, 0);

    // At the far right the content's right edge is in view.
    viewport.setViewPosition (page->content.getWidth(), 0);
    EXPECT_EQ (viewport.getViewPosition().x + viewport.getMaximumVisibleWidth(), page->content.getWidth());
}

} // namespace
} // namespace tvx::ui::test
