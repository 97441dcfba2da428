/*
 * Keeps an account session going against the web service: restores the saved refresh token at
 * start, gets access tokens with it, signs in and out, and sends the account's requests. Work goes
 * from the message thread through runAsync to a pool thread and returns by callAsync, where
 * callbacks change the state before listeners are told. Tokens, e-mail and session number are
 * shared with pool threads and guarded by tokenLock; user object, status text and request counter
 * belong to the message thread. Account answers count only for the session they were asked for.
 * Where locks nest, the order is refreshLock, fileLock, tokenLock.
 */
#include "account/AccountManager.h"

#include "account/SessionFile.h"
#include "app/Translation.h"
#include "app/platform/OpenExternal.h"
#include "base/UntrustedData.h"

namespace tvx::account
{
namespace
{
constexpr int timerIntervalMs = 60000;
constexpr juce::int64 meRenewalMs = 21600000; // 6 hours
constexpr int shutdownWaitMs = 20000;

// Builds a JSON object in place for request bodies and made-up answers. The returned var owns the
// new object by reference counting, so nobody has to delete it. A name given twice keeps its last
// value.
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        object->setProperty (key, value);
    return juce::var (object);
}

// Gives an empty string both for a missing member and for JSON that is not an object, so callers
// need only one isEmpty check. A number comes back as its digits: 42 becomes "42".
juce::String memberText (const juce::var& json, const char* key)
{
    return json.isObject() ? json.getProperty (key, {}).toString() : juce::String();
}

/** The only addresses handed to the browser: encrypted ones, or the local test service. */
bool isSafeBrowserAddress (const juce::String& url)
{
    return isAllowedServerAddress (url);
}
} // namespace

//==============================================================================
AccountManager::AccountManager (juce::PropertySet& settings, const juce::File& folder)
    : userSettings (settings), dataFolder (folder), urlOpener ([] (const juce::String& url)
                                                               { return tvx::platform::openExternally (url.toStdString()); })
    , clockMs ([]
               { return juce::Time::currentTimeMillis(); })
{
    statusText = "Nicht angemeldet.";
    dataFolder.createDirectory();
    machineId = makeMachineId (juce::File ("/etc/machine-id"), dataFolder);
    deviceName = readDeviceName();

    // The saved refresh token must be in place before isSignedIn is asked. No access token is
    // loaded, so the first signed-in request goes straight to a renewal in authorisedRequest.
    loadSession();

    if (isSignedIn())
        fetchMe();

    startTimer (timerIntervalMs);
}

AccountManager::~AccountManager()
{
    stopTimer();
    // Answers already posted to the message thread hold their own share of this flag. Once it is
    // false they return before touching the destroyed object.
    alive->store (false);

    // Requests under way end within about a second once cancelled, so the pool's threads all
    // finish by themselves; the longer wait is only for a thread stuck in the system.
    canceller.cancel();
    // Jobs use this object through a bare pointer, so it must not go away while one runs. If 20 s
    // are not enough, the second call waits without limit, which is what a negative time means to
    // JUCE.
    if (! pool.removeAllJobs (true, shutdownWaitMs))
        pool.removeAllJobs (true, -1);
}

//==============================================================================
bool AccountManager::isSignedIn() const
{
    std::lock_guard<std::mutex> guard (tokenLock);
    // Rests on the refresh token alone: right after a start there is no access token yet, and an
    // expired one does not end the session.
    return refreshToken.isNotEmpty();
}

juce::String AccountManager::getEmail() const
{
    std::lock_guard<std::mutex> guard (tokenLock);
    return accountEmail;
}

juce::String AccountManager::getAccessToken() const
{
    std::lock_guard<std::mutex> guard (tokenLock);
    return accessToken;
}

void AccountManager::addListener (Listener* listener) { listeners.add (listener); }
void AccountManager::removeListener (Listener* listener) { listeners.remove (listener); }
void AccountManager::notifyListeners()
{
    listeners.call ([] (Listener& l)
                    { l.accountChanged(); });
}

void AccountManager::setUrlOpener (std::function<bool (const juce::String&)> opener) { urlOpener = std::move (opener); }
void AccountManager::setClock (std::function<juce::int64()> clock) { clockMs = std::move (clock); }

void AccountManager::setBrowserLoginTiming (int intervalMs, int maxPolls)
{
    // Clamped so that the poll loop asks at least once and never gets a negative pause: (-5, 0)
    // becomes 0 ms and 1 poll.
    pollIntervalMs = juce::jmax (0, intervalMs);
    maxPollAttempts = juce::jmax (1, maxPolls);
}

HttpResponse AccountManager::invalidAnswerResponse()
{
    HttpResponse response;
    // Any status but 0 keeps runAsync from noting this answer as a connection error.
    response.status = 502;
    response.json = makeObject ({ { "message", juce::String::fromUTF8 ("Ungültige Antwort vom Server.") }, { "code", "invalid_response" } });
    return response;
}

HttpResponse AccountManager::browserLoginExpiredResponse (const HttpResponse& lastAnswer)
{
    // The last answer of a sign-in that ran out was a successful "not yet", which would look like
    // a success to the caller, so nothing of it is passed on.
    juce::ignoreUnused (lastAnswer);
    HttpResponse response;
    response.status = 408;
    response.json = makeObject ({ { "message", "Anmeldung abgelaufen. Bitte erneut versuchen." }, { "code", "login_expired" } });
    return response;
}

//==============================================================================
juce::String AccountManager::getServerUrl() const
{
    auto url = userSettings.getValue ("serverUrl").trim();
    if (url.isEmpty())
        url = builtInServerUrl;

    // Paths are appended with their own leading slash, so every trailing one has to go, not just
    // the last.
    while (url.endsWithChar ('/'))
        url = url.dropLastCharacters (1);

    return url;
}

juce::uint64 AccountManager::currentSession() const
{
    // tokenLock is not recursive: code that already holds it must read sessionGeneration directly
    // instead of calling this.
    std::lock_guard<std::mutex> guard (tokenLock);
    return sessionGeneration;
}

HttpResponse AccountManager::authorisedRequest (const juce::String& method, const juce::String& path, const juce::var& body,
                                                HttpCanceller* callerCanceller)
{
    juce::String sentToken;
    {
        // Copied out so that the lock is free during the request. The copy also tells further down
        // whether another thread has renewed the token meanwhile.
        std::lock_guard<std::mutex> guard (tokenLock);
        sentToken = accessToken;
    }
    const auto base = getServerUrl();

    HttpResponse first;
    bool sent = false;

    // Without an access token a request could only be refused, so it is skipped and the renewal
    // comes first.
    if (sentToken.isNotEmpty())
    {
        first = httpRequest (method, base + path, body, sentToken, requestTimeoutMs, &canceller, callerCanceller);
        if (first.status != 401)
            return first;
        sent = true;
    }

    // One renewal at a time: with a server that rotates refresh tokens, two renewals with the
    // same token would have the second refused and sign the user out.
    std::unique_lock<std::mutex> renewal (refreshLock);

    juce::String currentAccess, currentRefresh;
    juce::uint64 generation = 0;
    {
        // Read again under refreshLock, since a renewal, sign-in or sign-out may have happened
        // during the wait for it. All three are taken in one go, so that refresh token and session
        // number belong together.
        std::lock_guard<std::mutex> guard (tokenLock);
        currentAccess = accessToken;
        currentRefresh = refreshToken;
        generation = sessionGeneration;
    }

    if (currentRefresh.isEmpty())
    {
        HttpResponse refused;
        refused.status = 401;
        if (sent)
        {
            refused.json = first.json;
            refused.error = first.error;
        }
        return refused;
    }

    // Example: two threads get 401 with token A. The first renews A to B; the second, let in
    // afterwards, finds that B differs from its A and repeats with B, without using the refresh
    // token again.
    if (currentAccess.isNotEmpty() && currentAccess != sentToken)
    {
        // Renewed (or signed in anew) while this request waited: repeat with that token.
        renewal.unlock();
        return httpRequest (method, base + path, body, currentAccess, requestTimeoutMs, &canceller, callerCanceller);
    }

    const auto refreshed = httpRequest ("POST",
                                        base + "/api/v1/auth/refresh",
                                        makeObject ({ { "refresh_token", currentRefresh } }),
                                        {},
                                        requestTimeoutMs,
                                        &canceller,
                                        callerCanceller);

    if (! refreshed.isSuccess())
    {
        // Only a refusal of the refresh token ends the session. A lost connection or a status such
        // as 500 goes back to the caller and leaves the tokens for a later try. clearSession
        // changes message-thread state, so it is posted there, not called here.
        if (refreshed.status == 401 || refreshed.status == 403)
        {
            const auto message = refreshed.errorMessage();
            juce::MessageManager::callAsync (
                [this, stillAlive = alive, generation, message]
                {
                    if (! stillAlive->load())
                        return;

                    juce::uint64 now = 0;
                    {
                        std::lock_guard<std::mutex> guard (tokenLock);
                        now = sessionGeneration;
                    }
                    // A sign-in or sign-out since then has replaced the refused session.
                    if (now == generation)
                        clearSession (message);
                });
        }
        return refreshed;
    }

    const auto newAccess = memberText (refreshed.json, "access_token");
    const auto newRefresh = memberText (refreshed.json, "refresh_token");

    // A 2xx without an access token renews nothing: a failed renewal, the session stays.
    if (newAccess.isEmpty())
        return invalidAnswerResponse();

    {
        std::lock_guard<std::mutex> guard (tokenLock);
        // The user may have signed out or in during the renewal. If it was asked for session 4 and
        // 5 is current, storing the new tokens would bring the old session back, so they are
        // dropped and the caller gets a 401.
        if (sessionGeneration != generation)
        {
            HttpResponse replaced;
            replaced.status = 401;
            return replaced;
        }

        accessToken = newAccess;
        // A server that does not rotate sends no new refresh token: the old one stays valid.
        if (newRefresh.isNotEmpty())
            refreshToken = newRefresh;
    }

    // saveSession takes tokenLock itself, so the block above has to end first. refreshLock is
    // still held, so no other renewal starts before the new refresh token has been passed to the
    // file.
    saveSession();
    renewal.unlock();

    // This answer is returned whatever it is. A second 401 starts no further renewal, so one call
    // sends at most three requests.
    return httpRequest (method, base + path, body, newAccess, requestTimeoutMs, &canceller, callerCanceller);
}

//==============================================================================
void AccountManager::request (const juce::String& method, const juce::String& path, const juce::var& body, ResponseCallback onDone)
{
    runAsync ([this, method, path, body]
              { return authorisedRequest (method, path, body); },
              std::move (onDone));
}

void AccountManager::runAsync (RequestFunction requestFunction, ResponseCallback onDone)
{
    // Raised here and lowered in the posted answer, both on the message thread, so a plain int is
    // enough. Jobs waiting for one of the pool's two threads count as pending too.
    ++pendingRequests;
    notifyListeners();

    pool.addJob (
        [this, stillAlive = alive, requestFunction = std::move (requestFunction), onDone = std::move (onDone)]
        {
            auto response = requestFunction();
            juce::MessageManager::callAsync (
                [this, stillAlive, response = std::move (response), onDone]
                {
                    if (! stillAlive->load())
                        return;

                    --pendingRequests;
                    // Only status 0 leaves a connection error; any other status, even 401 or 500,
                    // clears the previous one.
                    lastConnectionError = response.status == 0 ? response.errorMessage() : juce::String();
                    if (onDone)
                        onDone (response);
                    // Comes after onDone, so that listeners find the state the callback has just
                    // set, such as a new user object.
                    notifyListeners();
                });
        });
}

//==============================================================================
void AccountManager::loadSession()
{
    // Content that is not a JSON object leaves both values empty, which counts as signed out.
    const auto json = parseUntrustedJson (session_file::read (dataFolder));
    std::lock_guard<std::mutex> guard (tokenLock);
    refreshToken = memberText (json, "refresh_token");
    accountEmail = memberText (json, "email");
}

void AccountManager::saveSession()
{
    // Taken before the tokens are read: a thread that had to wait writes the values current at its
    // turn, not those from when it was called.
    std::lock_guard<std::mutex> fileGuard (fileLock);

    juce::String token, email;
    {
        std::lock_guard<std::mutex> guard (tokenLock);
        token = refreshToken;
        email = accountEmail;
    }

    if (token.isEmpty())
    {
        session_file::remove (dataFolder);
        return;
    }

    session_file::write (dataFolder, juce::JSON::toString (makeObject ({ { "refresh_token", token }, { "email", email } }), true));
}

void AccountManager::clearSession (const juce::String& newStatusText)
{
    {
        std::lock_guard<std::mutex> guard (tokenLock);
        accessToken.clear();
        refreshToken.clear();
        // Makes renewals and account answers still on their way for the old session count for
        // nothing. The e-mail stays here; logout clears it separately.
        ++sessionGeneration;
    }
    userObject = juce::var();
    statusText = newStatusText.isNotEmpty() ? newStatusText : juce::String ("Nicht angemeldet.");
    saveSession();
    notifyListeners();
}

bool AccountManager::applyLoginResponse (const juce::var& body)
{
    const auto newAccess = memberText (body, "access_token");
    const auto newRefresh = memberText (body, "refresh_token");

    // Without both tokens there is no session to keep: never report a sign-in then.
    if (newAccess.isEmpty() || newRefresh.isEmpty())
        return false;

    // An answer without a user object leaves the present one and its e-mail alone. Both sign-in
    // paths call fetchMe afterwards, which asks for the account.
    const bool hasUser = body.hasProperty ("user");
    if (hasUser)
        userObject = body["user"];

    {
        std::lock_guard<std::mutex> guard (tokenLock);
        accessToken = newAccess;
        refreshToken = newRefresh;
        ++sessionGeneration;
        if (hasUser)
            accountEmail = memberText (userObject, "email");
    }

    saveSession();
    return true;
}

//==============================================================================
void AccountManager::login (const juce::String& email, const juce::String& password, const juce::String& oneTimeCode, ResponseCallback onDone)
{
    // E-mail and code lose surrounding blanks, but the password is sent exactly as typed, since
    // blanks can be part of it.
    const auto body = makeObject ({ { "email", email.trim() },
                                    { "password", password },
                                    { "totp", oneTimeCode.trim() },
                                    { "device_name", deviceName },
                                    { "remember", true } });
    const auto url = getServerUrl() + "/api/v1/auth/login";

    // Uses httpRequest directly, not authorisedRequest: a 401 here is about the sign-in data and
    // must not set off a token renewal.
    runAsync ([this, url, body]
              { return httpRequest ("POST", url, body, {}, requestTimeoutMs, &canceller); },
              [this, onDone = std::move (onDone)] (const HttpResponse& response)
              {
                  auto result = response;
                  if (response.isSuccess())
                  {
                      if (applyLoginResponse (response.json))
                          fetchMe();
                      else
                          result = invalidAnswerResponse();
                  }
                  if (onDone)
                      onDone (result);
              });
}

void AccountManager::startBrowserLogin (CodeCallback onCode, ResponseCallback onDone)
{
    // A new tag also ends an earlier attempt: once tag 2 is given out, the poll loop of tag 1
    // stops at its next check and its onDone is not called. The base address is fixed here as
    // well, so start and polls go to the same server even if the setting changes.
    const int tag = ++browserLoginGeneration;
    const auto base = getServerUrl();
    const auto body = makeObject ({ { "device_name", deviceName } });

    runAsync ([this, base, body]
              { return httpRequest ("POST", base + "/api/v1/auth/app-login/start", body, {}, requestTimeoutMs, &canceller); },
              [this, tag, base, onCode = std::move (onCode), onDone = std::move (onDone)] (const HttpResponse& response)
              { handleBrowserStart (tag, base, response, onCode, onDone); });
}

void AccountManager::handleBrowserStart (int tag, const juce::String& base, const HttpResponse& response, CodeCallback onCode, ResponseCallback onDone)
{
    if (! response.isSuccess())
    {
        if (onDone)
            onDone (response);
        return;
    }

    const auto pollToken = memberText (response.json, "poll_token");
    const auto userCode = memberText (response.json, "user_code");
    auto url = memberText (response.json, "url");

    // The address comes from the server: only an encrypted one (or the local test service) is
    // opened; anything else falls back to the sign-in page of the configured server.
    if (url.isEmpty() || ! isSafeBrowserAddress (url))
        url = base + "/app-anmeldung";

    // Checked again because the fallback is built from a setting. If that address is not allowed
    // either, no browser opens, but the code is still handed on and polling starts.
    if (isSafeBrowserAddress (url) && urlOpener)
        urlOpener (url);

    if (onCode)
        onCode (userCode);

    // runAsync has already taken the start request off the counter, so the polling counts as a
    // request of its own until completeBrowserLogin lowers it.
    ++pendingRequests;

    // Copied on the message thread, so the job does not read members that setBrowserLoginTiming
    // may change.
    const auto interval = pollIntervalMs;
    const auto attempts = maxPollAttempts;

    pool.addJob (
        [this, stillAlive = alive, tag, base, pollToken, interval, attempts, onDone = std::move (onDone)]
        {
            const auto body = makeObject ({ { "poll_token", pollToken } });
            HttpResponse last;
            bool ranOut = false;

            // Ends on a sign-in, a failed poll, a cancel, a newer tag or the last attempt. With
            // the default 2000 ms and 300 polls the pauses add up to 600 s, so a sign-in nobody
            // confirms runs out after ten minutes plus the time of the requests. One of the two
            // pool threads is taken all that while.
            for (int attempt = 0;;)
            {
                if (! stillAlive->load() || browserLoginGeneration.load() != tag)
                    break;

                last = httpRequest ("POST", base + "/api/v1/auth/app-login/poll", body, {}, requestTimeoutMs, &canceller);

                if (! last.isSuccess() || memberText (last.json, "status") == "ok")
                    break;

                if (! canceller.sleepUnlessCancelled (interval))
                    break;

                if (++attempt >= attempts)
                {
                    ranOut = true;
                    break;
                }
            }

            juce::MessageManager::callAsync (
                [this, stillAlive, tag, last, ranOut, onDone]
                {
                    if (stillAlive->load())
                        completeBrowserLogin (tag, last, ranOut, onDone);
                });
        });
}

void AccountManager::completeBrowserLogin (int tag, HttpResponse response, bool ranOut, const ResponseCallback& onDone)
{
    // Lowered for a cancelled or replaced attempt too. Otherwise the counter would never return to
    // 0 and timerCallback would stop fetching the account.
    --pendingRequests;

    if (browserLoginGeneration.load() == tag)
    {
        if (ranOut)
        {
            response = browserLoginExpiredResponse (response);
        }
        else if (response.isSuccess() && memberText (response.json, "status") == "ok")
        {
            if (applyLoginResponse (response.json))
                fetchMe();
            else
                response = invalidAnswerResponse();
        }

        if (onDone)
            onDone (response);
    }

    notifyListeners();
}

void AccountManager::cancelBrowserLogin()
{
    ++browserLoginGeneration;
}

void AccountManager::logout()
{
    // Copied before clearSession wipes it, so that the server can still be told. The local
    // sign-out does not wait for that request and ignores its answer.
    const auto token = getAccessToken();
    const auto base = getServerUrl();

    if (token.isNotEmpty())
        pool.addJob ([this, token, base]
                     { httpRequest ("POST", base + "/api/v1/auth/logout", {}, token, signOutTimeoutMs, &canceller); });

    clearSession ("Abgemeldet.");

    {
        std::lock_guard<std::mutex> guard (tokenLock);
        accountEmail.clear();
    }
    saveSession();
}

//==============================================================================
void AccountManager::fetchMe()
{
    // Noted when the request goes out, not when it is answered, so after a failure the timer does
    // not ask again at every tick.
    lastMeFetchMs = clockMs();
    request ("GET", "/api/v1/me", {}, [this, session = currentSession()] (const HttpResponse& response)
             { applyMeResponse (response, session); });
}

void AccountManager::applyMeResponse (const HttpResponse& response, juce::uint64 session)
{
    // An answer to a session that has been signed out (or replaced) since would bring back
    // the old account, its e-mail and its update channel.
    if (! response.isSuccess() || session != currentSession())
        return;

    userObject = response.json;
    if (userObject.isObject() && userObject.hasProperty ("email"))
    {
        std::lock_guard<std::mutex> guard (tokenLock);
        accountEmail = userObject["email"].toString();
    }
}

void AccountManager::resendVerification (ResponseCallback onDone)
{
    request ("POST", "/api/v1/auth/resend-verification", {}, std::move (onDone));
}

void AccountManager::setCloudSyncEnabled (bool enabled, ResponseCallback onDone)
{
    // The answer becomes the new user object as a whole. runAsync then tells the listeners, which
    // is how CloudSync notices a changed cloud_sync.
    request ("PATCH",
             "/api/v1/me",
             makeObject ({ { "cloud_sync", enabled } }),
             [this, session = currentSession(), onDone = std::move (onDone)] (const HttpResponse& response)
             {
                 if (response.isSuccess() && session == currentSession())
                     userObject = response.json;
                 if (onDone)
                     onDone (response);
             });
}

void AccountManager::sendFeedback (const juce::String& kind, const juce::String& message, int rating, ResponseCallback onDone)
{
    const auto body = makeObject ({ { "kind", kind },
                                    { "message", message },
                                    { "rating", rating },
                                    { "app_version", appVersionText },
                                    { "os_info", juce::SystemStats::getOperatingSystemName() } });
    request ("POST", "/api/v1/feedback", body, std::move (onDone));
}

void AccountManager::openWebsite (const juce::String& path)
{
    // In English the language page is opened first and gets the wanted path as `next`, escaped so
    // that a "?" or "&" in it is not read as part of the outer address.
    const auto address = isUiEnglish() ? getServerUrl() + "/sprache/en?next=" + juce::URL::addEscapeChars (path, true, true)
                                       : getServerUrl() + path;
    if (urlOpener)
        urlOpener (address);
}

void AccountManager::timerCallback()
{
    // A tick that meets a pending request is skipped. lastMeFetchMs stays as it is, so the next
    // tick checks again.
    if (! isSignedIn() || pendingRequests > 0)
        return;

    if (clockMs() - lastMeFetchMs > meRenewalMs)
        fetchMe();
}

} // namespace tvx::account
