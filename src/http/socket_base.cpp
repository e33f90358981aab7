// SPDX-License-Identifier: GPL-3.0-or-later
#include "socket_base.h"

#include "gbk_text.h"
#include "no_follow_file.h"
#include "socket_errors.h"
#include "tcp_socket.h"
#include "thread_timer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QMetaMethod>
#include <QStorageInfo>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

const QString LookupTimedOut = QStringLiteral("Host Lookup Timed Out");
const QString LookupCanceled = QStringLiteral("Host Lookup Canceled");
const QString LookupFailed = QStringLiteral("Host Lookup Failed");

constexpr std::int64_t PageSize = 4096;

// The most a capture gathers before it stores: large enough that writes are few, small
// enough to stay in the processor's cache between the socket and the file.
constexpr std::int64_t CaptureBatchSize = 256 * 1024;

// While data keeps arriving a capture never has to wait, so it hands the GUI its turn at
// this pace instead of after every block: a cancel click is still seen at once.
constexpr int CapturePumpIntervalMs = 10;

// Stops the time-out when a step ends, by return or by exception, unless the component
// was destroyed while the step waited.
class TimeOutGuard
{
public:
    TimeOutGuard(std::shared_ptr<const bool> alive, std::function<void()> disarm)
        : alive_(std::move(alive)), disarm_(std::move(disarm))
    {
    }
    ~TimeOutGuard()
    {
        if (*alive_)
            disarm_();
    }
    TimeOutGuard(const TimeOutGuard &) = delete;
    TimeOutGuard &operator=(const TimeOutGuard &) = delete;

private:
    std::shared_ptr<const bool> alive_;
    std::function<void()> disarm_;
};

// The room left on the disk that holds the file; -1 when the system does not say.
qint64 freeBytes(const QString &path)
{
    const QStorageInfo disk(QFileInfo(path).absolutePath());
    return disk.isValid() ? disk.bytesAvailable() : -1;
}

} // namespace

TSocketBase::TSocketBase(QObject *owner)
    : QObject(owner), socket_(new TcpSocket(this)), timer_(new TThreadTimer(this)),
      buffer_(std::make_unique_for_overwrite<char[]>(std::max<std::int64_t>(BufferSize, CaptureBatchSize))),
      alive_(std::make_shared<bool>(true))
{
    timer_->setEnabled(false);
    timer_->setOnTimer([this] { timeOutFired(); });
    connect(socket_, &TcpSocket::writable, this, &TSocketBase::socketWritable);
    // The first socket closes abortively; the fresh ones after each request close gracefully.
    openSocket(true);
}

TSocketBase::~TSocketBase()
{
    destroying_ = true;
    *alive_ = false;
    TSocketBase::Abort();
    socket_->close();
}

void TSocketBase::openSocket(bool abortiveClose)
{
    if (!socket_->open(abortiveClose)) {
        lastError_ = socket_->lastError();
        throw ESockError(QStringLiteral("Initializaton of windows sockets failed"));
    }
}

void TSocketBase::status(int level, const QString &text)
{
    if (level <= reportLevel_)
        emit OnStatus(text);
}

void TSocketBase::pumpEvents(QEventLoop::ProcessEventsFlags flags, const char *abortText)
{
    const std::shared_ptr<const bool> alive = alive_;
    QCoreApplication::processEvents(flags);
    if (!*alive)
        throw EAbortError(QString::fromLatin1(abortText));
}

void TSocketBase::armTimeOut()
{
    timedOut_ = false;
    timer_->setEnabled(false);
    timer_->setInterval(timeOut_);
    timer_->setEnabled(true);
}

void TSocketBase::disarmTimeOut()
{
    timer_->setEnabled(false);
}

void TSocketBase::timeOutFired()
{
    disarmTimeOut();
    timedOut_ = true;
    lookupDone_ = true;
    Abort();
}

void TSocketBase::Abort()
{
    lookupDone_ = true;
    canceled_ = true;
    // Abort may come from a handler that is not the one the wait is sleeping for.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
        dispatcher->wakeUp();
}

void TSocketBase::throwIfStopped(const char *abortText)
{
    if (!canceled_)
        return;
    canceled_ = false;
    // A server gone silent is a broken transfer, not a cancel by the user.
    if (timedOut_)
        throw ESockError(socketErrorText(SocketCode::TimedOut));
    throw EAbortError(QString::fromLatin1(abortText));
}

void TSocketBase::CheckSocketError(int toleratedCode)
{
    lastError_ = socket_->lastError();
    if (lastError_ == SocketCode::TlsFailure)
        throw ESockError(tlsFailureText());
    if (lastError_ != toleratedCode && lastError_ > 10000)
        throw ESockError(socketErrorText(lastError_));
}

QString TSocketBase::hostName() const
{
    // An IPv6 address stands in brackets in an address and a Host line, not in a lookup.
    if (host_.size() > 2 && host_.startsWith(QLatin1Char('[')) && host_.endsWith(QLatin1Char(']')))
        return host_.mid(1, host_.size() - 2);
    return host_;
}

void TSocketBase::ResolveHost()
{
    const QString name = hostName();
    if (const auto dotted = TcpSocket::parseDottedAddress(name)) {
        remoteAddress_ = *dotted != 0 ? QHostAddress(*dotted) : QHostAddress();
        return;
    }
    if (const QHostAddress literal(name); literal.protocol() == QAbstractSocket::IPv6Protocol) {
        remoteAddress_ = literal;
        return;
    }
    remoteAddress_.clear();
    armTimeOut();
    TimeOutGuard guard(alive_, [this] { disarmTimeOut(); });
    lookupDone_ = false;
    status(1, QStringLiteral("Resolving ") + name);
    const int serial = ++lookupSerial_;
    lookupId_ = QHostInfo::lookupHost(name, this,
                                      [this, serial](const QHostInfo &info) { hostLookedUp(serial, info); });
    while (!lookupDone_ && !timedOut_ && !canceled_)
        pumpEvents(QEventLoop::WaitForMoreEvents, "Socket lookup aborted");
    if (serial == lookupSerial_) {
        // Ended by the time-out or Abort: a late answer must not be taken for the next lookup.
        ++lookupSerial_;
        QHostInfo::abortHostLookup(lookupId_);
    }
    if (timedOut_)
        throw ESockError(LookupTimedOut);
    if (canceled_)
        throw ESockError(LookupCanceled);
    if (!lastNotifyOk_)
        throw ESockError(LookupFailed);
    remoteAddress_ = lookedUpAddress_;
    emit OnHostResolved();
}

void TSocketBase::hostLookedUp(int serial, const QHostInfo &info)
{
    if (serial != lookupSerial_)
        return;
    ++lookupSerial_;
    lookedUpAddress_.clear();
    if (info.error() == QHostInfo::NoError) {
        // IPv4 first, as before; a host with only IPv6 addresses is reached by its first.
        const QList<QHostAddress> addresses = info.addresses();
        for (const QAbstractSocket::NetworkLayerProtocol protocol :
             {QAbstractSocket::IPv4Protocol, QAbstractSocket::IPv6Protocol}) {
            const auto found =
                std::find_if(addresses.begin(), addresses.end(),
                             [protocol](const QHostAddress &a) { return a.protocol() == protocol; });
            if (found != addresses.end()) {
                lookedUpAddress_ = *found;
                break;
            }
        }
        // 0.0.0.0 is no server's address.
        if (lookedUpAddress_.protocol() == QAbstractSocket::IPv4Protocol &&
            lookedUpAddress_.toIPv4Address() == 0)
            lookedUpAddress_.clear();
    }
    lastNotifyOk_ = !lookedUpAddress_.isNull();
    lookupDone_ = true;
}

void TSocketBase::Connect()
{
    canceled_ = false;
    if (connected_)
        throw ESockError(QStringLiteral("Already connected"));

    const auto resolve = [this] {
        try {
            ResolveHost();
        } catch (const ESockError &error) {
            if (error.message() == LookupTimedOut || error.message() == LookupCanceled)
                throw;
            remoteAddress_.clear();
        }
    };
    resolve();
    if (remoteAddress_.isNull()) {
        bool handled = false;
        if (isSignalConnected(QMetaMethod::fromSignal(&TSocketBase::OnInvalidHost)))
            emit OnInvalidHost(handled);
        if (handled)
            resolve();
        if (remoteAddress_.isNull())
            throw ESockError(QStringLiteral("Null Remote Address"));
    }

    if (!socket_->isOpen())
        openSocket(false);
    lookupDone_ = false;
    lastNotifyOk_ = true;
    connectPending_ = true;
    status(1, QStringLiteral("Connecting to ") + remoteAddress_.toString() + QLatin1Char(':') +
                  QString::number(port_));
    if (socket_->connectTo(remoteAddress_, static_cast<std::uint16_t>(port_)) != 0 &&
        socket_->lastError() != SocketCode::WouldBlock) {
        connectPending_ = false;
        CheckSocketError(SocketCode::WouldBlock);
    }
    socket_->watchWritable();

    {
        armTimeOut();
        TimeOutGuard guard(alive_, [this] { disarmTimeOut(); });
        while (!connected_ && !timedOut_ && !canceled_ && lastNotifyOk_)
            pumpEvents(QEventLoop::WaitForMoreEvents, "Socket connect aborted");
    }
    if (!timedOut_ && !canceled_ && lastNotifyOk_) {
        if (secure_)
            startTls();
        status(1, QStringLiteral("Connected"));
        emit OnConnect();
        return;
    }

    connectPending_ = false;
    socket_->unwatch();
    emit OnConnectionFailed();
    if (timedOut_)
        throw ESockError(QStringLiteral("Connection Timed out"));
    if (canceled_)
        throw ESockError(QStringLiteral("Connection Canceled"));
    throw ESockError(QStringLiteral("Connection Failed"));
}

void TSocketBase::startTls()
{
    socket_->startTls(hostName());
    {
        armTimeOut();
        TimeOutGuard guard(alive_, [this] { disarmTimeOut(); });
        while (socket_->tlsState() == TcpSocket::TlsState::Handshaking && !timedOut_ && !canceled_)
            pumpEvents(QEventLoop::WaitForMoreEvents, "Socket connect aborted");
    }
    if (socket_->tlsState() == TcpSocket::TlsState::Encrypted)
        return;
    emit OnConnectionFailed();
    if (timedOut_)
        throw ESockError(QStringLiteral("Connection Timed out"));
    if (canceled_)
        throw ESockError(QStringLiteral("Connection Canceled"));
    // Never a fall-back to plain text: the reason is the transfer's failure.
    throw ESockError(tlsFailureText());
}

QString TSocketBase::tlsFailureText() const
{
    return QStringLiteral("TLS with %1 failed: %2").arg(host_, socket_->tlsFailure());
}

void TSocketBase::socketWritable()
{
    if (!connectPending_)
        return;
    connectPending_ = false;
    const int result = socket_->connectResult();
    lastNotifyOk_ = result == 0;
    if (lastNotifyOk_)
        connected_ = true;
    else
        lastError_ = result;
}

void TSocketBase::Disconnect()
{
    connected_ = false;
    connectPending_ = false;
    if (!socket_->close()) {
        CheckSocketError(SocketCode::WouldBlock);
        return;
    }
    if (destroying_)
        return;
    status(1, QStringLiteral("Disconnected"));
    emit OnDisconnect();
    // A failure to open the next socket surfaces at the next Connect, which tries again.
    socket_->open(false);
}

QByteArray TSocketBase::WireText(const QString &text)
{
    // A character GBK cannot hold would go out as another one: a request for the wrong file.
    const std::optional<QByteArray> encoded = Gbk::encodeExact(text);
    if (!encoded)
        throw ESockError(QStringLiteral("Text that GBK cannot hold is not sent"));
    return *encoded;
}

void TSocketBase::WriteText(const QString &text)
{
    QByteArray bytes = WireText(text);
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes.truncate(nul);
    bytes.truncate(BufferSize);

    armTimeOut();
    TimeOutGuard guard(alive_, [this] { disarmTimeOut(); });
    std::int64_t offset = 0;
    while (offset < bytes.size() && !canceled_) {
        const std::int64_t sent = socket_->send(bytes.constData() + offset, bytes.size() - offset);
        if (sent == 0)
            break;
        if (sent > 0) {
            offset += sent;
            continue;
        }
        CheckSocketError(SocketCode::WouldBlock);
        socket_->watchWritable();
        pumpEvents(QEventLoop::WaitForMoreEvents, "Socket send aborted");
    }
    throwIfStopped("Socket send aborted");
}

QByteArray TSocketBase::ReadLine(int maxLength)
{
    armTimeOut();
    TimeOutGuard guard(alive_, [this] { disarmTimeOut(); });
    QByteArray line;
    for (;;) {
        throwIfStopped("Socket readln aborted");
        const std::int64_t peeked = socket_->peek(buffer_.get(), BufferSize);
        if (peeked == 0)
            break;
        if (peeked > 0) {
            const void *lf = std::memchr(buffer_.get(), '\n', static_cast<std::size_t>(peeked));
            const std::int64_t wanted = lf ? static_cast<const char *>(lf) - buffer_.get() + 1 : peeked;
            if (line.size() + wanted > maxLength)
                throw ESockError(QStringLiteral("Line longer than %1 bytes").arg(maxLength));
            const std::int64_t taken = socket_->receive(buffer_.get(), wanted);
            if (taken < 0) {
                CheckSocketError(SocketCode::WouldBlock);
                continue;
            }
            line.append(buffer_.get(), static_cast<qsizetype>(taken));
            if (lf && taken == wanted)
                break;
            continue;
        }
        if (socket_->lastError() == SocketCode::NotConnected)
            break;
        CheckSocketError(SocketCode::WouldBlock);
        socket_->watchReadable();
        pumpEvents(QEventLoop::WaitForMoreEvents, "Socket readln aborted");
    }
    return line;
}

void TSocketBase::capture(const std::function<void(const char *, std::int64_t)> &store, const char *abortText,
                          std::int64_t limit)
{
    const std::shared_ptr<const bool> alive = alive_;
    QElapsedTimer sincePump;
    sincePump.start();
    // Received bytes gather in buffer_ and are stored in one piece once it is full or the
    // socket has nothing more at hand: a few large writes cost the file system far less
    // than one for every block the socket hands over.
    std::int64_t gathered = 0;
    // Bytes arrived since the time-out was last restarted.
    bool progressed = false;
    // The socket had nothing at hand, and the events pumped since then without waiting.
    bool lookedAgain = false;
    const auto storeGathered = [&] {
        if (gathered == 0)
            return;
        store(buffer_.get(), gathered);
        receivedBytes_ += std::exchange(gathered, 0);
        emit OnPacketRecvd();
        if (!*alive)
            throw EAbortError(QString::fromLatin1(abortText));
    };
    const auto pump = [&](QEventLoop::ProcessEventsFlags flags) {
        // The limit is on silence between blocks. The timer can fire only while events are
        // pumped, so restarting it before each pump that follows new bytes is enough.
        if (std::exchange(progressed, false) && timeOut_ > 0)
            armTimeOut();
        pumpEvents(flags, abortText);
        sincePump.restart();
    };
    while (!canceled_) {
        const std::int64_t reached = receivedBytes_ + gathered;
        if (limit > 0 && reached >= limit)
            break;
        // A batch that ends on a page boundary of the file spares the file system zeroing
        // the rest of a page that the next batch fills anyway.
        std::int64_t room = CaptureBatchSize - receivedBytes_ % PageSize - gathered;
        if (limit > 0)
            room = std::min(room, limit - reached);
        const std::int64_t received = socket_->receive(buffer_.get() + gathered, room);
        if (received > 0) {
            gathered += received;
            progressed = true;
            lookedAgain = false;
            if (received == room)
                storeGathered();
            if (sincePump.elapsed() >= CapturePumpIntervalMs)
                pump(QEventLoop::AllEvents);
            continue;
        }
        // What has arrived is in the file before the capture ends, also by an error.
        if (received == 0 || socket_->lastError() != SocketCode::WouldBlock)
            storeGathered();
        if (received == 0 || socket_->lastError() == SocketCode::NotConnected)
            break;
        CheckSocketError(SocketCode::WouldBlock);
        // Pending events often bring more at once (a TLS socket decrypts only in them);
        // only when they do not does the batch go to the file before the wait.
        if (gathered > 0 && !std::exchange(lookedAgain, true)) {
            pump(QEventLoop::AllEvents);
            continue;
        }
        storeGathered();
        lookedAgain = false;
        socket_->watchReadable();
        pump(QEventLoop::WaitForMoreEvents);
    }
    storeGathered();
    throwIfStopped(abortText);
}

void TSocketBase::CaptureToFile(const QString &path, std::int64_t keptBytes, std::int64_t wholeBytes)
{
    receivedBytes_ = 0;
    armTimeOut();
    TimeOutGuard guard(alive_, [this] { disarmTimeOut(); });
    QFile file;
    // Unbuffered: every block is on disk when OnPacketRecvd reports it.
    const QIODevice::OpenMode mode = keptBytes > 0
                                         ? QIODevice::ReadWrite | QIODevice::Unbuffered
                                         : QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered;
    // Kept bytes that are not all there cannot be continued: zeros would stand in for them.
    // A link in the file's place is never written through.
    QString openError;
    if (!NoFollowFile::open(file, path, mode, &openError) ||
        (keptBytes > 0 && (file.size() < keptBytes || !file.resize(keptBytes) || !file.seek(keptBytes))))
        throw FileCreateError(QStringLiteral("Cannot create file \"%1\": %2")
                                  .arg(path, openError.isEmpty() ? file.errorString() : openError));
    receivedBytes_ = keptBytes;
    // A body that cannot fit fails before its first byte, rather than after filling the disk.
    if (const qint64 free = freeBytes(path); wholeBytes > keptBytes && free >= 0 && wholeBytes - keptBytes > free)
        throw DiskFullError(path, wholeBytes - keptBytes, free);
    capture(
        [&file, &path, wholeBytes, this](const char *data, std::int64_t size) {
            if (file.write(data, size) == size)
                return;
            // The file's own error text loses the cause of a full disk; the disk's room tells it.
            if (const qint64 free = freeBytes(path); free >= 0 && free < size)
                throw DiskFullError(path, wholeBytes > 0 ? wholeBytes - receivedBytes_ : 0, free);
            throw FileCreateError(QStringLiteral("Cannot write file \"%1\": %2").arg(path, file.errorString()));
        },
        "Socket send aborted", wholeBytes);
}

QByteArray TSocketBase::CaptureToText(std::int64_t maxSize)
{
    receivedBytes_ = 0;
    armTimeOut();
    TimeOutGuard guard(alive_, [this] { disarmTimeOut(); });
    QByteArray text;
    capture(
        [&text, maxSize](const char *data, std::int64_t size) {
            if (text.size() + size > maxSize)
                throw ESockError(QStringLiteral("Response larger than %1 bytes").arg(maxSize));
            text.append(data, static_cast<qsizetype>(size));
        },
        "Socket capture aborted");
    return text;
}
