// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class PortalServer;
class SimLog;

// The simulator's control language: one command a line, answered by one line that starts
// with "ok" or "error" ("hellos" adds one line per hello after its "ok N"). Commands that
// send packets go to every connected client and answer "ok N" with the number of clients.
class ControlCommands : public QObject
{
    Q_OBJECT

public:
    ControlCommands(PortalServer &server, SimLog &log, QObject *parent = nullptr);

    // The reply without its final line break; empty for a blank line.
    QString execute(const QString &line);
    // Where "update" without a digest takes one: the served update program's.
    void setServedUpdateDigest(std::function<QByteArray()> digest)
    {
        m_servedUpdateDigest = std::move(digest);
    }

signals:
    void quitRequested();

private:
    QString run(const QString &command, const QStringList &args);

    PortalServer &m_server;
    SimLog &m_log;
    std::function<QByteArray()> m_servedUpdateDigest;
};
