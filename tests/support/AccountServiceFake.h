#pragma once

// The default account behaviour of the test web service: one account with password and an
// optional one-time code, access and refresh tokens (rotating or not), browser sign-in with
// poll tokens, the account object (GET and PATCH), the verification e-mail and feedback.
// Tests change its state between steps or override single routes on the service.

#include "tests/support/TestWebService.h"

#include <mutex>
#include <set>
#include <string>

namespace tvx::test
{
class AccountServiceFake
{
public:
    /** Installs the account routes on `service`. */
    explicit AccountServiceFake (TestWebService& service);

    /** Stops the service: its account routes point here. */
    ~AccountServiceFake();

    //==== Account
    void setAccount (const std::string& email, const std::string& password, const std::string& oneTimeCode = {});
    /** The object GET "/api/v1/me" returns; PATCH changes its "cloud_sync". */
    void setUser (const juce::var& user);
    juce::var getUser() const;

    //==== Tokens
    /** A refresh answer carries a new "refresh_token" and makes the old one invalid (true), or
        carries only a new access token (false: a server that does not rotate). */
    void setRotateRefreshTokens (bool rotate);
    /** Makes every access token invalid, so the next authorised request gets 401. */
    void expireAccessTokens();
    /** Makes every refresh token invalid, so the next refresh gets 401. */
    void revokeRefreshTokens();
    /** A refresh token the service accepts, as if a sign-in had issued it. */
    std::string issueRefreshToken();
    /** Holds every refresh answer back this long (to let requests meet during a renewal). */
    void setRefreshDelayMs (int ms);
    bool isValidAccessToken (const std::string& token) const;
    bool isValidRefreshToken (const std::string& token) const;

    //==== Browser sign-in
    /** Polls answered "pending" before a poll is answered "ok" (counted per poll token). */
    void setPendingPollsBeforeOk (int polls);
    std::string lastUserCode() const;

    static constexpr const char* userCode = "K7QF-2M9X";

private:
    WebReply login (const WebRequest& request);
    WebReply refresh (const WebRequest& request);
    WebReply logout (const WebRequest& request);
    WebReply startBrowserLogin (const WebRequest& request);
    WebReply pollBrowserLogin (const WebRequest& request);
    WebReply me (const WebRequest& request);
    WebReply patchMe (const WebRequest& request);
    WebReply accountOnly (const WebRequest& request, const juce::var& answer);

    /** A fresh pair, valid from now on; the caller holds the lock. */
    juce::var signInAnswerLocked (bool withRefreshToken);
    bool authorisedLocked (const WebRequest& request) const;

    TestWebService& service;
    mutable std::mutex lock;
    std::string email = "lena@example.org", password = "geheim 123", oneTimeCode;
    juce::var user;
    bool rotate = true;
    int counter = 0;
    int pendingPolls = 1;
    int refreshDelayMs = 0;
    std::set<std::string> accessTokens, refreshTokens;
    std::map<std::string, int> pollCounts;
};

} // namespace tvx::test
