// SPDX-License-Identifier: GPL-3.0-or-later
// A download server's answer: the status line and header lines, cut into lines as the
// socket's line reader cuts them, then the request a redirect would send next, resuming
// on the condition of the answer's validator. Whatever the
// server sends, the header stays within its bounds and the next request is made of whole,
// clean lines: nothing the server sends can add a line to it.

#include "fuzz_support.h"
#include "http_client.h"
#include "response_header.h"
#include "socket_errors.h"

#include <algorithm>

namespace {

// The lines of the input as TSocketBase::ReadLine gives them: up to and including each LF,
// the rest at the end, then empty lines; a line past the limit is an error.
class LineSource
{
public:
    explicit LineSource(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    QByteArray next()
    {
        const qsizetype lf = m_bytes.indexOf('\n', m_offset);
        const qsizetype end = lf < 0 ? m_bytes.size() : lf + 1;
        if (end - m_offset > TSocketBase::MaxLineLength)
            throw ESockError(QStringLiteral("Line longer than %1 bytes").arg(TSocketBase::MaxLineLength));
        const QByteArray line = m_bytes.mid(m_offset, end - m_offset);
        m_offset = end;
        return line;
    }

private:
    QByteArray m_bytes;
    qsizetype m_offset = 0;
};

bool isCleanLine(const QString &line)
{
    return std::none_of(line.begin(), line.end(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

THttpClient &client()
{
    static THttpClient *instance = [] {
        FuzzSupport::ensureApplication();
        return new THttpClient;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzSupport::bytesOf(data, size);
    LineSource source(input);
    ResponseHeader header;
    try {
        header = ResponseHeader::read([&source] { return source.next(); });
    } catch (const ESockError &) {
        return 0;
    }

    FUZZ_CHECK(header.replyCode >= -32768 && header.replyCode <= 32767);
    FUZZ_CHECK(header.totalBytes >= 0);
    FUZZ_CHECK(header.raw.size() <= ResponseHeader::MaxSize && input.startsWith(header.raw));
    FUZZ_CHECK(header.receivedCookie.size() <= ResponseHeader::MaxFieldLength &&
               isCleanLine(header.receivedCookie));
    FUZZ_CHECK(header.redirectLocation.size() <= ResponseHeader::MaxFieldLength &&
               isCleanLine(header.redirectLocation));
    FUZZ_CHECK(header.validator().size() <= ResponseHeader::MaxFieldLength &&
               isCleanLine(header.validator()));
    // A partial answer's range is whole or absent: the client appends only at a known offset.
    FUZZ_CHECK(header.rangeStart >= -1 && header.rangeTotal >= -1);
    FUZZ_CHECK(header.rangeTotal == -1 || header.rangeTotal > header.rangeStart);
    FUZZ_CHECK(header.rangeStart >= 0 || header.rangeTotal == -1);

    if (header.replyCode < 300 || header.replyCode > 302 || header.redirectLocation.isEmpty())
        return 0;

    // The request that follows the redirect, from a client that asked an ordinary server.
    THttpClient &http = client();
    http.setPort(0);
    http.setHost(QStringLiteral("origin.example"));
    http.HeaderInfo().Cookie = header.receivedCookie;
    QString url = header.redirectLocation;
    if (!url.contains(QLatin1Char('/')))
        url = QStringLiteral("http://origin.example/") + url;
    http.setUrl(url);
    // Resumed with what the server named as its validator, as a later download would be.
    http.setResume(1, header.validator());
    // A location with a control character, or with text GBK cannot hold, is refused before
    // any request is made.
    try {
        http.ParseUrl();
        http.BuildRequest();
    } catch (const HttpClientError &) {
        return 0;
    }
    FUZZ_CHECK(http.Port() >= 0 && http.Port() <= 65535);
    FUZZ_CHECK(http.RequestPath().startsWith(QLatin1Char('/')) &&
               http.RequestPath().size() <= ResponseHeader::MaxFieldLength);
    FUZZ_CHECK(!http.Host().isEmpty());
    for (const QString &line : http.RequestLines().lines())
        FUZZ_CHECK(isCleanLine(line));
    return 0;
}
