#pragma once

// A small HTTP/1.1 server inside the test process, bound to 127.0.0.1 on a port the system
// picks. Each test scripts it: a handler per route, replies queued for one route, faults
// (status, body, delay, dropped connection, no answer at all). Every request is logged with
// method, path, query, headers and body, so tests assert on what went over the wire.
// One connection per request ("Connection: close"); "Expect: 100-continue" is answered.

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvx::test
{
/** One request as it arrived. Header names are kept in lower case. */
struct WebRequest
{
    std::string method;
    std::string path; // without the query
    std::string query; // the text after "?", empty when none
    std::map<std::string, std::string> headers;
    std::string body;

    bool hasHeader (const std::string& lowerCaseName) const { return headers.count (lowerCaseName) != 0; }
    std::string header (const std::string& lowerCaseName) const;

    /** The body parsed as JSON (void when it is none). */
    juce::var json() const;

    /** The bearer token of the Authorization header, empty without one. */
    std::string bearer() const;
};

/** What the service sends back, or which fault it plays. */
struct WebReply
{
    enum class Fault
    {
        none,
        dropConnection, // reads the request, then closes without a byte of answer
        neverAnswer, // reads the request, then holds the connection open until the service stops
        endlessBody, // sends the status and headers, then the body in pieces that never end
        floodBody // sends the status and headers, then blanks back to back, as fast as the client takes them
    };

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    int delayMs = 0;
    Fault fault = Fault::none;

    /** > 0: the body goes out in pieces of this many bytes, each after `chunkDelayMs`
        (`endlessBody`: blanks, 16 bytes every 100 ms unless set, fast enough for any
        low-speed time-out of a client). */
    int chunkBytes = 0;
    int chunkDelayMs = 0;

    /** >= 0: only this many bytes of the body are sent (the length announced stays whole),
        then `cutFault` is played: the connection dropped, or held open without another byte. */
    int cutAfterBytes = -1;
    Fault cutFault = Fault::dropConnection;

    /** `floodBody`: the length in the Content-Length header, -1 for none (the body then ends
        only with the connection). */
    std::int64_t announcedLength = -1;

    /** `floodBody`: after this many blanks the connection is held open without another byte
        until the service stops. For the client the answer has not ended; the limit only keeps a
        client that reads without a bound of its own from taking the machine's memory or disk
        (the body is made as it goes, never held whole). */
    std::int64_t floodLimitBytes = 64 * 1024 * 1024;

    static WebReply json (int status, const juce::var& body);
    static WebReply text (int status, const std::string& body, const std::string& contentType = "text/plain");
    static WebReply empty (int status);
    static WebReply dropped();
    static WebReply hanging();
    static WebReply endless();

    /** A body of blanks sent as fast as the client reads: with no length and never ending (as
        far as a client with a bound can tell), or, with `length` >= 0, announced and of that
        length. */
    static WebReply flood (std::int64_t length = -1);
};

/** A JSON object built from key/value pairs, in order: obj ({ { "a", 1 }, { "b", "x" } }). */
juce::var obj (std::initializer_list<std::pair<const char*, juce::var>> members);

class TestWebService
{
public:
    using Handler = std::function<WebReply (const WebRequest&)>;

    /** Binds and starts listening; the port is known once this returns. */
    TestWebService();

    /** Stops (see stop). */
    ~TestWebService();

    /** Closes every connection (hanging ones included) and joins all threads, so no handler
        runs any more; later calls do nothing. Whoever installed handlers that point at a
        shorter-lived object stops the service before that object goes. */
    void stop();

    TestWebService (const TestWebService&) = delete;
    TestWebService& operator= (const TestWebService&) = delete;

    int port() const noexcept { return listenPort; }

    /** "http://127.0.0.1:" + port, without trailing "/". */
    juce::String baseUrl() const;

    //==============================================================================
    /** The handler for one method and exact path (the query is not part of the match);
        replaces an earlier one. */
    void route (const std::string& method, const std::string& path, Handler handler);

    /** The handler for every path that begins with `prefix` (downloads, stores); exact routes
        win, then the longest prefix. */
    void routePrefix (const std::string& method, const std::string& prefix, Handler handler);

    /** Replies served first, one per request, before the route's handler is asked. */
    void queue (const std::string& method, const std::string& path, WebReply reply);

    /** Every request matching nothing gets this reply (404 with a JSON message by default). */
    void setFallback (Handler handler);

    //==============================================================================
    std::vector<WebRequest> requests() const;
    std::vector<WebRequest> requestsTo (const std::string& method, const std::string& path) const;
    int count (const std::string& method, const std::string& path) const;
    void clearLog();

    /** Waits (without pumping any message loop) until at least `n` requests have arrived. */
    bool waitForRequestCount (size_t n, int timeoutMs) const;

    /** Lets every connection that was told to never answer go (it is closed without answer). */
    void releaseHanging();

    /** Body bytes of every reply handed to the system so far. What a client did not read is
        still counted up to what the socket buffers hold (a few MB on loopback). */
    std::int64_t bodyBytesSent() const noexcept { return sentBodyBytes.load(); }

private:
    void acceptLoop();
    void serve (int fd);
    WebReply replyFor (const WebRequest& request);
    bool pauseFor (int ms); // false when the service stops meanwhile
    bool sendBody (int fd, const std::string& data); // sendAll, counted in sentBodyBytes
    void holdUntilReleased(); // until the service stops or releaseHanging

    int listenFd = -1;
    int listenPort = 0;
    std::atomic<bool> stopping { false };

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::vector<std::tuple<std::string, std::string, Handler>> prefixRoutes;
    std::map<std::pair<std::string, std::string>, std::deque<WebReply>> queued;
    Handler fallback;
    std::vector<WebRequest> log;
    std::vector<int> openConnections;
    std::vector<std::thread> workers;
    int hangingGeneration = 0;
    std::atomic<std::int64_t> sentBodyBytes { 0 };

    std::thread acceptThread;
};

} // namespace tvx::test
