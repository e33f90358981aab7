// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One accepted connection of the test server, driven by the test's script on the server
// thread.
class ServerConnection
{
public:
    ServerConnection(int fd, const std::atomic<bool> &stopping) : fd_(fd), stopping_(stopping) {}

    // False once the client has gone away.
    bool send(const QByteArray &bytes);
    void pause(int milliseconds);
    // Waits until the client closes its end (or the server stops), reading what it sends.
    void waitForClientClose();
    // Ends the connection with a reset instead of a graceful close.
    void reset();

    int fd() const { return fd_; }
    bool wasReset() const { return reset_; }

private:
    int fd_;
    const std::atomic<bool> &stopping_;
    bool reset_ = false;
};

// A raw TCP server on 127.0.0.1 running on its own thread, so the exact request bytes are
// seen and the replies can be anything a broken or hostile server might send. Each
// connection's request is read and recorded, then the script answers it.
class LoopbackServer
{
public:
    using Script = std::function<void(ServerConnection &connection, int index)>;

    // requestSize: the request is that many bytes (a portal hello); 0: an HTTP request
    // header, up to its blank line.
    explicit LoopbackServer(Script script, qsizetype requestSize = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    std::uint16_t port() const { return port_; }
    QString url(const QString &path) const;
    std::vector<QByteArray> requests() const;

private:
    void run();
    QByteArray readRequest(int fd);

    Script script_;
    qsizetype requestSize_ = 0;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<QByteArray> requests_;
    std::thread thread_;
};

// A ready-made HTTP/1.0 response.
QByteArray httpResponse(const QByteArray &statusLine, const QByteArray &body,
                        const QByteArray &extraHeaders = {});
