// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "portal_packet.h"
#include "wait_until.h"

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <cstdint>

// Builds fixed-size portal packets and runs a loopback server that stands in for the portal.
// packet zero-fills PortalPacket::Size bytes, sets the type and sub-code, and copies a payload in
// at an offset. loginAccepted wraps a user id this way. FakePortal must exist before the client
// connects, since its constructor publishes the port.
inline QByteArray packet(std::int8_t type, std::int8_t subCode = 0, const QByteArray &payload = {},
                         int payloadOffset = 4)
{
    QByteArray bytes(PortalPacket::Size, '\0');
    bytes[0] = char(type);
    bytes[PortalPacket::SubCodeOffset] = char(subCode);
    // A payload reaching past the end grows the array, and left() cuts it back to the fixed size.
    bytes.replace(payloadOffset, payload.size(), payload);
    return bytes.left(PortalPacket::Size);
}

inline QByteArray loginAccepted(std::int32_t userId)
{
    QByteArray payload(4, '\0');
    // The user id goes little-endian into the four bytes starting at the default offset.
    qToLittleEndian(userId, payload.data());
    return packet(PortalPacket::LoginResult, 1, payload);
}

// The portal as the test plays it: accepts one client at a time and keeps its hellos.
class FakePortal
{
public:
    FakePortal()
    {
        m_server.listen(QHostAddress::LocalHost);
        qputenv("QUORLINHUB_PORTAL", QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()).toUtf8());
    }

    // The next hello; a new connection replaces the previous one.
    QByteArray waitForHello()
    {
        if (!waitUntil([this] { return m_server.hasPendingConnections(); }))
            return {};
        m_client = m_server.nextPendingConnection();
        // Returns empty if no full hello arrives before waitUntil gives up.
        if (!waitUntil([this] { return m_client->bytesAvailable() >= HelloPacket::Size; }))
            return {};
        return m_client->read(HelloPacket::Size);
    }

    void send(const QByteArray &bytes)
    {
        m_client->write(bytes);
        m_client->flush();
    }

    void disconnectClient() { m_client->disconnectFromHost(); }

    void close() { m_server.close(); }

private:
    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
};
