// JUCE's own file dialog (what opens where neither zenity nor kdialog is installed) on a real
// display: it has the window manager's title bar and border, so it can be moved, and it opens
// centred on the program's window, the first time as every later time; choosing and cancelling
// each answer once.

#include "ui/widgets/FileDialog.h"
#include "tests/program/ProgramTestSupport.h"

namespace tvx::test
{
namespace
{

class FileDialogTest : public ProgramFixture
{
};

TEST_F (FileDialogTest, JucesOwnDialogHasATitleBarAndOpensCentredOnTheWindow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run -a)";

    juce::DocumentWindow window ("Tessavox Pro", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window.setUsingNativeTitleBar (true);
    window.addToDesktop();
    window.setBounds (140, 90, 900, 640);
    window.setVisible (true);
    juce::Component inside;
    window.setContentNonOwned (&inside, false);
    pump();

    // Not the desktop's dialog: JUCE's own, as where no desktop dialog is installed.
    ui::FileDialog::setNativeDialogsAllowed (false);
    const auto preset = root.getChildFile ("Radio.tvxpreset");
    ASSERT_TRUE (preset.replaceWithText ("{}"));
    for (const bool choose : { false, true })
    {
        SCOPED_TRACE (choose ? "second dialog, a file chosen" : "first dialog, cancelled");
        ui::FileDialog dialog ("Preset importieren", root, "*.tvxpreset");
        std::vector<juce::File> answers;
        dialog.launchAsync (
            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
            [&answers] (const ui::FileDialog& chosen)
            { answers.push_back (chosen.getResult()); },
            &inside);
        auto* box = dialog.getDrawnDialog();
        ASSERT_NE (box, nullptr);
        pump();
        EXPECT_TRUE (box->isUsingNativeTitleBar());
        ASSERT_NE (box->getPeer(), nullptr);
        EXPECT_NE (box->getPeer()->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
        EXPECT_TRUE (box->isShowing());
        EXPECT_TRUE (box->isCurrentlyModal (false));
        EXPECT_LE (box->getBounds().getCentre().getDistanceFrom (window.getBounds().getCentre()), 2)
            << box->getBounds().toString() << " around " << window.getBounds().toString();
        EXPECT_TRUE (answers.empty());

        if (choose)
        {
            auto* browser = dynamic_cast<juce::FileBrowserComponent*> (box->getContentComponent()->getChildComponent (0));
            ASSERT_NE (browser, nullptr);
            browser->setFileName (preset.getFileName());
            box->exitModalState (1); // what "Öffnen" does
        }
        else
            box->userTriedToCloseWindow(); // the title bar's close button
        pump();
        ASSERT_EQ (answers.size(), 1u);
        EXPECT_EQ (answers[0], choose ? preset : juce::File());
        EXPECT_EQ (dialog.getDrawnDialog(), nullptr); // the box is gone with its answer
    }
    ui::FileDialog::setNativeDialogsAllowed (true);
    window.setContentNonOwned (nullptr, false);
}

} // namespace
} // namespace tvx::test
