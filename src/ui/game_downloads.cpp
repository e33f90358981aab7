// SPDX-License-Identifier: GPL-3.0-or-later
#include "game_downloads.h"

#include "installed_game_registry.h"
#include "message_box.h"
#include "process_runner.h"
#include "server_addresses.h"
#include "shell_open.h"

#include <QApplication>

#include <utility>

GameDownloads::GameDownloads(const ClientServices &services, QWidget *mainWindow,
                             std::function<void()> refreshIcons)
    : m_services(services), m_mainWindow(mainWindow), m_refreshIcons(std::move(refreshIcons)),
      m_offer(HTTPDown, *this, services.appDir),
      DownForm(m_offer, &services.sounds, services.appDir, mainWindow)
{
    connect(&HTTPDown, &THttpClient::OnConnect, this, &GameDownloads::HTTPDownConnect);
    connect(&HTTPDown, &THttpClient::OnPacketRecvd, this, &GameDownloads::HTTPDownPacketRecvd);
}

void GameDownloads::HTTPDownConnect()
{
    DownForm.showConnected();
}

void GameDownloads::HTTPDownPacketRecvd()
{
    DownForm.showReceived(HTTPDown.ReceivedBytes(), HTTPDown.TotalBytes());
}

bool GameDownloads::confirmDownload(const QString &question)
{
    return m_services.messageBox.show(QApplication::activeWindow(), question, QStringLiteral("信息"),
                                      MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void GameDownloads::showBusyNotice()
{
    m_services.messageBox.show(QApplication::activeWindow(), BusyText, QApplication::applicationDisplayName(),
                               MB_OK);
}

void GameDownloads::showProgressWindow()
{
    DownForm.showForDownload();
}

void GameDownloads::closeProgressWindow()
{
    DownForm.hide();
}

void GameDownloads::reportDownloadFailure(bool errorIcon)
{
    m_services.messageBox.show(m_mainWindow, FailureText, NoticeCaption,
                               MB_OK | (errorIcon ? MB_ICONERROR : 0u));
    m_services.shell.open(ServerAddresses::homeSite());
}

bool GameDownloads::runInstaller(const QString &installerPath)
{
    const ProcessRunner::Result installer =
        ProcessRunner::runAndWait(installerPath, m_services.installedGames.wine());
    if (!installer.started)
        return false;
    // The client is ending: wine's registry is no longer worth a question.
    if (!installer.stillRunning)
        m_services.installedGames.installerEnded(installerPath);
    return true;
}

void GameDownloads::reportInstallerNotStarted()
{
    m_services.messageBox.show(m_mainWindow, InstallerFailureText, NoticeCaption, MB_OK);
}

void GameDownloads::refreshInstalledIcons()
{
    m_refreshIcons();
}
