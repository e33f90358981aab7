// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

// Reading a file that other programs, or other users, may have put where the client reads:
// a link to a device, a FIFO with no writer or a file of gigabytes must neither hang the
// reader nor fill its memory. The file is opened without following a link at its own name
// and without waiting for a writer, must be a regular file, and is read up to a bound that
// holds whatever it turns out to be: its stated size is never trusted.
namespace BoundedFile {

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

} // namespace BoundedFile
