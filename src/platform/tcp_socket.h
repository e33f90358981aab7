// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

class QSocketNotifier;

// Socket error codes as the HTTP client's error table knows them. Operating-system error
// numbers are translated to these, so the texts shown to the user stay the table's.
namespace SocketCode {
constexpr int WouldBlock = 10035;
constexpr int NotSocket = 10038;
constexpr int NotConnected = 10057;

// The code for an operating-system error number; numbers without a counterpart become
// UnknownBase + number, which is above every code of the table.
int fromErrno(int errorNumber);
constexpr int UnknownBase = 20000;
} // namespace SocketCode

// A non-blocking IPv4 TCP socket. Calls return -1 (or false) on failure and leave the
// translated code in lastError(); readiness arrives as one-shot signals while watched.
class TcpSocket : public QObject
{
    Q_OBJECT

public:
    explicit TcpSocket(QObject *parent = nullptr);
    ~TcpSocket() override;

    // A fresh socket; with abortiveClose, closing resets the connection instead of
    // finishing it gracefully (linger on, time 0).
    bool open(bool abortiveClose);
    bool isOpen() const { return fd_ >= 0; }
    bool close();

    // Starts a connect to an address in host byte order. A connect still in progress
    // returns -1 with SocketCode::WouldBlock; completion is reported through writable().
    int connectTo(std::uint32_t address, std::uint16_t port);
    // The outcome of a finished connect: 0 or the translated error code.
    int connectResult();

    std::int64_t send(const char *data, std::int64_t size);
    std::int64_t receive(char *buffer, std::int64_t size);
    std::int64_t peek(char *buffer, std::int64_t size);

    int lastError() const { return lastError_; }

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
    std::int64_t receiveWithFlags(char *buffer, std::int64_t size, int flags);
    void fail(int errorNumber);
    void dropNotifiers();

    int fd_ = -1;
    int lastError_ = 0;
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
};
