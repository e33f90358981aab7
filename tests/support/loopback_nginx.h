// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

// Debian's nginx on 127.0.0.1 and ::1 with a test CA of its own, serving the files of a folder; see
// tests/support/loopback-nginx.sh for its servers. A client trusts it by pointing
// SSL_CERT_FILE at caFile(); the system's store is never touched.
class LoopbackNginx
{
public:
    explicit LoopbackNginx(const QString &root)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("sh"), {qEnvironmentVariable("QUORLINHUB_SOURCE_DIR") +
                                                   QStringLiteral("/tests/support/loopback-nginx.sh"),
                                               m_dir.path(), root});
        QDeadlineTimer deadline(20000);
        QFile ports(m_dir.filePath(QStringLiteral("ports")));
        while (!ports.exists() && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
            QThread::msleep(20);
        if (!ports.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : ports.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 2)
                m_ports.insert(QString::fromLatin1(fields[0]), fields[1].toInt());
        }
        // Ready once the last server in its configuration takes connections.
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port("untrusted")));
            if (probe.waitForConnected(200)) {
                m_ready = true;
                return;
            }
            QThread::msleep(20);
        }
    }

    ~LoopbackNginx()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    LoopbackNginx(const LoopbackNginx &) = delete;
    LoopbackNginx &operator=(const LoopbackNginx &) = delete;

    bool isReady() const { return m_ready; }
    int port(const char *server) const { return m_ports.value(QString::fromLatin1(server)); }
    // The address of path on one of the servers, by the host name its certificate names.
    QString url(const char *server, const QString &path) const
    {
        const bool plain = QLatin1String(server) == QLatin1String("http");
        return QStringLiteral("%1://localhost:%2%3")
            .arg(plain ? QStringLiteral("http") : QStringLiteral("https"))
            .arg(port(server))
            .arg(path);
    }
    QString caFile() const { return m_dir.filePath(QStringLiteral("tls/ca.pem")); }
    // One line per request so far: URI, status, "Range", "If-Range", body bytes sent.
    // nginx writes a line once it is done with the request, which may be after the client has
    // its answer: atLeast waits (a few seconds at most) for the lines a test knows are due.
    QStringList accessLog(qsizetype atLeast = 0) const
    {
        QDeadlineTimer deadline(5000);
        for (;;) {
            QFile log(m_dir.filePath(QStringLiteral("access.log")));
            QStringList lines;
            if (log.open(QIODevice::ReadOnly))
                lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (lines.size() >= atLeast || deadline.hasExpired())
                return lines;
            QThread::msleep(10);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QMap<QString, int> m_ports;
    bool m_ready = false;
};
