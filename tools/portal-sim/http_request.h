// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

// The request side of the simulator's web server: one GET or HEAD per connection, so only
// the request line and the header fields matter; a body is never read.
namespace Http {

// Everything up to and including the blank line that ends the header.
constexpr qsizetype MaxHeaderBytes = 64 * 1024;

struct Request
{
    QByteArray method;
    QByteArray path;                             // percent-decoded
    QByteArray query;                            // as sent, without the "?"
    QList<QPair<QByteArray, QByteArray>> fields; // names in lower case

    bool isHead() const { return method == "HEAD"; }
    // The first field of that name (lower case); empty when there is none.
    QByteArray field(const QByteArray &name) const;
};

// The bytes a Range field "bytes=FIRST-" or "bytes=FIRST-LAST" asks for of a body of `size`
// bytes, LAST cut to the body's end; nullopt for anything else, which is answered whole.
// A FIRST at or past the end gives {first, -1}: nothing of the body can be sent.
struct ByteRange
{
    qint64 first = 0;
    qint64 last = -1;
};
std::optional<ByteRange> byteRange(const QByteArray &field, qint64 size);

// The offset just past the blank line that ends the header, or -1 while it has not arrived.
// Empty lines before the request line are skipped. Scanning starts at `from` so that a
// header arriving in small pieces is not searched again from the start.
qsizetype headerEnd(const QByteArray &buffer, qsizetype from = 0);

// Parses a complete header. On failure the status to answer with is returned in *status:
// 400 for a malformed request, 505 for an HTTP version other than 1.0 and 1.1.
std::optional<Request> parseRequest(const QByteArray &header, int *status);

QByteArray reasonPhrase(int status);

} // namespace Http
