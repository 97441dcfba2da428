#include "app/platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tvx::platform
{
namespace
{
const char* const notASocketText = "Tessavox Pro startet nicht, an der Stelle seines Sockets liegt etwas anderes. Bitte entfernen: ";
const char* const cannotCreateText = "Tessavox Pro startet nicht, sein Socket lässt sich nicht anlegen: ";
const char* const cannotTakeText = "Tessavox Pro startet nicht, sein Socket lässt sich nicht belegen: ";
const char* const cannotRemoveText = "Tessavox Pro startet nicht, ein verwaister Socket lässt sich nicht entfernen: ";
const char* const keepsBeingTakenText = "Tessavox Pro startet nicht, sein Socket wird laufend neu belegt: ";
const char* const notReachableText = "Tessavox Pro startet nicht, die laufende Kopie ist nicht erreichbar: ";

std::string runtimeFolder()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return runtime;

    // Without a runtime folder: one of our own under /tmp, used only when it is a real folder
    // that belongs to us and nobody else may enter (anyone can create names in /tmp).
    const std::string folder = "/tmp/tessavox-pro-" + std::to_string (::getuid());
    if (::mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info;
    if (::lstat (folder.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return {};
    return folder;
}

bool makeAddress (const std::string& path, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

/** Holds an exclusive lock on a file next to the socket while a start decides, so two
    programs started at once cannot both take over the same stale socket. */
struct DecisionLock
{
    explicit DecisionLock (const std::string& path)
        : fd (::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd >= 0)
            while (::flock (fd, LOCK_EX) != 0 && errno == EINTR)
            {
            }
    }
    ~DecisionLock()
    {
        if (fd >= 0)
            ::close (fd); // releases the lock
    }
    int fd;
};

enum class Answer
{
    delivered, // another copy runs and was asked to show
    busy, // cannot be asked (no socket of our own, a full queue, no permission): `error` says why
    stale, // nobody listens: a socket left by a crash
    gone // the socket vanished meanwhile
};

Answer askToShow (const sockaddr_un& address, int& error)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
    {
        error = errno;
        return Answer::busy;
    }

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        error = errno;
        ::close (fd);
        if (error == ECONNREFUSED)
            return Answer::stale;
        if (error == ENOENT)
            return Answer::gone;
        return Answer::busy;
    }

    // A local stream socket takes these few bytes into its buffer at once.
    static const char message[] = "show\n";
    ::send (fd, message, sizeof (message) - 1, MSG_NOSIGNAL);
    ::close (fd);
    return Answer::delivered;
}
} // namespace

SingleInstance::SingleInstance (std::function<void()> callback, Poster poster)
    : onAnotherInstance (std::move (callback))
    , post (std::move (poster))
{
}

SingleInstance::~SingleInstance()
{
    if (listener.joinable())
    {
        const char stop = 0;
        while (::write (wakePipe[1], &stop, 1) < 0 && errno == EINTR)
        {
        }
        listener.join();
    }
    for (int fd : wakePipe)
        if (fd >= 0)
            ::close (fd);

    if (listenFd >= 0)
    {
        // Remove the socket only while it is still ours: after a take-over by someone else
        // (our socket deleted by hand, say) the name belongs to the new owner.
        struct stat info;
        if (::stat (socketPath.c_str(), &info) == 0 && (unsigned long long) info.st_ino == socketInode)
            ::unlink (socketPath.c_str());
        ::close (listenFd);
    }
}

std::string SingleInstance::socketPathFor (const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find ('/') != std::string::npos)
        return {};

    const auto folder = runtimeFolder();
    if (folder.empty())
        return {};

    const auto path = folder + "/" + name + ".socket";
    sockaddr_un address;
    return makeAddress (path, address) ? path : std::string();
}

bool SingleInstance::tryBecomePrimary (const std::string& name)
{
    if (listenFd >= 0)
        return true;

    socketPath = socketPathFor (name);
    sockaddr_un address;
    if (socketPath.empty() || ! makeAddress (socketPath, address))
        return true; // no safe place for the guard: start unguarded rather than not at all

    DecisionLock lock (socketPath.substr (0, socketPath.size() - 7) + ".lock");

    // Whenever the place is there but cannot be taken, a second copy is refused: two copies
    // would save over each other's settings.
    // One German line: a sentence ending in ": " (the interface translates it), the path, and
    // the system's reason where there is one.
    const auto refuse = [this] (const char* sentence, int error = 0)
    {
        refusal = std::string (sentence) + socketPath;
        if (error != 0)
            refusal += std::string (" (") + std::strerror (error) + ")";
        return false;
    };

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return refuse (cannotCreateText, errno);

        if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        {
            struct stat info;
            if (::listen (fd, 8) != 0 || ::stat (socketPath.c_str(), &info) != 0 || ::pipe2 (wakePipe, O_CLOEXEC) != 0)
            {
                const int error = errno;
                ::unlink (socketPath.c_str());
                ::close (fd);
                return refuse (cannotTakeText, error);
            }
            socketInode = (unsigned long long) info.st_ino;
            listenFd = fd;
            listener = std::thread ([this]
                                    { listen(); });
            return true;
        }

        const int error = errno;
        ::close (fd);
        if (error != EADDRINUSE)
            return refuse (cannotTakeText, error);

        int askError = 0;
        switch (askToShow (address, askError))
        {
            case Answer::delivered:
                return false;
            case Answer::busy:
                // Something holds the place but was not told to show itself: the user would
                // see nothing at all.
                return refuse (notReachableText, askError);
            case Answer::stale:
            {
                // Only a socket left by a crash is ours to remove; anything else in its place
                // (a folder, a file) is not, and no copy can hold the lock while it is there.
                struct stat info;
                if (::lstat (socketPath.c_str(), &info) == 0 && ! S_ISSOCK (info.st_mode))
                    return refuse (notASocketText);
                if (::unlink (socketPath.c_str()) != 0 && errno != ENOENT)
                    return refuse (cannotRemoveText, errno);
                break;
            }
            case Answer::gone:
                break;
        }
    }
    return refuse (keepsBeingTakenText);
}

void SingleInstance::listen()
{
    for (;;)
    {
        pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const int client = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
        {
            handleClient (client);
            ::close (client);
        }
    }
}

void SingleInstance::handleClient (int client)
{
    // Only our own user's programs may ask; the folder already keeps others out.
    ucred peer {};
    socklen_t size = sizeof (peer);
    if (::getsockopt (client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
        return;

    // A client that connects and says nothing holds this thread for one second at most.
    timeval timeout { 1, 0 };
    ::setsockopt (client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

    char buffer[16] = {};
    size_t length = 0;
    while (length < sizeof (buffer) - 1)
    {
        const auto n = ::recv (client, buffer + length, sizeof (buffer) - 1 - length, 0);
        if (n <= 0)
            break;
        length += (size_t) n;
        if (std::memchr (buffer, '\n', length) != nullptr)
            break;
    }

    if (std::strncmp (buffer, "show", 4) != 0 || ! onAnotherInstance)
        return;

    if (post)
        post (onAnotherInstance);
    else
        onAnotherInstance();
}
} // namespace tvx::platform
