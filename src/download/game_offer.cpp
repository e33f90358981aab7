// SPDX-License-Identifier: GPL-3.0-or-later
#include "game_offer.h"

#include "gbk_text.h"
#include "http_client.h"
#include "installer_part.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <exception>

#include <utility>

GameOffer::GameOffer(THttpClient &httpDown, GameOfferHost &host, QString appDir)
    : HTTPDown(httpDown), m_host(host), m_appDir(std::move(appDir))
{
    connect(&HTTPDown, &THttpClient::OnSuccess, this, &GameOffer::HTTPDownSuccess);
    connect(&HTTPDown, &THttpClient::OnFailure, this, &GameOffer::HTTPDownFailure);
}

void GameOffer::OfferGameInstall(std::int32_t gameId, const QByteArray &downloadUrl)
{
    offer(Kind::Install, gameId, downloadUrl);
}

int GameOffer::OfferGameUpdate(std::int32_t gameId, const QByteArray &downloadUrl)
{
    return offer(Kind::Update, gameId, downloadUrl);
}

int GameOffer::offer(Kind kind, std::int32_t gameId, const QByteArray &downloadUrl)
{
    if (!DownloadIdle) {
        m_host.showBusyNotice();
        return 0;
    }
    const bool confirmed = m_host.confirmDownload(kind == Kind::Install ? InstallQuestion : UpdateQuestion);
    // A question closed by the client's end is no answer: nothing is fetched or started.
    if (std::exchange(m_abandoned, false))
        return 1;
    if (!confirmed)
        return 0;

    const QDir appDir(m_appDir);
    appDir.mkpath(QStringLiteral("Setup"));
    InstallerPart part(appDir.filePath(QStringLiteral("Setup")), gameId);
    // What an earlier, perhaps broken, download left must never be run by mistake.
    if (QFile::exists(part.installerPath()))
        QFile::remove(part.installerPath());

    DownloadIdle = false;
    m_host.showProgressWindow();

    InstallerPath = part.installerPath();
    const QString url = Gbk::decode(downloadUrl);
    part.prepare(HTTPDown, url);
    HTTPDown.setBody(part.partPath());
    HTTPDown.setInputFileMode(true);
    DownloadSucceeded = false;

    const QMetaObject::Connection blocks =
        connect(&HTTPDown, &THttpClient::OnPacketRecvd, this, [&] { part.blockArrived(HTTPDown); });
    bool transferFailed = false;
    try {
        HTTPDown.Get(url);
    } catch (const std::exception &error) {
        transferFailed = true;
        qWarning().noquote() << "Game download failed:" << QString::fromUtf8(error.what());
    } catch (...) {
        transferFailed = true;
    }
    disconnect(blocks);
    HTTPDown.setInputFileMode(false);
    if (std::exchange(m_abandoned, false))
        return 1;
    if (!transferFailed && DownloadSucceeded && !part.complete()) {
        qWarning().noquote() << "Game download failed: cannot move it to" << InstallerPath;
        DownloadSucceeded = false;
        transferFailed = true;
    } else if (!transferFailed && !DownloadSucceeded) {
        part.rejected();
    }
    if (transferFailed) {
        DownloadIdle = true;
        m_host.closeProgressWindow();
        m_host.reportDownloadFailure(true);
        if (kind == Kind::Update)
            return 0;
    }
    endDownload();
    if (!DownloadSucceeded)
        return 1;

    if (!m_host.runInstaller(InstallerPath)) {
        m_host.reportInstallerNotStarted();
        return 0;
    }
    m_host.refreshInstalledIcons();
    return 1;
}

void GameOffer::cancel()
{
    DownloadIdle = true;
    HTTPDown.Abort();
    m_host.closeProgressWindow();
}

void GameOffer::abandon()
{
    m_abandoned = true;
    if (!DownloadIdle)
        cancel();
}

void GameOffer::HTTPDownSuccess()
{
    DownloadSucceeded = true;
}

void GameOffer::HTTPDownFailure()
{
    endDownload();
    m_host.reportDownloadFailure(false);
}

void GameOffer::endDownload()
{
    if (DownloadIdle)
        return;
    DownloadIdle = true;
    m_host.closeProgressWindow();
}
