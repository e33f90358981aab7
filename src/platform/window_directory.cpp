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

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace {

constexpr qsizetype requestSize = 4 + 8 + 8;
// How often a start looks again for the window of a process that is starting.
constexpr int claimPollMs = 20;
constexpr qsizetype replySize = 8;
// Text bytes in one text piece: wParam and lParam.
constexpr qsizetype textPieceBytes = 16;

// sockaddr_un::sun_path holds the path and its terminating zero.
constexpr qsizetype maxSocketPathBytes = static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)) - 1;

// A folder of this user's alone: no link, owned by the user, writable by no one else. Another
// user's folder could impersonate our windows or keep our lock from us.
bool isOwnFolder(const QString &folder)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// How many names of the temporary folder a start tries before it gives up.
constexpr int fallbackFolderCount = 16;

QString directoryFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isOwnFolder(runtime))
        return runtime;
    // The temporary folder is shared by all users: the user id keeps the directories apart,
    // and a name taken by someone else is passed over for the next one, which every start of
    // this user tries in the same order.
    const QString base = QDir::tempPath() + QStringLiteral("/quorlinhub-") + QString::number(::getuid());
    for (int i = 0; i < fallbackFolderCount; ++i) {
        const QString folder = i == 0 ? base : base + u'-' + QString::number(i);
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            continue;
        // The user's own folder made with a wider mode (an older client, a umask) is narrowed.
        struct stat status = {};
        if (::lstat(QFile::encodeName(folder).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
            status.st_uid == ::getuid() && (status.st_mode & 077) != 0)
            ::chmod(QFile::encodeName(folder).constData(), 0700);
        if (isOwnFolder(folder))
            return folder;
    }
    // Nothing of the user's: the first name, which ensureFolder() refuses.
    return base;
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
    return isOwnFolder(QFileInfo(socketPath).absolutePath());
}

// The lock file of a title, opened to be locked. What stands at its name in the user's own
// folder is never a reason to go without the lock: a folder locks as well as a file, and a
// link or a socket there is a leftover that is removed.
int openLockFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        switch (errno) {
        case EINTR:
            continue;
        case EISDIR:
            return ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        case ELOOP:
        case ENXIO:
            ::unlink(name.constData());
            continue;
        default:
            return -1;
        }
    }
    return -1;
}

bool socketCanAppear(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) != 0 || S_ISSOCK(status.st_mode);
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

bool isCarriableText(QByteArrayView text)
{
    if (text.size() > maxTextBytes)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

} // namespace WindowDirectory

WindowTitleClaim::WindowTitleClaim(QString title, int fd) : m_title(std::move(title)), m_fd(fd) {}

WindowTitleClaim::~WindowTitleClaim()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

WindowTitleClaim::WindowTitleClaim(WindowTitleClaim &&other) noexcept
    : m_title(std::move(other.m_title)), m_fd(std::exchange(other.m_fd, -1))
{
}

WindowTitleClaim &WindowTitleClaim::operator=(WindowTitleClaim &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_title = std::move(other.m_title);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

WindowTitleClaim::Outcome WindowTitleClaim::take(const QString &title, std::optional<WindowTitleClaim> *claim,
                                                 QString *error)
{
    // The lock file stays: removing it could let two processes lock two different files.
    const QString path = WindowDirectory::socketPath(title) + QStringLiteral(".lock");
    if (!ensureFolder(path)) {
        setError(error, QStringLiteral("cannot create the folder of %1").arg(path));
        return Outcome::Failed;
    }
    const int fd = openLockFile(path);
    if (fd < 0) {
        setError(
            error,
            QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return Outcome::Failed;
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return Outcome::HeldElsewhere;
        setError(error,
                 QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code))));
        return Outcome::Failed;
    }
    claim->emplace(WindowTitleClaim(title, fd));
    return Outcome::Taken;
}

WindowDirectoryServer::WindowDirectoryServer(MessageHandler handler, QObject *parent) : QObject(parent)
{
    if (handler)
        m_handler = [handler = std::move(handler)](quint32 msg, quintptr wParam, qintptr lParam,
                                                   const QByteArray &) {
            return handler(msg, wParam, lParam);
        };
}

WindowDirectoryServer::WindowDirectoryServer(TextMessageHandler handler, QObject *parent)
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
    std::optional<WindowTitleClaim> claim;
    switch (WindowTitleClaim::take(title, &claim, error)) {
    case WindowTitleClaim::Outcome::Taken:
        return listen(std::move(*claim), error);
    case WindowTitleClaim::Outcome::HeldElsewhere:
        setError(error, QStringLiteral("a window titled \"%1\" is already registered").arg(title));
        return false;
    case WindowTitleClaim::Outcome::Failed:
        break;
    }
    return false;
}

bool WindowDirectoryServer::listen(WindowTitleClaim claim, QString *error)
{
    close();
    const QString path = WindowDirectory::socketPath(claim.title());
    // Kept even when the socket fails: a process that holds the title but cannot be reached
    // still holds it, and later starts must not become a second one.
    m_claim = std::move(claim);
    if (!ensureFolder(path)) {
        setError(error, QStringLiteral("cannot create the folder of %1").arg(path));
        return false;
    }
    // Only the holder of the claim listens: a socket file there was left behind by a process
    // that died.
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>(this);
    if (!server->listen(path)) {
        setError(error, QStringLiteral("cannot listen on %1: %2").arg(path, server->errorString()));
        return false;
    }
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, &WindowDirectoryServer::acceptConnections);
    return true;
}

void WindowDirectoryServer::close()
{
    if (m_server) {
        // Closing removes the socket file: done before the claim goes, or it could remove
        // the socket of the next holder.
        m_server->close();
        // Possibly called from a handler inside the server's own signal.
        m_server->deleteLater();
        m_server = nullptr;
    }
    m_claim.reset();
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
        connect(socket, &QObject::destroyed, this, [this, socket] { m_texts.remove(socket); });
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
    const TextMessageHandler handler = m_handler;
    m_busy.insert(socket);
    while (connection && connection->bytesAvailable() >= requestSize) {
        std::array<char, requestSize> request;
        if (connection->read(request.data(), requestSize) != requestSize)
            break;
        const auto msg = qFromLittleEndian<quint32>(request.data());
        const auto wParam = static_cast<quintptr>(qFromLittleEndian<quint64>(request.data() + 4));
        const auto lParam = static_cast<qintptr>(qFromLittleEndian<qint64>(request.data() + 12));

        qintptr result = 0;
        if (msg == TextPieceMessage) {
            PendingText &text = m_texts[socket];
            const QByteArrayView piece(request.data() + 4, textPieceBytes);
            const qsizetype end = piece.indexOf('\0');
            text.bytes += piece.first(end < 0 ? textPieceBytes : end);
            // Nothing more is kept of a text that cannot be carried.
            if (!text.dropped && !WindowDirectory::isCarriableText(text.bytes))
                text.dropped = true;
            if (text.dropped)
                text.bytes.clear();
        } else {
            const PendingText text = m_texts.take(socket);
            if (handler)
                result = handler(msg, wParam, lParam, text.dropped ? QByteArray() : text.bytes);
        }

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
    return sendMessageWithText(msg, wParam, lParam, {}, timeoutMs);
}

std::optional<qintptr> WindowHandle::sendMessageWithText(quint32 msg, quintptr wParam, qintptr lParam,
                                                         QByteArrayView text, int timeoutMs)
{
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState)
        return std::nullopt;
    if (!WindowDirectory::isCarriableText(text))
        text = {};
    const auto appendRequest = [](QByteArray *requests, quint32 number, const char *parameters) {
        const qsizetype at = requests->size();
        requests->resize(at + requestSize);
        qToLittleEndian<quint32>(number, requests->data() + at);
        std::memcpy(requests->data() + at + 4, parameters, 16);
    };
    QByteArray requests;
    for (qsizetype at = 0; at < text.size(); at += textPieceBytes) {
        std::array<char, textPieceBytes> piece{};
        const QByteArrayView part = text.sliced(at, std::min(textPieceBytes, text.size() - at));
        std::memcpy(piece.data(), part.data(), size_t(part.size()));
        appendRequest(&requests, WindowDirectoryServer::TextPieceMessage, piece.data());
    }
    std::array<char, 16> parameters;
    qToLittleEndian<quint64>(static_cast<quint64>(wParam), parameters.data());
    qToLittleEndian<qint64>(static_cast<qint64>(lParam), parameters.data() + 8);
    appendRequest(&requests, msg, parameters.data());
    // Each request is answered; the message's own answer comes last.
    const qsizetype repliesSize = requests.size() / requestSize * replySize;

    QDeadlineTimer deadline(timeoutMs);
    if (m_socket->write(requests) != requests.size())
        return std::nullopt;
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return std::nullopt;
    }
    while (m_socket->bytesAvailable() < repliesSize) {
        if (deadline.hasExpired() ||
            !m_socket->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            // A late answer must not be taken for the answer to the next message.
            m_socket->abort();
            return std::nullopt;
        }
    }
    const QByteArray replies = m_socket->read(repliesSize);
    if (replies.size() != repliesSize)
        return std::nullopt;
    return static_cast<qintptr>(qFromLittleEndian<qint64>(replies.constData() + repliesSize - replySize));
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

WindowOrClaim findWindowOrClaim(const QString &title, int waitMs)
{
    WindowOrClaim found;
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        found.window = findWindow(title);
        if (found.window) {
            found.outcome = WindowTitleClaim::Outcome::HeldElsewhere;
            return found;
        }
        found.outcome = WindowTitleClaim::take(title, &found.claim, &found.error);
        // A holder without a window yet is starting: its window comes in a moment, unless
        // something that is no socket stands where it would listen.
        if (found.outcome != WindowTitleClaim::Outcome::HeldElsewhere || deadline.hasExpired() ||
            !socketCanAppear(WindowDirectory::socketPath(title)))
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(claimPollMs));
    }
}
