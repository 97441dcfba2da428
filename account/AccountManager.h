#pragma once

#include "account/net/HttpClient.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace tvx::account
{
/** The program's account session: tokens, e-mail address and account object of the signed-in
    user, the sealed session file "account.dat", sign-in (password or browser), sign-out and the
    account operations. Requests run on a pool of two threads and report back on the message
    thread; a signed-in request that gets 401 renews the access token once and is repeated.

    Threads: every public method runs on the message thread, except getServerUrl,
    authorisedRequest and saveSession, which also run on pool threads (the cloud backup and the
    update manager call authorisedRequest from theirs). */
class AccountManager : public juce::Timer
{
public:
    /** Told on the message thread whenever something the user can see may have changed. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void accountChanged() = 0;
    };

    using ResponseCallback = std::function<void (const HttpResponse&)>;
    using CodeCallback = std::function<void (const juce::String&)>;
    using RequestFunction = std::function<HttpResponse()>;

    /** Base address used when the setting "serverUrl" is empty. */
    static constexpr const char* builtInServerUrl = "https://www.tessavox.de";

    /** `settings` (the state's user settings; only "serverUrl" is read) must outlive the
        manager. Loads a saved session and, with one, fetches the account; starts the 60 s timer. */
    AccountManager (juce::PropertySet& settings, const juce::File& dataFolder);

    /** Stops the timer, drops every answer still on its way, cancels the requests under way
        and waits for the pool's threads to end (none is ever killed). */
    ~AccountManager() override;

    //==== Message thread: what the account page reads
    bool isSignedIn() const;
    juce::String getEmail() const;
    juce::var getUser() const { return userObject; }
    juce::String getStatusText() const { return statusText; }
    int getPendingRequests() const { return pendingRequests; }
    juce::String getLastConnectionError() const { return lastConnectionError; }
    juce::String getDeviceName() const { return deviceName; }
    juce::String getMachineId() const { return machineId; }
    juce::String getAccessToken() const;
    juce::int64 getLastMeFetchMs() const { return lastMeFetchMs; }

    void addListener (Listener* listener);
    /** Safe during a notification. */
    void removeListener (Listener* listener);

    //==== Any thread
    /** The web service's base address without trailing "/": the trimmed setting "serverUrl",
        or the built-in address when that is empty. */
    juce::String getServerUrl() const;

    /** Sends one request with the access token and blocks until it is over (pool threads
        only). On 401 the token is renewed once (one renewal at a time across all threads; a
        request that waited for another's renewal uses its new token) and the request repeated.
        A renewal refused with 401 or 403 signs out on the message thread. `callerCanceller`
        (the calling service's own) ends the request as well as the manager's. */
    HttpResponse authorisedRequest (const juce::String& method, const juce::String& path, const juce::var& body,
                                    HttpCanceller* callerCanceller = nullptr);

    /** Writes the refresh token and e-mail to "account.dat", or deletes it when signed out. */
    void saveSession();

    //==== Message thread: requests and session
    void request (const juce::String& method, const juce::String& path, const juce::var& body, ResponseCallback onDone);
    void runAsync (RequestFunction requestFunction, ResponseCallback onDone);
    void clearSession (const juce::String& newStatusText);
    /** Takes tokens and user object of a successful sign-in answer; false (nothing changed)
        when it lacks an access or refresh token. */
    bool applyLoginResponse (const juce::var& body);
    void loadSession();
    /** Ends every request under way at once and fails new ones: the program is quitting for an
        update, and the updater gives it only 30 s to end. */
    void cancelRequests() { canceller.cancel(); }

    //==== Message thread: sign-in
    void login (const juce::String& email, const juce::String& password, const juce::String& oneTimeCode, ResponseCallback onDone);
    void startBrowserLogin (CodeCallback onCode, ResponseCallback onDone);
    void cancelBrowserLogin();
    void logout();

    //==== Message thread: account operations
    void fetchMe();
    void resendVerification (ResponseCallback onDone);
    void setCloudSyncEnabled (bool enabled, ResponseCallback onDone);
    void sendFeedback (const juce::String& kind, const juce::String& message, int rating, ResponseCallback onDone);
    void openWebsite (const juce::String& path);

    /** Every 60 s: fetches the account again when more than 6 hours have passed. */
    void timerCallback() override;

    //==== Replaceable parts (tests, and the platform's opener)
    /** Opens an address in the browser; by default the desktop's opener, started without a shell. */
    void setUrlOpener (std::function<bool (const juce::String&)> opener);
    /** Wall-clock milliseconds since 1970; by default the system clock. */
    void setClock (std::function<juce::int64()> clock);
    /** Pause between browser sign-in polls and their number (2000 ms, 300 by default). */
    void setBrowserLoginTiming (int pollIntervalMs, int maxPolls);

    /** What a sign-in or renewal hands on when a 2xx answer lacks its tokens, and what a
        browser sign-in that ran out reports. */
    static HttpResponse invalidAnswerResponse();
    static HttpResponse browserLoginExpiredResponse (const HttpResponse& lastAnswer);

private:
    /** The session a request is sent for; its answer only counts while this is unchanged. */
    juce::uint64 currentSession() const;
    void applyMeResponse (const HttpResponse& response, juce::uint64 session);
    void handleBrowserStart (int tag, const juce::String& base, const HttpResponse& response, CodeCallback onCode, ResponseCallback onDone);
    void completeBrowserLogin (int tag, HttpResponse response, bool ranOut, const ResponseCallback& onDone);
    void notifyListeners();

    juce::PropertySet& userSettings;
    const juce::File dataFolder;
    juce::String machineId;
    juce::String deviceName;

    // Guards the two tokens, the e-mail address and the session generation; never held across
    // a network or file access.
    mutable std::mutex tokenLock;
    juce::String accessToken;
    juce::String refreshToken;
    juce::String accountEmail;
    juce::uint64 sessionGeneration = 0; // +1 at every sign-in and sign-out

    std::mutex refreshLock; // one token renewal at a time (held across the renewal request)
    std::mutex fileLock; // one session write at a time, so the newest tokens are written last

    juce::var userObject;
    juce::String statusText;
    juce::String lastConnectionError;
    juce::int64 lastMeFetchMs = 0;
    int pendingRequests = 0;
    std::atomic<int> browserLoginGeneration { 0 };

    std::function<bool (const juce::String&)> urlOpener;
    std::function<juce::int64()> clockMs;
    int pollIntervalMs = 2000;
    int maxPollAttempts = 300;

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    HttpCanceller canceller;
    juce::ThreadPool pool { 2 };
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountManager)
};

} // namespace tvx::account
