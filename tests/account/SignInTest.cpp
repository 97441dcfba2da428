/*
 * Runs sign-in by password, sign-in by browser and sign-out through the account manager against a
 * fake server, and checks the requests sent, the session kept and the notices to listeners. The
 * fixture supplies the server (service and fake), the manager and the list of opened addresses.
 * Calls return at once and results arrive through the message loop, so a test pumps until its
 * callback has been counted and then uses settle() to let follow-up work finish. Resetting the
 * manager and calling start() again plays a restart with a stored session.
 */
#include "tests/account/AccountFixture.h"

#include <chrono>
#include <mutex>
#include <thread>

using namespace tvx::account;
using namespace tvx::test;

namespace
{
using SignInTest = AccountFixture;

// A browser sign-in uses the last two paths: start hands out a poll token and a code for the user,
// then poll is repeated with that token until the server confirms or refuses.
const char* const loginPath = "/api/v1/auth/login";
const char* const startPath = "/api/v1/auth/app-login/start";
const char* const pollPath = "/api/v1/auth/app-login/poll";
} // namespace

TEST_F (SignInTest, PasswordSignInSendsTheFiveKeysAndKeepsTheSession)
{
    auto& m = start();
    CountingListener listener;
    m.addListener (&listener);

    ResponseCatcher done;
    // The blanks and the tab around the address must be gone from the request, while the password
    // goes out unchanged.
    m.login ("  lena@example.org \t", "geheim 123", "", done.callback());
    // Checked before the message loop runs: the request counts as pending, and listeners have been
    // told, by the time login() returns.
    EXPECT_EQ (m.getPendingRequests(), 1);
    EXPECT_EQ (listener.notices, 1);
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 1; }));
    EXPECT_EQ (done.last->status, 200);
    // The callback comes before the account has been loaded, so the checks on getUser() and the
    // GET count need this wait.
    ASSERT_TRUE (settle());

    const auto sent = service.requestsTo ("POST", loginPath);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_FALSE (sent[0].hasHeader ("authorization"));
    // Compared as text, so the order of the keys counts, and an empty one-time code is still sent
    // as "totp".
    EXPECT_EQ (sent[0].body,
               R"({"email": "lena@example.org", "password": "geheim 123", "totp": "", "device_name": ")"
                   + m.getDeviceName().toStdString() + R"(", "remember": true})");

    EXPECT_TRUE (m.isSignedIn());
    EXPECT_EQ (m.getEmail(), "lena@example.org");
    EXPECT_TRUE (fake.isValidAccessToken (m.getAccessToken().toStdString()));
    EXPECT_EQ (service.count ("GET", "/api/v1/me"), 1); // the account is loaded after signing in
    EXPECT_TRUE ((bool) m.getUser()["email_verified"]);
    // The listener lives in this function but the manager belongs to the fixture, which outlives
    // it, so it has to be taken off the list here.
    m.removeListener (&listener);
}

TEST_F (SignInTest, OneTimeCodeRequiredInvalidAndAccepted)
{
    // The password begins and ends with blanks, so any trimming on the way would make the correct
    // one fail.
    fake.setAccount ("lena@example.org", "  mit Leerzeichen  ", "482913");
    auto& m = start();

    const struct
    {
        const char* password;
        const char* code;
        int status;
        const char* errorCode;
        // The code is trimmed before sending: " 482913 " goes out as "482913".
        const char* sentCode;
    } cases[] = {
        { "falsch", "", 401, "invalid_credentials", "" },
        { "  mit Leerzeichen  ", "", 401, "mfa_required", "" },
        { "  mit Leerzeichen  ", "000000", 401, "mfa_invalid", "000000" },
        { "mit Leerzeichen", " 482913 ", 401, "invalid_credentials", "482913" }, // the password is sent as typed
        { "  mit Leerzeichen  ", " 482913 ", 200, "", "482913" },
    };

    // The rows share one manager and their order matters: the four refusals come first and must
    // leave it signed out, and only the last row signs in.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.password) + "/" + c.code);
        service.clearLog();
        ResponseCatcher done;
        m.login ("lena@example.org", c.password, c.code, done.callback());
        ASSERT_TRUE (pumpUntil ([&]
                                { return done.calls == 1; }));
        ASSERT_TRUE (settle());
        EXPECT_EQ (done.last->status, c.status);
        EXPECT_EQ (done.last->errorCode(), c.errorCode);
        EXPECT_EQ (m.isSignedIn(), c.status == 200);

        const auto sent = service.requestsTo ("POST", loginPath);
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent[0].json()["totp"].toString(), c.sentCode);
        EXPECT_EQ (sent[0].json()["password"].toString(), c.password);

        // A refused sign-in never renews a token.
        EXPECT_EQ (service.count ("POST", "/api/v1/auth/refresh"), 0);
    }
    EXPECT_TRUE (sessionFile().existsAsFile());
}

// A status of 200 is not enough. Without both tokens the sign-in has to fail, leaving no token in
// memory and no session file.
TEST_F (SignInTest, SuccessWithoutTokensIsAFailedSignIn)
{
    auto& m = start();
    // In order: no tokens at all, an empty access token, a missing refresh token, and an answer
    // without any content.
    const juce::var answers[] = {
        obj ({ { "user", obj ({ { "email", "lena@example.org" } }) } }),
        obj ({ { "access_token", "" }, { "refresh_token", "r" } }),
        obj ({ { "access_token", "a" } }),
        juce::var(),
    };

    for (const auto& answer : answers)
    {
        SCOPED_TRACE (juce::JSON::toString (answer, true).toStdString());
        service.queue ("POST", loginPath, WebReply::json (200, answer));
        ResponseCatcher done;
        m.login ("lena@example.org", "geheim 123", {}, done.callback());
        ASSERT_TRUE (pumpUntil ([&]
                                { return done.calls == 1; }));
        EXPECT_FALSE (done.last->isSuccess());
        EXPECT_EQ (done.last->errorMessage(), juce::String::fromUTF8 ("Ungültige Antwort vom Server."));
        EXPECT_FALSE (m.isSignedIn());
        EXPECT_TRUE (m.getAccessToken().isEmpty());
        EXPECT_FALSE (sessionFile().existsAsFile());
    }
    // Loading the account follows a successful sign-in, so none of these answers may trigger it.
    EXPECT_EQ (service.count ("GET", "/api/v1/me"), 0);
}

TEST_F (SignInTest, BrowserSignInPollsUntilConfirmed)
{
    // Two polls are answered as pending and the third as confirmed, which gives the three polls
    // counted at the end.
    fake.setPendingPollsBeforeOk (2);
    auto& m = start();

    juce::StringArray codes;
    ResponseCatcher done;
    // The first callback gets the code to show to the user while the sign-in is still running; the
    // second gets the final result.
    m.startBrowserLogin ([&] (const juce::String& code)
                         { codes.add (code); },
                         done.callback());
    EXPECT_EQ (m.getPendingRequests(), 1);
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 1; }));

    EXPECT_EQ (done.last->status, 200);
    EXPECT_EQ (done.last->json["status"].toString(), "ok");
    EXPECT_EQ (codes, juce::StringArray (AccountServiceFake::userCode));
    // The address is recorded in place of a real browser start, and it already carries the code.
    EXPECT_EQ (opened, juce::StringArray (service.baseUrl() + "/app-anmeldung?code=" + AccountServiceFake::userCode));
    ASSERT_TRUE (settle());
    EXPECT_TRUE (m.isSignedIn());
    EXPECT_EQ (m.getEmail(), "lena@example.org");

    const auto startSent = service.requestsTo ("POST", startPath);
    ASSERT_EQ (startSent.size(), 1u);
    EXPECT_EQ (startSent[0].body, R"({"device_name": ")" + m.getDeviceName().toStdString() + R"("})");
    const auto polls = service.requestsTo ("POST", pollPath);
    ASSERT_EQ (polls.size(), 3u);
    for (const auto& poll : polls)
    {
        EXPECT_FALSE (poll.hasHeader ("authorization"));
        // The poll token is what identifies this sign-in, so the polls carry no authorization
        // header.
        EXPECT_EQ (poll.body, R"({"poll_token": "poll-1"})");
    }
}

// The address in the server's answer is opened only if it is encrypted or points to this machine.
// Anything else, or none, is replaced by the sign-in page under the service's own base address.
TEST_F (SignInTest, BrowserAddressFromTheServerMustBeSafe)
{
    auto& m = start();
    const struct
    {
        juce::var url;
        juce::String expected;
    } cases[] = {
        { "https://konto.example/app?c=1", "https://konto.example/app?c=1" },
        { service.baseUrl() + "/app", service.baseUrl() + "/app" },
        { "http://localhost.attacker.example/app", service.baseUrl() + "/app-anmeldung" },
        { "http://localhost@attacker.example/app", service.baseUrl() + "/app-anmeldung" },
        { "file:///etc/passwd", service.baseUrl() + "/app-anmeldung" },
        { "--help", service.baseUrl() + "/app-anmeldung" },
        { juce::var(), service.baseUrl() + "/app-anmeldung" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        opened.clear();
        auto answer = obj ({ { "poll_token", "p" }, { "user_code", "C" } });
        // The row without an address leaves the key out altogether instead of sending an empty
        // value.
        if (! c.url.isVoid())
            answer.getDynamicObject()->setProperty ("url", c.url);
        service.queue ("POST", startPath, WebReply::json (200, answer));
        // Refusing the first poll ends the sign-in quickly. The address has been opened by then,
        // so the 400 does not affect what this test checks.
        service.queue ("POST", pollPath, WebReply::json (400, obj ({ { "message", "Unbekannt." } })));

        ResponseCatcher done;
        m.startBrowserLogin ({}, done.callback());
        ASSERT_TRUE (pumpUntil ([&]
                                { return done.calls == 1; }));
        EXPECT_EQ (done.last->status, 400);
        EXPECT_EQ (opened, juce::StringArray (c.expected));
    }
}

TEST_F (SignInTest, CancelledBrowserSignInEndsWithoutResult)
{
    // So many pending polls that the sign-in can't be confirmed by itself during the test.
    fake.setPendingPollsBeforeOk (100000);
    auto& m = start();
    CountingListener listener;
    m.addListener (&listener);

    ResponseCatcher done;
    m.startBrowserLogin ({}, done.callback());
    // Waits for the second poll, so the cancel hits a sign-in that is already repeating its polls.
    ASSERT_TRUE (pumpUntil ([&]
                            { return service.count ("POST", pollPath) >= 2; }));
    EXPECT_EQ (m.getPendingRequests(), 1);

    m.cancelBrowserLogin();
    // Read after the cancel has returned, so the higher count below has to come from a later
    // notice, sent as the sign-in winds up.
    const auto noticesBefore = listener.notices;
    ASSERT_TRUE (settle());
    pumpFor (100);
    // Counted after a pause and compared after another one, which shows that polling has stopped
    // and not just slowed down.
    const auto polls = service.count ("POST", pollPath);
    pumpFor (100);
    EXPECT_EQ (service.count ("POST", pollPath), polls);
    EXPECT_EQ (done.calls, 0);
    EXPECT_FALSE (m.isSignedIn());
    EXPECT_GT (listener.notices, noticesBefore);
    m.removeListener (&listener);

    // Cancelled while the start request is still under way: the browser opens, no poll.
    service.clearLog();
    opened.clear();
    // The lambda is called on the spot to build the reply. Its 200 ms delay keeps the start
    // request open while cancelBrowserLogin() is called.
    service.queue ("POST", startPath, []
                   {
        auto reply = WebReply::json (200, obj ({ { "poll_token", "p" }, { "user_code", "C" } }));
        reply.delayMs = 200;
        return reply; }());
    juce::String code;
    m.startBrowserLogin ([&] (const juce::String& c)
                         { code = c; },
                         done.callback());
    m.cancelBrowserLogin();
    ASSERT_TRUE (settle());
    // The late start answer is still used for the code and the browser; the cancel takes effect
    // before the first poll.
    EXPECT_EQ (code, "C");
    EXPECT_EQ (opened.size(), 1);
    EXPECT_EQ (service.count ("POST", pollPath), 0);
    EXPECT_EQ (done.calls, 0);
}

TEST_F (SignInTest, NewBrowserSignInSupersedesTheRunningOne)
{
    fake.setPendingPollsBeforeOk (100000);
    auto& m = start();

    ResponseCatcher first, second;
    m.startBrowserLogin ({}, first.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return service.count ("POST", pollPath) >= 1; }));

    m.startBrowserLogin ({}, second.callback());
    // Lowered only after the second sign-in has begun. Until then no poll could succeed, so the
    // first one can't finish before it is replaced.
    fake.setPendingPollsBeforeOk (1);
    ASSERT_TRUE (pumpUntil ([&]
                            { return second.calls == 1; }));
    ASSERT_TRUE (settle());

    // The replaced sign-in ends silently: its caller gets no result, not even a failure.
    EXPECT_EQ (first.calls, 0);
    EXPECT_EQ (second.last->status, 200);
    EXPECT_TRUE (m.isSignedIn());

    // Only the second one's poll token went out after it started.
    const auto polls = service.requestsTo ("POST", pollPath);
    EXPECT_EQ (polls.back().json()["poll_token"].toString(), "poll-" + juce::String (2));
}

TEST_F (SignInTest, BrowserSignInThatRunsOutSaysSo)
{
    fake.setPendingPollsBeforeOk (100000);
    auto& m = start();
    // The second value is the number of polls after which the sign-in gives up, as the count of 4
    // below shows.
    m.setBrowserLoginTiming (5, 4);

    ResponseCatcher done;
    m.startBrowserLogin ({}, done.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 1; }));

    EXPECT_EQ (service.count ("POST", pollPath), 4);
    EXPECT_FALSE (done.last->isSuccess());
    EXPECT_EQ (done.last->errorMessage(), "Anmeldung abgelaufen. Bitte erneut versuchen.");
    EXPECT_FALSE (m.isSignedIn());
    ASSERT_TRUE (settle());

    // An "ok" without tokens is no sign-in either.
    service.queue ("POST", pollPath, WebReply::json (200, obj ({ { "status", "ok" } })));
    m.startBrowserLogin ({}, done.callback());
    // The same catcher is used for all three sign-ins, so its count goes on: 2 here and 3 for the
    // failed start.
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 2; }));
    EXPECT_EQ (done.last->errorMessage(), juce::String::fromUTF8 ("Ungültige Antwort vom Server."));
    EXPECT_FALSE (m.isSignedIn());

    // A failed start reaches the caller and opens nothing.
    opened.clear();
    service.queue ("POST", startPath, WebReply::dropped());
    m.startBrowserLogin ({}, done.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 3; }));
    EXPECT_EQ (done.last->status, 0);
    EXPECT_TRUE (opened.isEmpty());
    EXPECT_TRUE (m.getLastConnectionError().isNotEmpty());
}

TEST_F (SignInTest, SignOutTellsTheServerOnlyWithAnAccessToken)
{
    auto& m = start();
    signIn();
    // Copied before signing out, to compare it later with the token that the logout request
    // carried.
    const auto token = m.getAccessToken().toStdString();
    CountingListener listener;
    m.addListener (&listener);
    juce::String emailAtNotice;
    struct EmailListener : AccountManager::Listener
    {
        AccountManager& manager;
        juce::String& seen;
        EmailListener (AccountManager& mm, juce::String& s)
            : manager (mm), seen (s) {}
        // Reads the address during the notice itself. Listeners must still see who was signed in,
        // although getEmail() is empty once logout() has returned.
        void accountChanged() override { seen = manager.getEmail(); }
    } emailListener (m, emailAtNotice);
    m.addListener (&emailListener);

    m.logout();
    // Checked without pumping: signing out takes effect locally at once and does not wait for the
    // server.
    EXPECT_FALSE (m.isSignedIn());
    EXPECT_EQ (m.getStatusText(), "Abgemeldet.");
    EXPECT_TRUE (m.getEmail().isEmpty());
    EXPECT_EQ (emailAtNotice, "lena@example.org");
    EXPECT_EQ (listener.notices, 1);
    EXPECT_FALSE (sessionFile().existsAsFile());
    EXPECT_TRUE (m.getUser().isVoid());

    ASSERT_TRUE (pumpUntil ([&]
                            { return service.count ("POST", "/api/v1/auth/logout") == 1; }));
    const auto sent = service.requestsTo ("POST", "/api/v1/auth/logout");
    EXPECT_EQ (sent[0].bearer(), token);
    EXPECT_EQ (sent[0].body, "{}");
    m.removeListener (&listener);
    m.removeListener (&emailListener);
    manager.reset();

    // Restored session whose renewal is still under way: no notice to the server, and the
    // late renewal does not bring the session back.
    start();
    signIn();
    // Destroys the manager without signing out, so the session file stays and the next start()
    // restores it.
    manager.reset();
    // Holds the renewal back for 300 ms and then answers with valid-looking tokens, so a late
    // success arrives after the sign-out.
    service.route ("POST", "/api/v1/auth/refresh", [] (const WebRequest&)
                   {
                       std::this_thread::sleep_for (std::chrono::milliseconds (300));
                       return WebReply::json (200, obj ({ { "access_token", "late-a" }, { "refresh_token", "late-r" } })); });
    service.clearLog();
    auto& restored = start();
    ASSERT_TRUE (restored.isSignedIn());
    // The renewal has reached the service but is not answered yet, so the manager has a session
    // and no access token when logout() is called.
    ASSERT_TRUE (service.waitForRequestCount (1, 5000));
    restored.logout();
    ASSERT_TRUE (settle());
    pumpFor (50);
    EXPECT_FALSE (restored.isSignedIn());
    EXPECT_TRUE (restored.getAccessToken().isEmpty());
    EXPECT_FALSE (sessionFile().existsAsFile());
    EXPECT_EQ (service.count ("POST", "/api/v1/auth/logout"), 0);
}

// Goes through sign-in, token renewal, feedback, browser sign-in and sign-out with a logger that
// keeps each line, then searches the lines for pieces of tokens, passwords and bodies.
TEST_F (SignInTest, NoSecretEverReachesTheLog)
{
    struct Capture : juce::Logger
    {
        juce::StringArray lines;
        // Log lines can come from request threads as well as the test thread, so the list needs a
        // lock.
        std::mutex lock;
        void logMessage (const juce::String& message) override
        {
            std::lock_guard<std::mutex> guard (lock);
            lines.add (message);
        }
    } capture;
    // JUCE does not take ownership of the logger, so it has to be unset again before capture goes
    // out of scope.
    juce::Logger::setCurrentLogger (&capture);

    auto& m = start();
    signIn();
    // Makes the next request meet an expired token, so the renewal is logged as well.
    fake.expireAccessTokens();
    ResponseCatcher done;
    m.sendFeedback ("other", "Geheime Nachricht", 3, done.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 1; }));
    fake.setPendingPollsBeforeOk (1);
    m.startBrowserLogin ({}, done.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 2; }));
    m.logout();
    ASSERT_TRUE (pumpUntil ([&]
                            { return service.count ("POST", "/api/v1/auth/logout") == 1; }));
    // Done while the logger is still set, so that lines written as the manager shuts down are
    // caught too.
    manager.reset();
    juce::Logger::setCurrentLogger (nullptr);

    std::lock_guard<std::mutex> guard (capture.lock);
    // The "{" stands for any JSON body. The search is case-sensitive, which is why both "geheim"
    // and "Geheime" are listed.
    for (const auto& line : capture.lines)
        for (const char* secret : { "access-", "refresh-", "poll-", "geheim", "Bearer", "Geheime", "{" })
            EXPECT_FALSE (line.contains (secret)) << line;
}
