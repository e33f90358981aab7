// SPDX-License-Identifier: GPL-3.0-or-later
#include "loopback_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

// How long any wait, send or pause can go on after stopping_ is set before it notices.
constexpr int PollSliceMs = 20;

// The address is value-initialised, so its port is 0 and the kernel picks a free one; getsockname
// reads it back into port. On any failure the socket is closed and an exception is thrown.
int listenOnLoopback(std::uint16_t &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In and out parameter for getsockname.
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Polls in short slices so that a stopping server never hangs on a silent client.
bool waitFor(int fd, short events, const std::atomic<bool> &stopping)
{
    // poll also reports ready for error or hang-up, so the caller's send or recv sees the error
    // itself; EINTR is retried, other poll errors and stopping give false.
    while (!stopping) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, PollSliceMs);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

} // namespace

// Sends in non-blocking pieces, each after POLLOUT, advancing offset past partial sends;
// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. False on stop, error or a
// zero-byte send.
bool ServerConnection::send(const QByteArray &bytes)
{
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        if (!waitFor(fd_, POLLOUT, stopping_))
            return false;
        const ssize_t sent = ::send(fd_, bytes.constData() + offset,
                                    static_cast<size_t>(bytes.size() - offset), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (sent <= 0)
            return false;
        offset += sent;
    }
    return true;
}

// Sleeps in 20 ms slices, so the wait rounds up to a multiple of 20 (pause(100) is five sleeps)
// and ends early once stopping.
void ServerConnection::pause(int milliseconds)
{
    for (int waited = 0; waited < milliseconds && !stopping_; waited += PollSliceMs)
        ::usleep(PollSliceMs * 1000);
}

// Reads and discards whatever arrives; returns on end of stream, a hard error, or when waitFor
// gives up because the server is stopping.
void ServerConnection::waitForClientClose()
{
    char scratch[4096];
    while (waitFor(fd_, POLLIN, stopping_)) {
        const ssize_t received = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

// A zero linger time makes close send a reset instead of a normal shutdown; reset_ stops run from
// closing the descriptor a second time.
void ServerConnection::reset()
{
    const linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd_);
    reset_ = true;
}

// The listener is bound before the thread starts, so port() and url() are valid as soon as the
// constructor returns.
LoopbackServer::LoopbackServer(Script script, qsizetype requestSize)
    : script_(std::move(script)), requestSize_(requestSize)
{
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { run(); });
}

// Joins before closing the listener so the thread never polls a closed descriptor; a script still
// running must return first, which send, pause and waitForClientClose do soon after stopping_ is
// set.
LoopbackServer::~LoopbackServer()
{
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

QString LoopbackServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

// Returns a copy taken under the lock, since the server thread appends while tests read.
std::vector<QByteArray> LoopbackServer::requests() const
{
    const std::lock_guard lock(mutex_);
    return requests_;
}

// Stops when the request is complete, at 64 KiB, on end of stream, on error or on stop, and
// returns whatever arrived, possibly partial. With a fixed size only the missing bytes are asked
// for, so bytes after the request stay in the socket.
QByteArray LoopbackServer::readRequest(int fd)
{
    QByteArray request;
    char scratch[4096];
    const auto complete = [&] {
        return requestSize_ > 0 ? request.size() >= requestSize_ : request.contains("\r\n\r\n");
    };
    while (!complete() && request.size() < 65536 && waitFor(fd, POLLIN, stopping_)) {
        const qsizetype wanted = requestSize_ > 0 ? requestSize_ - request.size() : qsizetype(sizeof scratch);
        const ssize_t received =
            ::recv(fd, scratch, static_cast<size_t>(std::min<qsizetype>(wanted, sizeof scratch)), MSG_DONTWAIT);
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (received > 0)
            request.append(scratch, received);
    }
    return request;
}

void LoopbackServer::run()
{
    // index counts accept attempts from 0, rising even when accept fails; scripts use it to tell
    // first and later connections apart.
    for (int index = 0; waitFor(listener_, POLLIN, stopping_); ++index) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const QByteArray request = readRequest(fd);
        {
            const std::lock_guard lock(mutex_);
            // Recorded before the script runs, so a test polling requests() knows the request has
            // arrived while the reply may still be held back.
            requests_.push_back(request);
        }
        // Connections are served one after another on this thread; the next accept waits until the
        // script returns.
        ServerConnection connection(fd, stopping_);
        script_(connection, index);
        if (!connection.wasReset())
            ::close(fd);
    }
}

// Adds no Content-Length, so the body ends where the connection closes; for "HTTP/1.0 200 OK" and
// "hi" the result is "HTTP/1.0 200 OK\r\n\r\nhi". Each extra header line must carry its own CRLF.
QByteArray httpResponse(const QByteArray &statusLine, const QByteArray &body, const QByteArray &extraHeaders)
{
    return statusLine + "\r\n" + extraHeaders + "\r\n" + body;
}
