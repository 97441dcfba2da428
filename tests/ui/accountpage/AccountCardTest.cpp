// The account card: what is shown signed out, while a code is asked for, during a browser
// sign-in, signed in and with an unconfirmed address, and what its buttons send.

#include "tests/ui/accountpage/AccountPageFixture.h"

#include <cstdlib>

namespace tvx::ui::test
{
namespace
{
using AccountCardTest = AccountPageFixture;

juce::String u8 (const char* text) { return juce::String::fromUTF8 (text); }

/** Visibility of the account card's controls, in a fixed order, as one text. */
juce::String visibility (AccountPage& p)
{
    juce::String s;
    const std::pair<const char*, juce::Component*> controls[] = {
        { "email", &p.emailEditor },
        { "password", &p.passwordEditor },
        { "code", &p.codeEditor },
        { "codeCaption", &p.codeCaption },
        { "signIn", &p.signInButton },
        { "browser", &p.browserSignInButton },
        { "create", &p.createAccountButton },
        { "forgot", &p.forgotPasswordButton },
        { "cancel", &p.cancelBrowserButton },
        { "signOut", &p.signOutButton },
        { "open", &p.openAccountButton },
        { "resend", &p.resendButton },
    };
    for (const auto& [name, control] : controls)
        if (control->isVisible())
            s << name << " ";
    return s.trim();
}

TEST_F (AccountCardTest, SignedOutFormRefusesMissingInputAndSendsNothing)
{
    auto& p = makePage();
    EXPECT_EQ (visibility (p), "email password signIn browser create forgot");
    EXPECT_EQ (p.accountSection.getHeight(), 350);

    p.emailEditor.setText ("   ");
    p.passwordEditor.setText ("geheim 123");
    click (p.signInButton);
    EXPECT_EQ (textOf (p.accountStatusLabel), "Bitte E-Mail und Passwort eingeben.");
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::warning);

    // The return key in the password field runs the same check. (The editors hand a text set
    // by the program on asynchronously, so the loop runs before the field is emptied.)
    p.emailEditor.setText ("lena@example.org");
    pumpFor (20);
    p.passwordEditor.clear();
    p.accountStatusLabel.setText ({}, juce::dontSendNotification);
    p.passwordEditor.onReturnKey();
    pumpFor (50); // the return key posts its click
    EXPECT_EQ (textOf (p.accountStatusLabel), "Bitte E-Mail und Passwort eingeben.");
    pumpFor (50);
    EXPECT_EQ (service.count ("POST", "/api/v1/auth/login"), 0);

    // A password of blanks counts as entered and goes out as it stands.
    p.passwordEditor.setText ("   ");
    click (p.signInButton);
    EXPECT_EQ (textOf (p.accountStatusLabel), u8 ("Anmeldung läuft …"));
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::textSecondary);
    ASSERT_TRUE (settle());
    ASSERT_EQ (service.count ("POST", "/api/v1/auth/login"), 1);
    EXPECT_EQ (service.requestsTo ("POST", "/api/v1/auth/login")[0].json().getProperty ("password", {}).toString(), "   ");
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::danger);
    EXPECT_FALSE (accounts->isSignedIn());
}

TEST_F (AccountCardTest, CodeFieldAppearsOnRequestAndSignInWithCodeLeadsToTheAccount)
{
    fake.setAccount ("lena@example.org", "geheim 123", "424242");
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", false }, { "cloud_sync", false } }));
    auto& p = makePage();

    p.emailEditor.setText ("lena@example.org");
    p.passwordEditor.setText ("geheim 123");
    click (p.signInButton);
    ASSERT_TRUE (settle());
    EXPECT_TRUE (p.isCodeFieldShown());
    EXPECT_EQ (visibility (p), "email password code codeCaption signIn browser create forgot");
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::danger);
    EXPECT_EQ (p.accountSection.getHeight(), 350 + 18 + 8 + 34 + 8);

    // The return key in the code field signs in with the code.
    p.codeEditor.setText (" 424242 ");
    p.codeEditor.onReturnKey();
    ASSERT_TRUE (waitFor ([this]
                          { return accounts->isSignedIn(); }));
    ASSERT_TRUE (settle());
    const auto sent = service.requestsTo ("POST", "/api/v1/auth/login").back().json();
    EXPECT_EQ (sent.getProperty ("totp", {}).toString(), "424242");

    EXPECT_FALSE (p.isCodeFieldShown());
    EXPECT_TRUE (p.passwordEditor.isEmpty());
    EXPECT_TRUE (p.codeEditor.isEmpty());
    EXPECT_EQ (p.emailEditor.getText(), "lena@example.org");
    EXPECT_EQ (textOf (p.accountStatusLabel),
               u8 ("Angemeldet als lena@example.org\nBitte bestätige deine E-Mail-Adresse (Link in deinem Postfach)."));
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::warning);
    EXPECT_EQ (visibility (p), "signOut open resend");
    EXPECT_EQ (p.accountSection.getHeight(), 190);

    // Once the account says the address is confirmed, the line is plain and the button goes.
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", true }, { "cloud_sync", false } }));
    accounts->fetchMe();
    ASSERT_TRUE (settle());
    EXPECT_EQ (textOf (p.accountStatusLabel), "Angemeldet als lena@example.org");
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::text);
    EXPECT_EQ (visibility (p), "signOut open");
}

TEST_F (AccountCardTest, AddressIsAskedToBeConfirmedOnlyOnceTheAccountSaysItIsNot)
{
    // Signed in earlier with a confirmed address; the next start holds the session, and the
    // account object comes only with the answer to /me.
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", true }, { "cloud_sync", false } }));
    makePage();
    signInThroughForm();
    page.reset();
    updates.reset();
    cloud.reset();
    accounts.reset();

    service.queue ("GET", "/api/v1/me", WebReply::hanging());
    service.clearLog();
    auto& p = makePage();
    ASSERT_TRUE (accounts->isSignedIn());
    ASSERT_TRUE (waitFor ([this]
                          { return service.count ("GET", "/api/v1/me") == 1; }));
    pumpFor (50);

    const auto neutral = [&] (const char* when)
    {
        SCOPED_TRACE (when);
        EXPECT_EQ (textOf (p.accountStatusLabel), "Angemeldet als lena@example.org");
        EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::text);
        EXPECT_EQ (visibility (p), "signOut open");
    };
    neutral ("while /me is pending");

    // No answer at all tells nothing about the address either.
    service.releaseHanging();
    ASSERT_TRUE (settle());
    neutral ("after /me failed");

    accounts->fetchMe();
    ASSERT_TRUE (settle());
    neutral ("confirmed");

    // Only an answer that says the address is not confirmed asks for it.
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", false }, { "cloud_sync", false } }));
    accounts->fetchMe();
    ASSERT_TRUE (settle());
    EXPECT_EQ (textOf (p.accountStatusLabel),
               u8 ("Angemeldet als lena@example.org\nBitte bestätige deine E-Mail-Adresse (Link in deinem Postfach)."));
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::warning);
    EXPECT_EQ (visibility (p), "signOut open resend");
}

TEST_F (AccountCardTest, SuccessfulAnswerWithoutTokensIsShownAsFailure)
{
    service.queue ("POST", "/api/v1/auth/login", WebReply::json (200, obj ({ { "user", obj ({ { "email", "lena@example.org" } }) } })));
    auto& p = makePage();
    p.emailEditor.setText ("lena@example.org");
    p.passwordEditor.setText ("geheim 123");
    click (p.signInButton);
    ASSERT_TRUE (settle());

    EXPECT_FALSE (accounts->isSignedIn());
    EXPECT_EQ (textOf (p.accountStatusLabel), u8 ("Ungültige Antwort vom Server."));
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::danger);
    EXPECT_EQ (visibility (p), "email password signIn browser create forgot");
}

TEST_F (AccountCardTest, BrowserSignInShowsTheCodeWhileWaitingThenSignsIn)
{
    fake.setPendingPollsBeforeOk (5);
    auto& p = makePage();
    click (p.browserSignInButton);

    // At once: the waiting card, before any answer.
    EXPECT_TRUE (p.isBrowserSignInActive());
    EXPECT_EQ (visibility (p), "cancel");
    EXPECT_EQ (p.accountSection.getHeight(), 170);
    EXPECT_EQ (textOf (p.accountStatusLabel), u8 ("Browser wird geöffnet …"));

    ASSERT_TRUE (waitFor ([&]
                          { return textOf (p.accountStatusLabel).contains ("Code:"); }));
    EXPECT_EQ (textOf (p.accountStatusLabel), u8 ("Bitte im Browser anmelden und bestätigen.  Code: K7QF-2M9X  – prüfe, dass im "
                                                  "Browser derselbe Code steht."));
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::accent2);
    EXPECT_EQ (opened.size(), 1);

    ASSERT_TRUE (waitFor ([this]
                          { return accounts->isSignedIn(); }));
    ASSERT_TRUE (settle());
    pumpFor (20);
    EXPECT_FALSE (p.isBrowserSignInActive());
    EXPECT_EQ (visibility (p), "signOut open");
    EXPECT_EQ (textOf (p.accountStatusLabel), "Angemeldet als lena@example.org");
}

TEST_F (AccountCardTest, CancelledBrowserSignInBringsTheFormBackWithTheCodeField)
{
    fake.setAccount ("lena@example.org", "geheim 123", "424242");
    fake.setPendingPollsBeforeOk (100000);
    auto& p = makePage();
    p.emailEditor.setText ("lena@example.org");
    p.passwordEditor.setText ("geheim 123");
    click (p.signInButton);
    ASSERT_TRUE (settle());
    ASSERT_TRUE (p.isCodeFieldShown());

    click (p.browserSignInButton);
    EXPECT_EQ (visibility (p), "cancel"); // the code field hides too
    ASSERT_TRUE (waitFor ([&]
                          { return textOf (p.accountStatusLabel).contains ("Code:"); }));

    click (p.cancelBrowserButton);
    EXPECT_EQ (textOf (p.accountStatusLabel), "Abgebrochen.");
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::textSecondary);
    ASSERT_TRUE (settle());
    pumpFor (20);
    EXPECT_EQ (visibility (p), "email password code codeCaption signIn browser create forgot");
    EXPECT_EQ (textOf (p.accountStatusLabel), "Abgebrochen.");
    EXPECT_FALSE (accounts->isSignedIn());
}

TEST_F (AccountCardTest, BrowserSignInThatRunsOutSaysSo)
{
    fake.setPendingPollsBeforeOk (100000);
    auto& p = makePage();
    accounts->setBrowserLoginTiming (5, 3);
    click (p.browserSignInButton);
    ASSERT_TRUE (waitFor ([&]
                          { return ! p.isBrowserSignInActive(); }));
    ASSERT_TRUE (settle());

    EXPECT_EQ (textOf (p.accountStatusLabel), "Anmeldung abgelaufen. Bitte erneut versuchen.");
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::danger);
    EXPECT_EQ (visibility (p), "email password signIn browser create forgot");

    // The same words when the manager hands over a 2xx answer that is no sign-in.
    p.handleBrowserSignInResult ([]
                                 {
                                     tvx::account::HttpResponse r;
                                     r.status = 200;
                                     r.json = obj ({ { "status", "pending" } });
                                     return r; }());
    EXPECT_EQ (textOf (p.accountStatusLabel), "Anmeldung abgelaufen. Bitte erneut versuchen.");
}

TEST_F (AccountCardTest, SignOutKeepsTheAddressAndLinksOpenTheWebSite)
{
    auto& p = makePage();
    click (p.createAccountButton);
    click (p.forgotPasswordButton);
    signInThroughForm();
    ASSERT_TRUE (accounts->isSignedIn());
    click (p.openAccountButton);
    juce::StringArray expected;
    for (const char* path : { "/registrieren", "/passwort-vergessen", "/konto" })
        expected.add (service.baseUrl() + path);
    EXPECT_EQ (opened, expected);

    click (p.signOutButton);
    EXPECT_FALSE (accounts->isSignedIn());
    EXPECT_EQ (textOf (p.accountStatusLabel), "Abgemeldet.");
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::textSecondary);
    EXPECT_EQ (p.emailEditor.getText(), "lena@example.org");
    EXPECT_EQ (visibility (p), "email password signIn browser create forgot");
    EXPECT_TRUE (waitFor ([this]
                          { return service.count ("POST", "/api/v1/auth/logout") == 1; },
                          3000));
}

TEST_F (AccountCardTest, VerificationNoticeOutlastsRefreshesForFiveSeconds)
{
    fake.setUser (obj ({ { "email", "lena@example.org" }, { "email_verified", false }, { "cloud_sync", false } }));
    auto& p = makePage();
    signInThroughForm();
    click (p.resendButton);
    ASSERT_TRUE (settle());
    EXPECT_EQ (service.count ("POST", "/api/v1/auth/resend-verification"), 1);
    EXPECT_EQ (textOf (p.accountStatusLabel), u8 (AccountPage::verificationSentText));
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::success);

    p.refreshAll(); // e.g. the account manager's notice
    EXPECT_EQ (textOf (p.accountStatusLabel), u8 (AccountPage::verificationSentText));

    // A refused request shows the service's message in danger.
    service.queue ("POST", "/api/v1/auth/resend-verification", WebReply::json (429, obj ({ { "message", "Zu viele Anfragen." } })));
    click (p.resendButton);
    ASSERT_TRUE (settle());
    EXPECT_EQ (textOf (p.accountStatusLabel), "Zu viele Anfragen.");
    EXPECT_EQ (colourOf (p.accountStatusLabel), Palette::danger);
}

// A server's texts of megabytes (an e-mail address of 3.5 MB from the sign-in, a message of 3 MB
// with a refusal, below the 4 MiB answer bound) went whole into the labels, and translating one
// for its first paint held the window for good. They reach the card cut to a few lines.
TEST_F (AccountCardTest, LongTextsFromTheServerReachTheCardBounded)
{
    const auto longEmail = juce::String::repeatedString ("e", 3500 * 1000) + "@example.org";
    fake.setUser (obj ({ { "email", longEmail }, { "email_verified", true }, { "cloud_sync", false } }));
    auto& p = makePage();
    signInThroughForm();
    ASSERT_TRUE (accounts->isSignedIn());
    ASSERT_EQ (accounts->getEmail(), longEmail);
    const auto shownEmail = "Angemeldet als " + juce::String::repeatedString ("e", tvx::maxShownTextLength - 1) + u8 ("…");
    EXPECT_EQ (textOf (p.accountStatusLabel), shownEmail);

    const auto longMessage = juce::String::repeatedString ("Wartungsarbeiten. ", 3000 * 1000 / 18);
    service.queue ("PATCH", "/api/v1/me", WebReply::json (500, obj ({ { "message", longMessage } })));
    p.cloudToggle.setToggleState (true, juce::dontSendNotification);
    p.cloudToggle.onClick();
    ASSERT_TRUE (settle());
    const auto shown = textOf (p.cloudStatusLabel);
    EXPECT_EQ (shown.length(), tvx::maxShownTextLength);
    EXPECT_TRUE (longMessage.startsWith (shown.dropLastCharacters (1)));
    EXPECT_TRUE (shown.endsWith (u8 ("…")));
    EXPECT_EQ (colourOf (p.cloudStatusLabel), Palette::danger);

    // With TVX_ACCOUNT_PAGE_SNAPSHOTS set, the page as it shows them.
    if (const char* folderVariable = std::getenv ("TVX_ACCOUNT_PAGE_SNAPSHOTS"))
    {
        const juce::File folder (folderVariable);
        folder.createDirectory();
        p.setSize (1083, p.content.getHeight());
        writeSnapshot (p.createComponentSnapshot (p.getLocalBounds(), true, 1.0f), folder.getChildFile ("konto-long-server-texts.png"));
    }
}

} // namespace
} // namespace tvx::ui::test
