// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "client_services.h"
#include "down_form.h"
#include "game_offer.h"
#include "http_client.h"

#include <QObject>

#include <functional>

// The main window's downloads of game installers: the HTTP client HTTPDown with its
// events, the progress window, and the offer with its messages, all owned by the main
// window through this one member.
class GameDownloads : public QObject, private GameOfferHost
{
public:
    static inline const QString BusyText = QStringLiteral("正在下载，请稍后");
    static inline const QString FailureText = QStringLiteral("自动更新游戏失败，请至游戏官方网站下载");
    static inline const QString InstallerFailureText = QStringLiteral("启动游戏安装程序失败");
    static inline const QString NoticeCaption = QStringLiteral("提示信息");
    static inline const QString DiskFullText =
        QStringLiteral("磁盘空间不足，无法保存游戏安装程序：还需要 %1，磁盘上只剩 %2。\n"
                       "请腾出空间后再试，已下载的部分会保留，下次接着下载。");

    // `refreshIcons` is the main window's RefreshInstalledIcons.
    GameDownloads(const ClientServices &services, QWidget *mainWindow, std::function<void()> refreshIcons);

    GameOffer &offer() { return m_offer; }
    THttpClient &httpDown() { return HTTPDown; }
    TDownForm &downForm() { return DownForm; }

private:
    void HTTPDownConnect();
    void HTTPDownPacketRecvd();

    // GameOfferHost
    bool confirmDownload(const QString &question) override;
    void showBusyNotice() override;
    void showProgressWindow() override;
    void closeProgressWindow() override;
    void reportDownloadFailure(bool errorIcon) override;
    void reportDiskFull(qint64 needed, qint64 available) override;
    HeadVerdict checkInstallerHead(const QString &partPath) override;
    void reportInstallerCannotRun(const QString &partPath) override;
    InstallerEnd runInstaller(const QString &installerPath, std::int32_t gameId) override;
    void refreshInstalledIcons() override;

    // A box owned by the main window, with the error icon.
    void showError(const QString &text);

    ClientServices m_services;
    QWidget *m_mainWindow;
    std::function<void()> m_refreshIcons;
    THttpClient HTTPDown;
    GameOffer m_offer;
    TDownForm DownForm;
};
