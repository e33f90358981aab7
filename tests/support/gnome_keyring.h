// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "private_session_bus.h"
#include "stop_process.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

// GNOME Keyring on a private session bus, headless, with a login keyring that is made and
// unlocked at its start; its files stay in a folder of its own. secret-tool reads what it
// holds as a person's keyring manager would.
class GnomeKeyring
{
public:
    GnomeKeyring() = default;
    GnomeKeyring(const GnomeKeyring &) = delete;
    GnomeKeyring &operator=(const GnomeKeyring &) = delete;
    ~GnomeKeyring() { stop(); }

    // The programs missing for a real keyring, empty when all are there.
    static QString missingTools()
    {
        for (const char *tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return QLatin1String(tool) + QStringLiteral(" is missing: install dbus-daemon, gnome-keyring "
                                                            "and libsecret-tools");
        }
        return {};
    }

    // The bus, empty of services. False when it did not come up.
    bool startBus()
    {
        const QString address = m_bus.start();
        m_session.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        return !address.isEmpty();
    }

    // The keyring on the bus, once it answers. False when it never does.
    bool startKeyring()
    {
        const QString runtime = m_home.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(m_session);
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                        QStringLiteral("--components=secrets")});
        if (!m_daemon.waitForStarted())
            return false;
        // The login keyring's password, read once from the standard input.
        m_daemon.write("keyring-pw");
        m_daemon.closeWriteChannel();
        return waitUntil([&] { return items(QStringLiteral("nobody")).has_value(); });
    }

    // What a program needs in its environment to reach the keyring.
    QProcessEnvironment session() const { return m_session; }

    // A stopped daemon holds its bus name and never answers.
    bool pause() { return signal(SIGSTOP); }
    bool resume() { return signal(SIGCONT); }

    // The items of an account, labels and secrets as secret-tool prints them; nothing when
    // secret-tool fails.
    std::optional<QByteArray> items(const QString &userName) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(m_session);
        tool.setProcessEnvironment(environment);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("user"), userName});
        if (!tool.waitForFinished(10000)) {
            stopProcess(tool);
            return std::nullopt;
        }
        if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return tool.readAll();
    }

    void stop()
    {
        resume();
        stopProcess(m_daemon);
        m_bus.stop();
    }

private:
    bool signal(int number)
    {
        return m_daemon.state() != QProcess::NotRunning &&
               ::kill(static_cast<pid_t>(m_daemon.processId()), number) == 0;
    }

    PrivateSessionBus m_bus;
    QTemporaryDir m_home;
    QProcess m_daemon;
    QProcessEnvironment m_session;
};
