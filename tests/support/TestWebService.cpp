/*
 * Runs a small HTTP/1.1 server on a loopback port, so that a client can be tested against scripted
 * replies and broken connections. One thread accepts connections and gives each its own worker,
 * which reads one request, logs it, picks a reply and plays it out, faults included, before
 * closing the socket. Replies come from a queue first, then from an exact route, the longest
 * matching prefix route or the fallback. One mutex guards the routes, the queued replies, the log
 * and the lists of sockets and workers, and one condition variable wakes those waiting for
 * requests, for a release or for shutdown. Stopping wakes the blocked threads and then joins them.
 */
#include "tests/support/TestWebService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace tvx::test
{
namespace
{
std::string lowerCase (std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a non-ASCII byte can have.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c)
                    { return (char) std::tolower (c); });
    return text;
}

// Drops spaces and tabs at both ends, and a carriage return at the end as well. Text with nothing
// but spaces and tabs gives an empty string.
std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of (" \t\r");
    return text.substr (first, last - first + 1);
}

// Gives the text that serve() puts after the status code. A code not listed here still gets a
// word, so a test may reply with any number and the status line keeps its shape.
const char* reasonPhrase (int status)
{
    switch (status)
    {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Loops because send() may take just part of the data. MSG_NOSIGNAL turns a write to a connection
// the client has closed into a plain failure; without it, SIGPIPE would by default end the whole
// test process.
bool sendAll (int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size())
    {
        const auto n = ::send (fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t) n;
    }
    return true;
}

/** Reads until the blank line after the headers; `rest` keeps what came after it. */
bool readHead (int fd, std::string& head, std::string& rest)
{
    std::string data;
    char buffer[4096];

    // The size limit of 1 MiB stops a client that never sends the blank line from growing the
    // buffer for ever. The whole buffer is searched again after each read, since the four end
    // bytes can be split between two reads.
    while (data.size() < (1u << 20))
    {
        const auto end = data.find ("\r\n\r\n");
        if (end != std::string::npos)
        {
            head = data.substr (0, end);
            rest = data.substr (end + 4);
            return true;
        }

        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            return false;
        data.append (buffer, (size_t) n);
    }
    return false;
}

// Completes a body whose first bytes may already have arrived with the headers. With 10 bytes
// present and a length of 25, it asks for at most 15 more. Returns false if the connection ends
// early.
bool readBody (int fd, std::string& body, size_t length)
{
    char buffer[4096];
    while (body.size() < length)
    {
        const auto n = ::recv (fd, buffer, std::min (sizeof (buffer), length - body.size()), 0);
        if (n <= 0)
            return false;
        body.append (buffer, (size_t) n);
    }
    // Matters when more than the stated length came in with the headers: the surplus is cut off.
    // Nothing later needs it, as a connection carries one request.
    body.resize (length);
    return true;
}

/** A body sent with "Transfer-Encoding: chunked". */
bool readChunkedBody (int fd, std::string& pending, std::string& body)
{
    char buffer[4096];
    // Makes sure that at least this many bytes are waiting in pending, which starts with whatever
    // arrived behind the headers. It may read more than asked; the surplus stays there for the
    // next step.
    auto need = [&] (size_t bytes)
    {
        while (pending.size() < bytes)
        {
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                return false;
            pending.append (buffer, (size_t) n);
        }
        return true;
    };
    auto line = [&] (std::string& out)
    {
        for (;;)
        {
            const auto end = pending.find ("\r\n");
            if (end != std::string::npos)
            {
                out = pending.substr (0, end);
                pending.erase (0, end + 2);
                return true;
            }
            // Asks for one byte more than there is now, which forces another read before the line
            // end is searched for again.
            if (! need (pending.size() + 1))
                return false;
        }
    };

    for (;;)
    {
        std::string sizeLine;
        if (! line (sizeLine))
            return false;
        // Chunk sizes are hexadecimal, and strtoul stops at the first character that is no digit,
        // so an extension after a semicolon is ignored: "1a;x=y" gives 26.
        const auto size = (size_t) std::strtoul (sizeLine.c_str(), nullptr, 16);
        if (size == 0)
        {
            std::string trailer;
            return line (trailer);
        }
        // The two extra bytes are the line end that follows the chunk's data. For "5\r\nhello\r\n"
        // the size line is taken off first, then 7 bytes are awaited, 5 go to the body and all 7
        // leave pending.
        if (! need (size + 2))
            return false;
        body.append (pending, 0, size);
        pending.erase (0, size + 2);
    }
}
} // namespace

//==============================================================================
std::string WebRequest::header (const std::string& lowerCaseName) const
{
    // The name must be passed in lower case, because serve() stores the names that way. A missing
    // header and one with an empty value look the same to the caller.
    const auto found = headers.find (lowerCaseName);
    return found == headers.end() ? std::string() : found->second;
}

juce::var WebRequest::json() const
{
    return body.empty() ? juce::var() : juce::JSON::parse (juce::String::fromUTF8 (body.data(), (int) body.size()));
}

std::string WebRequest::bearer() const
{
    const auto value = header ("authorization");
    const std::string prefix = "Bearer ";
    // rfind() with position 0 tests just the start of the value. "Bearer abc" gives "abc"; another
    // scheme, different capitals or no header gives an empty string.
    return value.rfind (prefix, 0) == 0 ? value.substr (prefix.size()) : std::string();
}

WebReply WebReply::json (int status, const juce::var& body)
{
    WebReply reply;
    reply.status = status;
    reply.body = juce::JSON::toString (body, true).toStdString();
    return reply;
}

WebReply WebReply::text (int status, const std::string& body, const std::string& contentType)
{
    WebReply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = contentType;
    return reply;
}

// The content type is cleared so that serve() leaves out the Content-Type line.
WebReply WebReply::empty (int status)
{
    WebReply reply;
    reply.status = status;
    reply.contentType.clear();
    return reply;
}

// The request is still read in full and logged, and a delay is still observed, before serve()
// closes the connection without a status line.
WebReply WebReply::dropped()
{
    WebReply reply;
    reply.fault = Fault::dropConnection;
    return reply;
}

// The connection stays open without a reply until releaseHanging() or stop(), and is then closed.
WebReply WebReply::hanging()
{
    WebReply reply;
    reply.fault = Fault::neverAnswer;
    return reply;
}

WebReply WebReply::endless()
{
    WebReply reply;
    reply.fault = Fault::endlessBody;
    return reply;
}

// A length of zero or more is announced as Content-Length and is also the number of bytes sent.
// With a negative length no Content-Length is sent, the limit keeps its default, and the
// connection is held open after the last byte.
WebReply WebReply::flood (std::int64_t length)
{
    WebReply reply;
    reply.fault = Fault::floodBody;
    reply.announcedLength = length;
    if (length >= 0)
        reply.floodLimitBytes = length;
    return reply;
}

juce::var obj (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    // The juce::var made at the end takes shared ownership of this reference-counted object, so
    // nobody has to delete it.
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        object->setProperty (key, value);
    return juce::var (object);
}

//==============================================================================
TestWebService::TestWebService()
{
    listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        throw std::runtime_error ("test web service: no socket");

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so several services can run side by side.
    // getsockname() below reads back which one it was.
    address.sin_port = 0;

    socklen_t length = sizeof (address);
    if (::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenFd, 64) != 0
        || ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::close (listenFd);
        throw std::runtime_error ("test web service: cannot listen on 127.0.0.1");
    }

    listenPort = ntohs (address.sin_port);
    // Set before the accept thread starts, because a worker may need it as soon as the first
    // connection arrives.
    fallback = [] (const WebRequest&)
    { return WebReply::json (404, obj ({ { "message", "not found" }, { "code", "not_found" } })); };
    acceptThread = std::thread ([this]
                                { acceptLoop(); });
}

TestWebService::~TestWebService()
{
    stop();
}

// The order matters: set the flag, shut the sockets down to end blocking calls, wake the waiting
// threads, then join. Later calls return at once. It must not be called from a handler, since
// handlers run on the worker threads that are joined here.
void TestWebService::stop()
{
    {
        // Set under the lock, so no waiter can miss it between its check and its wait.
        std::lock_guard<std::mutex> guard (lock);
        if (stopping)
            return;
        stopping = true;
    }
    ::shutdown (listenFd, SHUT_RDWR);

    {
        std::lock_guard<std::mutex> guard (lock);
        for (auto fd : openConnections)
            ::shutdown (fd, SHUT_RDWR);
    }
    changed.notify_all();

    // The listening socket is closed after this join, so its number can't be reused for something
    // else while the accept thread may still pass it to accept4().
    acceptThread.join();
    ::close (listenFd);

    // No new worker can start once the accept thread has ended.
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> guard (lock);
        // The threads are moved out and joined without the lock, because each worker needs that
        // lock to take its socket off the list before it ends. Joining while holding it would
        // deadlock.
        running.swap (workers);
    }
    for (auto& worker : running)
        worker.join();
}

juce::String TestWebService::baseUrl() const
{
    return "http://127.0.0.1:" + juce::String (listenPort);
}

// Setting the same method and path again replaces the handler. The path is compared without the
// query string, so "/a" also serves "/a?b=1".
void TestWebService::route (const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> guard (lock);
    routes[{ method, path }] = std::move (handler);
}

void TestWebService::routePrefix (const std::string& method, const std::string& prefix, Handler handler)
{
    std::lock_guard<std::mutex> guard (lock);
    // Any entry with the same method and prefix is removed first, so registering again replaces
    // the handler instead of adding a second one.
    prefixRoutes.erase (std::remove_if (prefixRoutes.begin(),
                                        prefixRoutes.end(),
                                        [&] (const auto& entry)
                                        { return std::get<0> (entry) == method && std::get<1> (entry) == prefix; }),
                        prefixRoutes.end());
    prefixRoutes.emplace_back (method, prefix, std::move (handler));
}

// Each queued reply is used once, in the order added, and goes ahead of any route for the same
// method and path. When they run out, the routes apply again.
void TestWebService::queue (const std::string& method, const std::string& path, WebReply reply)
{
    std::lock_guard<std::mutex> guard (lock);
    queued[{ method, path }].push_back (std::move (reply));
}

void TestWebService::setFallback (Handler handler)
{
    std::lock_guard<std::mutex> guard (lock);
    fallback = std::move (handler);
}

std::vector<WebRequest> TestWebService::requests() const
{
    std::lock_guard<std::mutex> guard (lock);
    return log;
}

std::vector<WebRequest> TestWebService::requestsTo (const std::string& method, const std::string& path) const
{
    std::vector<WebRequest> matching;
    // requests() takes the lock itself and returns a copy, so this method must not hold the lock;
    // the filtering then runs without blocking the workers.
    for (auto& request : requests())
        if (request.method == method && request.path == path)
            matching.push_back (request);
    return matching;
}

int TestWebService::count (const std::string& method, const std::string& path) const
{
    return (int) requestsTo (method, path).size();
}

void TestWebService::clearLog()
{
    std::lock_guard<std::mutex> guard (lock);
    log.clear();
}

// Waits until the log holds at least n requests and returns false if the time runs out first. The
// count covers all paths and starts again after clearLog().
bool TestWebService::waitForRequestCount (size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&]
                             { return log.size() >= n; });
}

void TestWebService::releaseHanging()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        // A counter rather than a flag, so that a release frees those waiting now and leaves later
        // hanging replies to wait for the next one.
        ++hangingGeneration;
    }
    changed.notify_all();
}

//==============================================================================
void TestWebService::acceptLoop()
{
    while (! stopping)
    {
        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (stopping)
                return;
            continue;
        }

        // The flag is checked again under the lock that stop() uses to set it. Either the socket
        // is listed in time for stop() to shut it down, or it is closed here; otherwise a worker
        // could block in recv() and stop() would never finish joining.
        std::lock_guard<std::mutex> guard (lock);
        if (stopping)
        {
            ::close (fd);
            return;
        }
        openConnections.push_back (fd);
        workers.emplace_back ([this, fd]
                              { serve (fd); });
    }
}

// Adds to the byte count after the whole piece has been handed to the socket. Headers go through
// sendAll() directly and are not counted.
bool TestWebService::sendBody (int fd, const std::string& data)
{
    if (! sendAll (fd, data))
        return false;
    sentBodyBytes += (std::int64_t) data.size();
    return true;
}

void TestWebService::holdUntilReleased()
{
    std::unique_lock<std::mutex> guard (lock);
    // Remembers the generation at the start of the wait, so a release that came earlier does not
    // count. The predicate also covers wake-ups meant for others, such as those for a newly logged
    // request.
    const auto generation = hangingGeneration;
    changed.wait (guard, [&]
                  { return stopping.load() || hangingGeneration != generation; });
}

// A sleep that stop() can cut short: true means the full time has passed, false means the service
// is stopping and the caller should give up.
bool TestWebService::pauseFor (int ms)
{
    std::unique_lock<std::mutex> guard (lock);
    return ! changed.wait_for (guard, std::chrono::milliseconds (ms), [this]
                               { return stopping.load(); });
}

WebReply TestWebService::replyFor (const WebRequest& request)
{
    // The handler is copied under the lock but called after it is released. It can therefore call
    // queue(), route() or count() without deadlock, and a slow handler does not hold up other
    // connections. Handlers can run on several threads at once.
    Handler handler;
    {
        std::lock_guard<std::mutex> guard (lock);
        auto queue = queued.find ({ request.method, request.path });
        if (queue != queued.end() && ! queue->second.empty())
        {
            auto reply = std::move (queue->second.front());
            queue->second.pop_front();
            return reply;
        }

        if (auto exact = routes.find ({ request.method, request.path }); exact != routes.end())
        {
            handler = exact->second;
        }
        else
        {
            size_t longest = 0;
            // The longest prefix wins whatever the order of registration: for "/api/v1/x",
            // "/api/v1" beats "/api". The comparison with >= also lets an empty prefix match, as
            // longest starts at 0.
            for (const auto& [method, prefix, prefixHandler] : prefixRoutes)
                if (method == request.method && request.path.rfind (prefix, 0) == 0 && prefix.size() >= longest)
                {
                    longest = prefix.size();
                    handler = prefixHandler;
                }
        }

        if (! handler)
            handler = fallback;
    }
    return handler (request);
}

void TestWebService::serve (int fd)
{
    // Every way out of this method goes through here. The socket leaves the list before it is
    // closed, so stop() can't shut down an unrelated socket that has since been given the same
    // number.
    auto finish = [this, fd]
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            openConnections.erase (std::remove (openConnections.begin(), openConnections.end(), fd), openConnections.end());
        }
        ::close (fd);
    };

    std::string head, rest;
    if (! readHead (fd, head, rest))
        return finish();

    WebRequest request;
    {
        const auto lineEnd = head.find ("\r\n");
        const auto requestLine = head.substr (0, lineEnd);
        const auto firstSpace = requestLine.find (' ');
        const auto secondSpace = requestLine.find (' ', firstSpace + 1);
        if (firstSpace == std::string::npos || secondSpace == std::string::npos)
            return finish();

        request.method = requestLine.substr (0, firstSpace);
        // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so 6 characters from position 4
        // give "/a?x=1", which is split into path "/a" and query "x=1".
        const auto target = requestLine.substr (firstSpace + 1, secondSpace - firstSpace - 1);
        const auto question = target.find ('?');
        request.path = target.substr (0, question);
        if (question != std::string::npos)
            request.query = target.substr (question + 1);

        size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (position < head.size())
        {
            auto end = head.find ("\r\n", position);
            // The last header line has no line end of its own, as readHead() cut the head off
            // before the blank line.
            if (end == std::string::npos)
                end = head.size();
            const auto line = head.substr (position, end - position);
            const auto colon = line.find (':');
            // Lower-case names make lookups independent of how the client spelled them. If a
            // header is repeated, the later value replaces the earlier one; a line without a colon
            // is skipped.
            if (colon != std::string::npos)
                request.headers[lowerCase (trimmed (line.substr (0, colon)))] = trimmed (line.substr (colon + 1));
            position = end + 2;
        }
    }

    // Must come before the body is read: a client that sent this header may hold the body back
    // until it gets the interim reply.
    if (lowerCase (request.header ("expect")) == "100-continue" && ! sendAll (fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return finish();

    if (lowerCase (request.header ("transfer-encoding")) == "chunked")
    {
        if (! readChunkedBody (fd, rest, request.body))
            return finish();
    }
    else
    {
        // Without a Content-Length header this is 0, so the request has an empty body and nothing
        // more is read.
        const auto length = (size_t) std::strtoull (request.header ("content-length").c_str(), nullptr, 10);
        request.body = rest;
        if (! readBody (fd, request.body, length))
            return finish();
    }

    {
        std::lock_guard<std::mutex> guard (lock);
        // Logged once the body is complete and before a reply is chosen, so requests that are then
        // dropped or left hanging are counted too. A waiting test may therefore wake before the
        // client has its answer.
        log.push_back (request);
    }
    changed.notify_all();

    const auto reply = replyFor (request);

    if (reply.delayMs > 0 && ! pauseFor (reply.delayMs))
        return finish();

    if (reply.fault == WebReply::Fault::dropConnection)
        return finish();

    if (reply.fault == WebReply::Fault::neverAnswer)
    {
        holdUntilReleased();
        return finish();
    }

    if (reply.fault == WebReply::Fault::endlessBody)
    {
        // A length far beyond what is ever sent (16 bytes every 100 ms take almost two hours to
        // reach 1 MB), yet below what a client refuses unread: the client reads on and waits for
        // more until it gives up.
        if (! sendAll (fd, "HTTP/1.1 " + std::to_string (reply.status) + " " + reasonPhrase (reply.status) + "\r\n"
                               + "Content-Length: 1048576\r\nContent-Type: " + reply.contentType + "\r\nConnection: close\r\n\r\n"))
            return finish();

        const auto piece = std::string ((size_t) (reply.chunkBytes > 0 ? reply.chunkBytes : 16), ' ');
        while (pauseFor (reply.chunkDelayMs > 0 ? reply.chunkDelayMs : 100) && sendBody (fd, piece))
        {
        }
        return finish();
    }

    if (reply.fault == WebReply::Fault::floodBody)
    {
        auto head = "HTTP/1.1 " + std::to_string (reply.status) + " " + reasonPhrase (reply.status) + "\r\n";
        if (reply.announcedLength >= 0)
            head += "Content-Length: " + std::to_string (reply.announcedLength) + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\nConnection: close\r\n\r\n";
        if (! sendAll (fd, head))
            return finish();

        // Made as it goes: a flood of a gigabyte costs the service 64 KB.
        const std::string piece (64 * 1024, ' ');
        std::int64_t sent = 0;
        while (! stopping && sent < reply.floodLimitBytes)
        {
            // The last piece is cut to fit the limit: for 100000 bytes, one full piece of 65536 is
            // followed by 34464.
            const auto n = (size_t) std::min<std::int64_t> ((std::int64_t) piece.size(), reply.floodLimitBytes - sent);
            if (! sendBody (fd, n == piece.size() ? piece : piece.substr (0, n)))
                return finish(); // the client has gone
            sent += (std::int64_t) n;
        }

        if (reply.announcedLength < 0 || sent < reply.announcedLength)
            holdUntilReleased(); // not over for the client: no end of the body
        else
            ::shutdown (fd, SHUT_WR);
        return finish();
    }

    std::string response = "HTTP/1.1 " + std::to_string (reply.status) + " " + reasonPhrase (reply.status) + "\r\n";
    // Replies with status 204 and 304 have no body by the HTTP standard, so both the body and the
    // headers describing it are left out.
    const bool mayHaveBody = reply.status != 204 && reply.status != 304;
    if (mayHaveBody)
        response += "Content-Length: " + std::to_string (reply.body.size()) + "\r\n";
    if (mayHaveBody && ! reply.contentType.empty())
        response += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers)
        response += name + ": " + value + "\r\n";
    response += "Connection: close\r\n\r\n";
    if (! sendAll (fd, response))
        return finish();

    // A HEAD request still gets the Content-Length of the full body, but none of its bytes.
    std::string body = mayHaveBody && request.method != "HEAD" ? reply.body : std::string();
    // The headers have already announced the full size. With a body of 100 bytes and a cut after
    // 40, the client is told 100 and gets 40. A negative value, or one not below the body size,
    // cuts nothing.
    const bool cut = reply.cutAfterBytes >= 0 && (size_t) reply.cutAfterBytes < body.size();
    if (cut)
        body.resize ((size_t) reply.cutAfterBytes);

    // The body, whole or in pieces with a pause before each.
    const size_t piece = reply.chunkBytes > 0 ? (size_t) reply.chunkBytes : std::max<size_t> (body.size(), 1);
    for (size_t sent = 0; sent < body.size(); sent += piece)
    {
        if (reply.chunkBytes > 0 && reply.chunkDelayMs > 0 && ! pauseFor (reply.chunkDelayMs))
            return finish();
        if (! sendBody (fd, body.substr (sent, piece)))
            return finish();
    }

    if (cut)
    {
        // Chooses what the client sees after the cut: silence on an open connection, or a
        // connection that closes too early.
        if (reply.cutFault == WebReply::Fault::neverAnswer)
            holdUntilReleased();
        return finish();
    }

    ::shutdown (fd, SHUT_WR);

    // Let the client read everything before the socket goes away.
    char drain[256];
    // Runs until the client closes its side or stop() shuts the socket down. Closing with unread
    // input could reset the connection and lose reply data the client has not read yet.
    while (::recv (fd, drain, sizeof (drain), 0) > 0)
    {
    }
    finish();
}

} // namespace tvx::test
