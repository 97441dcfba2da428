/*
 * Plays the account part of a web service from memory. The constructor ties each path to a
 * handler, which takes the lock, checks a password or token and answers in JSON. Tokens are plain
 * set entries: signing in adds them, later requests look them up, and logout, rotation or a test
 * removes them. Tests change the same state through setters under the same lock, which is not
 * recursive, so helpers ending in `Locked` expect it to be held already. One counter numbers
 * access, refresh and poll tokens.
 */
#include "tests/support/AccountServiceFake.h"

#include <chrono>
#include <thread>

namespace tvx::test
{
namespace
{
// A missing key, or a body that is not an object, gives an empty string, so handlers treat an
// absent field like an empty one.
std::string text (const juce::var& json, const char* key)
{
    return json.getProperty (key, {}).toString().toStdString();
}

// The answer to a missing or unknown access token. Its code differs from those of a failed login
// or refresh, so a client can tell them apart.
WebReply unauthorised()
{
    return WebReply::json (401, obj ({ { "message", "Sitzung abgelaufen." }, { "code", "unauthorized" } }));
}
} // namespace

AccountServiceFake::AccountServiceFake (TestWebService& s)
    : service (s)
{
    // Built from the default `email`, so login and account object agree, and before the first
    // route can hand it out.
    user = obj ({ { "email", juce::String (email) }, { "email_verified", true }, { "cloud_sync", false }, { "beta_tester", false } });

    service.route ("POST", "/api/v1/auth/login", [this] (const WebRequest& r)
                   { return login (r); });
    service.route ("POST", "/api/v1/auth/refresh", [this] (const WebRequest& r)
                   { return refresh (r); });
    service.route ("POST", "/api/v1/auth/logout", [this] (const WebRequest& r)
                   { return logout (r); });
    service.route ("POST", "/api/v1/auth/app-login/start", [this] (const WebRequest& r)
                   { return startBrowserLogin (r); });
    service.route ("POST", "/api/v1/auth/app-login/poll", [this] (const WebRequest& r)
                   { return pollBrowserLogin (r); });
    service.route ("GET", "/api/v1/me", [this] (const WebRequest& r)
                   { return me (r); });
    service.route ("PATCH", "/api/v1/me", [this] (const WebRequest& r)
                   { return patchMe (r); });
    // This route and feedback only check the access token and return a fixed answer; the request
    // body is not looked at.
    service.route ("POST", "/api/v1/auth/resend-verification", [this] (const WebRequest& r)
                   { return accountOnly (r, obj ({ { "ok", true } })); });
    service.route ("POST", "/api/v1/feedback", [this] (const WebRequest& r)
                   { return accountOnly (r, obj ({ { "ok", true } })); });
}

AccountServiceFake::~AccountServiceFake()
{
    // Done in the destructor body, while the lock, sets and account object used by the handlers
    // still exist.
    service.stop();
}

// Tokens already issued stay valid, and the other fields of the account object are kept. Leaving
// out `code` switches the one-time code off.
void AccountServiceFake::setAccount (const std::string& e, const std::string& p, const std::string& code)
{
    std::lock_guard<std::mutex> guard (lock);
    email = e;
    password = p;
    oneTimeCode = code;
    // Copies of a juce::var share one object; the clone keeps this change out of any copy handed
    // out earlier.
    user = user.clone();
    user.getDynamicObject()->setProperty ("email", juce::String (e));
}

// Must be given an object, since setAccount() and patchMe() set properties on it. The e-mail that
// login() checks does not change.
void AccountServiceFake::setUser (const juce::var& newUser)
{
    std::lock_guard<std::mutex> guard (lock);
    user = newUser.clone();
}

juce::var AccountServiceFake::getUser() const
{
    std::lock_guard<std::mutex> guard (lock);
    return user.clone();
}

void AccountServiceFake::setRotateRefreshTokens (bool shouldRotate)
{
    std::lock_guard<std::mutex> guard (lock);
    rotate = shouldRotate;
}

// Refresh tokens stay valid, so a client can recover from the 401 by renewing.
void AccountServiceFake::expireAccessTokens()
{
    std::lock_guard<std::mutex> guard (lock);
    accessTokens.clear();
}

// Access tokens stay valid, so a client notices only when it next tries to renew.
void AccountServiceFake::revokeRefreshTokens()
{
    std::lock_guard<std::mutex> guard (lock);
    refreshTokens.clear();
}

std::string AccountServiceFake::issueRefreshToken()
{
    std::lock_guard<std::mutex> guard (lock);
    const auto token = "refresh-" + std::to_string (++counter);
    refreshTokens.insert (token);
    return token;
}

void AccountServiceFake::setRefreshDelayMs (int ms)
{
    std::lock_guard<std::mutex> guard (lock);
    refreshDelayMs = ms;
}

bool AccountServiceFake::isValidAccessToken (const std::string& token) const
{
    std::lock_guard<std::mutex> guard (lock);
    return accessTokens.count (token) != 0;
}

bool AccountServiceFake::isValidRefreshToken (const std::string& token) const
{
    std::lock_guard<std::mutex> guard (lock);
    return refreshTokens.count (token) != 0;
}

void AccountServiceFake::setPendingPollsBeforeOk (int polls)
{
    std::lock_guard<std::mutex> guard (lock);
    pendingPolls = polls;
}

std::string AccountServiceFake::lastUserCode() const { return userCode; }

//==============================================================================
juce::var AccountServiceFake::signInAnswerLocked (bool withRefreshToken)
{
    const auto number = std::to_string (++counter);
    const auto access = "access-" + number;
    accessTokens.insert (access);

    auto answer = obj ({ { "access_token", juce::String (access) } });
    if (withRefreshToken)
    {
        const auto refreshToken = "refresh-" + number;
        refreshTokens.insert (refreshToken);
        answer.getDynamicObject()->setProperty ("refresh_token", juce::String (refreshToken));
    }
    answer.getDynamicObject()->setProperty ("user", user.clone());
    return answer;
}

bool AccountServiceFake::authorisedLocked (const WebRequest& request) const
{
    return accessTokens.count (request.bearer()) != 0;
}

WebReply AccountServiceFake::login (const WebRequest& request)
{
    const auto body = request.json();
    std::lock_guard<std::mutex> guard (lock);

    if (text (body, "email") != email || text (body, "password") != password)
        return WebReply::json (401, obj ({ { "message", juce::String::fromUTF8 ("E-Mail oder Passwort ist falsch.") }, { "code", "invalid_credentials" } }));

    // Reached only with the right password, so a wrong one is reported first even if the code is
    // right. An empty code asks for one; a wrong one gets its own error.
    if (! oneTimeCode.empty())
    {
        const auto code = text (body, "totp");
        if (code.empty())
            return WebReply::json (401, obj ({ { "message", "Bitte den Code aus der Authenticator-App eingeben." }, { "code", "mfa_required" } }));
        if (code != oneTimeCode)
            return WebReply::json (401, obj ({ { "message", juce::String::fromUTF8 ("Der Code ist ungültig.") }, { "code", "mfa_invalid" } }));
    }

    return WebReply::json (200, signInAnswerLocked (true));
}

WebReply AccountServiceFake::refresh (const WebRequest& request)
{
    const auto token = text (request.json(), "refresh_token");
    // The delay is read under the lock but slept without it, so other requests can be answered
    // meanwhile.
    int delay = 0;
    {
        std::lock_guard<std::mutex> guard (lock);
        delay = refreshDelayMs;
    }
    if (delay > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (delay));

    // The token is checked after the wait, so changes during it count. With rotation on, two
    // requests waiting with the same token end differently: the first to get the lock renews, the
    // other gets 401.
    std::lock_guard<std::mutex> guard (lock);

    if (refreshTokens.count (token) == 0)
        return WebReply::json (401, obj ({ { "message", "Sitzung abgelaufen. Bitte erneut anmelden." }, { "code", "invalid_refresh_token" } }));

    if (rotate)
        refreshTokens.erase (token);

    // Without rotation the old refresh token stays usable and the answer carries just a new access
    // token.
    auto answer = signInAnswerLocked (rotate);
    answer.getDynamicObject()->removeProperty ("user");
    return WebReply::json (200, answer);
}

WebReply AccountServiceFake::logout (const WebRequest& request)
{
    std::lock_guard<std::mutex> guard (lock);
    if (! authorisedLocked (request))
        return unauthorised();

    // Only the access token of this request ends; refresh tokens survive a logout.
    accessTokens.erase (request.bearer());
    return WebReply::empty (204);
}

WebReply AccountServiceFake::startBrowserLogin (const WebRequest&)
{
    std::lock_guard<std::mutex> guard (lock);
    const auto pollToken = "poll-" + std::to_string (++counter);
    // Each start counts its own polls, although the user code is the same for all of them.
    pollCounts[pollToken] = 0;
    const auto url = service.baseUrl() + "/app-anmeldung?code=" + userCode;
    return WebReply::json (200, obj ({ { "poll_token", juce::String (pollToken) }, { "user_code", userCode }, { "url", url } }));
}

WebReply AccountServiceFake::pollBrowserLogin (const WebRequest& request)
{
    const auto token = text (request.json(), "poll_token");
    std::lock_guard<std::mutex> guard (lock);

    auto found = pollCounts.find (token);
    if (found == pollCounts.end())
        return WebReply::json (404, obj ({ { "message", "Unbekannte Anmeldung." }, { "code", "unknown_poll_token" } }));

    // Compares the count before this poll, then raises it. With `pendingPolls` at 1, the first
    // poll sees 0 and is pending, the second sees 1 and signs in; with 0 the first already
    // succeeds.
    if (found->second++ < pendingPolls)
        return WebReply::json (200, obj ({ { "status", "pending" } }));

    // A poll token signs in once; polling again after that gets the 404 above.
    pollCounts.erase (found);
    auto answer = signInAnswerLocked (true);
    answer.getDynamicObject()->setProperty ("status", "ok");
    return WebReply::json (200, answer);
}

WebReply AccountServiceFake::me (const WebRequest& request)
{
    std::lock_guard<std::mutex> guard (lock);
    if (! authorisedLocked (request))
        return unauthorised();
    return WebReply::json (200, user);
}

WebReply AccountServiceFake::patchMe (const WebRequest& request)
{
    const auto body = request.json();
    std::lock_guard<std::mutex> guard (lock);
    if (! authorisedLocked (request))
        return unauthorised();

    // Cloned before the change, as in setAccount(). Fields other than "cloud_sync" are ignored,
    // and the whole object is returned either way.
    user = user.clone();
    if (body.hasProperty ("cloud_sync"))
        user.getDynamicObject()->setProperty ("cloud_sync", (bool) body["cloud_sync"]);
    return WebReply::json (200, user);
}

WebReply AccountServiceFake::accountOnly (const WebRequest& request, const juce::var& answer)
{
    std::lock_guard<std::mutex> guard (lock);
    if (! authorisedLocked (request))
        return unauthorised();
    return WebReply::json (200, answer);
}

} // namespace tvx::test
