// SPDX-License-Identifier: GPL-3.0-or-later
#include "control_channel.h"

#include "control_commands.h"

#include <QMetaObject>
#include <QTcpSocket>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A control line longer than this is not a command; the connection is closed.
constexpr qint64 MaxLineLength = 1 << 20;
// The wait applies to each connection in finish, so a reader that never takes its bytes delays the
// end by at most a second per connection.
constexpr int FlushWaitMs = 1000;

} // namespace

// The stdin reader blocks in a thread of its own that cannot be interrupted, so it may
// outlive the channel: it hands lines over only while the channel still exists.
struct StdinLink
{
    // The reader thread checks channel under this lock before posting, and the destructor clears
    // it under the same lock.
    std::mutex mutex;
    ControlChannel *channel = nullptr;
};

// Each line is flushed at once, so a process reading the pipe sees every reply as soon as it is
// written.
void printLine(const QString &line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

ControlChannel::ControlChannel(ControlCommands &commands, QObject *parent)
    : QObject(parent), m_commands(commands)
{
    // Quitting only sets the flag. The readers check it after writing the command's reply, so the
    // quit reply goes out before finish.
    connect(&m_commands, &ControlCommands::quitRequested, this, [this] { m_quitting = true; });
    connect(&m_server, &QTcpServer::newConnection, this, &ControlChannel::acceptConnections);
}

ControlChannel::~ControlChannel()
{
    // The connections die with m_server, after the list their handlers update.
    for (QTcpSocket *connection : m_server.findChildren<QTcpSocket *>())
        connection->disconnect(this);
    // With channel cleared, the reader thread returns at its next line instead of posting. Calls
    // already posted use the channel as their context object, so Qt drops them when the channel is
    // destroyed.
    if (m_stdin) {
        const std::lock_guard lock(m_stdin->mutex);
        m_stdin->channel = nullptr;
    }
}

bool ControlChannel::listen(const Endpoint &endpoint, QString *error)
{
    if (m_server.listen(endpoint.address, endpoint.port))
        return true;
    *error = QStringLiteral("cannot listen for control on %1: %2")
                 .arg(endpoint.toString(), m_server.errorString());
    return false;
}

// A second call does nothing. The thread holds its own shared_ptr to the link, so the link lasts
// as long as the detached thread does.
void ControlChannel::readStdin()
{
    if (m_stdin)
        return;
    m_stdin = std::make_shared<StdinLink>();
    m_stdin->channel = this;
    std::thread([link = m_stdin] {
        std::string line;
        bool open = true;
        while (open) {
            // At end of input, one last call is posted that runs finish, and the loop ends.
            open = static_cast<bool>(std::getline(std::cin, line));
            const std::lock_guard lock(link->mutex);
            if (!link->channel)
                return;
            // Posting while the lock is still held keeps the destructor from clearing the pointer
            // between the check and invokeMethod.
            const QString text = open ? QString::fromStdString(line) : QString();
            QMetaObject::invokeMethod(
                link->channel,
                [channel = link->channel, text, open] {
                    if (open)
                        channel->handleStdinLine(text);
                    else
                        channel->finish();
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

void ControlChannel::handleStdinLine(const QString &line)
{
    const QString reply = m_commands.execute(line);
    if (!reply.isEmpty())
        printLine(reply);
    if (m_quitting)
        finish();
}

void ControlChannel::acceptConnections()
{
    // One newConnection signal can stand for several pending connections, so the loop takes them
    // all.
    while (QTcpSocket *connection = m_server.nextPendingConnection()) {
        m_connections.append(connection);
        connect(connection, &QTcpSocket::readyRead, this, [this, connection] { readConnection(connection); });
        connect(connection, &QTcpSocket::disconnected, this, [this, connection] {
            m_connections.removeOne(connection);
            connection->deleteLater();
        });
    }
}

void ControlChannel::readConnection(QTcpSocket *connection)
{
    // Only complete lines are executed; a partial line stays buffered until its newline arrives.
    // trimmed() also removes a '\r' from CRLF lines. Lines after quit in the same buffer are left
    // unexecuted.
    while (connection->canReadLine() && !m_quitting) {
        const QString line = QString::fromUtf8(connection->readLine()).trimmed();
        const QString reply = m_commands.execute(line);
        if (!reply.isEmpty())
            connection->write((reply + u'\n').toUtf8());
    }
    if (m_quitting) {
        finish();
        return;
    }
    // Buffered data with no newline in more than 1 MiB is taken as a broken peer: it gets one
    // error line and is disconnected.
    if (connection->bytesAvailable() > MaxLineLength) {
        connection->write("error line too long\n");
        connection->disconnectFromHost();
    }
}

void ControlChannel::finish()
{
    // Replies already queued reach their readers before the process ends.
    for (QTcpSocket *connection : std::as_const(m_connections)) {
        if (connection->bytesToWrite() > 0)
            connection->waitForBytesWritten(FlushWaitMs);
    }
    // Stdin end-of-file and the quit command both end here.
    emit finished();
}
