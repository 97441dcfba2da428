#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tvx::platform
{
/** Keeps one running copy of the program per user. A Unix-domain socket in $XDG_RUNTIME_DIR
    (else in a folder of mode 0700 under /tmp for this user) is lock and channel at once: the
    first process binds and listens on it; a later one connects, sends "show" and is told to
    end. A socket left behind by a crash refuses connections and is taken over.

    The first process hears of a later start on a background thread; that thread hands
    `onAnotherInstance` to `post`, which the program sets to move it onto the message thread
    (e.g. juce::MessageManager::callAsync). Without `post` the callback runs on that thread. */
class SingleInstance
{
public:
    using Poster = std::function<void (std::function<void()>)>;

    explicit SingleInstance (std::function<void()> onAnotherInstance, Poster post = {});

    /** Stops listening and removes the socket when it is still this process's. */
    ~SingleInstance();

    SingleInstance (const SingleInstance&) = delete;
    SingleInstance& operator= (const SingleInstance&) = delete;

    /** True when this process is the first (or no safe folder for the guard exists, so that the
        program still starts); false when another copy runs and has been asked to show itself,
        or when the socket's place exists but cannot be taken (something else in its place, no
        permission) or whatever holds it cannot be asked (a failed socket(), a connect error
        other than "refused" or "not found"): then refusalReason() says why in one German line
        (a sentence ending in ": ", the path, the system's reason in brackets). Call once;
        `name` is a plain file name such as "tessavox-pro". */
    bool tryBecomePrimary (const std::string& name);

    /** Why tryBecomePrimary refused although no running copy answered; empty otherwise. */
    const std::string& refusalReason() const { return refusal; }

    bool isPrimary() const { return listenFd >= 0; }

    /** The socket's path for a name, from the environment; empty when no safe folder exists. */
    static std::string socketPathFor (const std::string& name);

private:
    void listen();
    void handleClient (int client);

    std::function<void()> onAnotherInstance;
    Poster post;
    std::string socketPath;
    std::string refusal;
    int listenFd = -1;
    int wakePipe[2] = { -1, -1 };
    unsigned long long socketInode = 0;
    std::thread listener;
};
} // namespace tvx::platform
