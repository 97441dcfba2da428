/*
 * Drives one account manager against the local web service and checks both ends of each operation:
 * what was sent and what the manager holds afterwards. Calls return before their answer is in, so
 * a test pumps the message loop, through settle() or until a ResponseCatcher has counted its
 * callback, before it looks at results. Where sent requests are counted after signIn(), the log is
 * cleared first, because signing in sends requests of its own.
 */
#include "tests/account/AccountFixture.h"

#include "app/Translation.h"

using namespace tvx::account;
using namespace tvx::test;

namespace
{
using OperationsTest = AccountFixture;
}

TEST_F (OperationsTest, AccountObjectIsReplacedWholeAndKeepsTheKnownEmail)
{
    // The reference points into the fixture's manager and is valid only until the next start() or
    // manager.reset().
    auto& m = start();
    signIn();

    // Without "email" the known address stays; missing keys are gone afterwards.
    fake.setUser (obj ({ { "email_verified", false } }));
    // fetchMe() takes no callback, so settle() waits for the number of running requests to reach
    // 0.
    m.fetchMe();
    ASSERT_TRUE (settle());
    EXPECT_EQ (m.getEmail(), "lena@example.org");
    // A missing key reads as a void var, which converts to false; only hasProperty() tells absent
    // from false.
    EXPECT_FALSE ((bool) m.getUser()["cloud_sync"]);
    EXPECT_FALSE (m.getUser().hasProperty ("beta_tester"));

    fake.setUser (obj ({ { "email", "neu@example.org" }, { "beta_tester", true } }));
    m.fetchMe();
    ASSERT_TRUE (settle());
    EXPECT_EQ (m.getEmail(), "neu@example.org");
    EXPECT_TRUE ((bool) m.getUser()["beta_tester"]);

    // An error answer changes nothing.
    service.queue ("GET", "/api/v1/me", WebReply::json (500, obj ({})));
    // The 500 carries an empty object: taken as an account, it would remove "beta_tester".
    m.fetchMe();
    ASSERT_TRUE (settle());
    EXPECT_TRUE ((bool) m.getUser()["beta_tester"]);
}

TEST_F (OperationsTest, CloudBackupSwitchTakesThePatchAnswer)
{
    auto& m = start();
    signIn();
    // The service now differs from the manager in the address, so an address taken over from it
    // would fail the getEmail() check below.
    fake.setUser (obj ({ { "email", "anders@example.org" }, { "cloud_sync", false } }));
    service.clearLog();

    ResponseCatcher done;
    bool cloudSyncAtCallback = false;
    // The value is read inside the callback: the account object must be updated before the caller
    // is told.
    m.setCloudSyncEnabled (true, [&] (const HttpResponse& r)
                           {
                               cloudSyncAtCallback = (bool) m.getUser()["cloud_sync"];
                               done.callback() (r); });
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 1; }));
    EXPECT_EQ (done.last->status, 200);
    EXPECT_TRUE (cloudSyncAtCallback);
    EXPECT_EQ (m.getEmail(), "lena@example.org"); // the switch never changes the address

    const auto sent = service.requestsTo ("PATCH", "/api/v1/me");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].body, R"({"cloud_sync": true})");
    EXPECT_EQ (sent[0].header ("content-type"), "application/json");

    // Refused: the old value stays.
    service.queue ("PATCH", "/api/v1/me", WebReply::json (409, obj ({ { "message", "Nicht erlaubt." } })));
    // The value held is true, so asking for false shows whether the switch is applied before the
    // service has agreed.
    m.setCloudSyncEnabled (false, done.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 2; }));
    EXPECT_EQ (done.last->errorMessage(), "Nicht erlaubt.");
    EXPECT_TRUE ((bool) m.getUser()["cloud_sync"]);
}

TEST_F (OperationsTest, VerificationMailAndFeedbackWireRequests)
{
    auto& m = start();
    signIn();
    service.clearLog();

    // One catcher serves both calls: the count reaches 2 when both are answered, while `last`
    // keeps only the later answer.
    ResponseCatcher done;
    m.resendVerification (done.callback());
    m.sendFeedback ("bug", juce::String::fromUTF8 ("Knackt bei 48 kHz – \"laut\""), 0, done.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 2; }));
    EXPECT_EQ (done.last->status, 200);

    const auto resend = service.requestsTo ("POST", "/api/v1/auth/resend-verification");
    ASSERT_EQ (resend.size(), 1u);
    EXPECT_EQ (resend[0].body, "{}");
    EXPECT_EQ (resend[0].bearer(), m.getAccessToken().toStdString());

    const auto feedback = service.requestsTo ("POST", "/api/v1/feedback");
    ASSERT_EQ (feedback.size(), 1u);
    // The system name differs between machines, so it is quoted as JSON here and spliced into the
    // expected body.
    const auto os = juce::JSON::toString (juce::SystemStats::getOperatingSystemName()).toStdString();
    EXPECT_EQ (feedback[0].body, R"({"kind": "bug", "message": "Knackt bei 48 kHz \u2013 \"laut\"", "rating": 0, "app_version": "1.1.4", "os_info": )" + os + "}");
    EXPECT_EQ (feedback[0].json()["message"].toString(), juce::String::fromUTF8 ("Knackt bei 48 kHz – \"laut\""));
}

TEST_F (OperationsTest, NoConnectionIsRememberedUntilTheNextAnswer)
{
    auto& m = start();
    signIn();

    service.queue ("POST", "/api/v1/feedback", WebReply::dropped());
    ResponseCatcher done;
    m.sendFeedback ("idea", "Mehr Presets", 5, done.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 1; }));
    EXPECT_EQ (done.last->errorCode(), "offline");
    EXPECT_EQ (m.getLastConnectionError(), done.last->errorMessage());

    // The dropped reply served one request only; this one gets the default answer, which clears
    // the remembered error.
    m.sendFeedback ("idea", "Mehr Presets", 5, done.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 2; }));
    EXPECT_TRUE (m.getLastConnectionError().isEmpty());
}

TEST_F (OperationsTest, WebsitePagesOpenInTheInterfaceLanguage)
{
    auto& m = start();
    m.openWebsite ("/feedback");
    tvx::setUiLanguage ("en");
    m.openWebsite ("/konto");
    // The language is not part of the fixture, so it has to be put back or later tests would run
    // in English.
    tvx::setUiLanguage ("de");

    // German opens the path directly. English goes through the language page with the path as its
    // "next" parameter, where the slash becomes %2F.
    EXPECT_EQ (opened, juce::StringArray (service.baseUrl() + "/feedback", service.baseUrl() + "/sprache/en?next=%2Fkonto"));
    EXPECT_TRUE (service.requests().empty());
}

TEST (AccountTexts, NewTextsHaveTheirEnglishPairs)
{
    tvx::setUiLanguage ("en");
    EXPECT_EQ (tvx::translateUi ("Anmeldung abgelaufen. Bitte erneut versuchen."), "Sign-in expired. Please try again.");
    EXPECT_EQ (tvx::translateUi (juce::String::fromUTF8 ("Ungültige Antwort vom Server.")), "Invalid response from the server.");
    tvx::setUiLanguage ("de");
}
