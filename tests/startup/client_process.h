// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A copy of the client's app folder in a temporary folder, so that each test has its own
// user.dat, set.ini and catalogue cache beside the executable. The skin is linked, the
// executable copied: the client finds its folder through its real path.
class ClientAppFolder
{
public:
    // In a new folder below parent (the system's temporary folder by default).
    explicit ClientAppFolder(const QString &parent = QDir::tempPath())
        : m_dir(QDir(parent).filePath(QStringLiteral("quorlinhub-app-XXXXXX")))
    {
        const QDir built(qEnvironmentVariable("QUORLINHUB_APP_DIR"));
        QFile::copy(built.filePath(QStringLiteral("quorlinhub")), executable());
        // Game installers register their game with the tool beside the client; the web
        // panels load the web engine module from beside it.
        for (const char *beside : {"quorlinhub-reg", "quorlinhub-log", "quorlinhub-webengine.so"})
            QFile::link(built.filePath(QLatin1String(beside)), m_dir.filePath(QLatin1String(beside)));
        for (const char *resources : {"img", "pages", "Sound", "wave"})
            QFile::link(built.filePath(QLatin1String(resources)), m_dir.filePath(QLatin1String(resources)));
    }

    QString path() const { return m_dir.path(); }
    QString executable() const { return m_dir.filePath(QStringLiteral("quorlinhub")); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// A field of /proc/<pid>/status in bytes ("VmRSS:", "VmHWM:", ...); 0 once the process is gone.
inline qint64 memoryOf(qint64 pid, QByteArrayView field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// The client started as a user would start it, pointed at a portal address of the test's.
// `environment` is added to the test's own; with `channels` a test reads what it prints.
inline std::unique_ptr<QProcess> startClient(const ClientAppFolder &folder, const QStringList &arguments,
                                             const QString &portal,
                                             const QProcessEnvironment &extraEnvironment = {},
            QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORLINHUB_PORTAL"), portal);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(extraEnvironment);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(channels);
    process->start(folder.executable(), arguments);
    process->waitForStarted();
    return process;
}
