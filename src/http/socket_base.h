// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QHostInfo;
class TcpSocket;
class TThreadTimer;

// One TCP connection with blocking steps (connect with name lookup, send a text, read a
// line, receive until the peer closes) that keep the GUI alive while they wait: each wait
// runs the event loop until the socket, the lookup, the time-out or an Abort wakes it.
// Abort, from any GUI handler, ends the running wait with an exception. With Secure on,
// Connect also completes a TLS handshake that checks the server's certificate against
// Host, and everything after it travels encrypted.
class TSocketBase : public QObject
{
    Q_OBJECT

public:
    static constexpr int BufferSize = 65536;
    static constexpr int MaxLineLength = 65536;
    // No step waits for ever unless told to: a minute without progress ends it the way a
    // broken connection does.
    static constexpr int DefaultTimeOut = 60000;

    explicit TSocketBase(QObject *owner = nullptr);
    ~TSocketBase() override;

    QString Host() const { return host_; }
    void setHost(const QString &host) { host_ = host; }
    int Port() const { return port_; }
    void setPort(int port) { port_ = port; }
    // Limit in ms of each blocking step, and of the silence between two blocks of a
    // capture; 0 means none. A step that runs out ends as "10060:Connection timed out".
    int TimeOut() const { return timeOut_; }
    void setTimeOut(int milliseconds) { timeOut_ = milliseconds; }
    bool Secure() const { return secure_; }
    void setSecure(bool secure) { secure_ = secure; }
    int ReportLevel() const { return reportLevel_; }
    void setReportLevel(int level) { reportLevel_ = level; }

    // Bytes stored so far by the running or last capture.
    std::int64_t ReceivedBytes() const { return receivedBytes_; }
    bool isConnected() const { return connected_; }
    int lastSocketError() const { return lastError_; }

    virtual void Connect();
    virtual void Disconnect();
    virtual void Abort();

    void WriteText(const QString &text);
    // The text's bytes on the wire (WriteText still cuts them at a NUL and at its buffer's
    // size); text GBK cannot hold raises ESockError, so a caller can refuse it before it
    // connects.
    static QByteArray WireText(const QString &text);
    // The next line with its LF; empty once the peer has closed. A line longer than
    // maxLength bytes raises ESockError.
    QByteArray ReadLine(int maxLength = MaxLineLength);
    // Stores the body in the file at path. With keptBytes above 0 the file keeps its first
    // keptBytes bytes (anything after them is cut off) and the body is appended to them;
    // ReceivedBytes then counts from keptBytes. With wholeBytes above 0 the capture ends once
    // the file holds that many bytes: what a server sends beyond its declared length is no
    // part of the file.
    void CaptureToFile(const QString &path, std::int64_t keptBytes = 0, std::int64_t wholeBytes = 0);
    // Everything until the peer closes; more than maxSize bytes raises ESockError.
    QByteArray CaptureToText(std::int64_t maxSize);
    void ResolveHost();
    void CheckSocketError(int toleratedCode);

signals:
    void OnConnect();
    void OnDisconnect();
    // Handled = true asks for one more lookup; the handler may change Host first.
    void OnInvalidHost(bool &Handled);
    void OnHostResolved();
    void OnConnectionFailed();
    void OnPacketRecvd();
    void OnStatus(const QString &status);

protected:
    // False once the component is destroyed; lets a caller deep in a wait tell whether
    // `this` may still be touched after the event loop returned.
    std::shared_ptr<const bool> aliveToken() const { return alive_; }
    void status(int level, const QString &text);

private:
    void openSocket(bool abortiveClose);
    // Host without the brackets of an IPv6 address: what is looked up and what the
    // certificate must name.
    QString hostName() const;
    void startTls();
    QString tlsFailureText() const;
    void throwIfStopped(const char *abortText);
    void socketWritable();
    void hostLookedUp(int serial, const QHostInfo &info);
    void armTimeOut();
    void disarmTimeOut();
    void timeOutFired();
    void pumpEvents(QEventLoop::ProcessEventsFlags flags, const char *abortText);
    // Until the peer closes, or until ReceivedBytes reaches `limit` when it is above 0.
    void capture(const std::function<void(const char *, std::int64_t)> &store, const char *abortText,
                 std::int64_t limit = 0);

    TcpSocket *socket_ = nullptr;
    TThreadTimer *timer_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    std::shared_ptr<bool> alive_;

    QString host_;
    int port_ = 0;
    int timeOut_ = DefaultTimeOut;
    bool secure_ = false;
    int reportLevel_ = 0;
    QHostAddress remoteAddress_;
    QHostAddress lookedUpAddress_;
    int lookupId_ = -1;
    int lookupSerial_ = 0;

    std::int64_t receivedBytes_ = 0;
    int lastError_ = 0;
    bool canceled_ = false;
    bool timedOut_ = false;
    bool lookupDone_ = false;
    bool lastNotifyOk_ = true;
    bool connected_ = false;
    bool connectPending_ = false;
    bool destroying_ = false;
};
