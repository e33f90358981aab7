// SPDX-License-Identifier: GPL-3.0-or-later
#include "self_update.h"

#include "atomic_file.h"
#include "md5_hex.h"
#include "url_download.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <cstring>

bool updateDigestMatches(const QByteArray &fileBytes, bool readable, const UpdateDigest &digest)
{
    const QByteArray expected(digest.data(), qsizetype(strnlen(digest.data(), digest.size())));
    if (!readable || expected.isEmpty())
        return false;
    return md5Hex(fileBytes).compare(expected, Qt::CaseInsensitive) == 0;
}

THttpGetThread::THttpGetThread(const QUrl &url, const QString &appDir, const UpdateDigest &digest)
    : m_url(url), m_tmpPath(QDir(appDir).filePath(QLatin1String(SelfUpdate::TmpName))),
      m_exePath(QDir(appDir).filePath(QLatin1String(SelfUpdate::ExeName))), m_digest(digest)
{
}

void THttpGetThread::run()
{
    QString error;
    if (!UrlDownload::toFile(m_url, m_tmpPath, &error)) {
        qWarning().noquote() << "Client update not downloaded:" << error;
        return;
    }
    QFile downloaded(m_tmpPath);
    const bool readable = downloaded.open(QIODevice::ReadOnly);
    const QByteArray bytes = readable ? downloaded.readAll() : QByteArray();
    downloaded.close();
    if (!updateDigestMatches(bytes, readable, m_digest)) {
        qWarning().noquote() << "Client update discarded: its digest is not the announced one";
        QFile::remove(m_tmpPath);
        return;
    }
    // Starting an old update.exe after a failed copy would install the wrong program, so a
    // failed copy ends the update here and keeps update.tmp.
    if (!AtomicFile::replace(m_exePath, bytes, &error)) {
        qWarning().noquote() << "Client update not put in place:" << error;
        return;
    }
    QFile::setPermissions(m_exePath,
                          QFile::permissions(m_exePath) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    QFile::remove(m_tmpPath);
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
