#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace tvx::account
{
/** The program's version text as the web service sees it (User-Agent, feedback, update check):
    the project version that the application reports as well. */
inline constexpr const char* appVersionText = JUCE_APPLICATION_VERSION_STRING;

/** Time-out of every request to the web service, and the shorter one of the sign-out notice. */
inline constexpr int requestTimeoutMs = 15000;
inline constexpr int signOutTimeoutMs = 5000;

/** Largest answer body `httpRequest` reads. The largest real answer is the backup list (GET
    "/api/v1/sync"): one entry per preset, microphone profile and the two settings items, each
    below 1 KB (kind, version, the server's dates and a name of at most 120 code points, 480
    bytes of UTF-8), so 4 MB hold more than 4000 entries, far more presets than anyone keeps. A
    single backup item (a preset is about 3 KB of JSON) and the update check with its release
    notes and manifest (a few KB) stay three orders of magnitude below. A longer answer, announced
    or sent, is not read on: the request fails as when no answer arrived, so an endless answer
    can neither fill the memory nor hold the request. */
inline constexpr juce::int64 maxAnswerBytes = 4 * 1024 * 1024;

/** Result of one request. Status 0 means no answer arrived (address refused, no connection,
    time-out, cancelled); `error` then holds the transport text. Plain value, copied freely. */
struct HttpResponse
{
    int status = 0;
    juce::var json;
    juce::String error;

    bool isSuccess() const noexcept { return status >= 200 && status <= 299; }

    /** The German text to show the user for this response. */
    juce::String errorMessage() const;

    /** "offline" when no answer arrived, otherwise the server's "code" member (may be empty). */
    juce::String errorCode() const;
};

/** Transport texts of a response without answer. */
inline constexpr const char* unsafeAddressText = "unsichere Serveradresse";
inline constexpr const char* connectionFailedText = "Verbindung fehlgeschlagen";

/** The only addresses requests may go to: "https://" anywhere, plain "http://" only to this
    machine. The host is parsed out of the address and must be exactly "localhost" or
    "127.0.0.1" (an optional numeric port after it); "http://localhost.example.org/" or
    "http://localhost@example.org/" would otherwise carry passwords and tokens in clear to
    another machine. The scheme is compared in lower case only, as written by the program. */
bool isAllowedServerAddress (const juce::String& url);

/** Lets another thread end requests that are under way: once `cancel` has run, a request
    given this canceller ends within about a second, whether it still waits for its answer or
    is reading a body that never ends, with status 0, and new ones fail at once. The owner of a
    pool cancels before it waits for its jobs, so no thread ever has to be killed. Thread-safe. */
class HttpCanceller
{
public:
    HttpCanceller() = default;
    HttpCanceller (const HttpCanceller&) = delete;
    HttpCanceller& operator= (const HttpCanceller&) = delete;

    void cancel();
    bool isCancelled() const noexcept { return cancelled.load(); }

    /** Sleeps up to `ms`; returns early (false) once cancelled, true after a full sleep. */
    bool sleepUnlessCancelled (int ms);

private:
    friend struct ActiveRequest;

    /** Registers a stream under way; false (not registered) when already cancelled. */
    bool add (juce::WebInputStream* stream);
    void remove (juce::WebInputStream* stream);

    std::atomic<bool> cancelled { false };
    std::mutex lock;
    std::vector<juce::WebInputStream*> streams;
    juce::WaitableEvent wake { true };
};

/** Sends one JSON request and waits for the whole answer (at most maxAnswerBytes). Blocks its thread: call it on a pool
    thread only. `method` is "GET", "POST", "PUT", "PATCH" or "DELETE"; `url` the full address,
    a query in it stays in the address for every method. The body is ignored for "GET" and
    "DELETE"; otherwise it is sent as one line of JSON ("{}" for a void body). An empty bearer
    token sends no Authorization header. Redirects are never followed. Never throws and never
    logs (headers, tokens and bodies are secrets). Either canceller (both may be null) ends the
    request: a service's request through the account manager answers to both owners. */
HttpResponse httpRequest (const juce::String& method,
                          const juce::String& url,
                          const juce::var& body,
                          const juce::String& bearerToken,
                          int timeoutMs,
                          HttpCanceller* canceller = nullptr,
                          HttpCanceller* secondCanceller = nullptr);

/** The body text that `httpRequest` sends for a JSON value: one line, "{}" for void. */
juce::String jsonBodyText (const juce::var& body);

} // namespace tvx::account
