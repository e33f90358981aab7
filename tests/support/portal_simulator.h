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
    enum Site { WithoutWeb, WithWebAndDownloads };

    explicit PortalSimulator(Site site = WithoutWeb)
    {
        const QString appDir = qEnvironmentVariable("QUORLINHUB_APP_DIR");
        QStringList arguments = {QStringLiteral("--config"), appDir + QStringLiteral("/sample-portal.json"),
                                 QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                 QStringLiteral("--control-stdin")};
        if (site == WithWebAndDownloads)
            arguments << QStringLiteral("--web") << QStringLiteral("127.0.0.1:0") << QStringLiteral("--files")
                      << appDir + QStringLiteral("/portal-files");
        m_process.start(appDir + QStringLiteral("/quorlinhub-portal-sim"), arguments);
        if (site == WithWebAndDownloads)
            m_webAddress = valueOf(readLineStartingWith("web "));
        m_address = valueOf(readLineStartingWith("listening "));
    }

    ~PortalSimulator()
    {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    QString address() const { return m_address; }
    // The web server's host:port; empty without the web site.
    QString webAddress() const { return m_webAddress; }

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
    static QString valueOf(const QByteArray &line)
    {
        return QString::fromLatin1(line.mid(line.indexOf(' ') + 1).trimmed());
    }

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
