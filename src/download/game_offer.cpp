// SPDX-License-Identifier: GPL-3.0-or-later
#include "game_offer.h"

#include "gbk_text.h"
#include "http_client.h"
#include "installer_part.h"
#include "socket_errors.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <exception>
#include <optional>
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

    m_headRefused = false;
    GameOfferHost::HeadVerdict head = GameOfferHost::HeadVerdict::Unknown;
    const QMetaObject::Connection blocks = connect(&HTTPDown, &THttpClient::OnPacketRecvd, this, [&] {
        part.blockArrived(HTTPDown);
        // Told before the whole installer is fetched, rather than after.
        if (head == GameOfferHost::HeadVerdict::Unknown) {
            head = m_host.checkInstallerHead(part.partPath());
            if (head == GameOfferHost::HeadVerdict::NotRunnable) {
                m_headRefused = true;
                HTTPDown.Abort();
            }
        }
    });
    bool transferFailed = false;
    std::optional<std::pair<qint64, qint64>> diskFull;
    try {
        HTTPDown.Get(url);
    } catch (const DiskFullError &error) {
        transferFailed = true;
        diskFull = {error.needed(), error.available()};
        qWarning().noquote() << "Game download failed:" << error.message();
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
        // The part stays for a later try; only a cut or cancelled transfer sends the user to
        // the portal's site, where a disk without room or a wine without 32-bit support fare
        // no better.
        if (std::exchange(m_headRefused, false))
            m_host.reportInstallerCannotRun(part.partPath());
        else if (diskFull)
            m_host.reportDiskFull(diskFull->first, diskFull->second);
        else
            m_host.reportDownloadFailure(true);
        if (kind == Kind::Update || diskFull || head == GameOfferHost::HeadVerdict::NotRunnable)
            return 0;
    }
    if (!DownloadSucceeded) {
        endDownload();
        return 1;
    }
    // The progress window stays, saying that the game installs, until the installer ends.
    DownloadIdle = true;
    const GameOfferHost::InstallerEnd end = m_host.runInstaller(InstallerPath, gameId);
    m_host.closeProgressWindow();
    // The client is ending: the installer goes on alone, and nothing more is done here.
    if (std::exchange(m_abandoned, false))
        return 1;
    if (end == GameOfferHost::InstallerEnd::NotStarted)
        return 0;
    if (end == GameOfferHost::InstallerEnd::Ended)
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
    else
        // The window that says an installer runs must not hold up the client's end.
        m_host.closeProgressWindow();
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
