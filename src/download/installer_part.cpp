// SPDX-License-Identifier: GPL-3.0-or-later
#include "installer_part.h"

#include "atomic_file.h"
#include "http_client.h"
#include "no_follow_file.h"

#include <QDir>
#include <QFile>

namespace {

// The note's two lines: the address and the validator.
struct Note
{
    QString url;
    QString validator;
};

Note readNote(const QString &path)
{
    QFile file;
    // A note is two short lines; anything larger is not one of ours.
    constexpr qint64 MaxNoteSize = 4096;
    if (!NoFollowFile::open(file, path, QIODevice::ReadOnly) || file.size() > MaxNoteSize)
        return {};
    const QStringList lines = QString::fromUtf8(file.read(MaxNoteSize)).split(QLatin1Char('\n'));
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
    // A part or a note that is not a regular file was planted, not left by a download: it is
    // no part at all, and a link goes without its target being touched.
    NoFollowFile::removeUnlessRegular(m_part);
    NoFollowFile::removeUnlessRegular(m_note);
    const Note note = readNote(m_note);
    const qint64 kept = NoFollowFile::regularSize(m_part);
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
    // Only the regular file the body was written to becomes the installer, never a link
    // put in its place meanwhile.
    if (NoFollowFile::regularSize(m_part) < 0 || !QFile::rename(m_part, m_installer))
        return false;
    removeNote();
    return true;
}

void InstallerPart::removeNote()
{
    QFile::remove(m_note);
}
