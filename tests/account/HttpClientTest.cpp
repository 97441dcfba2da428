/*
 * Sends real HTTP requests through httpRequest to a TestWebService on this machine and checks both
 * ends: the response a caller gets, and the service's log of what arrived. A test queues or routes
 * a reply, sends the request, then compares status, JSON, error text and log. A request without a
 * whole answer must come back as status 0 with the code "offline". httpRequest blocks until it has
 * a result, so tests that cancel it run it on a second thread and must wait until the service has
 * seen the request before they cancel.
 */
#include "account/net/HttpClient.h"
#include "tests/support/TestWebService.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace tvx::account;
using tvx::test::obj;
using tvx::test::TestWebService;
using tvx::test::WebReply;

namespace
{
// Compared in full with the client's messages, so a change of wording there has to be made here
// too. fromUTF8 is needed because the umlaut takes two bytes in UTF-8, and juce::String's plain
// constructor expects ASCII.
const juce::String noConnection = juce::String::fromUTF8 ("Keine Verbindung zum Server. Prüfe deine Internetverbindung.");
// Expected for a 5xx answer that carries no message of its own.
const juce::String serverDown = juce::String::fromUTF8 ("Der Server ist gerade nicht erreichbar. Bitte später erneut versuchen.");
} // namespace

// Encrypted addresses pass with any host, plain http only when the whole host is localhost or
// 127.0.0.1. After that host may come the end, a path, a query or a numeric port. The scheme has
// to be in lower case, and an empty host or an empty port is refused.
TEST (ServerAddressRule, OnlyEncryptedOrThisMachine)
{
    const struct
    {
        const char* url;
        bool allowed;
    } cases[] = {
        { "https://tessavox.example/api/v1/me", true },
        { "https://127.0.0.1:8443/", true },
        { "http://localhost", true },
        { "http://localhost/api/v1/me", true },
        { "http://localhost:8080/api/v1/me?x=1", true },
        { "http://127.0.0.1:41234", true },
        { "http://127.0.0.1/x", true },
        { "http://127.0.0.1?x=1", true },
        { "http://localhost.attacker.example/", false },
        { "http://localhost@attacker.example/", false },
        { "http://user@localhost/", false },
        { "http://127.0.0.1.attacker.example/", false },
        { "http://127.0.0.1:80@attacker.example/", false },
        { "http://localhost:80x/", false },
        { "http://localhost:/", false },
        { "http://attacker.example/", false },
        { "http://localhost\\@attacker.example/", false },
        { "HTTPS://tessavox.example/", false },
        { "HTTP://localhost/", false },
        { "ftp://localhost/", false },
        { "localhost/api", false },
        { "https://", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isAllowedServerAddress (c.url), c.allowed) << c.url;
}

// A refused address has to look like a lost connection to the caller, with the reason added in
// brackets.
TEST (HttpRequest, RefusedAddressNeverReachesTheNetwork)
{
    TestWebService service;
    const auto url = "http://localhost@127.0.0.1:" + juce::String (service.port()) + "/api/v1/me";

    const auto response = httpRequest ("GET", url, {}, "token", 2000);

    EXPECT_EQ (response.status, 0);
    EXPECT_EQ (response.error, "unsichere Serveradresse");
    EXPECT_EQ (response.errorCode(), "offline");
    // The message is built from the general text and the error field: noConnection, then the
    // reason in brackets.
    EXPECT_EQ (response.errorMessage(), noConnection + " (unsichere Serveradresse)");
    EXPECT_TRUE (service.requests().empty());
}

// Each row is one request, and the log must show method, path, query, headers and body exactly as
// the row expects them.
TEST (HttpRequest, WireFormatPerMethod)
{
    TestWebService service;
    // One answer serves for all rows, so a difference between them can only come from what was
    // sent.
    service.setFallback ([] (const tvx::test::WebRequest&)
                         { return WebReply::json (200, obj ({ { "ok", true } })); });

    const struct
    {
        const char* method;
        const char* pathAndQuery;
        // The GET and DELETE rows with a body check that it is dropped, while a POST without one
        // must still send "{}".
        juce::var body;
        const char* token;
        const char* expectedPath;
        const char* expectedQuery;
        const char* expectedBody; // nullptr: no body and no Content-Type
    } cases[] = {
        { "GET", "/api/v1/me", {}, "tok-1", "/api/v1/me", "", nullptr },
        { "GET", "/api/v1/updates/check?version=1.1.4&device=ab12&channel=stable", obj ({ { "ignored", 1 } }), "", "/api/v1/updates/check", "version=1.1.4&device=ab12&channel=stable", nullptr },
        { "POST", "/api/v1/auth/resend-verification", {}, "tok-2", "/api/v1/auth/resend-verification", "", "{}" },
        { "POST", "/api/v1/auth/login", obj ({ { "email", "a@b.c" }, { "password", " p w " }, { "remember", true } }), "", "/api/v1/auth/login", "", R"({"email": "a@b.c", "password": " p w ", "remember": true})" },
        { "PATCH", "/api/v1/me", obj ({ { "cloud_sync", false } }), "tok-3", "/api/v1/me", "", R"({"cloud_sync": false})" },
        { "PUT", "/api/v1/sync/preset/Warm", obj ({ { "rating", 0 }, { "gain", 1.5 } }), "tok-4", "/api/v1/sync/preset/Warm", "", R"({"rating": 0, "gain": 1.5})" },
        { "DELETE", "/api/v1/sync/preset/Warm?rev=3", obj ({ { "ignored", 1 } }), "tok-5", "/api/v1/sync/preset/Warm", "rev=3", nullptr },
    };

    for (const auto& c : cases)
    {
        // Empties the log so that the size of 1 below counts this row's request alone.
        service.clearLog();
        const auto response = httpRequest (c.method, service.baseUrl() + c.pathAndQuery, c.body, c.token, 5000);
        ASSERT_EQ (response.status, 200) << c.method << " " << c.pathAndQuery;
        EXPECT_TRUE ((bool) response.json["ok"]);

        const auto log = service.requests();
        // Has to be an ASSERT: front() on an empty log would be undefined behaviour.
        ASSERT_EQ (log.size(), 1u) << c.method << " " << c.pathAndQuery;
        const auto& r = log.front();
        SCOPED_TRACE (std::string (c.method) + " " + c.pathAndQuery);
        EXPECT_EQ (r.method, c.method);
        EXPECT_EQ (r.path, c.expectedPath);
        EXPECT_EQ (r.query, c.expectedQuery);
        EXPECT_EQ (r.header ("accept"), "application/json");
        // The version is written out, so this line has to change together with the client's
        // version.
        EXPECT_EQ (r.header ("user-agent"), "TessavoxPro/1.1.4");

        // Looks at the first character, so an empty token means that no authorization header may
        // be sent at all.
        if (*c.token != 0)
            EXPECT_EQ (r.header ("authorization"), std::string ("Bearer ") + c.token);
        else
            EXPECT_FALSE (r.hasHeader ("authorization"));

        if (c.expectedBody != nullptr)
        {
            EXPECT_EQ (r.header ("content-type"), "application/json");
            // Compared as text, not as parsed JSON: the order of the keys and the blank after each
            // colon and comma count too.
            EXPECT_EQ (r.body, c.expectedBody);
        }
        else
        {
            EXPECT_FALSE (r.hasHeader ("content-type"));
            EXPECT_EQ (r.body, "");
        }
    }
}

// Covers how an answer turns into a message. A message from the server wins, even with a 503; a
// 5xx without one gives serverDown; other statuses give "Fehler" and the number. That holds for
// 200 as well, so a caller has to check for success before showing errorMessage().
TEST (HttpRequest, AnswersAndFailuresBecomeStatusJsonAndGermanText)
{
    TestWebService service;
    service.route ("GET", "/redirect", [] (const auto&)
                   {
                       auto reply = WebReply::empty (302);
                       reply.headers.push_back ({ "Location", "/elsewhere" });
                       return reply; });

    const struct
    {
        const char* name;
        WebReply reply;
        // Only the hanging reply uses up its time, so that row has the short limit and the others
        // have room on a slow machine.
        int timeoutMs;
        int status;
        // An answer that is not JSON keeps its status and just leaves json void, as the HTML row
        // with 200 shows.
        bool jsonIsVoid;
        juce::String message;
        juce::String code;
    } cases[] = {
        { "no content", WebReply::empty (204), 5000, 204, true, "Fehler 204", "" },
        { "4xx with message", WebReply::json (422, obj ({ { "message", "E-Mail fehlt." }, { "code", "invalid" } })), 5000, 422, false, "E-Mail fehlt.", "invalid" },
        { "401 without body", WebReply::empty (401), 5000, 401, true, "Fehler 401", "" },
        { "5xx with message", WebReply::json (503, obj ({ { "message", "Wartung bis 14 Uhr." } })), 5000, 503, false, "Wartung bis 14 Uhr.", "" },
        { "5xx without message", WebReply::json (500, obj ({ { "detail", "x" } })), 5000, 500, false, serverDown, "" },
        { "bad JSON", WebReply::text (200, "<html>Proxy</html>", "text/html"), 5000, 200, true, "Fehler 200", "" },
        // 100 KB of "[" overflowed the parser's stack: the answer is no JSON, not a crash.
        { "deep nesting", WebReply::text (200, std::string (100 * 1024, '['), "application/json"), 5000, 200, true, "Fehler 200", "" },
        { "dropped connection", WebReply::dropped(), 5000, 0, true, noConnection + " (Verbindung fehlgeschlagen)", "offline" },
        { "time-out", WebReply::hanging(), 1000, 0, true, noConnection + " (Verbindung fehlgeschlagen)", "offline" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service.queue ("GET", "/case", c.reply);
        const auto response = httpRequest ("GET", service.baseUrl() + "/case", {}, {}, c.timeoutMs);
        EXPECT_EQ (response.status, c.status);
        EXPECT_EQ (response.json.isVoid(), c.jsonIsVoid);
        EXPECT_EQ (response.errorMessage(), c.message);
        EXPECT_EQ (response.errorCode(), c.code);
        // The error field is filled exactly when there is no status; a 4xx or 5xx answer leaves it
        // empty.
        EXPECT_EQ (response.error.isEmpty(), c.status != 0);
    }
    // The time-out row's client has given up, but the service was told to hold that connection, so
    // it is released before the test goes on.
    service.releaseHanging();

    // No redirect is followed: the 302 itself comes back.
    const auto redirect = httpRequest ("GET", service.baseUrl() + "/redirect", {}, {}, 5000);
    EXPECT_EQ (redirect.status, 302);
    EXPECT_EQ (service.count ("GET", "/elsewhere"), 0);

    // Nobody listening on the port.
    juce::String closedUrl;
    {
        // Lives only inside this block, so that closedUrl names a port that was in use a moment
        // ago and has no listener when the request goes out.
        TestWebService gone;
        closedUrl = gone.baseUrl() + "/api/v1/me";
    }
    const auto refused = httpRequest ("GET", closedUrl, {}, {}, 2000);
    EXPECT_EQ (refused.status, 0);
    EXPECT_EQ (refused.errorMessage(), noConnection + " (Verbindung fehlgeschlagen)");
}

// Status 200 has already arrived when the body breaks off, yet the result must be status 0, so
// that half an answer is never taken for a whole one.
TEST (HttpRequest, BodyCutShortIsNoAnswer)
{
    TestWebService service;
    const std::string full (64 * 1024, 'x');
    const auto body = "{\"data\": \"" + full + "\"}";

    auto dropped = WebReply::text (200, body, "application/json");
    // The body has 65,548 bytes (10 before the data, 65,536 of data, 2 after it), so the
    // connection ends long before the body does.
    dropped.cutAfterBytes = 1000;
    auto slow = WebReply::text (200, body, "application/json");
    // 65,548 bytes in pieces of 16,384 make five pieces, the last of 12 bytes. With 100 ms between
    // them the answer takes about half a second, well within the 5000 ms limit.
    slow.chunkBytes = 16 * 1024;
    slow.chunkDelayMs = 100;

    service.queue ("GET", "/dropped", dropped);
    service.queue ("GET", "/slow", slow);

    const auto cut = httpRequest ("GET", service.baseUrl() + "/dropped", {}, {}, 1000);
    EXPECT_EQ (cut.status, 0);
    EXPECT_EQ (cut.error, "Verbindung fehlgeschlagen");

    // Slow but whole is an answer.
    const auto response = httpRequest ("GET", service.baseUrl() + "/slow", {}, {}, 5000);
    EXPECT_EQ (response.status, 200);
    EXPECT_EQ (response.json["data"].toString().length(), (int) full.size());
}

TEST (HttpRequest, LargeBodyArrivesWhole)
{
    // Above 1 MiB libcurl asks "Expect: 100-continue" first; the body must still arrive whole.
    TestWebService service;
    // Answers with the number of bytes it received, so the size is checked from the response as
    // well as from the log.
    service.route ("PUT", "/api/v1/sync/preset/big", [] (const tvx::test::WebRequest& r)
                   { return WebReply::json (200, obj ({ { "size", (int) r.body.size() } })); });

    // 8 characters repeated 300,000 times are 2,400,000 bytes, well above the 1 MiB limit.
    const juce::String blob = juce::String::repeatedString ("abcdefgh", 300000);
    const auto response = httpRequest ("PUT", service.baseUrl() + "/api/v1/sync/preset/big", obj ({ { "data", blob } }), "t", 10000);

    ASSERT_EQ (response.status, 200);
    // Built with the client's own jsonBodyText, so this test is about the transport;
    // WireFormatPerMethod pins the text format.
    const auto expected = jsonBodyText (obj ({ { "data", blob } }));
    EXPECT_EQ ((int) response.json["size"], expected.getNumBytesAsUTF8());
    EXPECT_EQ (service.requests().front().body, expected.toStdString());
    EXPECT_EQ (service.requests().front().header ("expect"), "100-continue"); // answered by the service
}

TEST (HttpRequest, CancelEndsARequestThatGetsNoAnswerOrAnEndlessOne)
{
    // No answer at all, and an answer whose body streams for ever (faster than any low-speed
    // time-out, slower than one read fills its buffer).
    const struct
    {
        const char* name;
        WebReply reply;
    } cases[] = {
        { "no answer", WebReply::hanging() },
        { "endless body", WebReply::endless() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestWebService service;
        service.queue ("GET", "/slow", c.reply);
        // A new one for each case, because a canceller stays cancelled once it has been used.
        HttpCanceller canceller;

        // Declared after the service and the canceller, which the lambda uses by reference. The
        // future from std::async waits for its task when it is destroyed, so if an ASSERT leaves
        // early the request still ends before those two go away.
        auto pending = std::async (std::launch::async, [&]
                                   { return httpRequest ("GET", service.baseUrl() + "/slow", {}, {}, 60000, &canceller); });

        ASSERT_TRUE (service.waitForRequestCount (1, 5000));
        // Long enough for the endless body to be read from.
        std::this_thread::sleep_for (std::chrono::milliseconds (400));
        const auto cancelledAt = juce::Time::getMillisecondCounter();
        canceller.cancel();

        ASSERT_EQ (pending.wait_for (std::chrono::seconds (5)), std::future_status::ready) << "the request outlived its cancel";
        const auto response = pending.get();
        EXPECT_EQ (response.status, 0);
        EXPECT_EQ (response.errorCode(), "offline");
        // The counter is unsigned, so the difference stays right even if it wraps round between
        // the two readings.
        EXPECT_LT (juce::Time::getMillisecondCounter() - cancelledAt, 3000u);

        // Once cancelled, nothing else goes out, and a pause ends at once.
        EXPECT_EQ (httpRequest ("GET", service.baseUrl() + "/x", {}, {}, 5000, &canceller).status, 0);
        EXPECT_FALSE (canceller.sleepUnlessCancelled (10000));
        // Still the one request from the start: the one to /x never reached the service.
        EXPECT_EQ (service.requests().size(), 1u);
    }
}

// A request can watch two cancellers at once. Cancelling either one ends it, and the other must
// stay untouched, since it may still be in use for other requests.
TEST (HttpRequest, EitherOfTwoCancellersEndsTheRequest)
{
    for (int which = 0; which < 2; ++which)
    {
        TestWebService service;
        service.queue ("GET", "/slow", WebReply::endless());
        HttpCanceller owner, caller;

        auto pending = std::async (std::launch::async, [&]
                                   { return httpRequest ("GET", service.baseUrl() + "/slow", {}, {}, 60000, &owner, &caller); });

        ASSERT_TRUE (service.waitForRequestCount (1, 5000));
        (which == 0 ? owner : caller).cancel();
        ASSERT_EQ (pending.wait_for (std::chrono::seconds (5)), std::future_status::ready) << which;
        EXPECT_EQ (pending.get().status, 0);
        EXPECT_FALSE ((which == 0 ? caller : owner).isCancelled());
    }
}

TEST (HttpRequest, AnswerBeyondTheBoundFailsAsNoAnswerWithoutBeingReadWhole)
{
    // The bound itself is an answer; one byte more, announced, is none.
    {
        TestWebService service;
        const std::string prefix = "{\"data\": \"", suffix = "\"}";
        // The wrapping takes 10 and 2 bytes, so fill is maxAnswerBytes less 12 and the first body
        // is exactly as long as the bound. The second has one more character and must fail.
        const auto fill = (size_t) maxAnswerBytes - prefix.size() - suffix.size();
        service.queue ("GET", "/big", WebReply::text (200, prefix + std::string (fill, 'x') + suffix, "application/json"));
        service.queue ("GET", "/big", WebReply::text (200, prefix + std::string (fill + 1, 'x') + suffix, "application/json"));

        const auto whole = httpRequest ("GET", service.baseUrl() + "/big", {}, {}, 10000);
        ASSERT_EQ (whole.status, 200);
        EXPECT_EQ (whole.json["data"].toString().length(), (int) fill);

        const auto over = httpRequest ("GET", service.baseUrl() + "/big", {}, {}, 10000);
        EXPECT_EQ (over.status, 0);
        EXPECT_EQ (over.errorMessage(), noConnection + " (Verbindung fehlgeschlagen)");
    }

    // 64 MB announced at once, and blanks without a length that come as fast as they are read
    // and never end. Whatever a client reads without a bound, the service sends: 64 MB, then it
    // holds the connection. A bounded read stops at 4 MB; the sockets' buffers hold the rest
    // of what was sent when the client let go.
    const struct
    {
        const char* name;
        WebReply reply;
    } cases[] = {
        { "announced", WebReply::flood (64 * 1024 * 1024) },
        { "endless", WebReply::flood() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestWebService service;
        service.queue ("GET", "/api/v1/sync", c.reply);
        HttpCanceller watchdog;

        auto pending = std::async (std::launch::async, [&]
                                   { return httpRequest ("GET", service.baseUrl() + "/api/v1/sync", {}, {}, 60000, &watchdog); });

        // Ends by itself; the watchdog only keeps a client that reads on from holding the test
        // (generous: this checks for a hang, not for speed, and the test also runs under
        // ThreadSanitizer).
        const bool ended = pending.wait_for (std::chrono::seconds (120)) == std::future_status::ready;
        // Cancelled in either case, because pending.get() below would otherwise wait for a request
        // that is still reading.
        watchdog.cancel();
        EXPECT_TRUE (ended) << "the request was still reading";
        const auto response = pending.get();

        EXPECT_EQ (response.status, 0);
        EXPECT_EQ (response.errorCode(), "offline");
        EXPECT_EQ (response.errorMessage(), noConnection + " (Verbindung fehlgeschlagen)");
        // The 24 MiB allow for data sent but not yet read. With the bound of 4 MB that makes about
        // 28 MB, far below the 64 MB the service would have sent to a client that read everything.
        EXPECT_LT (service.bodyBytesSent(), maxAnswerBytes + 24 * 1024 * 1024);
        RecordProperty (std::string (c.name) + "BytesSent", std::to_string (service.bodyBytesSent()));
    }
}
