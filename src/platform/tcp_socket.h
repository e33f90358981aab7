// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

class QHostAddress;
class QSocketNotifier;
class QSslSocket;

// Socket error codes as the HTTP client's error table knows them. Operating-system error
// numbers are translated to these, so the texts shown to the user stay the table's.
namespace SocketCode {
constexpr int WouldBlock = 10035;
constexpr int NotSocket = 10038;
constexpr int NotConnected = 10057;
constexpr int TimedOut = 10060;
// A failure of the TLS layer; TcpSocket::tlsFailure() tells what it was.
constexpr int TlsFailure = 12000;

// The code for an operating-system error number; numbers without a counterpart become
// UnknownBase + number, which is above every code of the table.
int fromErrno(int errorNumber);
constexpr int UnknownBase = 20000;
} // namespace SocketCode

// A non-blocking TCP socket, IPv4 or IPv6 as the address connected to is. Calls return -1 (or false) on
// failure and leave the translated code in lastError(); readiness arrives as one-shot signals while watched.
// Once connected it can carry TLS (Qt's TLS socket takes the descriptor over); send,
// receive and peek then carry the plain text, and the event loop drives the encryption.
class TcpSocket : public QObject
{
    Q_OBJECT

public:
    enum class TlsState { Off, Handshaking, Encrypted, Failed };

    explicit TcpSocket(QObject *parent = nullptr);
    ~TcpSocket() override;

    // A fresh socket (IPv4 until an IPv6 address is connected to); with abortiveClose,
    // closing resets the connection instead of finishing it gracefully (linger on, time 0).
    bool open(bool abortiveClose);
    bool isOpen() const { return fd_ >= 0; }
    bool close();

    // Starts a connect to an IPv4 or IPv6 address. A connect still in progress returns -1
    // with SocketCode::WouldBlock; completion is reported through writable().
    int connectTo(const QHostAddress &address, std::uint16_t port);
    // The outcome of a finished connect: 0 or the translated error code.
    int connectResult();

    std::int64_t send(const char *data, std::int64_t size);
    std::int64_t receive(char *buffer, std::int64_t size);
    std::int64_t peek(char *buffer, std::int64_t size);

    int lastError() const { return lastError_; }

    // Starts the client's TLS handshake on the connected socket under the trust rules of
    // TlsTrust, the certificate checked against peerName. Nothing is sent in the clear
    // afterwards: a failed handshake leaves the socket unusable until it is closed.
    void startTls(const QString &peerName);
    TlsState tlsState() const { return tlsState_; }
    // Why the handshake or the encrypted stream failed, in the TLS layer's words.
    QString tlsFailure() const { return tlsFailure_; }

    // Each watch fires its signal once, then switches itself off until watched again, so a
    // socket nobody reads from never keeps the event loop busy.
    void watchReadable();
    void watchWritable();
    void unwatch();

    // A dotted IPv4 address in host byte order, in the lenient classic forms ("127.1" too).
    static std::optional<std::uint32_t> parseDottedAddress(const QString &text);

signals:
    void readable();
    void writable();

private:
    bool openFamily(int family, bool abortiveClose);
    std::int64_t receiveWithFlags(char *buffer, std::int64_t size, int flags);
    void fail(int errorNumber);
    void dropNotifiers();

    void tlsFailed(const QString &reason);
    // Whether the peer ended the TLS stream with close_notify, the one end an attacker on
    // the path cannot forge.
    bool closeNotifyReceived() const;
    std::int64_t tlsReceive(char *buffer, std::int64_t size, bool peekOnly);

    int fd_ = -1;
    int family_ = 0;
    bool abortiveClose_ = false;
    int lastError_ = 0;
    QSslSocket *tls_ = nullptr;
    TlsState tlsState_ = TlsState::Off;
    QString tlsFailure_;
    bool tlsPeerClosed_ = false;
    bool tlsCloseNotified_ = false;
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
};
