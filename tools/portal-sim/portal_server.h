// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "portal_config.h"
#include "portal_packet.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;
class SimLog;

// The portal's TCP side: answers every hello with the login result (when the hello
// carries credentials) and the catalogue, refuses and closes anonymous connections unless
// the configuration keeps them, and lets the control channel push packets to every
// connected client.
class PortalServer : public QObject
{
    Q_OBJECT

public:
    PortalServer(const PortalConfig &config, SimLog &log, QObject *parent = nullptr);
    ~PortalServer() override;

    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_server.serverPort(); }

    // Each returns the number of clients the bytes went to.
    int broadcast(const QByteArray &bytes);
    int broadcastCatalogue() { return broadcast(m_catalogue); }

    int clientCount() const { return int(m_clients.size()); }
    int disconnectAll();
    // Every complete hello received since the start, oldest first (a bounded history).
    const QList<QByteArray> &hellos() const { return m_hellos; }

    // The answer to one hello: a login result for credentials, then the catalogue; for an
    // anonymous hello the catalogue, then a refusal when anonymous connections are closed.
    QByteArray answerFor(const HelloPacket &hello) const;

private:
    void acceptClients();
    void readHellos(QTcpSocket *client);
    void forget(QTcpSocket *client);
    void closeAfterWriting(QTcpSocket *client);
    void send(QTcpSocket *client, const QByteArray &bytes);

    const PortalConfig &m_config;
    SimLog &m_log;
    QTcpServer m_server;
    QByteArray m_catalogue;
    QList<QTcpSocket *> m_clients;
    QHash<QTcpSocket *, QByteArray> m_partialHellos;
    QList<QByteArray> m_hellos;
};
