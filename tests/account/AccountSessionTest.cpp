/*
 * Follows a session through its life: sign-in, the sealed file, restoring, renewal after a 401,
 * refusal and shutdown, and after that the machine id. A restart is played by destroying the
 * manager and calling start() on the same scratch folder, so only what is on disk carries over.
 * Renewals are provoked by expiring the access tokens at the fake service while the manager still
 * holds its own. The request log then shows how many renewals and repeats followed.
 */
#include "tests/account/AccountFixture.h"
#include "tests/support/SpecialFiles.h"

#include <sodium.h>

using namespace tvx::account;
using namespace tvx::test;

namespace
{
using SessionTest = AccountFixture;

// A void session or a missing key gives an empty string, so a lost file shows up as a failed
// comparison.
std::string refreshTokenIn (const juce::var& session) { return session["refresh_token"].toString().toStdString(); }
} // namespace

TEST_F (SessionTest, ServerAddressComesFromTheSettingTrimmed)
{
    // The setting is changed after the start: the address is read from it when asked for, not
    // fixed when the manager is made.
    auto& m = start();
    settings.setValue ("serverUrl", "  " + service.baseUrl() + "//  ");
    EXPECT_EQ (m.getServerUrl(), service.baseUrl());
    // Blanks alone trim to nothing, which counts as no setting and selects the built-in address.
    settings.setValue ("serverUrl", "   ");
    EXPECT_EQ (m.getServerUrl(), AccountManager::builtInServerUrl);
    // Passwords and tokens go to this address, so it has to be an encrypted one.
    EXPECT_TRUE (juce::String (AccountManager::builtInServerUrl).startsWith ("https://"));
}

TEST_F (SessionTest, StartsSignedOutWithoutAnyRequest)
{
    auto& m = start();
    EXPECT_FALSE (m.isSignedIn());
    EXPECT_EQ (m.getStatusText(), "Nicht angemeldet.");
    EXPECT_EQ (m.getPendingRequests(), 0);

    // Both tokens empty: 401 at once, without touching the network.
    const auto response = m.authorisedRequest ("GET", "/api/v1/me", {});
    EXPECT_EQ (response.status, 401);
    EXPECT_TRUE (response.json.isVoid());
    EXPECT_TRUE (response.error.isEmpty());
    EXPECT_TRUE (service.requests().empty());
}

TEST_F (SessionTest, SessionFileIsSealedPrivateAndHoldsOnlyTokenAndEmail)
{
    start();
    signIn();

    const auto file = sessionFile();
    ASSERT_TRUE (file.existsAsFile());
    // Readable and writable by the owner only. fileMode() gives -1 for a missing file, so an
    // absent key file fails here too.
    EXPECT_EQ (fileMode (file), 0600);
    EXPECT_EQ (fileMode (scratch.folder.getChildFile ("account.key")), 0600);

    const auto session = storedSession();
    const auto token = refreshTokenIn (session);
    EXPECT_TRUE (fake.isValidRefreshToken (token));
    EXPECT_EQ (session["email"].toString(), "lena@example.org");
    // The exact count matters: a further stored field, such as the access token, would fail here.
    EXPECT_EQ (session.getDynamicObject()->getProperties().size(), 2);

    // Nothing of it can be read from the bytes on disk.
    juce::MemoryBlock raw;
    ASSERT_TRUE (file.loadFileAsData (raw));
    const auto rawText = raw.toString();
    EXPECT_FALSE (rawText.contains (juce::String (token)));
    EXPECT_FALSE (rawText.contains ("lena@example.org"));
    EXPECT_FALSE (rawText.contains ("access-"));
}

TEST_F (SessionTest, RestoredSessionRenewsOnceWithoutAuthorisationAndRewritesTheFile)
{
    start();
    signIn();
    const auto oldToken = refreshTokenIn (storedSession());
    // The manager has to go and come back for this test: the second one can know the session only
    // from the file.
    manager.reset();
    service.clearLog();

    auto& m = start();
    EXPECT_TRUE (m.isSignedIn());
    EXPECT_EQ (m.getEmail(), "lena@example.org");
    // The access token is not in the file, so a restored session counts as signed in before it has
    // one. These checks run before the loop is pumped.
    EXPECT_TRUE (m.getAccessToken().isEmpty());
    ASSERT_TRUE (settle());

    const auto log = service.requests();
    ASSERT_EQ (log.size(), 2u);
    EXPECT_EQ (log[0].method + " " + log[0].path, "POST /api/v1/auth/refresh");
    // The refresh token travels in the body; there is no access token yet that a header could
    // carry.
    EXPECT_FALSE (log[0].hasHeader ("authorization"));
    EXPECT_EQ (log[0].body, R"({"refresh_token": ")" + oldToken + R"("})");
    EXPECT_EQ (log[1].method + " " + log[1].path, "GET /api/v1/me");
    EXPECT_EQ (log[1].bearer(), m.getAccessToken().toStdString());

    const auto newToken = refreshTokenIn (storedSession());
    // The service replaces the refresh token at each renewal. If the file kept the old one, the
    // next start would present a token that is no longer current.
    EXPECT_NE (newToken, oldToken);
    EXPECT_TRUE (fake.isValidRefreshToken (newToken));
    EXPECT_EQ (m.getUser()["email"].toString(), "lena@example.org");
}

TEST_F (SessionTest, ExpiredAccessTokenIsRenewedAndTheRequestRepeatedOnce)
{
    auto& m = start();
    signIn();
    fake.expireAccessTokens();
    service.clearLog();

    ResponseCatcher done;
    m.resendVerification (done.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 1; }));
    EXPECT_EQ (done.last->status, 200);

    const auto log = service.requests();
    // The first try gets a 401, the renewal follows, then the same request goes out again with the
    // new token: three requests for one callback.
    ASSERT_EQ (log.size(), 3u);
    EXPECT_EQ (log[0].path, "/api/v1/auth/resend-verification");
    EXPECT_EQ (log[1].path, "/api/v1/auth/refresh");
    EXPECT_EQ (log[2].path, "/api/v1/auth/resend-verification");
    EXPECT_NE (log[0].bearer(), log[2].bearer());
    EXPECT_TRUE (fake.isValidAccessToken (log[2].bearer()));

    // A second 401 after the renewal goes to the caller; no further renewal.
    service.route ("POST", "/api/v1/auth/resend-verification", [] (const WebRequest&)
                   { return WebReply::empty (401); });
    fake.expireAccessTokens();
    service.clearLog();
    m.resendVerification (done.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return done.calls == 2; }));
    EXPECT_EQ (done.last->status, 401);
    EXPECT_EQ (service.count ("POST", "/api/v1/auth/refresh"), 1);
    // First try 401, one renewal, repeat 401, stop: two tries and one renewal. Without that limit
    // a service that keeps answering 401 would cause an endless loop.
    EXPECT_EQ (service.count ("POST", "/api/v1/auth/resend-verification"), 2);
    // The renewal itself succeeded, so the session stays although the request was refused.
    EXPECT_TRUE (m.isSignedIn());
}

TEST_F (SessionTest, RenewalOutcomeDecidesWhetherTheSessionStays)
{
    // Only a refusal of the renewal, 401 or 403, ends the session. A 500, a lost connection or an
    // unusable answer says nothing about the refresh token, so it is kept. The caller gets the
    // renewal's status, with 0 for no answer and 502 for a 2xx that lacks the access token. A
    // refusal without a message gives the text "Fehler 403".
    const struct
    {
        const char* name;
        WebReply refreshReply;
        bool signedOut;
        juce::String statusText;
        int callerStatus;
    } cases[] = {
        { "refused 401", WebReply::json (401, obj ({ { "message", "Sitzung abgelaufen. Bitte erneut anmelden." } })), true, "Sitzung abgelaufen. Bitte erneut anmelden.", 401 },
        { "refused 403 without body", WebReply::empty (403), true, "Fehler 403", 403 },
        { "server error", WebReply::json (500, obj ({})), false, "Nicht angemeldet.", 500 },
        { "no answer", WebReply::dropped(), false, "Nicht angemeldet.", 0 },
        { "2xx without access token", WebReply::json (200, obj ({ { "refresh_token", "r-x" } })), false, "Nicht angemeldet.", 502 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& m = start();
        signIn();
        const auto storedBefore = refreshTokenIn (storedSession());
        CountingListener listener;
        m.addListener (&listener);

        // The expired token makes the request below meet a 401, which starts the renewal that
        // takes the queued reply.
        fake.expireAccessTokens();
        service.queue ("POST", "/api/v1/auth/refresh", c.refreshReply);

        ResponseCatcher done;
        bool signedInAtCallback = true;
        m.request ("GET", "/api/v1/me", {}, [&] (const HttpResponse& r)
                   {
                       // Taken inside the callback, since the state after the loop has run on
                       // would not show the order of sign-out and callback.
                       signedInAtCallback = m.isSignedIn();
                       done.callback() (r); });
        ASSERT_TRUE (pumpUntil ([&]
                                { return done.calls == 1; }));
        EXPECT_EQ (done.last->status, c.callerStatus);

        // A refused renewal signs out before the caller hears of it.
        EXPECT_EQ (signedInAtCallback, ! c.signedOut);
        EXPECT_EQ (m.isSignedIn(), ! c.signedOut);
        EXPECT_EQ (sessionFile().existsAsFile(), ! c.signedOut);
        EXPECT_EQ (m.getStatusText(), c.statusText);
        // A lower bound, so further notices do not fail the test.
        EXPECT_GE (listener.notices, 2);
        // Only a missing answer counts as a connection error; a 500 is an answer.
        EXPECT_EQ (m.getLastConnectionError().isNotEmpty(), c.callerStatus == 0);
        if (! c.signedOut)
        {
            // The stored token is untouched, so a later renewal can still use it.
            EXPECT_EQ (refreshTokenIn (storedSession()), storedBefore);
            EXPECT_EQ (m.getEmail(), "lena@example.org");
        }
        else
        {
            EXPECT_TRUE (m.getUser().isVoid());
            EXPECT_EQ (m.getEmail(), "lena@example.org"); // kept in memory, not on disk
        }

        // The listener lives for one round only, so it is removed while the manager still exists.
        m.removeListener (&listener);
        manager.reset();
        // Cases that keep the session leave a file behind, from which the next start() would
        // restore it.
        sessionFile().deleteFile();
    }
}

TEST_F (SessionTest, ServerThatDoesNotRotateKeepsTheSession)
{
    fake.setRotateRefreshTokens (false);
    auto& m = start();
    signIn();
    const auto token = refreshTokenIn (storedSession());

    // The second round shows that the token kept after the first renewal is still good for
    // another.
    for (int round = 0; round < 2; ++round)
    {
        fake.expireAccessTokens();
        ResponseCatcher done;
        m.request ("GET", "/api/v1/me", {}, done.callback());
        ASSERT_TRUE (pumpUntil ([&]
                                { return done.calls == 1; }));
        EXPECT_EQ (done.last->status, 200);
        EXPECT_TRUE (m.isSignedIn());
        EXPECT_EQ (refreshTokenIn (storedSession()), token);
    }
    // One renewal for each round. The log was not cleared, so this also shows that signIn() needs
    // none.
    EXPECT_EQ (service.count ("POST", "/api/v1/auth/refresh"), 2);
}

TEST_F (SessionTest, TwoRequestsMeetingA401ShareOneRenewal)
{
    auto& m = start();
    signIn();
    fake.expireAccessTokens();
    // The delay keeps the first renewal open long enough for the other request to meet its 401
    // meanwhile.
    fake.setRefreshDelayMs (300);
    service.clearLog();

    ResponseCatcher first, second;
    m.request ("GET", "/api/v1/me", {}, first.callback());
    m.resendVerification (second.callback());
    ASSERT_TRUE (pumpUntil ([&]
                            { return first.calls == 1 && second.calls == 1; }));

    EXPECT_EQ (first.last->status, 200);
    EXPECT_EQ (second.last->status, 200);
    // With a renewal each, the second would present a refresh token that the first had just
    // replaced, and its refusal would end the session.
    EXPECT_EQ (service.count ("POST", "/api/v1/auth/refresh"), 1);
    // Gives a late sign-out time to happen before the state is checked.
    pumpFor (50);
    EXPECT_TRUE (m.isSignedIn());
    EXPECT_TRUE (fake.isValidRefreshToken (refreshTokenIn (storedSession())));
}

TEST_F (SessionTest, UnreadableSessionFileMeansSignedOut)
{
    // A good file to start from.
    start();
    signIn();
    manager.reset();
    juce::MemoryBlock good;
    ASSERT_TRUE (sessionFile().loadFileAsData (good));
    juce::MemoryBlock key;
    ASSERT_TRUE (scratch.folder.getChildFile ("account.key").loadFileAsData (key));

    juce::MemoryBlock flipped = good;
    // XOR with 0x20 changes a single bit, in the third byte from the end; the length stays the
    // same.
    static_cast<char*> (flipped.getData())[flipped.getSize() - 3] ^= 0x20;

    // The other key has the right length and seal() makes a proper file with it, so the wrong key
    // is the only reason left for rejecting it.
    juce::MemoryBlock otherKey (key.getSize());
    randombytes_buf (otherKey.getData(), otherKey.getSize());
    const auto foreign = session_file::seal (R"({"refresh_token": "refresh-1", "email": "x@y.z"})", otherKey);

    // The length 30 of the plain JSON is its whole text without the closing zero, so that row is
    // valid JSON that merely was never sealed.
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
    } cases[] = {
        { "one bit changed", flipped },
        { "cut short", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "empty", juce::MemoryBlock() },
        { "plain JSON", juce::MemoryBlock (R"({"refresh_token": "refresh-1"})", 30) },
        { "sealed under another key", foreign },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // JUCE's replaceWithData() deletes the file when it is given no bytes, so the "empty" row
        // starts without a session file.
        ASSERT_TRUE (sessionFile().replaceWithData (c.bytes.getData(), c.bytes.getSize()) || c.bytes.isEmpty());
        service.clearLog();
        auto& m = start();
        EXPECT_FALSE (m.isSignedIn());
        EXPECT_TRUE (m.getEmail().isEmpty());
        // A request made at the start would need a moment to reach the service; without the wait
        // the empty log would prove little.
        pumpFor (50);
        EXPECT_TRUE (service.requests().empty());
        manager.reset();
    }

    // The key gone: signed out as well.
    ASSERT_TRUE (sessionFile().replaceWithData (good.getData(), good.getSize()));
    // The good bytes are back in place, so the missing key alone decides the result.
    scratch.folder.getChildFile ("account.key").deleteFile();
    EXPECT_FALSE (start().isSignedIn());
}

TEST_F (SessionTest, ShutdownDuringRequestsNeverWaitsForTheServer)
{
    // A request without any answer, and one whose answer starts and never ends.
    for (const auto& reply : { WebReply::hanging(), WebReply::endless() })
    {
        SCOPED_TRACE (reply.fault == WebReply::Fault::endlessBody ? "endless body" : "no answer");
        auto& m = start();
        signIn();
        service.clearLog();
        service.route ("GET", "/slow", [reply] (const WebRequest&)
                       { return reply; });

        // The browser login stays pending for the whole round, so its polling is still going on
        // when the manager is destroyed.
        fake.setPendingPollsBeforeOk (100000);
        bool called = false;
        m.request ("GET", "/slow", {}, [&] (const HttpResponse&)
                   { called = true; });
        m.startBrowserLogin ({}, [&] (const HttpResponse&)
                             { called = true; });
        // Both kinds of work must really be under way: the slow request has arrived and the login
        // has polled at least twice.
        ASSERT_TRUE (pumpUntil ([&]
                                { return service.count ("GET", "/slow") == 1 && service.count ("POST", "/api/v1/auth/app-login/poll") >= 2; }));
        juce::Thread::sleep (300); // an endless answer has begun

        const auto before = juce::Time::getMillisecondCounter();
        manager.reset();
        // The bound is generous for slow machines; waiting for either reply would exceed it. The
        // unsigned difference stays right when the millisecond counter wraps.
        EXPECT_LT (juce::Time::getMillisecondCounter() - before, 5000u);

        // A callback already posted to the message loop would run now. It must not, since a caller
        // may be gone together with the manager.
        pumpFor (100);
        EXPECT_FALSE (called);
    }
}

TEST_F (SessionTest, AccountIsFetchedAgainAfterSixHours)
{
    auto& m = start();
    signIn();
    // The clock returns this variable by reference, so assigning to it moves the manager's time
    // without waiting.
    juce::int64 now = m.getLastMeFetchMs();
    m.setClock ([&]
                { return now; });
    const auto lastFetch = m.getLastMeFetchMs();
    service.clearLog();

    // 6 x 60 x 60 x 1000 = 21600000 ms. The age has to exceed this, so a fetch starts at 21600001.
    now = lastFetch + 21600000; // exactly six hours: not yet
    m.timerCallback();
    EXPECT_EQ (m.getPendingRequests(), 0);

    now = lastFetch + 21600001;
    m.timerCallback();
    // Read before the loop is pumped, while the request still counts as running.
    EXPECT_EQ (m.getPendingRequests(), 1);
    m.timerCallback(); // a request is running: nothing more
    ASSERT_TRUE (settle());
    EXPECT_EQ (service.count ("GET", "/api/v1/me"), 1);
    EXPECT_EQ (m.getLastMeFetchMs(), now);

    // A failed fetch still moves the time; signed out, nothing is fetched.
    service.queue ("GET", "/api/v1/me", WebReply::empty (500));
    now += 21600001;
    m.timerCallback();
    ASSERT_TRUE (settle());
    // Were the time left alone after a failure, each further timer call would fetch again from a
    // service already in trouble.
    EXPECT_EQ (m.getLastMeFetchMs(), now);
    EXPECT_EQ (m.getUser()["email"].toString(), "lena@example.org");

    m.logout();
    // Twice the interval has passed, so the age alone would start a fetch; being signed out is
    // what prevents it.
    now += 2 * 21600001;
    m.timerCallback();
    EXPECT_EQ (m.getPendingRequests(), 0);
    // One successful and one failed fetch; the log was last cleared before both.
    EXPECT_EQ (service.count ("GET", "/api/v1/me"), 2);
}

TEST (DeviceIdentity, MachineIdIsStableAndOpaque)
{
    ScratchFolder scratch;
    const auto systemId = scratch.folder.getChildFile ("machine-id");
    ASSERT_TRUE (systemId.replaceWithText ("0123456789abcdef0123456789abcdef\n"));

    const auto id = makeMachineId (systemId, scratch.folder);
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (makeMachineId (systemId, scratch.folder), id);
    // The first 20 digits of the system's id must not appear, so the raw id is not handed on.
    EXPECT_FALSE (id.contains ("0123456789abcdef0123"));

    // No system id: a random one, kept in the data folder, so the result stays the same.
    const auto missing = scratch.folder.getChildFile ("none");
    const auto fallback = makeMachineId (missing, scratch.folder);
    EXPECT_EQ (fallback.length(), 32);
    EXPECT_NE (fallback, id);
    // The first fallback is random, so an equal second result can only come from the stored
    // "machine.id".
    EXPECT_EQ (makeMachineId (missing, scratch.folder), fallback);
    EXPECT_TRUE (scratch.folder.getChildFile ("machine.id").existsAsFile());

    EXPECT_TRUE (readDeviceName().isNotEmpty());
}

// The machine id is read at every start: a FIFO as "machine.id" in the data folder held the start
// for ever, a link to /dev/zero filled the memory. Neither counts as an id; a new one is made.
TEST (DeviceIdentity, AFifoOrADeviceAsTheIdFileIsNoIdRegression)
{
    for (const auto kind : { tvx::test::Planted::fifo, tvx::test::Planted::zeroLink })
    {
        SCOPED_TRACE (tvx::test::plantedName (kind));
        ScratchFolder scratch;
        const auto systemId = scratch.folder.getChildFile ("machine-id");
        ASSERT_TRUE (tvx::test::plantSpecialFile (systemId.getFullPathName().toStdString(), kind));
        // Both sources are planted: a usable file in either place would provide an id, and the
        // other would go untested.
        ASSERT_TRUE (tvx::test::plantSpecialFile (scratch.folder.getChildFile ("machine.id").getFullPathName().toStdString(), kind));
        // The function given to runBounded() answers 0 for an id of 32 characters and 1 for any
        // other length.
        EXPECT_EQ (tvx::test::runBounded ([&]
                                          { return makeMachineId (systemId, scratch.folder).length() == 32 ? 0 : 1; }),
                   0);
    }
}
