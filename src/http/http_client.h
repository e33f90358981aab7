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

// HTTP/1.0 GET on top of the socket base. Get blocks until the response is stored, keeping
// the GUI alive meanwhile; HTTP-level failures are reported through OnFailure, everything
// else leaves Get as an exception (see socket_errors.h).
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
    void receiveBody();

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
};
