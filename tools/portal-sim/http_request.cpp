// SPDX-License-Identifier: GPL-3.0-or-later
#include "http_request.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace Http {

namespace {

// The characters allowed in a method or field name: ASCII letters, digits and the listed specials.
bool isTokenChar(char c)
{
    static const QByteArray specials = QByteArrayLiteral("!#$%&'*+-.^_`|~");
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || specials.contains(c);
}

bool isToken(const QByteArray &text)
{
    // An empty text is not a token, so an empty method or field name is refused.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Printable ASCII; bytes above 0x7F pass as well, since a download URL taken from a game
// record may carry its GBK name unencoded.
bool isTargetChar(char c)
{
    // The cast matters because char may be signed: without it, bytes of 0x80 and above would
    // compare as negative and fail the test.
    const auto byte = static_cast<unsigned char>(c);
    // Rejects space, control characters and DEL. A space would already have split the request line
    // into more parts.
    return byte > 0x20 && byte != 0x7F;
}

bool isFieldValueChar(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Field values may contain tab and any byte from 0x20 upward except DEL, which includes bytes
    // above 0x7F.
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A "%" must start two hexadecimal digits, and no escape may produce a zero byte, which
// would cut a file name short.
std::optional<QByteArray> percentDecoded(const QByteArray &text)
{
    // Every "%" must be followed by two hex digits. For example, "/a%2" fails because the "%" sits
    // at index 2 and i + 2 equals the size, 4.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != '%')
            continue;
        if (i + 2 >= text.size() || !isHexDigit(text.at(i + 1)) || !isHexDigit(text.at(i + 2)))
            return std::nullopt;
    }
    QByteArray decoded = QByteArray::fromPercentEncoding(text);
    // "%00" decodes to a zero byte and is therefore refused.
    if (decoded.contains('\0'))
        return std::nullopt;
    return decoded;
}

// Splits on LF and drops a trailing CR, so CRLF and bare LF line endings both work. Empty lines at
// either end are dropped, which removes the blank line that ends the header and any empty lines
// before the request line.
QList<QByteArray> headerLines(const QByteArray &header)
{
    QList<QByteArray> lines = header.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Leading CR and LF bytes are skipped first so that they are not taken for the blank line. The end
// is LF LF or LF CR LF. For "GET / HTTP/1.0\r\n\r\n", the LF at index 15 is followed by CR and LF,
// so the result is 18.
qsizetype headerEnd(const QByteArray &buffer, qsizetype from)
{
    qsizetype start = 0;
    while (start < buffer.size() && (buffer.at(start) == '\r' || buffer.at(start) == '\n'))
        ++start;
    // Scanning resumes at `from`, but never before the first byte of the request line.
    for (qsizetype i = std::max(start, from); i < buffer.size(); ++i) {
        if (buffer.at(i) != '\n')
            continue;
        if (i + 1 < buffer.size() && buffer.at(i + 1) == '\n')
            return i + 2;
        if (i + 2 < buffer.size() && buffer.at(i + 1) == '\r' && buffer.at(i + 2) == '\n')
            return i + 3;
    }
    return -1;
}

// *status starts at 400, so every early return reports a malformed request. Only the version check
// sets 505, and only full success sets 200.
std::optional<Request> parseRequest(const QByteArray &header, int *status)
{
    *status = 400;
    const QList<QByteArray> lines = headerLines(header);
    if (lines.isEmpty())
        return std::nullopt;

    // The line is split on single spaces, so a doubled space creates an empty part and the line no
    // longer has exactly three parts.
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || !isToken(parts.at(0)) || parts.at(1).isEmpty())
        return std::nullopt;
    const QByteArray &version = parts.at(2);
    // A version must have the form "HTTP/d.d". "HTTP/2.0" passes this check and is answered with
    // 505, while "HTTP/2" fails it and gets 400.
    const bool httpVersion = version.size() == 8 && version.startsWith("HTTP/") && version.at(6) == '.' &&
                             std::isdigit(static_cast<unsigned char>(version.at(5))) &&
                             std::isdigit(static_cast<unsigned char>(version.at(7)));
    if (!httpVersion)
        return std::nullopt;
    if (version != "HTTP/1.0" && version != "HTTP/1.1") {
        *status = 505;
        return std::nullopt;
    }

    QByteArray target = parts.at(1);
    if (!std::all_of(target.begin(), target.end(), isTargetChar))
        return std::nullopt;
    if (target.startsWith("http://")) {
        const qsizetype pathStart = target.indexOf('/', 7);
        target = pathStart < 0 ? QByteArrayLiteral("/") : target.mid(pathStart);
    }
    if (!target.startsWith('/'))
        return std::nullopt;
    if (const qsizetype hash = target.indexOf('#'); hash >= 0)
        target.truncate(hash);

    Request request;
    request.method = parts.at(0);
    // Only the path is percent-decoded; the query is stored exactly as it was sent.
    const qsizetype questionMark = target.indexOf('?');
    const auto path = percentDecoded(questionMark < 0 ? target : target.left(questionMark));
    if (!path)
        return std::nullopt;
    request.path = *path;
    if (questionMark >= 0)
        request.query = target.mid(questionMark + 1);

    int hostFields = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // A name with white space before its colon, or a folded continuation line, is
        // refused: proxies disagree on what such lines mean.
        if (colon <= 0 || !isToken(line.left(colon)))
            return std::nullopt;
        // trimmed() removes spaces and tabs around the value before the characters are checked.
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!std::all_of(value.begin(), value.end(), isFieldValueChar))
            return std::nullopt;
        // Names are lower-cased so that Request::field can look them up with lowercase names.
        const QByteArray name = line.left(colon).toLower();
        if (name == "host")
            ++hostFields;
        request.fields.append({name, value});
    }
    // HTTP/1.1 makes the Host field compulsory, and exactly once.
    if (hostFields > 1 || (version == "HTTP/1.1" && hostFields == 0))
        return std::nullopt;
    *status = 200;
    return request;
}

// A linear scan that returns the first match. Repeated fields after it are never returned.
QByteArray Request::field(const QByteArray &name) const
{
    for (const auto &[fieldName, value] : fields) {
        if (fieldName == name)
            return value;
    }
    return {};
}

// Accepts a single range only. "bytes=0-9,20-" splits into three parts and is refused. The suffix
// form "-500" fails because FIRST does not parse. The digit test on FIRST's first character
// refuses a leading sign or space that toLongLong would accept. For example, with size 1000,
// "bytes=900-1999" gives {900, 999}.
std::optional<ByteRange> byteRange(const QByteArray &field, qint64 size)
{
    if (!field.startsWith("bytes="))
        return std::nullopt;
    const QList<QByteArray> bounds = field.mid(6).split('-');
    bool firstOk = false;
    const qint64 first = bounds.value(0).toLongLong(&firstOk);
    if (bounds.size() != 2 || !firstOk || first < 0 ||
        !std::isdigit(static_cast<unsigned char>(bounds[0][0])))
        return std::nullopt;
    if (first >= size)
        return ByteRange{first, -1};
    qint64 last = size - 1;
    if (!bounds[1].isEmpty()) {
        bool lastOk = false;
        // LAST is cut to the body's end before it is compared with FIRST. A LAST that does not
        // parse leaves lastOk false and is refused.
        last = std::min(bounds[1].toLongLong(&lastOk), size - 1);
        if (!lastOk || last < first)
            return std::nullopt;
    }
    return ByteRange{first, last};
}

// Unlisted codes get the phrase "Error".
QByteArray reasonPhrase(int status)
{
    static const std::pair<int, const char *> phrases[] = {
        {200, "OK"},
        {206, "Partial Content"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {416, "Range Not Satisfiable"},
        {431, "Request Header Fields Too Large"},
        {505, "HTTP Version Not Supported"},
    };
    for (const auto &[code, phrase] : phrases) {
        if (code == status)
            return QByteArray(phrase);
    }
    return QByteArrayLiteral("Error");
}

} // namespace Http
