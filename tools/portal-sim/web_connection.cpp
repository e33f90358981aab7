// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_connection.h"

#include "http_request.h"
#include "sim_log.h"
#include "web_site.h"

#include <QDateTime>
#include <QTcpSocket>

#include <algorithm>

namespace {

// Started once in the constructor and not restarted by readRequest, so a client sending its header
// a few bytes at a time gets no extra time.
constexpr int RequestTimeoutMs = 3000;
// writeMore restarts this timer on every bytesWritten and every pace tick, so it fires only when
// nothing has moved for this long.
constexpr int StallTimeoutMs = 10000;
// A file goes out in pieces, with at most this much waiting in the socket at a time.
constexpr qint64 ChunkBytes = 64 * 1024;
// 256 KiB: writeMore keeps adding chunks until the unsent backlog reaches this, and bytesWritten
// starts the next top-up.
constexpr qint64 MaxQueuedBytes = 4 * ChunkBytes;
// A slow download: 2 KiB ten times a second.
constexpr qint64 SlowChunkBytes = 2 * 1024;
// At about 20 KiB a second, a 1 MiB file takes roughly 51 seconds. Each tick restarts the stall
// timer, so a slow download is not dropped.
constexpr int SlowIntervalMs = 100;

// Content-Length is the announced length. For a truncated download this is more than is actually
// sent. Only answers streamed from a file can be cached; pages get no-store.
QByteArray statusHead(int status, const QByteArray &contentType, qint64 length, bool cacheable,
                      const QByteArray &fileFields)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Http::reasonPhrase(status) +
                      "\r\nContent-Type: " + contentType +
                      "\r\nContent-Length: " + QByteArray::number(length) + "\r\n" + fileFields;
    if (status == 405)
        head += "Allow: GET, HEAD\r\n";
    if (!cacheable)
        head += "Cache-Control: no-store\r\n";
    return head + "Connection: close\r\n\r\n";
}

} // namespace

// Parenting the socket to this object makes the socket die with the connection.
WebConnection::WebConnection(QTcpSocket *socket, const WebSite &site, SimLog &log, QObject *parent)
    : QObject(parent), m_socket(socket), m_site(site), m_log(log),
      m_peer(socket->peerAddress().toString() + u':' + QString::number(socket->peerPort()))
{
    socket->setParent(this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &WebConnection::timedOut);
    connect(socket, &QTcpSocket::readyRead, this, &WebConnection::readRequest);
    connect(socket, &QTcpSocket::bytesWritten, this, &WebConnection::writeMore);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_timer.start(RequestTimeoutMs);
    m_pace.setSingleShot(true);
    m_pace.setInterval(SlowIntervalMs);
    connect(&m_pace, &QTimer::timeout, this, &WebConnection::writeMore);
    // The socket can already be closed, or can already hold data that arrived before readyRead was
    // connected; both cases are handled at once.
    if (socket->state() != QAbstractSocket::ConnectedState)
        deleteLater();
    else if (socket->bytesAvailable() > 0)
        readRequest();
}

WebConnection::~WebConnection()
{
    // The socket dies with this object; its last signals must not reach a half-destroyed one.
    m_socket->disconnect(this);
}

void WebConnection::readRequest()
{
    const QByteArray data = m_socket->readAll();
    // After the answer has started, whatever else the client sends is read and dropped:
    // unread bytes would make the close a reset that can cut the answer short.
    if (m_phase != Phase::Request)
        return;
    // Scanning resumes two bytes before the previous end, not from the start, so each read rescans
    // only the new bytes and that short overlap.
    const qsizetype scanFrom = std::max<qsizetype>(0, m_header.size() - 2);
    // Bytes past Http::MaxHeaderBytes are dropped, so the header buffer never grows beyond that
    // cap.
    m_header += data.left(Http::MaxHeaderBytes - m_header.size());
    const qsizetype end = Http::headerEnd(m_header, scanFrom);
    if (end < 0) {
        // A header that is still open only gets 431 once the cap is reached; until then the method
        // waits for more data.
        if (m_header.size() >= Http::MaxHeaderBytes)
            answer(m_site.errorPage(431), false,
                   QStringLiteral("header over %1 bytes").arg(Http::MaxHeaderBytes));
        return;
    }
    int status = 0;
    // parseRequest sets status to the error code used for the error page when the request cannot
    // be parsed.
    const auto request = Http::parseRequest(m_header.left(end), &status);
    if (!request) {
        answer(m_site.errorPage(status), false, QStringLiteral("malformed request"));
        return;
    }
    // Both fields are stored for answer, which applies them only when the response is a file.
    m_range = request->field("range");
    m_ifRange = request->field("if-range");
    answer(m_site.respond(*request), request->isHead(),
           QString::fromLatin1(request->method + ' ' + request->path.toPercentEncoding("/")));
}

void WebConnection::answer(WebResponse response, bool headOnly, const QString &what)
{
    // Setting the phase first makes any further readRequest calls discard their input.
    m_phase = Phase::Answer;
    m_header.clear();
    qint64 length = response.body.size();
    QByteArray fileFields;
    if (!response.filePath.isEmpty()) {
        m_file.setFileName(response.filePath);
        if (m_file.open(QIODevice::ReadOnly)) {
            length = m_file.size();
            // Size and time of the file: another version of it gets another tag.
            const QByteArray tag =
                '"' + QByteArray::number(length, 16) + '-' +
                QByteArray::number(m_file.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch(),
                                   16) +
                '"';
            fileFields = "ETag: " + tag + "\r\nAccept-Ranges: bytes\r\n";
            const auto range = Http::byteRange(m_range, length);
            // A range applies only to a 200 answer, and only when If-Range is missing or equals
            // the current tag; otherwise the whole file is sent. byteRange returning a negative
            // last is treated as unsatisfiable and answered with 416.
            if (range && response.status == 200 && (m_ifRange.isEmpty() || m_ifRange == tag)) {
                if (range->last < 0) {
                    response.status = 416;
                    fileFields += "Content-Range: bytes */" + QByteArray::number(length) + "\r\n";
                    length = 0;
                } else {
                    // For "bytes=100-199" the file is read from offset 100, and length becomes
                    // 100.
                    response.status = 206;
                    fileFields += "Content-Range: bytes " + QByteArray::number(range->first) + '-' +
                                  QByteArray::number(range->last) + '/' + QByteArray::number(length) + "\r\n";
                    m_file.seek(range->first);
                    length = range->last - range->first + 1;
                }
            }
            // A HEAD answer announces the length but sends no file bytes.
            m_fileLeft = headOnly ? 0 : length;
            // Announces the whole file, sends half of it and closes as if all was sent.
            if (response.serving == DownloadServing::Truncated)
                m_fileLeft /= 2;
            m_slow = response.serving == DownloadServing::Slow;
        } else {
            m_log.write(
                QStringLiteral("web %1: %2: %3").arg(m_peer, response.filePath, m_file.errorString()));
            // An unreadable file becomes a 403 page. m_file stays closed, so the head carries
            // no-store and writeMore sends no file bytes.
            response = m_site.errorPage(403);
            length = response.body.size();
        }
    }
    m_log.write(QStringLiteral("web %1 %2: %3").arg(m_peer, what).arg(response.status));
    m_socket->write(statusHead(response.status, response.contentType, length, m_file.isOpen(), fileFields));
    if (!headOnly)
        m_socket->write(response.body);
    // Starts streaming the file. If nothing is left to send, it closes the connection at once.
    writeMore();
}

void WebConnection::writeMore()
{
    if (m_phase != Phase::Answer)
        return;
    // The stall timer is restarted before the closing check, so a close that never completes still
    // ends in drop.
    m_timer.start(StallTimeoutMs);
    if (m_closing || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // In slow mode, a bytesWritten that arrives between ticks sends nothing; only the pace timeout
    // sends the next piece.
    if (m_slow && m_pace.isActive())
        return;
    const qint64 pieceBytes = m_slow ? SlowChunkBytes : ChunkBytes;
    // Stops when the backlog reaches MaxQueuedBytes; the next bytesWritten continues from here.
    while (m_fileLeft > 0 && m_socket->bytesToWrite() < MaxQueuedBytes) {
        const QByteArray chunk = m_file.read(std::min(pieceBytes, m_fileLeft));
        if (chunk.isEmpty()) {
            // The file shrank or failed under us: the announced length cannot be kept, and
            // only a broken connection tells the client that its copy is incomplete.
            drop(QStringLiteral("%1 ended early").arg(m_file.fileName()));
            return;
        }
        m_fileLeft -= chunk.size();
        m_socket->write(chunk);
        // A slow download queues a single piece, then waits for the next tick.
        if (m_slow) {
            m_pace.start();
            return;
        }
    }
    // Once the last byte is queued, the connection is closed gracefully. disconnectFromHost sends
    // the backlog first, and disconnected then deletes this object.
    if (m_fileLeft == 0) {
        m_closing = true;
        m_file.close();
        m_socket->disconnectFromHost();
    }
}

// In the Request phase, a client that is still connected gets a 408 page. Otherwise the answer has
// stalled, and the connection is dropped.
void WebConnection::timedOut()
{
    if (m_phase == Phase::Request && m_socket->state() == QAbstractSocket::ConnectedState)
        answer(m_site.errorPage(408), false, QStringLiteral("no complete request in time"));
    else
        drop(QStringLiteral("the client stopped reading"));
}

// abort discards any unsent bytes, so the client sees a broken connection. Stopping the timer
// keeps a pending timeout from firing again before deletion.
void WebConnection::drop(const QString &why)
{
    m_log.write(QStringLiteral("web %1 dropped: %2").arg(m_peer, why));
    m_timer.stop();
    m_socket->abort();
    deleteLater();
}
