// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stop_process.h"
#include "wait_until.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A session bus of a test's own: dbus-daemon with private-session-bus.conf, which names no
// service folders, listening in a folder of the test's own.
class PrivateSessionBus
{
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;
    ~PrivateSessionBus() { stop(); }

    // The bus's address, or empty when it did not come up (dbus-daemon missing).
    QString start()
    {
        if (!m_folder.isValid())
            return {};
        const QString config = qEnvironmentVariable("QUORLINHUB_SOURCE_DIR") +
                               QStringLiteral("/tests/support/private-session-bus.conf");
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config,
                        QStringLiteral("--address=unix:tmpdir=") + m_folder.path(),
                        QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted() || !waitUntil([this] { return m_daemon.canReadLine(); }, 10000))
            return {};
        m_address = QString::fromLatin1(m_daemon.readLine().trimmed());
        return m_address;
    }

    QString address() const { return m_address; }

    void stop() { stopProcess(m_daemon); }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
};
