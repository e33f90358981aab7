// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <unistd.h>

// A folder seen through bindfs with chmod refused, even to root, as a file system that keeps
// no modes refuses it. The mount point may be the folder itself. Unmounted when it goes.
class ChmodRefusingMirror
{
public:
    ChmodRefusingMirror(const QString &source, const QString &mountPoint) : m_mountPoint(mountPoint)
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("bindfs")).isEmpty())
            return;
        QProcess bindfs;
        bindfs.setProcessChannelMode(QProcess::MergedChannels);
        bindfs.start(QStringLiteral("bindfs"), {QStringLiteral("--chmod-deny"), source, mountPoint});
        m_mounted = bindfs.waitForFinished(30000) && bindfs.exitCode() == 0;
        m_error = QString::fromLocal8Bit(bindfs.readAll());
    }
    ~ChmodRefusingMirror()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
    }
    ChmodRefusingMirror(const ChmodRefusingMirror &) = delete;
    ChmodRefusingMirror &operator=(const ChmodRefusingMirror &) = delete;

    bool mounted() const { return m_mounted; }
    QString whyNot() const
    {
        return ::geteuid() != 0 ? QStringLiteral("needs root to mount with bindfs")
                                : QStringLiteral("no bindfs mirror (install bindfs): ") + m_error;
    }
    QString path() const { return m_mountPoint; }

private:
    QString m_mountPoint;
    bool m_mounted = false;
    QString m_error;
};
