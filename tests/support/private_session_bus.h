// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stop_process.h"
#include "wait_until.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A session bus of a test's own: dbus-daemon with a configuration that names no service
// folders, so that nothing the machine has installed (a notification daemon, a keyring, a
// tray) is started on it by activation and answers in place of the test's own services.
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
        const QString config = m_folder.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" +
                   QFile::encodeName(m_folder.path()) + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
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
