// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

// Finding a top-level window of another process by its title and sending it a message
// that the sender waits for. A process that owns a titled window registers the title with
// a WindowDirectoryServer: it listens on a local socket named after the title in
// $XDG_RUNTIME_DIR (the temporary folder when that is unset), so the directory is per user
// and per session. Another process finds the window with findWindow() and sends it
// (msg, wParam, lParam) with WindowHandle::sendMessage(), which returns the receiver's result.
namespace WindowDirectory {

// The socket file that stands for a window with this title. Characters other than ASCII
// letters and digits are written as "_" and two hexadecimal digits of their UTF-8 bytes;
// a title too long for a socket path is replaced by a digest of it.
QString socketPath(const QString &title);

// How long a sender waits for a receiver by default.
inline constexpr int defaultTimeoutMs = 5000;

} // namespace WindowDirectory

// One request on the wire: 4 + 8 + 8 bytes little-endian (msg, wParam, lParam); the reply
// is the handler's result as 8 bytes little-endian.
class WindowDirectoryServer : public QObject
{
    Q_OBJECT

public:
    using MessageHandler = std::function<qintptr(quint32 msg, quintptr wParam, qintptr lParam)>;

    explicit WindowDirectoryServer(MessageHandler handler, QObject *parent = nullptr);
    ~WindowDirectoryServer() override;

    // Registers the title. Fails when a live process already owns it or the socket cannot be
    // created; a socket file left behind by a process that died is removed and taken over.
    bool listen(const QString &title, QString *error = nullptr);
    void close();
    bool isListening() const;

private:
    void acceptConnections();
    void serve(QLocalSocket *socket);

    MessageHandler m_handler;
    QLocalServer *m_server = nullptr;
    QList<QPointer<QLocalSocket>> m_connections;
    // Connections whose handler is running right now.
    QSet<QLocalSocket *> m_busy;
};

// A window found in the directory: an open connection to the process that owns it.
class WindowHandle
{
public:
    explicit WindowHandle(std::unique_ptr<QLocalSocket> socket);
    ~WindowHandle();
    WindowHandle(WindowHandle &&) noexcept;
    WindowHandle &operator=(WindowHandle &&) noexcept;

    // Blocks, running no events, until the receiver's handler has run and answered. Nothing
    // when the receiver went away or did not answer within timeoutMs.
    std::optional<qintptr> sendMessage(quint32 msg, quintptr wParam, qintptr lParam,
                                       int timeoutMs = WindowDirectory::defaultTimeoutMs);

private:
    std::unique_ptr<QLocalSocket> m_socket;
};

// Nothing when no live process owns a window with this title.
std::optional<WindowHandle> findWindow(const QString &title,
                                       int timeoutMs = WindowDirectory::defaultTimeoutMs);
