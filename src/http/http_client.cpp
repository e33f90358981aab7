// SPDX-License-Identifier: GPL-3.0-or-later
#include "http_client.h"

#include "gbk_text.h"
#include "socket_errors.h"

#include <limits>

namespace {

constexpr int MaxFieldLength = 256;

// The text between the (n-1)-th and the n-th occurrence of separator, counting empty
// fields; n starts at 1.
template <typename Text, typename Separator> Text nthField(const Text &text, Separator separator, int n)
{
    qsizetype start = 0;
    for (int field = 1; field < n; ++field) {
        const qsizetype next = text.indexOf(separator, start);
        if (next < 0)
            return {};
        start = next + 1;
    }
    const qsizetype end = text.indexOf(separator, start);
    return text.mid(start, end < 0 ? -1 : end - start);
}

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
    return Gbk::decode(withoutTerminator(line).mid(nameLength).left(MaxFieldLength));
}

} // namespace

THttpClient::THttpClient(QObject *owner) : TSocketBase(owner) {}

void THttpClient::Get(const QString &url)
{
    url_ = url;
    cmd_ = CmdGet;
    RunRequest();
}

void THttpClient::RunRequest()
{
    // A second request from a handler running inside this one's wait would close the
    // socket under it; it is refused instead.
    if (running_)
        throw ESockError(QStringLiteral("Already connected"));
    running_ = true;
    const std::shared_ptr<const bool> alive = aliveToken();
    struct RunningReset
    {
        const std::shared_ptr<const bool> &alive;
        bool &running;
        ~RunningReset()
        {
            if (*alive)
                running = false;
        }
    } runningReset{alive, running_};

    int redirects = 0;
    for (;;) {
        ParseUrl();
        BuildRequest();
        emit OnAboutToSend();

        bool follow = false;
        try {
            Connect();
            SendRequest();
            replyCode_ = 0;
            ReadResponseHeader();
            receiveBody();
            // A body cut short must not pass for the whole file: an installer missing its
            // end would still be run.
            if (totalBytes_ > 0 && ReceivedBytes() < totalBytes_)
                throw ESockError(QStringLiteral("Connection closed after %1 of %2 bytes")
                                     .arg(ReceivedBytes())
                                     .arg(totalBytes_));
            if (replyCode_ < 299) {
                emit OnSuccess(cmd_);
            } else if (replyCode_ >= 400) {
                emit OnFailure(cmd_);
            } else if (replyCode_ >= 300 && replyCode_ <= 302 && redirects < MaxRedirects) {
                url_ = redirectLocation_;
                follow = true;
            } else {
                // 299, 303 to 399 and one redirect too many: repeating could only loop.
                emit OnFailure(cmd_);
            }
        } catch (...) {
            if (*alive) {
                try {
                    Disconnect();
                } catch (const HttpClientError &) {
                    // The first failure is the one worth reporting.
                }
            }
            throw;
        }
        Disconnect();

        if (!follow) {
            if (replyCode_ == 401)
                emit OnAuthenticationNeeded();
            return;
        }
        ++redirects;
        if (!receivedCookie_.isEmpty())
            headerInfo_.Cookie = receivedCookie_;
        bool handled = false;
        emit OnRedirect(handled);
        if (handled)
            return;
        if (!url_.contains(QLatin1Char('/')))
            url_ = QStringLiteral("http://") + Host() + QLatin1Char('/') + url_;
    }
}

void THttpClient::receiveBody()
{
    if (inputFileMode_)
        CaptureToFile(body_);
    else
        body_ = Gbk::decode(CaptureToText());
}

void THttpClient::ParseUrl()
{
    if (url_.isEmpty())
        throw HttpClientError(QStringLiteral("Empty URL"));
    if (Port() == 0)
        setPort(80);

    const QLatin1Char slash('/');
    const QLatin1Char colon(':');
    const bool hasScheme = url_.contains(QLatin1String("//"));
    QString path;
    if (hasScheme) {
        qsizetype third = -1;
        for (int i = 0; i < 3; ++i) {
            third = url_.indexOf(slash, third + 1);
            if (third < 0)
                break;
        }
        if (third >= 0)
            path = url_.mid(third);
    } else if (const qsizetype first = url_.indexOf(slash); first >= 0) {
        path = url_.mid(first);
    }
    requestPath_ = path.left(MaxFieldLength);

    if (url_.contains(colon)) {
        const QString scheme = nthField(url_, colon, 1).toLower();
        if (scheme == QLatin1String("gopher"))
            setPort(70);
        else if (scheme == QLatin1String("ftp"))
            setPort(21);
        else if (scheme == QLatin1String("https"))
            throw HttpClientError(QStringLiteral("HTTP Secure Socket is not supported"));
        else
            setPort(80);
    }

    QString hostPart;
    if (hasScheme)
        hostPart = nthField(url_, slash, 3);
    else if (!url_.startsWith(slash))
        hostPart = nthField(url_, slash, 1);
    if (const qsizetype portColon = hostPart.indexOf(colon); portColon >= 0) {
        const QString portText = nthField(hostPart, colon, 2);
        bool ok = false;
        const int port = portText.toInt(&ok, 10);
        if (!ok || port < 0 || port > 65535)
            throw ConversionError(QStringLiteral("\"%1\" is not a valid port number").arg(portText));
        setPort(port);
        hostPart.truncate(portColon);
    }
    if (!hostPart.isEmpty())
        setHost(hostPart);

    if (requestPath_.isEmpty()) {
        requestPath_ = QStringLiteral("/");
        url_ += slash;
    }
}

void THttpClient::BuildRequest()
{
    requestLines_.clear();
    requestLines_.add(QStringLiteral("GET ") + requestPath_ + QStringLiteral(" HTTP/1.0"));
    requestLines_.add(QStringLiteral("Host: ") + Host());
    requestLines_.add(QStringLiteral("Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff"));
    requestLines_.add(
        QStringLiteral("Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript"));
    requestLines_.setValue(QStringLiteral("User-Agent"), headerInfo_.LocalProgram);
    requestLines_.setValue(QStringLiteral("From"), headerInfo_.LocalMailAddress);
    requestLines_.setValue(QStringLiteral("Cookie"), headerInfo_.Cookie);
    requestLines_.setValue(QStringLiteral("Referer"), headerInfo_.Referer);
    if (!headerInfo_.UserId.isEmpty() && !headerInfo_.Password.isEmpty()) {
        const QByteArray credentials =
            Gbk::encode(headerInfo_.UserId + QLatin1Char(':') + headerInfo_.Password);
        requestLines_.setValue(QStringLiteral("Authorization"),
                               QStringLiteral("Basic ") + QString::fromLatin1(credentials.toBase64()));
    }
    requestLines_.add(QStringLiteral("Content-type: application/x-www-form-urlencoded"));
}

void THttpClient::SendRequest()
{
    const QString crlf = QStringLiteral("\r\n");
    WriteText(requestLines_.lines().join(crlf) + crlf);
    WriteText(crlf);
}

void THttpClient::ReadResponseHeader()
{
    totalBytes_ = 0;
    receivedCookie_.clear();
    header_.clear();

    QByteArray raw;
    const auto keep = [&raw](const QByteArray &line) {
        if (raw.size() + line.size() > MaxHeaderSize)
            throw ESockError(QStringLiteral("Response header larger than %1 bytes").arg(MaxHeaderSize));
        raw += line;
    };

    const QByteArray statusLine = ReadLine();
    // No answer at all is a broken connection, not an empty file.
    if (statusLine.isEmpty())
        throw ESockError(QStringLiteral("Connection closed before a response"));
    replyCode_ = parseReplyCode(statusLine);
    keep(statusLine);
    for (;;) {
        const QByteArray line = ReadLine();
        // Only the exact form "Name: value" is recognised, in any letter case.
        const QByteArray name = nthField(line.toUpper(), ' ', 1);
        if (name == "SET-COOKIE:")
            receivedCookie_ = headerValue(line, 12);
        else if (name == "LOCATION:")
            redirectLocation_ = headerValue(line, 10);
        else if (name == "CONTENT-LENGTH:")
            totalBytes_ = parseContentLength(withoutTerminator(line));
        keep(line);
        if (line.isEmpty() || line == "\n" || line == "\r\n")
            break;
    }
    header_ = Gbk::decode(raw);
}
