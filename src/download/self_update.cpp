// SPDX-License-Identifier: GPL-3.0-or-later
#include "self_update.h"

#include "atomic_file.h"
#include "url_download.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtDebug>

#include <cstring>

bool updateDigestMatches(const std::optional<QByteArray> &fileDigest, const UpdateDigest &digest)
{
    const QByteArray expected(digest.data(), qsizetype(strnlen(digest.data(), digest.size())));
    if (!fileDigest || expected.isEmpty())
        return false;
    return fileDigest->compare(expected, Qt::CaseInsensitive) == 0;
}

std::optional<QByteArray> fileMd5Hex(const QString &path)
{
    QFile file(path);
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !md5.addData(&file))
        return std::nullopt;
    return md5.result().toHex().toUpper();
}

THttpGetThread::THttpGetThread(const QUrl &url, const QString &appDir, const UpdateDigest &digest)
    : m_url(url), m_tmpPath(QDir(appDir).filePath(QLatin1String(SelfUpdate::TmpName))),
      m_exePath(QDir(appDir).filePath(QLatin1String(SelfUpdate::ExeName))), m_digest(digest)
{
}

void THttpGetThread::run()
{
    QString error;
    if (!UrlDownload::toFile(m_url, m_tmpPath, &error, SelfUpdate::MaxUpdateBytes)) {
        qWarning().noquote() << "Client update not downloaded:" << error;
        return;
    }
    // Checked and put in place from the file: an update never has to fit in memory.
    if (!updateDigestMatches(fileMd5Hex(m_tmpPath), m_digest)) {
        qWarning().noquote() << "Client update discarded: its digest is not the announced one";
        QFile::remove(m_tmpPath);
        return;
    }
    // An update.exe that cannot run would end the client for nothing.
    if (!QFile::setPermissions(m_tmpPath, QFile::permissions(m_tmpPath) | QFileDevice::ExeOwner |
                                              QFileDevice::ExeUser)) {
        qWarning().noquote() << "Client update not put in place: it cannot be made executable";
        QFile::remove(m_tmpPath);
        return;
    }
    // Starting an old update.exe after a failed replace would install the wrong program, so a
    // failed replace ends the update here and keeps update.tmp.
    if (!AtomicFile::moveOver(m_tmpPath, m_exePath, &error)) {
        qWarning().noquote() << "Client update not put in place:" << error;
        return;
    }
    m_updateReady = true;
}

SelfUpdate::SelfUpdate(const QString &appDir, const QString &downloadBase,
                       std::function<void(const QString &)> finish, QObject *parent)
    : QObject(parent), m_appDir(appDir), m_url(downloadBase + QLatin1String(UpdatePath)),
      m_finish(std::move(finish))
{
}

SelfUpdate::~SelfUpdate()
{
    if (m_thread) {
        m_thread->requestInterruption();
        m_thread->wait();
    }
}

bool SelfUpdate::start(const UpdateDigest &digest)
{
    if (m_busy)
        return false;
    m_busy = true;
    m_thread = std::make_unique<THttpGetThread>(m_url, m_appDir, digest);
    connect(m_thread.get(), &QThread::finished, this, &SelfUpdate::threadFinished, Qt::QueuedConnection);
    m_thread->start();
    return true;
}

void SelfUpdate::threadFinished()
{
    if (!m_thread)
        return;
    // finished comes from the thread's last moments: let it end before it is deleted.
    m_thread->wait();
    const bool ready = m_thread->updateReady();
    m_thread.reset();
    if (ready)
        m_finish(QDir(m_appDir).filePath(QLatin1String(ExeName)));
    m_busy = false;
}
