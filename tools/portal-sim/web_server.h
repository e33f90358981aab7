// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "command_line.h"

#include <QObject>
#include <QTcpServer>

class SimLog;
class WebSite;

// The portal's web server on loopback: one request per connection, answered from the
// WebSite, then closed.
class WebServer : public QObject
{
    Q_OBJECT

public:
    WebServer(const WebSite &site, SimLog &log, QObject *parent = nullptr);
    ~WebServer() override;

    bool listen(const Endpoint &endpoint, QString *error);
    quint16 port() const { return m_server.serverPort(); }

private:
    void acceptConnections();

    const WebSite &m_site;
    SimLog &m_log;
    QTcpServer m_server;
};
