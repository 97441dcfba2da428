/*
 * Listens on a Unix stream socket and accepts clients on a background thread, keeping each
 * connection open without reading or writing, so a client that waits for a reply gets neither data
 * nor an end-of-file. The constructor starts the thread only once the socket listens; the
 * destructor stops it before it closes any descriptor.
 */
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tvx::test
{
/** A sound server's socket that takes every connection and never says a word. */
class SilentServer
{
public:
    explicit SilentServer (const std::string& socketPath)
        : path (socketPath)
    {
        listener = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The zeroed struct and the size less one keep the copied path terminated; a longer path
        // is cut.
        std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
        if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (listener, 16) != 0)
            return;
        thread = std::thread ([this]
                              {
                                  while (! stop)
                                  {
                                      pollfd ready { listener, POLLIN, 0 };
                                      // The 20 ms timeout lets the loop look at `stop` again even
                                      // when nobody connects.
                                      if (::poll (&ready, 1, 20) == 1)
                                      {
                                          const int connection = ::accept (listener, nullptr, nullptr);
                                          if (connection >= 0)
                                          {
                                              connections.push_back (connection);
                                              ++accepted;
                                          }
                                      }
                                  } });
    }

    ~SilentServer()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        // Read without a lock, which only holds because the thread that fills the list has been
        // joined.
        for (int connection : connections)
            ::close (connection);
        if (listener >= 0)
            ::close (listener);
    }

    // The thread exists only if socket, bind and listen all succeeded.
    bool listening() const { return thread.joinable(); }

    const std::string path;
    std::atomic<int> accepted { 0 };

private:
    int listener = -1;
    std::vector<int> connections; // the server thread's
    std::atomic<bool> stop { false };
    std::thread thread;
};
} // namespace tvx::test
