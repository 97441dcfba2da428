// The account page as the small screens show it (the window's minimum, 800 and 640 px wide
// screens), in both languages: every visible control within reach, every text whole.

#include "tests/ui/ScreenProbes.h"
#include "tests/ui/accountpage/AccountPageFixture.h"

#include "ui/widgets/TessavoxLookAndFeel.h"

namespace tvx::ui::test
{
namespace
{
using AccountScreenFitTest = AccountPageFixture;

TEST_F (AccountScreenFitTest, SignedOutPageReachableAndWholeOnSmallScreens)
{
    TessavoxLookAndFeel lookAndFeel;
    lookAndFeel.applyPaletteColours();
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    for (const auto* language : { "de", "en" })
    {
        setUiLanguage (language);
        auto& p = makePage();
        // The page's size in the window's minimum (1020 x 680) and on 800 x 600 and 640 x 480 screens.
        for (const auto size : { juce::Point<int> (783, 623), juce::Point<int> (561, 518), juce::Point<int> (401, 398) })
        {
            p.setSize (size.x, size.y);
            const auto problems = pageProblems (p);
            EXPECT_TRUE (problems.isEmpty()) << language << " " << size.toString() << ":\n"
                                             << problems.joinIntoString ("\n");
        }
    }
    page.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

} // namespace
} // namespace tvx::ui::test
