// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

// What the client takes from an HTTP response header. Only the exact form "Name: value" of
// a header line is recognised, in any letter case; values exclude the line terminator and
// are cut at 256 characters.
struct ResponseHeader
{
    // A header, like a text body, is held in memory only up to this size.
    static constexpr int MaxSize = 1024 * 1024;
    static constexpr int MaxFieldLength = 256;

    // The status code; 0 when the status line has no readable one.
    int replyCode = 0;
    // Content-Length; 0 when absent.
    std::int64_t totalBytes = 0;
    // Set-Cookie and Location of this response; empty when it has none. A value with a
    // control character in it is not taken: it could end a line of the next request.
    QString receivedCookie;
    QString redirectLocation;
    // ETag and Last-Modified, empty when absent.
    QString entityTag;
    QString lastModified;
    // Content-Range of a partial answer: its first byte and the size of the whole body;
    // -1 when absent or unreadable ("*" for the size).
    std::int64_t rangeStart = -1;
    std::int64_t rangeTotal = -1;
    // Every line as received, the status line first.
    QByteArray raw;

    // What names this body in a later If-Range: a strong ETag, else Last-Modified (a weak
    // ETag cannot vouch for single bytes); empty when the response gave neither.
    QString validator() const;

    // Reads the header through readLine, which gives the next line with its LF, or an empty
    // line once the peer has closed. Ends after the empty line. Throws ESockError when no
    // response came at all or the header grows past MaxSize.
    static ResponseHeader read(const std::function<QByteArray()> &readLine);
};
