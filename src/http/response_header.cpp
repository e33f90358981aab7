// SPDX-License-Identifier: GPL-3.0-or-later
#include "response_header.h"

#include "gbk_text.h"
#include "socket_errors.h"
#include "url_fields.h"

#include <limits>

namespace {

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
    const int code = nthField(withoutTerminator(statusLine), ' ', 2).toInt(&ok, 10);
    if (!ok || code < std::numeric_limits<std::int16_t>::min() ||
        code > std::numeric_limits<std::int16_t>::max())
        return 0;
    return code;
}

// The first run of digits after "Content-Length: "; a length beyond the range of the
// counter saturates rather than wrapping round to a negative size.
std::int64_t parseContentLength(const QByteArray &value)
{
    const qsizetype colon = value.indexOf(':');
    qsizetype i = colon + 2;
    while (i < value.size() && (value[i] < '0' || value[i] > '9'))
        ++i;
    std::int64_t length = 0;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        const int digit = value[i] - '0';
        if (length > (limit - digit) / 10)
            return limit;
        length = length * 10 + digit;
    }
    return length;
}

QString headerValue(const QByteArray &line, int nameLength)
{
    const QByteArray value = withoutTerminator(line).mid(nameLength).left(ResponseHeader::MaxFieldLength);
    for (const char c : value) {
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
        const QByteArray name = nthField(line.toUpper(), ' ', 1);
        if (name == "SET-COOKIE:")
            header.receivedCookie = headerValue(line, 12);
        else if (name == "LOCATION:")
            header.redirectLocation = headerValue(line, 10);
        else if (name == "CONTENT-LENGTH:")
            header.totalBytes = parseContentLength(withoutTerminator(line));
        keep(line);
        if (line.isEmpty() || line == "\n" || line == "\r\n")
            break;
    }
    return header;
}
