// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QProcess>
#include <QString>

// The portal simulator of the app folder with its sample portal, on a free loopback port,
// its control commands on standard input.
class PortalSimulator
{
public:
    // withWeb: the portal's web pages, the client's update and the sample games' installers
    // on a port of their own too, and again over TLS on another. config: a portal of the
    // test's own instead of the sample; files: the web side's files of the test's own.
    explicit PortalSimulator(bool withWeb = false, const QString &config = {}, const QString &files = {})
    {
        const QString appDir = qEnvironmentVariable("QUORLINHUB_APP_DIR");
        QStringList options = {QStringLiteral("--config"),
                               config.isEmpty() ? appDir + QStringLiteral("/sample-portal.json") : config,
                               QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                               QStringLiteral("--control-stdin")};
        if (withWeb)
            options << QStringLiteral("--web") << QStringLiteral("127.0.0.1:0") << QStringLiteral("--files")
                    << (files.isEmpty() ? appDir + QStringLiteral("/portal-files") : files)
                    << QStringLiteral("--https") << QStringLiteral("127.0.0.1:0");
        m_process.start(appDir + QStringLiteral("/quorlinhub-portal-sim"), options);
        if (withWeb)
            m_webAddress = QString::fromLatin1(readLineStartingWith("web ").mid(4).trimmed());
        const QByteArray ready = readLineStartingWith("listening ");
        m_address = QString::fromLatin1(ready.mid(qsizetype(sizeof("listening ")) - 1).trimmed());
    }

    ~PortalSimulator()
    {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    QString address() const { return m_address; }
    // host:port of the web side; empty without it.
    QString webAddress() const { return m_webAddress; }

    // A control command and the first line of its reply.
    QString command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        return QString::fromUtf8(readLine().trimmed());
    }

    // The hellos the simulator has received, as raw bytes.
    QList<QByteArray> hellos()
    {
        m_process.write("hellos\n");
        const QByteArray header = readLineStartingWith("ok ");
        QList<QByteArray> result;
        for (int n = header.mid(3).trimmed().toInt(); n > 0; --n)
            result << QByteArray::fromHex(readLine().trimmed());
        return result;
    }

private:
    QByteArray readLine()
    {
        QDeadlineTimer deadline(15000);
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        return m_process.readLine();
    }

    QByteArray readLineStartingWith(const char *prefix)
    {
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            const QByteArray line = readLine();
            if (line.startsWith(prefix))
                return line;
        }
        return {};
    }

    QProcess m_process;
    QString m_address;
    QString m_webAddress;
};
