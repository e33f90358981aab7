// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "portal_packet.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <optional>

using UpdateDigest = std::array<char, PortalPacket::UpdateDigestSize>;

// Whether a file's MD5 (hex digits, nothing when it could not be read) is the announced
// digest, ignoring case. An unreadable file or an empty digest never matches.
bool updateDigestMatches(const std::optional<QByteArray> &fileDigest, const UpdateDigest &digest);
// The file's MD5 as upper-case hex digits, read in pieces; nothing when it cannot be read.
std::optional<QByteArray> fileMd5Hex(const QString &path);

// The worker of one self-update: downloads the new client to update.tmp, checks it against
// the announced digest and puts it in place as update.exe, executable.
class THttpGetThread : public QThread
{
    Q_OBJECT

public:
    THttpGetThread(const QUrl &url, const QString &appDir, const UpdateDigest &digest);

    // After the thread has finished: update.exe holds the verified download.
    bool updateReady() const { return m_updateReady; }

protected:
    void run() override;

private:
    QUrl m_url;
    QString m_tmpPath;
    QString m_exePath;
    UpdateDigest m_digest;
    bool m_updateReady = false;
};

// The client's own update, one at a time. What happens once update.exe is in place (the
// announcement, starting it) is the caller's: `finish` runs on the GUI thread with its path.
class SelfUpdate : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *UpdatePath = "/down/didovezor.exe";
    static constexpr const char *TmpName = "update.tmp";
    static constexpr const char *ExeName = "update.exe";
    // Far beyond any client, and a bound on what a server can make the client fetch.
    static constexpr qint64 MaxUpdateBytes = 256 * 1024 * 1024;

    // downloadBase is "http://host[:port]".
    SelfUpdate(const QString &appDir, const QString &downloadBase,
               std::function<void(const QString &updateExe)> finish, QObject *parent = nullptr);
    // Abandons a download under way and waits for its thread.
    ~SelfUpdate() override;

    // Starts an update for a notice; false when one is already under way (downloading,
    // checking or being announced), which leaves that one alone.
    bool start(const UpdateDigest &digest);
    bool busy() const { return m_busy; }

private:
    void threadFinished();

    QString m_appDir;
    QUrl m_url;
    std::function<void(const QString &)> m_finish;
    std::unique_ptr<THttpGetThread> m_thread;
    bool m_busy = false;
};
