// SPDX-License-Identifier: GPL-3.0-or-later
#include "tcp_socket.h"

#include "tls_trust.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace SocketCode {

int fromErrno(int errorNumber)
{
    static constexpr std::pair<int, int> table[] = {
        {EINTR, 10004},           {EBADF, 10009},         {EACCES, 10013},          {EFAULT, 10014},
        {EINVAL, 10022},          {EMFILE, 10024},        {ENFILE, 10024},          {EAGAIN, WouldBlock},
        {EINPROGRESS, 10036},     {EALREADY, 10037},      {ENOTSOCK, NotSocket},    {EDESTADDRREQ, 10039},
        {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},        {ENETUNREACH, 10051},
        {ENETRESET, 10052},       {ECONNABORTED, 10053},  {ECONNRESET, 10054},      {ENOBUFS, 10055},
        {ENOMEM, 10055},          {EISCONN, 10056},       {ENOTCONN, NotConnected}, {ESHUTDOWN, 10058},
        {EPIPE, 10058},           {ETOOMANYREFS, 10059},  {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},
        {ELOOP, 10062},           {ENAMETOOLONG, 10063},  {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
        {ENOTEMPTY, 10066},       {EUSERS, 10068},        {EDQUOT, 10069},          {ESTALE, 10070},
        {EREMOTE, 10071},
    };
    for (const auto &[number, code] : table) {
        if (number == errorNumber)
            return code;
    }
    return UnknownBase + errorNumber;
}

} // namespace SocketCode

TcpSocket::TcpSocket(QObject *parent) : QObject(parent) {}

TcpSocket::~TcpSocket()
{
    close();
}

bool TcpSocket::open(bool abortiveClose)
{
    return openFamily(AF_INET, abortiveClose);
}

bool TcpSocket::openFamily(int family, bool abortiveClose)
{
    close();
    abortiveClose_ = abortiveClose;
    family_ = family;
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    if (abortiveClose) {
        const linger option{1, 0};
        if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option) != 0) {
            fail(errno);
            ::close(fd);
            return false;
        }
    }
    fd_ = fd;
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
        readNotifier_->setEnabled(false);
        emit readable();
    });
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] {
        writeNotifier_->setEnabled(false);
        emit writable();
    });
    return true;
}

void TcpSocket::dropNotifiers()
{
    // Notifiers must go before their descriptor is closed and possibly reused.
    delete readNotifier_;
    delete writeNotifier_;
    readNotifier_ = nullptr;
    writeNotifier_ = nullptr;
}

bool TcpSocket::close()
{
    if (fd_ < 0)
        return true;
    dropNotifiers();
    if (tls_) {
        // The TLS socket owns the descriptor now and closes it.
        tls_->abort();
        delete std::exchange(tls_, nullptr);
        fd_ = -1;
        tlsState_ = TlsState::Off;
        tlsFailure_.clear();
        tlsPeerClosed_ = false;
        tlsCloseNotified_ = false;
        return true;
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        fail(errno);
        return false;
    }
    return true;
}

void TcpSocket::fail(int errorNumber)
{
    lastError_ = SocketCode::fromErrno(errorNumber);
}

int TcpSocket::connectTo(const QHostAddress &address, std::uint16_t port)
{
    if (fd_ < 0) {
        lastError_ = SocketCode::NotSocket;
        return -1;
    }
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (!v6 && address.protocol() != QAbstractSocket::IPv4Protocol) {
        lastError_ = SocketCode::fromErrno(EAFNOSUPPORT);
        return -1;
    }
    // The socket is made before the address is known; one of the other family takes its
    // place, closing as it was told to.
    if (const int family = v6 ? AF_INET6 : AF_INET; family != family_ && !openFamily(family, abortiveClose_))
        return -1;
    sockaddr_storage remote{};
    socklen_t length = 0;
    if (v6) {
        auto *remote6 = reinterpret_cast<sockaddr_in6 *>(&remote);
        remote6->sin6_family = AF_INET6;
        remote6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(remote6->sin6_addr.s6_addr, bytes.c, sizeof bytes.c);
        remote6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof *remote6;
    } else {
        auto *remote4 = reinterpret_cast<sockaddr_in *>(&remote);
        remote4->sin_family = AF_INET;
        remote4->sin_port = htons(port);
        remote4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *remote4;
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&remote), length) == 0)
        return 0;
    if (errno == EINPROGRESS)
        lastError_ = SocketCode::WouldBlock;
    else
        fail(errno);
    return -1;
}

int TcpSocket::connectResult()
{
    if (fd_ < 0)
        return SocketCode::NotSocket;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return error == 0 ? 0 : SocketCode::fromErrno(error);
}

void TcpSocket::startTls(const QString &peerName)
{
    // Qt's TLS socket watches the descriptor from here on.
    dropNotifiers();
    tls_ = new QSslSocket(this);
    tls_->setSslConfiguration(TlsTrust::clientConfiguration());
    tls_->setPeerVerifyName(peerName);
    // Decrypted data waits here for the reader, at most one receive's worth: the kernel's
    // buffers hold the rest, so a reader slower than the network never grows the memory,
    // and buffers this small are reused instead of costing fresh pages every time.
    tls_->setReadBufferSize(64 * 1024);
    tlsState_ = TlsState::Handshaking;
    tlsFailure_.clear();
    tlsPeerClosed_ = false;
    tlsCloseNotified_ = false;
    connect(tls_, &QSslSocket::encrypted, this, [this, peerName] {
        // Nothing has been sent yet; a failed state keeps it that way.
        if (!TlsTrust::namesHost(tls_->peerCertificate(), peerName)) {
            tlsFailed(TlsTrust::hostMismatchText());
            return;
        }
        tlsState_ = TlsState::Encrypted;
    });
    connect(tls_, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList reasons;
        for (const QSslError &error : errors)
            reasons << error.errorString();
        tlsFailed(reasons.join(QStringLiteral("; ")));
    });
    connect(tls_, &QAbstractSocket::disconnected, this, [this] { tlsPeerClosed_ = true; });
    connect(tls_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError && tlsState_ == TlsState::Encrypted) {
            tlsPeerClosed_ = true;
            // Asked now: once the connection is gone the TLS layer's state goes with it.
            if (closeNotifyReceived())
                tlsCloseNotified_ = true;
        } else {
            tlsFailed(tls_->errorString());
        }
    });
    if (!tls_->setSocketDescriptor(fd_, QAbstractSocket::ConnectedState)) {
        // The TLS socket did not take the descriptor over: it is still ours to close.
        tlsFailed(tls_->errorString());
        delete std::exchange(tls_, nullptr);
        ::close(std::exchange(fd_, -1));
        return;
    }
    tls_->startClientEncryption();
}

bool TcpSocket::closeNotifyReceived() const
{
    // Qt reports a close_notify and a bare TCP close alike, as RemoteHostClosedError; only
    // the TLS layer's own text, in the TLS socket's words, tells the one from the other.
    return tls_->errorString() == QSslSocket::tr("The TLS/SSL connection has been closed");
}

void TcpSocket::tlsFailed(const QString &reason)
{
    // The first reason is the one that explains the rest.
    if (tlsState_ == TlsState::Failed)
        return;
    tlsState_ = TlsState::Failed;
    tlsFailure_ = reason;
}

std::int64_t TcpSocket::tlsReceive(char *buffer, std::int64_t size, bool peekOnly)
{
    if (tls_->bytesAvailable() > 0)
        return peekOnly ? tls_->peek(buffer, size) : tls_->read(buffer, size);
    if (tlsState_ == TlsState::Failed) {
        lastError_ = SocketCode::TlsFailure;
        return -1;
    }
    if (tlsPeerClosed_) {
        if (tlsCloseNotified_)
            return 0;
        // A bare TCP close is what anyone on the path can forge: the stream may have been cut
        // anywhere, so it ends as a failure rather than as the end of the body.
        tlsFailed(QStringLiteral("The connection was closed without a TLS close_notify"));
        lastError_ = SocketCode::TlsFailure;
        return -1;
    }
    lastError_ = SocketCode::WouldBlock;
    return -1;
}

std::int64_t TcpSocket::send(const char *data, std::int64_t size)
{
    if (fd_ < 0) {
        lastError_ = SocketCode::NotSocket;
        return -1;
    }
    if (tls_) {
        if (tlsState_ != TlsState::Encrypted) {
            lastError_ = SocketCode::TlsFailure;
            return -1;
        }
        return tls_->write(data, size);
    }
    // MSG_NOSIGNAL: a peer that went away is an error code here, not a process-ending signal.
    const ssize_t sent = ::send(fd_, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (sent < 0)
        fail(errno);
    return sent;
}

std::int64_t TcpSocket::receive(char *buffer, std::int64_t size)
{
    return receiveWithFlags(buffer, size, 0);
}

std::int64_t TcpSocket::peek(char *buffer, std::int64_t size)
{
    return receiveWithFlags(buffer, size, MSG_PEEK);
}

std::int64_t TcpSocket::receiveWithFlags(char *buffer, std::int64_t size, int flags)
{
    if (fd_ < 0) {
        lastError_ = SocketCode::NotSocket;
        return -1;
    }
    if (tls_)
        return tlsReceive(buffer, size, flags == MSG_PEEK);
    const ssize_t received = ::recv(fd_, buffer, static_cast<size_t>(size), flags);
    if (received < 0)
        fail(errno);
    return received;
}

void TcpSocket::watchReadable()
{
    if (readNotifier_)
        readNotifier_->setEnabled(true);
}

void TcpSocket::watchWritable()
{
    if (writeNotifier_)
        writeNotifier_->setEnabled(true);
}

void TcpSocket::unwatch()
{
    if (readNotifier_)
        readNotifier_->setEnabled(false);
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
}

std::optional<std::uint32_t> TcpSocket::parseDottedAddress(const QString &text)
{
    const QByteArray ascii = text.toLatin1();
    in_addr address{};
    if (text.isEmpty() || ascii.contains('\0') || ::inet_aton(ascii.constData(), &address) == 0)
        return std::nullopt;
    return ntohl(address.s_addr);
}
