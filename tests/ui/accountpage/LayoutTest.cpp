// The page's layout in every state of the account and updates cards, at the smallest content
// width and a wide one; and snapshots of the page in both themes and languages.

#include "tests/ui/accountpage/AccountPageFixture.h"

#include "ui/widgets/TessavoxLookAndFeel.h"

#include <cstdlib>

namespace tvx::ui::test
{
namespace
{
using LayoutTest = AccountPageFixture;

/** Every visible control of every card has a positive size and lies inside its card; the cards
    keep their order and do not overlap; the content is tall enough for the last one. */
void expectSoundLayout (AccountPage& p, const juce::String& where)
{
    const Section* cards[] = { &p.accountSection, &p.cloudSection, &p.updatesSection, &p.feedbackSection };
    int lastBottom = 0;
    for (const auto* card : cards)
    {
        EXPECT_GT (card->getWidth(), 0) << where;
        EXPECT_GE (card->getY(), lastBottom + 16) << where << " " << card->title;
        lastBottom = card->getBottom();
        for (auto* child : card->getChildren())
        {
            if (! child->isVisible())
                continue;
            const auto b = child->getBounds();
            EXPECT_GT (b.getWidth(), 0) << where << " " << card->title << " " << child->getName();
            EXPECT_GT (b.getHeight(), 0) << where << " " << card->title << " " << child->getName();
            EXPECT_TRUE (card->getLocalBounds().contains (b)) << where << " " << card->title << " " << b.toString();
        }
    }
    EXPECT_GE (p.content.getHeight(), lastBottom + 26) << where;
}

TEST_F (LayoutTest, EveryStateLaysOutAtTheSmallestAndAWideWidth)
{
    fake.setAccount ("lena@example.org", "geheim 123", "424242");
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", false }, { "cloud_sync", false } }));
    fake.setPendingPollsBeforeOk (100000);
    auto& p = makePage (610);
    ASSERT_EQ (p.content.getWidth(), 600);

    auto both = [&] (const juce::String& state)
    {
        for (int width : { 610, 1610 })
        {
            p.setSize (width, 900);
            expectSoundLayout (p, state + " @" + juce::String (width));
        }
    };

    both ("signed out");
    p.emailEditor.setText ("lena@example.org");
    p.passwordEditor.setText ("geheim 123");
    click (p.signInButton);
    ASSERT_TRUE (settle());
    ASSERT_TRUE (p.isCodeFieldShown());
    both ("code");

    click (p.browserSignInButton);
    ASSERT_TRUE (waitFor ([&]
                          { return textOf (p.accountStatusLabel).contains ("Code:"); }));
    both ("browser");
    click (p.cancelBrowserButton);
    ASSERT_TRUE (settle());

    p.passwordEditor.setText ("geheim 123");
    p.codeEditor.setText ("424242");
    click (p.signInButton);
    ASSERT_TRUE (waitFor ([this]
                          { return accounts->isSignedIn(); }));
    ASSERT_TRUE (settle());
    both ("signed in, unverified");

    offer (Release());
    ASSERT_EQ (check(), UpdateState::available);
    both ("update offered");
    downloadChunkBytes = 8192;
    downloadChunkDelayMs = 20;
    click (p.downloadButton);
    ASSERT_EQ (updates->getState(), UpdateState::downloading);
    both ("downloading");
    ASSERT_EQ (waitWhileDownloading(), UpdateState::ready);
    both ("ready");
}

//==============================================================================
/** Renders the page signed out and signed in (unconfirmed address, an update offered) in both
    themes and languages. With TVX_ACCOUNT_PAGE_SNAPSHOTS set, the PNGs go into that folder. */
TEST_F (LayoutTest, SnapshotsInBothThemesAndLanguages)
{
    const char* folderVariable = std::getenv ("TVX_ACCOUNT_PAGE_SNAPSHOTS");
    const juce::File folder = folderVariable != nullptr ? juce::File (folderVariable) : juce::File();
    if (folder != juce::File())
        folder.createDirectory();

    TessavoxLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", false }, { "cloud_sync", true } }));
    offer (Release());

    for (bool dark : { false, true })
        for (const char* language : { "de", "en" })
        {
            setTheme (dark, juce::Colours::transparentBlack);
            lookAndFeel.applyPaletteColours();
            setUiLanguage (language);

            page.reset();
            updates.reset();
            cloud.reset();
            accounts.reset();
            scratch.folder.getChildFile ("account.dat").deleteFile(); // signed out again
            makePage (1083);

            const auto name = juce::String (dark ? "dark" : "light") + "-" + language;
            auto signedOut = page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f);
            ASSERT_TRUE (signedOut.isValid());

            signInThroughForm();
            ASSERT_EQ (check(), UpdateState::available);
            waitFor ([this]
                     { return ! cloud->isRunning(); },
                     3000);
            settle();
            page->setSize (1083, page->content.getHeight());
            auto signedIn = page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f);
            ASSERT_TRUE (signedIn.isValid());
            // A probe: the card's own background near the bottom of the signed-in account card.
            const auto& card = page->accountSection.getBounds();
            EXPECT_EQ (signedIn.getPixelAt (card.getCentreX(), card.getBottom() - 4), Palette::card) << name;

            page->setSize (610, page->content.getHeight());
            auto narrow = page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f);

            if (folder != juce::File())
                for (const auto& [image, look] :
                     { std::pair { signedOut, "signed-out" }, std::pair { signedIn, "signed-in" }, std::pair { narrow, "signed-in-600" } })
                    writeSnapshot (image, folder.getChildFile ("konto-" + juce::String (look) + "-" + name + ".png"));
        }

    page.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setTheme (false, juce::Colours::transparentBlack);
    setUiLanguage ("de");
}

} // namespace
} // namespace tvx::ui::test
