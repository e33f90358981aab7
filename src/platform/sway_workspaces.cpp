// SPDX-License-Identifier: GPL-3.0-or-later
#include "sway_workspaces.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The magic is sent without its terminating NUL: MagicSize is 6, so HeaderSize is 6 + 8 = 14.
constexpr char Magic[] = "i3-ipc";
constexpr qsizetype MagicSize = sizeof(Magic) - 1;
constexpr qsizetype HeaderSize = MagicSize + 2 * sizeof(quint32);

} // namespace

namespace SwayIpc {

// A request with an empty payload is 14 bytes: the magic, a length of 0 and the type, each number
// in host byte order.
QByteArray request(quint32 type)
{
    QByteArray message(Magic, MagicSize);
    const quint32 header[] = {0, type};
    message.append(reinterpret_cast<const char *>(header), sizeof(header));
    return message;
}

Frame readFrame(QByteArrayView buffer, quint32 type, QByteArray *payload)
{
    if (buffer.isEmpty())
        return Frame::Incomplete;
    // Only as much magic as has arrived is compared, so "i3-" stays Incomplete, while "xyz" is
    // Invalid at once.
    if (std::memcmp(buffer.data(), Magic, std::min(buffer.size(), MagicSize)) != 0)
        return Frame::Invalid;
    if (buffer.size() < HeaderSize)
        return Frame::Incomplete;
    quint32 header[2];
    std::memcpy(header, buffer.data() + MagicSize, sizeof(header));
    const auto [length, answerType] = header;
    // Checked before the payload is awaited, so an oversized length is refused without buffering
    // it.
    if (length > MaxPayloadBytes || answerType != type)
        return Frame::Invalid;
    // A length of 100 needs at least 114 bytes; any bytes past the frame are ignored.
    if (buffer.size() < HeaderSize + qsizetype(length))
        return Frame::Incomplete;
    *payload = buffer.sliced(HeaderSize, length).toByteArray();
    return Frame::Complete;
}

QList<QRect> visibleWorkspaceAreas(QByteArrayView json)
{
    QList<QRect> areas;
    // Broken JSON or a top level that is not an array gives an empty array, and so no areas.
    const QJsonArray workspaces = QJsonDocument::fromJson(json.toByteArray()).array();
    for (const QJsonValue value : workspaces) {
        const QJsonObject workspace = value.toObject();
        const QJsonObject rect = workspace.value(QStringLiteral("rect")).toObject();
        // A missing field reads as 0, so a workspace with no rect gives an empty area, which the
        // check below drops.
        const QRect area(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                         rect.value(QStringLiteral("width")).toInt(),
                         rect.value(QStringLiteral("height")).toInt());
        if (workspace.value(QStringLiteral("visible")).toBool() && !area.isEmpty())
            areas << area;
    }
    return areas;
}

} // namespace SwayIpc

SwayWorkspaces::SwayWorkspaces(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(AnswerTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, &SwayWorkspaces::finish);
}

SwayWorkspaces::~SwayWorkspaces()
{
    finish();
}

QRect SwayWorkspaces::workspaceArea(const QRect &screen)
{
    // Read before refresh() sets m_asked.
    const bool first = !m_asked;
    refresh();
    // Only when refresh() really started a socket; an empty socket path never waits.
    if (first && m_socket) {
        // Nothing is known yet: the caller is worth a short wait, once.
        const QDeadlineTimer deadline(FirstAnswerMs);
        // The waits emit the socket's signals, so readAnswer, or finish on an error, may clear
        // m_socket and end the loop early; a wait that times out only raises SocketTimeoutError,
        // which the error handler ignores.
        while (m_socket && !deadline.hasExpired()) {
            if (m_socket->state() == QLocalSocket::ConnectingState)
                m_socket->waitForConnected(int(deadline.remainingTime()));
            else
                m_socket->waitForReadyRead(int(deadline.remainingTime()));
        }
    }
    // The first stored area lying wholly on the screen wins; with none, an empty rectangle is
    // returned.
    for (const QRect &area : std::as_const(m_areas)) {
        if (screen.contains(area))
            return area;
    }
    return {};
}

void SwayWorkspaces::refresh()
{
    if (m_socket || m_socketPath.isEmpty())
        return;
    m_asked = true;
    // Drops bytes left over from an earlier question.
    m_buffer.clear();
    m_socket = new QLocalSocket(this);
    connect(m_socket, &QLocalSocket::readyRead, this, &SwayWorkspaces::readAnswer);
    connect(m_socket, &QLocalSocket::disconnected, this, &SwayWorkspaces::finish);
    // The first ask's short wait ends in a time-out, which is no reason to give up on the
    // question: only the answer's own time-out is.
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::SocketTimeoutError)
            finish();
    });
    // The socket takes writes only once it is open.
    connect(m_socket, &QLocalSocket::connected, this,
            [this] { m_socket->write(SwayIpc::request(SwayIpc::GetWorkspaces)); });
    // Started before connecting, so the time-out covers the connection as well as the answer; when
    // it expires, finish drops the socket and the previous areas stay.
    m_timeout.start();
    m_socket->connectToServer(m_socketPath);
}

void SwayWorkspaces::readAnswer()
{
    if (!m_socket)
        return;
    // Each read is bounded, so a sway that keeps talking cannot grow the buffer without limit in
    // one step.
    m_buffer += m_socket->read(SwayIpc::MaxPayloadBytes);
    QByteArray payload;
    switch (SwayIpc::readFrame(m_buffer, SwayIpc::GetWorkspaces, &payload)) {
    case SwayIpc::Frame::Incomplete:
        return;
    case SwayIpc::Frame::Invalid:
        // An invalid frame leaves the last good areas in place.
        break;
    case SwayIpc::Frame::Complete:
        m_areas = SwayIpc::visibleWorkspaceAreas(payload);
        break;
    }
    // finish runs before the signal, so a slot connected to answered can call refresh() and start
    // a new question.
    finish();
    emit answered();
}

void SwayWorkspaces::finish()
{
    m_timeout.stop();
    m_buffer = QByteArray();
    if (QLocalSocket *socket = std::exchange(m_socket, nullptr)) {
        // Disconnected before the abort, so the disconnected and error signals that abort may
        // raise do not re-enter finish; deleteLater because finish can run from inside the
        // socket's own signal.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}
