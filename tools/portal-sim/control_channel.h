// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "command_line.h"

#include <QList>
#include <QObject>
#include <QTcpServer>

#include <memory>

class ControlCommands;
class QTcpSocket;
struct StdinLink;

// Carries control lines to ControlCommands and the replies back: over TCP connections to
// a loopback port, and over stdin/stdout. The end of stdin quits the simulator, so it
// never outlives the test or script that drives it.
class ControlChannel : public QObject
{
    Q_OBJECT

public:
    explicit ControlChannel(ControlCommands &commands, QObject *parent = nullptr);
    ~ControlChannel() override;

    bool listen(const Endpoint &endpoint, QString *error);
    quint16 port() const { return m_server.serverPort(); }
    void readStdin();

signals:
    void finished();

private:
    void acceptConnections();
    void readConnection(QTcpSocket *connection);
    void handleStdinLine(const QString &line);
    void finish();

    ControlCommands &m_commands;
    QTcpServer m_server;
    QList<QTcpSocket *> m_connections;
    std::shared_ptr<StdinLink> m_stdin;
    bool m_quitting = false;
};

// Writes one line to stdout at once.
void printLine(const QString &line);
