// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_server.h"

#include "sim_log.h"
#include "web_connection.h"

#include <QSslServer>
#include <QTcpSocket>

namespace {

// A browser opens a handful of connections at a time; far more than that is a flood.
constexpr qsizetype MaxConnections = 128;

} // namespace

WebServer::WebServer(const WebSite &site, SimLog &log, const std::optional<QSslConfiguration> &tls,
                     QObject *parent)
    : QObject(parent), m_site(site), m_log(log)
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        connect(server.get(), &QSslServer::errorOccurred, this,
                [this](QSslSocket *socket, QAbstractSocket::SocketError) {
                    m_log.write(QStringLiteral("https: %1").arg(socket->errorString()));
                });
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // A TLS connection is handed over once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &WebServer::acceptConnections);
}

// The connections are children of this object and go only after m_server has closed.
WebServer::~WebServer() = default;

bool WebServer::listen(const Endpoint &endpoint, QString *error)
{
    if (m_server->listen(endpoint.address, endpoint.port))
        return true;
    *error =
        QStringLiteral("cannot listen for web on %1: %2").arg(endpoint.toString(), m_server->errorString());
    return false;
}

void WebServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (findChildren<WebConnection *>(Qt::FindDirectChildrenOnly).size() >= MaxConnections) {
            m_log.write(QStringLiteral("web: too many connections, one refused"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new WebConnection(socket, m_site, m_log, this);
    }
}
