// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_directory.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QtEndian>

#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace {

constexpr qsizetype requestSize = 4 + 8 + 8;
constexpr qsizetype replySize = 8;

// sockaddr_un::sun_path holds the path and its terminating zero.
constexpr qsizetype maxSocketPathBytes = static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)) - 1;

QString directoryFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    // The temporary folder is shared by all users: the user id keeps the directories apart.
    return QDir::tempPath() + QStringLiteral("/quorlinhub-") + QString::number(getuid());
}

QString encodeTitle(const QString &title)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QString name;
    const QByteArray utf8 = title.toUtf8();
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
            name.append(QLatin1Char(c));
        } else {
            name.append(QLatin1Char('_'));
            name.append(QLatin1Char(digits[byte >> 4]));
            name.append(QLatin1Char(digits[byte & 0x0F]));
        }
    }
    return name;
}

bool ensureFolder(const QString &socketPath)
{
    const QString folder = QFileInfo(socketPath).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            return false;
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Another user's folder in a shared temporary folder could impersonate our windows.
    return QFileInfo(folder).ownerId() == getuid();
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

namespace WindowDirectory {

QString socketPath(const QString &title)
{
    const QString folder = directoryFolder();
    const QString path = folder + QStringLiteral("/window-") + encodeTitle(title);
    if (QFile::encodeName(path).size() <= maxSocketPathBytes)
        return path;
    const QByteArray digest = QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QStringLiteral("/digest-") + QString::fromLatin1(digest.left(32));
}

} // namespace WindowDirectory

WindowDirectoryServer::WindowDirectoryServer(MessageHandler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{
}

WindowDirectoryServer::~WindowDirectoryServer()
{
    close();
    // A connection whose handler is running (and destroyed this server) still gets its
    // answer; serve() closes it afterwards.
    for (const QPointer<QLocalSocket> &connection : std::as_const(m_connections)) {
        if (connection && !m_busy.contains(connection.data()))
            connection->abort();
    }
}

bool WindowDirectoryServer::listen(const QString &title, QString *error)
{
    close();
    const QString path = WindowDirectory::socketPath(title);
    if (!ensureFolder(path)) {
        setError(error, QStringLiteral("cannot create the folder of %1").arg(path));
        return false;
    }
    m_server = new QLocalServer(this);
    connect(m_server, &QLocalServer::newConnection, this, &WindowDirectoryServer::acceptConnections);
    if (m_server->listen(path))
        return true;

    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(1000)) {
            probe.abort();
            close();
            setError(error, QStringLiteral("a window titled \"%1\" is already registered").arg(title));
            return false;
        }
        // Nobody answers on the file: it was left behind by a process that died.
        if (probe.error() == QLocalSocket::ConnectionRefusedError ||
            probe.error() == QLocalSocket::ServerNotFoundError) {
            QLocalServer::removeServer(path);
            if (m_server->listen(path))
                return true;
        }
    }
    setError(error, QStringLiteral("cannot listen on %1: %2").arg(path, m_server->errorString()));
    close();
    return false;
}

void WindowDirectoryServer::close()
{
    if (!m_server)
        return;
    m_server->close();
    // Possibly called from a handler inside the server's own signal.
    m_server->deleteLater();
    m_server = nullptr;
}

bool WindowDirectoryServer::isListening() const
{
    return m_server && m_server->isListening();
}

void WindowDirectoryServer::acceptConnections()
{
    m_connections.removeAll(QPointer<QLocalSocket>());
    QList<QPointer<QLocalSocket>> accepted;
    while (QLocalSocket *socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        // Connections outlive the listener, so that a handler that closes it still answers.
        socket->setParent(nullptr);
        m_connections.append(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
        if (socket->state() != QLocalSocket::ConnectedState)
            socket->deleteLater();
        else
            accepted.append(socket);
    }
    // Requests that arrived with the connection; a handler may close or destroy this server.
    const QPointer<WindowDirectoryServer> self(this);
    for (const QPointer<QLocalSocket> &socket : std::as_const(accepted)) {
        if (!self)
            return;
        if (socket && socket->bytesAvailable() > 0)
            serve(socket);
    }
}

void WindowDirectoryServer::serve(QLocalSocket *socket)
{
    const QPointer<WindowDirectoryServer> self(this);
    const QPointer<QLocalSocket> connection(socket);
    // The handler may destroy this server (closing the window that owns it).
    const MessageHandler handler = m_handler;
    m_busy.insert(socket);
    while (connection && connection->bytesAvailable() >= requestSize) {
        std::array<char, requestSize> request;
        if (connection->read(request.data(), requestSize) != requestSize)
            break;
        const auto msg = qFromLittleEndian<quint32>(request.data());
        const auto wParam = static_cast<quintptr>(qFromLittleEndian<quint64>(request.data() + 4));
        const auto lParam = static_cast<qintptr>(qFromLittleEndian<qint64>(request.data() + 12));

        const qintptr result = handler ? handler(msg, wParam, lParam) : 0;

        if (!connection)
            break;
        std::array<char, replySize> reply;
        qToLittleEndian<qint64>(result, reply.data());
        connection->write(reply.data(), replySize);
        connection->flush();
        if (!self)
            break;
    }
    if (!self) {
        if (connection)
            connection->disconnectFromServer();
        return;
    }
    m_busy.remove(socket);
}

WindowHandle::WindowHandle(std::unique_ptr<QLocalSocket> socket) : m_socket(std::move(socket)) {}

WindowHandle::~WindowHandle() = default;
WindowHandle::WindowHandle(WindowHandle &&) noexcept = default;
WindowHandle &WindowHandle::operator=(WindowHandle &&) noexcept = default;

std::optional<qintptr> WindowHandle::sendMessage(quint32 msg, quintptr wParam, qintptr lParam, int timeoutMs)
{
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState)
        return std::nullopt;
    std::array<char, requestSize> request;
    qToLittleEndian<quint32>(msg, request.data());
    qToLittleEndian<quint64>(static_cast<quint64>(wParam), request.data() + 4);
    qToLittleEndian<qint64>(static_cast<qint64>(lParam), request.data() + 12);

    QDeadlineTimer deadline(timeoutMs);
    if (m_socket->write(request.data(), requestSize) != requestSize)
        return std::nullopt;
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return std::nullopt;
    }
    while (m_socket->bytesAvailable() < replySize) {
        if (deadline.hasExpired() ||
            !m_socket->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            // A late answer must not be taken for the answer to the next message.
            m_socket->abort();
            return std::nullopt;
        }
    }
    std::array<char, replySize> reply;
    if (m_socket->read(reply.data(), replySize) != replySize)
        return std::nullopt;
    return static_cast<qintptr>(qFromLittleEndian<qint64>(reply.data()));
}

std::optional<WindowHandle> findWindow(const QString &title, int timeoutMs)
{
    const QString path = WindowDirectory::socketPath(title);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path);
    if (!socket->waitForConnected(timeoutMs))
        return std::nullopt;
    return WindowHandle(std::move(socket));
}
