// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ex_string_list.h"
#include "socket_base.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Request kinds as the result events number them; only Get is implemented.
enum CmdType : int {
    CmdGet = 0,
    CmdOptions = 1,
    CmdHead = 2,
    CmdPost = 3,
    CmdPut = 4,
    CmdPatch = 5,
    CmdCopy = 6,
    CmdMove = 7,
    CmdDelete = 8,
    CmdLink = 9,
    CmdUnlink = 10,
    CmdTrace = 11,
};

// Optional request header settings; an empty field adds no line.
struct THeaderInfo
{
    QString LocalMailAddress;
    QString LocalProgram;
    QString Cookie;
    QString Referer;
    QString UserId;
    QString Password;
};

// HTTP/1.0 GET on top of the socket base, over TLS for https addresses. Get blocks until
// the response is stored, keeping the GUI alive meanwhile; HTTP-level failures are reported
// through OnFailure, everything else leaves Get as an exception (see socket_errors.h).
// A redirect never leads from https to anything less.
class THttpClient : public TSocketBase
{
    Q_OBJECT

public:
    // Redirects of 300 to 302 followed within one Get; one more ends it as a failure.
    static constexpr int MaxRedirects = 20;

    explicit THttpClient(QObject *owner = nullptr);

    QString Body() const { return body_; }
    void setBody(const QString &body) { body_ = body; }
    QString Header() const { return header_; }
    bool InputFileMode() const { return inputFileMode_; }
    void setInputFileMode(bool on) { inputFileMode_ = on; }
    THeaderInfo &HeaderInfo() { return headerInfo_; }
    const TExStringList &RequestLines() const { return requestLines_; }

    QString Url() const { return url_; }
    void setUrl(const QString &url) { url_ = url; }
    QString RequestPath() const { return requestPath_; }
    QString RedirectLocation() const { return redirectLocation_; }
    QString ReceivedCookie() const { return receivedCookie_; }
    std::int64_t TotalBytes() const { return totalBytes_; }
    int ReplyCode() const { return replyCode_; }

    // Makes the next Get continue a body of which the Body file already holds keptBytes:
    // it asks for the rest with Range, on the condition (If-Range) that the server's
    // validator is still `validator`. A partial answer that fits is appended; any other
    // answer starts the file from zero: a whole body (200) at once, a partial one that does
    // not fit by asking again without Range. Error pages and redirects leave the file
    // alone. Without a validator nothing is kept. Applies to one Get.
    void setResume(std::int64_t keptBytes, const QString &validator);
    // The last response's validator (ResponseHeader::validator).
    QString Validator() const { return validator_; }

    void Get(const QString &url);
    void RunRequest();
    void ParseUrl();
    void BuildRequest();
    void SendRequest();
    void ReadResponseHeader();

signals:
    void OnSuccess(int Cmd);
    void OnFailure(int Cmd);
    // Handled = true stops following the redirect.
    void OnRedirect(bool &Handled);
    void OnAuthenticationNeeded();
    void OnAboutToSend();

private:
    enum class BodyFit { Whole, Appended, Elsewhere, Mismatch };
    BodyFit judgeResume() const;
    // Raises OnSuccess or OnFailure, or takes the redirect's location and returns true.
    bool judgeReply(int redirects);
    void receiveBody(BodyFit fit);
    void checkDowngrade(bool wasSecure) const;

    QString url_;
    QString body_ = QStringLiteral("Default.htm");
    QString header_;
    bool inputFileMode_ = false;
    THeaderInfo headerInfo_;
    TExStringList requestLines_;
    int cmd_ = CmdGet;
    bool running_ = false;

    QString requestPath_;
    QString redirectLocation_;
    QString receivedCookie_;
    // The host whose redirect set HeaderInfo's cookie; empty when the caller set it.
    QString cookieHost_;
    std::int64_t totalBytes_ = 0;
    int replyCode_ = 0;
    QString validator_;
    std::int64_t rangeStart_ = -1;
    std::int64_t rangeTotal_ = -1;
    bool resumeAsked_ = false;
    std::int64_t resumeFrom_ = 0;
    QString resumeValidator_;
};
