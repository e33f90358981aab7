// SPDX-License-Identifier: GPL-3.0-or-later
#include "installer_part.h"

#include "atomic_file.h"
#include "http_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The note's two lines: the address and the validator.
struct Note
{
    QString url;
    QString validator;
};

Note readNote(const QString &path)
{
    QFile file(path);
    // A note is two short lines; anything larger is not one of ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4096)
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.size() != 3 || !lines[2].isEmpty())
        return {};
    return {lines[0], lines[1]};
}

} // namespace

InstallerPart::InstallerPart(const QString &setupDir, std::int32_t gameId)
    : m_installer(QDir(setupDir).filePath(QStringLiteral("%1.exe").arg(gameId))),
      m_part(m_installer + QStringLiteral(".part")), m_note(m_installer + QStringLiteral(".resume"))
{
}

void InstallerPart::prepare(THttpClient &client, const QString &url)
{
    m_url = url;
    m_noted = false;
    const Note note = readNote(m_note);
    const qint64 kept = QFileInfo(m_part).size();
    m_continued = kept > 0 && !note.validator.isEmpty() && note.url == url;
    if (m_continued) {
        client.setResume(kept, note.validator);
        return;
    }
    QFile::remove(m_part);
    removeNote();
    client.setResume(0, QString());
}

void InstallerPart::blockArrived(const THttpClient &client)
{
    if (m_noted || (client.ReplyCode() != 200 && client.ReplyCode() != 206))
        return;
    m_noted = true;
    const QString validator = client.Validator();
    // A body without a validator cannot be continued safely: its part starts over next time.
    // The note's lines must stay two.
    if (validator.isEmpty() || validator.contains(QLatin1Char('\n')) || m_url.contains(QLatin1Char('\n'))) {
        removeNote();
        return;
    }
    // Without the note the part merely starts over next time, so a failure here costs
    // only the resume.
    AtomicFile::replace(m_note, (m_url + QLatin1Char('\n') + validator + QLatin1Char('\n')).toUtf8());
}

void InstallerPart::rejected()
{
    if (m_continued)
        return;
    QFile::remove(m_part);
    removeNote();
}

bool InstallerPart::complete()
{
    QFile::remove(m_installer);
    if (!QFile::rename(m_part, m_installer))
        return false;
    removeNote();
    return true;
}

void InstallerPart::removeNote()
{
    QFile::remove(m_note);
}
