// SPDX-License-Identifier: GPL-3.0-or-later
#include "http_client.h"

#include "gbk_text.h"
#include "response_header.h"
#include "socket_errors.h"
#include "url_fields.h"

#include <algorithm>

namespace {

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

} // namespace

THttpClient::THttpClient(QObject *owner) : TSocketBase(owner) {}

void THttpClient::Get(const QString &url)
{
    url_ = url;
    cmd_ = CmdGet;
    RunRequest();
}

void THttpClient::setResume(std::int64_t keptBytes, const QString &validator)
{
    // A validator that could end the request line early is never sent: the body starts
    // from zero instead.
    const bool usable = keptBytes > 0 && !validator.isEmpty() && !hasControlCharacter(validator);
    resumeAsked_ = usable;
    resumeFrom_ = usable ? keptBytes : 0;
    resumeValidator_ = usable ? validator : QString();
}

void THttpClient::RunRequest()
{
    // A second request from a handler running inside this one's wait would close the
    // socket under it; it is refused instead.
    if (running_)
        throw ESockError(QStringLiteral("Already connected"));
    running_ = true;
    const std::shared_ptr<const bool> alive = aliveToken();
    struct RequestReset
    {
        const std::shared_ptr<const bool> &alive;
        THttpClient &client;
        ~RequestReset()
        {
            if (!*alive)
                return;
            client.running_ = false;
            client.resumeAsked_ = false;
            client.resumeFrom_ = 0;
            client.resumeValidator_.clear();
        }
    } requestReset{alive, *this};

    int redirects = 0;
    for (;;) {
        const bool wasSecure = Secure();
        ParseUrl();
        if (redirects > 0)
            checkDowngrade(wasSecure);
        BuildRequest();
        emit OnAboutToSend();

        bool follow = false;
        bool askAgain = false;
        try {
            Connect();
            SendRequest();
            replyCode_ = 0;
            ReadResponseHeader();
            const BodyFit fit = judgeResume();
            if (fit == BodyFit::Mismatch) {
                // Bytes of another version, or from another place, cannot continue the
                // kept ones: the whole body is asked for instead.
                resumeFrom_ = 0;
                resumeValidator_.clear();
                askAgain = true;
            } else {
                receiveBody(fit);
                // A body cut short must not pass for the whole file: an installer missing
                // its end would still be run.
                if (totalBytes_ > 0 && ReceivedBytes() < totalBytes_)
                    throw ESockError(QStringLiteral("Connection closed after %1 of %2 bytes")
                                         .arg(ReceivedBytes())
                                         .arg(totalBytes_));
                follow = judgeReply(redirects);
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

        if (askAgain)
            continue;
        if (!follow) {
            if (replyCode_ == 401)
                emit OnAuthenticationNeeded();
            return;
        }
        ++redirects;
        if (!receivedCookie_.isEmpty()) {
            headerInfo_.Cookie = receivedCookie_;
            cookieHost_ = Host();
        }
        bool handled = false;
        emit OnRedirect(handled);
        if (handled)
            return;
        if (!url_.contains(QLatin1Char('/')))
            url_ = (Secure() ? QStringLiteral("https://") : QStringLiteral("http://")) + Host() +
                   QLatin1Char('/') + url_;
    }
}

bool THttpClient::judgeReply(int redirects)
{
    if (replyCode_ < 299) {
        emit OnSuccess(cmd_);
    } else if (replyCode_ >= 400) {
        emit OnFailure(cmd_);
    } else if (replyCode_ >= 300 && replyCode_ <= 302 && redirects < MaxRedirects &&
               !redirectLocation_.isEmpty()) {
        url_ = redirectLocation_;
        return true;
    } else {
        // 299, 303 to 399, a redirect to nowhere and one redirect too many: repeating could
        // only loop.
        emit OnFailure(cmd_);
    }
    return false;
}

THttpClient::BodyFit THttpClient::judgeResume() const
{
    if (!resumeAsked_)
        return BodyFit::Whole;
    if (resumeFrom_ > 0 && replyCode_ == 416)
        return BodyFit::Mismatch;
    // Redirects and error pages are not the body whose start is kept, which stays as it
    // is, also once a mismatch made the client ask for the whole body again.
    if (replyCode_ >= 300)
        return BodyFit::Elsewhere;
    if (resumeFrom_ > 0 && replyCode_ == 206) {
        // Only the validator the If-Range held vouches that these bytes continue the kept
        // ones: a partial answer without it may be of a file changed since.
        const bool sameVersion = !validator_.isEmpty() && validator_ == resumeValidator_;
        return rangeStart_ == resumeFrom_ && sameVersion ? BodyFit::Appended : BodyFit::Mismatch;
    }
    return BodyFit::Whole;
}

void THttpClient::receiveBody(BodyFit fit)
{
    if (!inputFileMode_) {
        body_ = Gbk::decode(CaptureToText(ResponseHeader::MaxSize));
        return;
    }
    switch (fit) {
    case BodyFit::Appended:
        // The counters cover the whole body, kept bytes included.
        if (totalBytes_ > 0)
            totalBytes_ += resumeFrom_;
        else if (rangeTotal_ > 0)
            totalBytes_ = rangeTotal_;
        CaptureToFile(body_, resumeFrom_, totalBytes_);
        break;
    case BodyFit::Elsewhere:
        CaptureToText(ResponseHeader::MaxSize);
        break;
    case BodyFit::Whole:
    case BodyFit::Mismatch:
        CaptureToFile(body_, 0, totalBytes_);
        break;
    }
}

void THttpClient::checkDowngrade(bool wasSecure) const
{
    if (wasSecure && !Secure())
        throw HttpClientError(QStringLiteral("Redirect from https to a plain address refused: ") + url_);
}

void THttpClient::ParseUrl()
{
    if (url_.isEmpty())
        throw HttpClientError(QStringLiteral("Empty URL"));
    // A line break in the URL would end the request line early and start a header of its own.
    if (hasControlCharacter(url_))
        throw HttpClientError(QStringLiteral("Invalid character in URL"));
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
    requestPath_ = path.left(ResponseHeader::MaxFieldLength);

    if (url_.contains(colon)) {
        const QString scheme = nthField(url_, colon, 1).toLower();
        setSecure(scheme == QLatin1String("https"));
        if (scheme == QLatin1String("gopher"))
            setPort(70);
        else if (scheme == QLatin1String("ftp"))
            setPort(21);
        else if (Secure())
            setPort(443);
        else
            setPort(80);
    }

    QString hostPart;
    if (hasScheme)
        hostPart = nthField(url_, slash, 3);
    else if (!url_.startsWith(slash))
        hostPart = nthField(url_, slash, 1);
    // The colons of an IPv6 address in brackets are not the port's.
    const qsizetype bracketEnd =
        hostPart.startsWith(QLatin1Char('[')) ? hostPart.indexOf(QLatin1Char(']')) : -1;
    if (const qsizetype portColon = hostPart.indexOf(colon, bracketEnd + 1); portColon >= 0) {
        const QString portText = bracketEnd >= 0 ? hostPart.mid(portColon + 1) : nthField(hostPart, colon, 2);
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
    // A cookie that came with a redirect goes back only to the host that set it.
    const bool cookieForThisHost =
        cookieHost_.isEmpty() || QString::compare(cookieHost_, Host(), Qt::CaseInsensitive) == 0;
    requestLines_.setValue(QStringLiteral("Cookie"), cookieForThisHost ? headerInfo_.Cookie : QString());
    requestLines_.setValue(QStringLiteral("Referer"), headerInfo_.Referer);
    if (!headerInfo_.UserId.isEmpty() && !headerInfo_.Password.isEmpty()) {
        const QByteArray credentials =
            Gbk::encode(headerInfo_.UserId + QLatin1Char(':') + headerInfo_.Password);
        requestLines_.setValue(QStringLiteral("Authorization"),
                               QStringLiteral("Basic ") + QString::fromLatin1(credentials.toBase64()));
    }
    if (resumeFrom_ > 0) {
        requestLines_.add(QStringLiteral("Range: bytes=%1-").arg(resumeFrom_));
        requestLines_.add(QStringLiteral("If-Range: ") + resumeValidator_);
    }
    requestLines_.add(QStringLiteral("Content-type: application/x-www-form-urlencoded"));
    // A request that could not be sent as it stands is refused before the server is even
    // connected to.
    WireText(requestLines_.lines().join(QString()));
}

void THttpClient::SendRequest()
{
    const QString crlf = QStringLiteral("\r\n");
    WriteText(requestLines_.lines().join(crlf) + crlf);
    WriteText(crlf);
}

void THttpClient::ReadResponseHeader()
{
    // Nothing of an earlier response may stand for this one, whatever this one lacks.
    totalBytes_ = 0;
    receivedCookie_.clear();
    redirectLocation_.clear();
    validator_.clear();
    rangeStart_ = -1;
    rangeTotal_ = -1;
    header_.clear();
    const ResponseHeader response = ResponseHeader::read([this] { return ReadLine(); });
    replyCode_ = response.replyCode;
    totalBytes_ = response.totalBytes;
    receivedCookie_ = response.receivedCookie;
    redirectLocation_ = response.redirectLocation;
    validator_ = response.validator();
    rangeStart_ = response.rangeStart;
    rangeTotal_ = response.rangeTotal;
    header_ = Gbk::decode(response.raw);
}
