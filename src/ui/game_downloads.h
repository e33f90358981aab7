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
    bool runInstaller(const QString &installerPath) override;
    void reportInstallerNotStarted() override;
    void refreshInstalledIcons() override;

    ClientServices m_services;
    QWidget *m_mainWindow;
    std::function<void()> m_refreshIcons;
    THttpClient HTTPDown;
    GameOffer m_offer;
    TDownForm DownForm;
};
