// SPDX-License-Identifier: GPL-3.0-or-later
#include "portal_server.h"

#include "gbk_text.h"
#include "packet_builder.h"
#include "sim_log.h"

#include <QTcpSocket>
#include <QTimer>

#include <cstring>

namespace {

// A peer that sends hellos without reading the answers would make the server queue
// catalogues without end; beyond this backlog it is dropped.
constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;
// Caps the history that hellos() returns: once it is full, the oldest hello is removed before the
// new one is appended, so the list never holds more than this many entries.
constexpr qsizetype MaxKeptHellos = 10000;
// The user name field runs from its own offset up to the digest, so its width follows the packet
// layout instead of being fixed here.
constexpr int UserNameWidth = HelloPacket::DigestOffset - HelloPacket::UserNameOffset;
// The digest is compared byte for byte with SimUser::passwordDigest, which holds an MD5 as 32
// hexadecimal characters.
constexpr int DigestLength = 32;
// How long closeAfterWriting lets queued bytes drain before the socket is aborted.
constexpr int LingerMs = 5000;

QString peerName(const QTcpSocket *client)
{
    return client->peerAddress().toString() + u':' + QString::number(client->peerPort());
}

} // namespace

// The catalogue bytes are built once here, so every answer and every broadcastCatalogue sends the
// same bytes.
PortalServer::PortalServer(const PortalConfig &config, SimLog &log, QObject *parent)
    : QObject(parent), m_config(config), m_log(log),
      m_catalogue(SimPackets::catalogue(config.games(), config.servers()))
{
    connect(&m_server, &QTcpServer::newConnection, this, &PortalServer::acceptClients);
}

// findChildren finds the clients because a socket returned by nextPendingConnection is a child of
// the QTcpServer.
PortalServer::~PortalServer()
{
    // The sockets die with m_server, after the lists their handlers update.
    for (QTcpSocket *client : m_server.findChildren<QTcpSocket *>())
        client->disconnect(this);
}

bool PortalServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_server.listen(address, port))
        return true;
    *error = QStringLiteral("cannot listen on %1:%2: %3")
                 .arg(address.toString())
                 .arg(port)
                 .arg(m_server.errorString());
    return false;
}

void PortalServer::acceptClients()
{
    // One newConnection signal can stand for several queued connections, so the loop takes them
    // all.
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        m_clients.append(client);
        m_log.write(QStringLiteral("client %1 connected").arg(peerName(client)));
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readHellos(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] { forget(client); });
    }
}

// Splits the received bytes into fixed-size hellos and answers each one in turn; any trailing
// partial hello waits for the next read.
void PortalServer::readHellos(QTcpSocket *client)
{
    // A client already forgotten by closeAfterWriting or disconnectAll can still deliver data
    // while it lingers; that data is read and dropped so it neither piles up nor gets a second
    // answer.
    if (!m_clients.contains(client)) {
        client->readAll();
        return;
    }
    // Keeps the bytes of a hello that is split across reads. With one and a half packets buffered,
    // one hello is handled and half a packet stays here for the next call.
    QByteArray &pending = m_partialHellos[client];
    pending += client->readAll();
    qsizetype used = 0;
    while (pending.size() - used >= HelloPacket::Size) {
        HelloPacket hello;
        std::memcpy(hello.bytes.data(), pending.constData() + used, HelloPacket::Size);
        used += HelloPacket::Size;

        if (m_hellos.size() >= MaxKeptHellos)
            m_hellos.removeFirst();
        m_hellos.append(QByteArray(hello.bytes.data(), HelloPacket::Size));
        const bool credentials = hello.bytes[HelloPacket::CredentialsFlagOffset] != 0;
        m_log.write(QStringLiteral("hello from %1: %2")
                        .arg(peerName(client),
                             credentials
                                 ? QStringLiteral("user \"%1\"")
                                       .arg(Gbk::decodeField(hello.bytes.data() + HelloPacket::UserNameOffset,
                                                             UserNameWidth))
                                 : QStringLiteral("anonymous")));
        // send aborts a client whose backlog is over MaxUnsentBytes. After that the socket is no
        // longer connected, so the loop stops and touches neither the socket nor its pending
        // buffer again.
        send(client, answerFor(hello));
        if (client->state() != QAbstractSocket::ConnectedState)
            return;
        // closeAfterWriting removes this client's entry from m_partialHellos, so the method
        // returns before pending is used again. Any hellos that followed the anonymous one in the
        // same read get no answer.
        if (!credentials && m_config.closeAnonymous()) {
            // The client sends its hello only when it connects: without the close, a sign-in
            // after an anonymous start would never reach the server.
            m_log.write(QStringLiteral("client %1 anonymous, refused and closed").arg(peerName(client)));
            closeAfterWriting(client);
            return;
        }
    }
    // Consumed bytes are removed only once, after the loop, so a partial hello stays at the front
    // of the buffer.
    pending.remove(0, used);
}

QByteArray PortalServer::answerFor(const HelloPacket &hello) const
{
    QByteArray answer;
    // An anonymous hello with closeAnonymous gets the catalogue, then the refusal. With anonymous
    // connections kept open, answer stays empty and only the catalogue goes out.
    if (hello.bytes[HelloPacket::CredentialsFlagOffset] == 0) {
        if (m_config.closeAnonymous())
            return m_catalogue + SimPackets::toBytes(SimPackets::loginResult(0, 0));
    } else {
        const QByteArray name =
            Gbk::fieldText(hello.bytes.data() + HelloPacket::UserNameOffset, UserNameWidth);
        const QByteArray digest(hello.bytes.data() + HelloPacket::DigestOffset, DigestLength);
        const SimUser *user = m_config.findUser(name);
        // An unknown name and a wrong digest both get loginResult(0, 0). The byte comparison also
        // refuses a digest sent in lower-case hex.
        const bool accepted = user && digest == user->passwordDigest;
        answer = SimPackets::toBytes(accepted ? SimPackets::loginResult(user->acceptedResult, user->userId)
                                              : SimPackets::loginResult(0, 0));
        m_log.write(
            accepted
                ? QStringLiteral("login result %1, user id %2").arg(user->acceptedResult).arg(user->userId)
                : QStringLiteral("login refused"));
    }
    return answer + m_catalogue;
}

void PortalServer::send(QTcpSocket *client, const QByteArray &bytes)
{
    // The check comes before the write: the new bytes are queued unless the backlog that is still
    // unsent already exceeds the limit.
    if (client->bytesToWrite() > MaxUnsentBytes) {
        m_log.write(QStringLiteral("client %1 reads nothing, dropped").arg(peerName(client)));
        client->abort();
        return;
    }
    client->write(bytes);
}

int PortalServer::broadcast(const QByteArray &bytes)
{
    // Iterates over a copy because send can abort a client, and its disconnected handler calls
    // forget, which removes it from m_clients. The count returned includes clients that were
    // dropped this way.
    const QList<QTcpSocket *> clients = m_clients;
    for (QTcpSocket *client : clients)
        send(client, bytes);
    m_log.write(QStringLiteral("sent %1 bytes to %2 clients").arg(bytes.size()).arg(clients.size()));
    return int(clients.size());
}

int PortalServer::disconnectAll()
{
    // A copy for the same reason: closeAfterWriting removes each client from m_clients.
    const QList<QTcpSocket *> clients = m_clients;
    for (QTcpSocket *client : clients)
        closeAfterWriting(client);
    m_log.write(QStringLiteral("disconnected %1 clients").arg(clients.size()));
    return int(clients.size());
}

void PortalServer::closeAfterWriting(QTcpSocket *client)
{
    // Forgetting the client first keeps broadcasts from reaching it and makes readHellos discard
    // its input. The timer has the client as its context, so it never fires after the client has
    // been deleted.
    forget(client);
    // What was queued for the client still goes out first, but not for ever.
    QTimer::singleShot(LingerMs, client, [client] { client->abort(); });
    // disconnectFromHost sends what is still queued before it closes the connection.
    client->disconnectFromHost();
}

void PortalServer::forget(QTcpSocket *client)
{
    // forget can run twice for one client (from closeAfterWriting and again on disconnected);
    // removeOne returns false the second time, so "gone" is logged only once.
    if (m_clients.removeOne(client))
        m_log.write(QStringLiteral("client %1 gone").arg(peerName(client)));
    m_partialHellos.remove(client);
    // Deletion waits until the socket is unconnected. Qt::UniqueConnection stops a second call
    // from adding another deleteLater connection.
    if (client->state() == QAbstractSocket::UnconnectedState)
        client->deleteLater();
    else
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater, Qt::UniqueConnection);
}
