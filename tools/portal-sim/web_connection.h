// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;
class SimLog;
class WebSite;
struct WebResponse;

// One request and its answer on one connection, which then closes. The connection owns
// its socket and deletes itself once the socket is closed. A request must arrive whole
// within a few seconds, and an answer that stops moving is dropped, so neither a silent
// client nor one that never reads can hold a connection for ever.
class WebConnection : public QObject
{
    Q_OBJECT

public:
    WebConnection(QTcpSocket *socket, const WebSite &site, SimLog &log, QObject *parent = nullptr);
    ~WebConnection() override;

private:
    enum class Phase { Request, Answer };

    void readRequest();
    void answer(WebResponse response, bool headOnly, const QString &what);
    void writeMore();
    void timedOut();
    void drop(const QString &why);

    QTcpSocket *m_socket;
    const WebSite &m_site;
    SimLog &m_log;
    QString m_peer;
    Phase m_phase = Phase::Request;
    QByteArray m_header;
    // The request's Range and If-Range fields, for a file's answer.
    QByteArray m_range;
    QByteArray m_ifRange;
    QTimer m_timer;
    // Paces a slow download: one small piece per tick.
    QTimer m_pace;
    QFile m_file;
    qint64 m_fileLeft = 0;
    bool m_slow = false;
    bool m_closing = false;
};
