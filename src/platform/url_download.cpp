// SPDX-License-Identifier: GPL-3.0-or-later
#include "url_download.h"

#include "no_follow_file.h"
#include "tls_trust.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace UrlDownload {

namespace {

constexpr int SilenceTimeoutMs = 60000;
constexpr int InterruptionPollMs = 50;
constexpr qint64 ReadBufferBytes = 1024 * 1024;

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool toFile(const QUrl &url, const QString &filePath, QString *error, qint64 maxBytes)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return fail(error, QStringLiteral("not an http or https address: ") + url.toString());

    // The file is the download's own: a link planted in its place goes, and nothing is
    // written through it to a file elsewhere.
    NoFollowFile::removeUnlessRegular(filePath);
    QFile file;
    QString why;
    if (!NoFollowFile::open(file, filePath, QIODevice::WriteOnly | QIODevice::Truncate, &why))
        return fail(error, QStringLiteral("Cannot write %1: %2").arg(filePath, why));

    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setTransferTimeout(SilenceTimeoutMs);
    // The same trust as the game downloads, and never from https down to http.
    request.setSslConfiguration(TlsTrust::clientConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network.get(request);
    // Without a bound the reply takes in whatever the server sends, as fast as it sends it,
    // however slowly the file is written.
    reply->setReadBufferSize(ReadBufferBytes);

    QString reason;
    const auto refuseSize = [&] {
        reason = QStringLiteral("the download is larger than %1 bytes").arg(maxBytes);
        reply->abort();
    };
    QEventLoop loop;
    // Before any request goes out: Qt's own check also takes the common name beside the
    // alternative names. A redirect's host is checked at its own handshake.
    QObject::connect(reply, &QNetworkReply::encrypted, &loop, [&] {
        if (reason.isEmpty() &&
            !TlsTrust::namesHost(reply->sslConfiguration().peerCertificate(), reply->url().host())) {
            reason = TlsTrust::hostMismatchText();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        bool announced = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
        if (reason.isEmpty() && announced && length > maxBytes)
            refuseSize();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const QByteArray chunk = reply->readAll();
        if (!reason.isEmpty())
            return;
        if (file.size() + chunk.size() > maxBytes)
            refuseSize();
        else if (file.write(chunk) != chunk.size()) {
            reason = QStringLiteral("Cannot write %1: %2").arg(filePath, file.errorString());
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer interruption;
    QObject::connect(&interruption, &QTimer::timeout, &loop, [&] {
        if (QThread::currentThread()->isInterruptionRequested()) {
            reason = QStringLiteral("cancelled");
            reply->abort();
        }
    });
    interruption.start(InterruptionPollMs);
    if (!reply->isFinished())
        loop.exec();

    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
    if (reason.isEmpty() && file.size() + rest.size() > maxBytes)
        reason = QStringLiteral("the download is larger than %1 bytes").arg(maxBytes);
    if (reason.isEmpty() && file.write(rest) != rest.size())
        reason = QStringLiteral("Cannot write %1: %2").arg(filePath, file.errorString());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reason.isEmpty() && reply->error() != QNetworkReply::NoError)
        reason = reply->errorString();
    if (reason.isEmpty() && (status < 200 || status > 299))
        reason = QStringLiteral("the server answered %1").arg(status);
    delete reply;

    // A lost write may show only at flush, sync or close.
    if (reason.isEmpty() && !file.flush())
        reason = QStringLiteral("Cannot write %1: %2").arg(filePath, file.errorString());
    if (reason.isEmpty() && ::fsync(file.handle()) != 0)
        reason =
            QStringLiteral("Cannot write %1: %2").arg(filePath, QString::fromLocal8Bit(std::strerror(errno)));
    file.close();
    if (reason.isEmpty() && file.error() != QFileDevice::NoError)
        reason = QStringLiteral("Cannot write %1: %2").arg(filePath, file.errorString());
    if (!reason.isEmpty()) {
        QFile::remove(filePath);
        return fail(error, reason);
    }
    return true;
}

} // namespace UrlDownload
