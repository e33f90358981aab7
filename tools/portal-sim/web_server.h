// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "command_line.h"

#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>

#include <memory>
#include <optional>

class SimLog;
class WebSite;

// The portal's web server on loopback: one request per connection, answered from the
// WebSite, then closed. With a TLS configuration it speaks only TLS.
class WebServer : public QObject
{
    Q_OBJECT

public:
    WebServer(const WebSite &site, SimLog &log, const std::optional<QSslConfiguration> &tls = std::nullopt,
              QObject *parent = nullptr);
    ~WebServer() override;

    bool listen(const Endpoint &endpoint, QString *error);
    quint16 port() const { return m_server->serverPort(); }

private:
    void acceptConnections();

    const WebSite &m_site;
    SimLog &m_log;
    std::unique_ptr<QTcpServer> m_server;
};
