// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <functional>

class QFile;

// Files at names that other programs or other users can plant (wine's registry, the client's
// own settings and accounts, a download's part and its note) are taken only as the regular
// files they claim to be. A link at the name itself is never followed, so nothing is read or
// written through it; a FIFO never holds up the open; and a read is bounded whatever the file
// turns out to be: its stated size is never trusted.
namespace NoFollowFile {

// The size of the regular file at path itself; -1 when there is none (absent, a link, a
// folder, a FIFO, ...).
qint64 regularSize(const QString &path);
// Removes whatever is at path that is not a regular file: a link goes, never its target.
// A folder cannot go this way and stays. Nothing happens to a regular file or to nothing.
void removeUnlessRegular(const QString &path);
// Opens path into file as QFile::open(mode) would (ReadOnly, WriteOnly or ReadWrite, with
// Truncate and Unbuffered as given; writing creates the file), except that a final link is
// never followed and anything but a regular file is refused. The file is opened by its
// descriptor and holds no name: remove or rename it by path.
bool open(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error = nullptr);

enum class Outcome { Read, Missing, NotAFile, TooLarge, Failed };

struct Result
{
    Outcome outcome = Outcome::Failed;
    // Only when read.
    QByteArray bytes;
    // Why not, for a log or a message.
    QString error;

    bool ok() const { return outcome == Outcome::Read; }
};

// The whole file, when it holds at most maxBytes.
Result read(const QString &path, qsizetype maxBytes);
// Its first maxBytes at most, for a format that looks at nothing past them.
Result readHead(const QString &path, qsizetype maxBytes);

// The file piece by piece, so that a large one never has to be held whole. Pieces already
// given stay given when the file turns out larger than maxBytes (outcome TooLarge) or
// cannot be read to its end.
Result readPieces(const QString &path, qsizetype maxBytes,
                  const std::function<void(QByteArrayView piece)> &consume);

} // namespace NoFollowFile
