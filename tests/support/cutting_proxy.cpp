// SPDX-License-Identifier: GPL-3.0-or-later
#include "cutting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Loopback address and port in network byte order; port 0 lets the system choose one.
sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Writes all of it; false once the other side has gone.
bool sendAll(int fd, const char *data, std::int64_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a gone peer into an error return instead of a SIGPIPE that would end
        // the whole test process.
        const ssize_t sent = ::send(fd, data, std::size_t(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

} // namespace

CuttingProxy::CuttingProxy(std::uint16_t targetPort) : targetPort_(targetPort)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Bound to port 0, then read back with getsockname, so port_ holds the port the system chose.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("cutting proxy: cannot listen");
    port_ = ntohs(address.sin_port);
    // The thread starts last, once listener_ and port_ are set, since run() reads both.
    thread_ = std::thread([this] { run(); });
}

CuttingProxy::~CuttingProxy()
{
    // Both loops poll with a 20 ms timeout and check this flag each time, so join waits at most
    // about that long for a connection in progress to end.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void CuttingProxy::run()
{
    // One connection at a time: the client under test makes them one after the other.
    while (!stopping_) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // exchange(-1) takes the cut for this connection only, so the connections after it pass
        // whole.
        if (client >= 0)
            relay(client, cutAfter_.exchange(-1));
    }
}

void CuttingProxy::relay(int client, std::int64_t cutAfter)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = loopback(targetPort_);
    // When the target cannot be reached, the client's connection is closed at once.
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0) {
        ::close(client);
        if (server >= 0)
            ::close(server);
        return;
    }
    std::int64_t toClient = 0;
    char buffer[65536];
    bool open = true;
    while (open && !stopping_) {
        pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(entries, 2, 20) <= 0)
            continue;
        for (int i = 0; i < 2 && open; ++i) {
            if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int from = entries[i].fd;
            const int to = from == client ? server : client;
            std::int64_t wanted = sizeof buffer;
            // Reads from the server stop at the cut. With cutAfter 100 and toClient 60, at most 40
            // bytes are read.
            if (from == server && cutAfter >= 0)
                wanted = std::min(wanted, cutAfter - toClient);
            // With nothing left before the cut, wanted is 0, and the relay ends as if the server
            // had closed.
            const ssize_t got = wanted > 0 ? ::recv(from, buffer, std::size_t(wanted), 0) : 0;
            // End of stream or an error from either side, or a failed send, ends the relay for
            // both sides.
            if (got <= 0 || !sendAll(to, buffer, got)) {
                open = false;
                break;
            }
            if (from == server)
                toClient += got;
        }
        // Once the client has been sent exactly cutAfter bytes, both sockets are closed.
        if (cutAfter >= 0 && toClient >= cutAfter)
            open = false;
    }
    ::close(client);
    ::close(server);
}
