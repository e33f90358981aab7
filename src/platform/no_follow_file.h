// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIODevice>
#include <QString>
#include <QtGlobal>

class QFile;

// Files in folders that others can write to (a download's part and its note) are taken only
// as the regular files they claim to be: a link planted in their place is never followed, so
// nothing is written through it to a file elsewhere, and nothing is run through it.
namespace NoFollowFile {

// The size of the regular file at path itself; -1 when there is none (absent, a link, a
// folder, a FIFO, ...).
qint64 regularSize(const QString &path);
// Removes whatever is at path that is not a regular file: a link goes, never its target.
// A folder cannot go this way and stays. Nothing happens to a regular file or to nothing.
void removeUnlessRegular(const QString &path);
// Opens path into file as QFile::open(mode) would (ReadOnly, WriteOnly or ReadWrite, with
// Truncate and Unbuffered as given; writing creates the file), except that a final link is
// never followed and anything but a regular file is refused, without waiting on a FIFO.
// On failure *error, when given, says why.
bool open(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error = nullptr);

} // namespace NoFollowFile
