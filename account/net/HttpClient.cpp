#include "account/net/HttpClient.h"

#include "base/UntrustedData.h"

#include <algorithm>

namespace tvx::account
{
namespace
{
bool isAsciiDigits (const juce::String& text)
{
    if (text.isEmpty())
        return false;

    for (auto c : text)
        if (c < '0' || c > '9')
            return false;

    return true;
}
} // namespace

//==============================================================================
juce::String HttpResponse::errorMessage() const
{
    if (status == 0)
    {
        auto text = juce::String::fromUTF8 ("Keine Verbindung zum Server. Pr\xc3\xbc"
                                            "fe deine Internetverbindung.");

        if (error.isNotEmpty())
            text << " (" << shortenedText (error) << ")";

        return text;
    }

    const auto message = json.isObject() ? json.getProperty ("message", {}).toString() : juce::String();

    // The server's own words go on the screen and into the log: a few lines of them, however
    // much it sent (a 3 MB message held the window for good).
    if (message.isNotEmpty())
        return shortenedText (message);

    if (status >= 500)
        return juce::String::fromUTF8 ("Der Server ist gerade nicht erreichbar. Bitte sp\xc3\xa4ter erneut versuchen.");

    return "Fehler " + juce::String (status);
}

juce::String HttpResponse::errorCode() const
{
    if (status == 0)
        return "offline";

    return json.isObject() ? json.getProperty ("code", {}).toString() : juce::String();
}

//==============================================================================
bool isAllowedServerAddress (const juce::String& url)
{
    if (url.startsWith ("https://"))
        return url.length() > 8;

    if (! url.startsWith ("http://"))
        return false;

    // The authority ends at the first "/", "?" or "#"; whatever names a user ("user@host") or
    // is not a plain port after the host makes the address foreign.
    const auto rest = url.substring (7);
    const auto end = rest.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? rest : rest.substring (0, end);

    if (authority.containsAnyOf ("@\\ \t\r\n%"))
        return false;

    auto host = authority;
    const auto colon = authority.indexOfChar (':');

    if (colon >= 0)
    {
        if (! isAsciiDigits (authority.substring (colon + 1)))
            return false;

        host = authority.substring (0, colon);
    }

    return host == "localhost" || host == "127.0.0.1";
}

//==============================================================================
void HttpCanceller::cancel()
{
    std::vector<juce::WebInputStream*> running;
    {
        std::lock_guard<std::mutex> guard (lock);
        cancelled = true;
        running = streams;

        // Cancelling under the lock: a stream is only destroyed after `remove`, which waits here.
        for (auto* stream : running)
            stream->cancel();
    }
    wake.signal();
}

bool HttpCanceller::sleepUnlessCancelled (int ms)
{
    if (isCancelled())
        return false;

    wake.wait (ms);
    return ! isCancelled();
}

bool HttpCanceller::add (juce::WebInputStream* stream)
{
    std::lock_guard<std::mutex> guard (lock);

    if (cancelled)
        return false;

    streams.push_back (stream);
    return true;
}

void HttpCanceller::remove (juce::WebInputStream* stream)
{
    std::lock_guard<std::mutex> guard (lock);
    streams.erase (std::remove (streams.begin(), streams.end(), stream), streams.end());
}

/** Keeps a stream registered with its cancellers for as long as it is in use. */
struct ActiveRequest
{
    ActiveRequest (HttpCanceller* first, HttpCanceller* second, juce::WebInputStream& s)
        : cancellers { first, second }, stream (s)
    {
        for (auto*& c : cancellers)
            if (c != nullptr && ! c->add (&stream))
                refused = true;
    }

    ~ActiveRequest()
    {
        for (auto* c : cancellers)
            if (c != nullptr)
                c->remove (&stream);
    }

    bool isCancelled() const
    {
        for (auto* c : cancellers)
            if (c != nullptr && c->isCancelled())
                return true;
        return false;
    }

    HttpCanceller* cancellers[2];
    juce::WebInputStream& stream;
    bool refused = false;
};

//==============================================================================
juce::String jsonBodyText (const juce::var& body)
{
    if (body.isVoid())
        return "{}";

    return juce::JSON::toString (body, true, 15);
}

HttpResponse httpRequest (const juce::String& method,
                          const juce::String& url,
                          const juce::var& body,
                          const juce::String& bearerToken,
                          int timeoutMs,
                          HttpCanceller* canceller,
                          HttpCanceller* secondCanceller)
{
    HttpResponse result;

    if (! isAllowedServerAddress (url))
    {
        result.error = unsafeAddressText;
        return result;
    }

    if ((canceller != nullptr && canceller->isCancelled()) || (secondCanceller != nullptr && secondCanceller->isCancelled()))
    {
        result.error = connectionFailedText;
        return result;
    }

    juce::String headers;
    headers << "Accept: application/json\r\n"
            << "User-Agent: TessavoxPro/" << appVersionText << "\r\n";

    if (bearerToken.isNotEmpty())
        headers << "Authorization: Bearer " << bearerToken << "\r\n";

    const bool hasBody = method != "GET" && method != "DELETE";
    juce::URL address (url);

    if (hasBody)
    {
        headers << "Content-Type: application/json\r\n";
        address = address.withPOSTData (jsonBodyText (body));
    }

    // The stream is made here rather than through URL::createInputStream so that a canceller
    // can end it from another thread. The query always stays in the address: put into the
    // body it would sit in front of the JSON and spoil it.
    juce::WebInputStream stream (address, false);
    stream.withExtraHeaders (headers);
    stream.withConnectionTimeout (timeoutMs);
    stream.withNumRedirectsToFollow (0);
    stream.withCustomRequestCommand (method);

    // The stream stays registered until it has been read: a body that never ends (a server
    // that keeps streaming faster than the low-speed time-out) would otherwise hold a read for
    // ever. JUCE's cancel runs under the stream's own lock, which its read takes between two
    // waits of at most about a second, and makes every later read return at once.
    int status = 0;
    bool failed = false;
    juce::MemoryOutputStream received;
    {
        ActiveRequest active (canceller, secondCanceller, stream);
        failed = active.refused || ! stream.connect (nullptr) || active.isCancelled();

        // An answer that announces more than any real one is refused before a byte is read.
        if (! failed && stream.getTotalLength() > maxAnswerBytes)
            failed = true;

        if (! failed)
        {
            status = stream.getStatusCode();
            char buffer[8192];

            for (;;)
            {
                const auto bytes = stream.read (buffer, (int) sizeof (buffer));
                if (bytes <= 0 || active.isCancelled())
                    break;

                // One without a length stops being read at the bound.
                if ((juce::int64) received.getDataSize() + bytes > maxAnswerBytes)
                {
                    failed = true;
                    break;
                }
                received.write (buffer, (size_t) bytes);
            }

            failed = failed || active.isCancelled();
        }
    }

    // Checked only once no canceller can reach the stream any more.
    if (failed || status <= 0 || stream.isError())
    {
        result.error = connectionFailedText;
        return result;
    }

    // A body cut short (connection dropped, or stalled beyond the time-out) ended with an error
    // above, a body beyond the bound was given up: no answer.
    const auto text = received.toString();
    result.status = status;

    if (text.isNotEmpty())
        result.json = parseUntrustedJson (text);

    return result;
}

} // namespace tvx::account
