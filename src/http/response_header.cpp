// SPDX-License-Identifier: GPL-3.0-or-later
#include "response_header.h"

#include "gbk_text.h"
#include "socket_errors.h"
#include "url_fields.h"

#include <limits>

namespace {

// Strips a CRLF or a bare LF from the end; a lone CR is left in place.
QByteArray withoutTerminator(const QByteArray &line)
{
    if (line.endsWith("\r\n"))
        return line.chopped(2);
    if (line.endsWith('\n'))
        return line.chopped(1);
    return line;
}

int parseReplyCode(const QByteArray &statusLine)
{
    bool ok = false;
    // The code is the second space-separated field, so "HTTP/1.1 404 Not Found\r\n" gives 404;
    // text that is not a number, or falls outside the 16-bit range, gives 0.
    const int code = nthField(withoutTerminator(statusLine), ' ', 2).toInt(&ok, 10);
    if (!ok || code < std::numeric_limits<std::int16_t>::min() ||
        code > std::numeric_limits<std::int16_t>::max())
        return 0;
    return code;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The run of digits at i, which moves past it; a number beyond the range of the counter
// saturates rather than wrapping round to a negative size.
std::int64_t parseDigits(const QByteArray &text, qsizetype &i)
{
    std::int64_t number = 0;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        // The test asks whether number * 10 + digit would pass the limit. Example:
        // 922337203685477580 followed by 8 goes past, so the result sticks at the maximum.
        number = number > (limit - digit) / 10 ? limit : number * 10 + digit;
    }
    return number;
}

// The first run of digits after "Content-Length: ".
std::int64_t parseContentLength(const QByteArray &value)
{
    // Skips the colon and one space; any further non-digits are skipped, and a value without
    // digits gives 0.
    qsizetype i = value.indexOf(':') + 2;
    while (i < value.size() && !isDigit(value[i]))
        ++i;
    return parseDigits(value, i);
}

// "bytes FIRST-LAST/SIZE" with SIZE a number or "*"; anything else leaves both at -1.
void parseContentRange(const QByteArray &value, std::int64_t &start, std::int64_t &total)
{
    start = -1;
    total = -1;
    if (!value.startsWith("bytes "))
        return;
    qsizetype i = 6;
    if (i >= value.size() || !isDigit(value[i]))
        return;
    const std::int64_t first = parseDigits(value, i);
    // Traces "bytes 100-199/1000": first = 100, then '-', last = 199, then '/'.
    if (i >= value.size() || value[i++] != '-' || i >= value.size() || !isDigit(value[i]))
        return;
    const std::int64_t last = parseDigits(value, i);
    if (i >= value.size() || value[i++] != '/' || last < first)
        return;
    if (value.mid(i) == "*") {
        start = first;
        return;
    }
    if (i >= value.size() || !isDigit(value[i]))
        return;
    const std::int64_t size = parseDigits(value, i);
    // The size must end the value and exceed the last byte, so "/1000" is accepted, while "/199"
    // or "/1000x" leaves both fields at -1.
    if (i != value.size() || size <= last)
        return;
    start = first;
    total = size;
}

QString headerValue(const QByteArray &line, int nameLength)
{
    // nameLength covers the name, its colon and the following space, as in 10 for "Location: ".
    const QByteArray value = withoutTerminator(line).mid(nameLength).left(ResponseHeader::MaxFieldLength);
    for (const char c : value) {
        // Any control character, a tab included, discards the whole value rather than just that
        // character.
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
            return {};
    }
    return Gbk::decode(value);
}

} // namespace

ResponseHeader ResponseHeader::read(const std::function<QByteArray()> &readLine)
{
    ResponseHeader header;
    const auto keep = [&header](const QByteArray &line) {
        // The size is checked before appending, so raw never exceeds MaxSize.
        if (header.raw.size() + line.size() > MaxSize)
            throw ESockError(QStringLiteral("Response header larger than %1 bytes").arg(MaxSize));
        header.raw += line;
    };

    const QByteArray statusLine = readLine();
    // No answer at all is a broken connection, not an empty file.
    if (statusLine.isEmpty())
        throw ESockError(QStringLiteral("Connection closed before a response"));
    header.replyCode = parseReplyCode(statusLine);
    keep(statusLine);
    for (;;) {
        const QByteArray line = readLine();
        // The name field is uppercased, so letter case does not matter, but a name is matched only
        // when a space directly follows its colon.
        const QByteArray name = nthField(line.toUpper(), ' ', 1);
        if (name == "SET-COOKIE:")
            header.receivedCookie = headerValue(line, 12);
        else if (name == "LOCATION:")
            header.redirectLocation = headerValue(line, 10);
        else if (name == "CONTENT-LENGTH:")
            header.totalBytes = parseContentLength(withoutTerminator(line));
        else if (name == "ETAG:")
            header.entityTag = headerValue(line, 6);
        else if (name == "LAST-MODIFIED:")
            header.lastModified = headerValue(line, 15);
        else if (name == "CONTENT-RANGE:")
            parseContentRange(withoutTerminator(line).mid(15), header.rangeStart, header.rangeTotal);
        // The blank line that ends the header is kept in raw. An empty read, meaning the peer has
        // closed, also ends the loop.
        keep(line);
        if (line.isEmpty() || line == "\n" || line == "\r\n")
            break;
    }
    return header;
}

QString ResponseHeader::validator() const
{
    // A weak tag such as W/"abc" falls back to Last-Modified, which may itself be empty.
    if (!entityTag.isEmpty() && !entityTag.startsWith(QLatin1String("W/")))
        return entityTag;
    return lastModified;
}
