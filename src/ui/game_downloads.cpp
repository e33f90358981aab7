// SPDX-License-Identifier: GPL-3.0-or-later
#include "game_downloads.h"

#include "game_failures.h"
#include "game_log.h"
#include "installed_game_registry.h"
#include "message_box.h"
#include "process_runner.h"
#include "server_addresses.h"
#include "shell_open.h"

#include <QApplication>
#include <QLocale>

#include <utility>

// The members are built in header order, and that order matters. HTTPDown exists before m_offer,
// which takes it together with this object as its host. m_offer exists before DownForm, which
// holds it. m_services is a copy of the struct, and its reference members refer to the same
// services as the caller's.
GameDownloads::GameDownloads(const ClientServices &services, QWidget *mainWindow,
                             std::function<void()> refreshIcons)
    : m_services(services), m_mainWindow(mainWindow), m_refreshIcons(std::move(refreshIcons)),
      m_offer(HTTPDown, *this, services.dataDir),
      DownForm(m_offer, &services.sounds, services.appDir, mainWindow)
{
    // The HTTP client's events only feed the progress window: the connect event changes the label,
    // and each packet updates the counters and the fill.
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

// Only a Yes answer counts; any other result of the box, such as closing it, declines the
// download.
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

// After the box is dismissed, the home site is opened so the user can get the game there. Without
// errorIcon the box has no icon flag.
void GameDownloads::reportDownloadFailure(bool errorIcon)
{
    m_services.messageBox.show(m_mainWindow, FailureText, NoticeCaption,
                               MB_OK | (errorIcon ? MB_ICONERROR : 0u));
    m_services.shell.open(ServerAddresses::homeSite());
}

// Sizes are formatted with the Chinese locale to match the text. A needed size of 0 or less is
// shown as a phrase instead of a number, while the available size is always shown as a number.
void GameDownloads::reportDiskFull(qint64 needed, qint64 available)
{
    const QLocale locale(QLocale::Chinese, QLocale::China);
    const QString neededText = needed > 0 ? locale.formattedDataSize(needed) : QStringLiteral("更多空间");
    showError(DiskFullText.arg(neededText, locale.formattedDataSize(available)));
}

// NotRunnable leaves the switch through break, and the final return also covers any value outside
// the three cases.
GameOfferHost::HeadVerdict GameDownloads::checkInstallerHead(const QString &partPath)
{
    switch (ProcessRunner::headVerdict(partPath, m_services.installedGames.wine())) {
    case ProcessRunner::HeadVerdict::Unknown:
        return HeadVerdict::Unknown;
    case ProcessRunner::HeadVerdict::Runnable:
        return HeadVerdict::Runnable;
    case ProcessRunner::HeadVerdict::NotRunnable:
        break;
    }
    return HeadVerdict::NotRunnable;
}

void GameDownloads::reportInstallerCannotRun(const QString &partPath)
{
    ProcessRunner::Result why;
    // commandFor is called only for the reason it fills into `why`; the command it builds is not
    // used.
    ProcessRunner::commandFor(partPath, {}, m_services.installedGames.wine(), &why);
    showError(InstallerFailureText + u'\n' + GameFailures::notStartedText(why));
}

// The window switches to its installing state before the installer is run, and the output goes to
// the game's own log file. It is hidden before any box appears. That hide also ends the installing
// state through TDownForm::hideEvent, so the window can be closed again.
GameOfferHost::InstallerEnd GameDownloads::runInstaller(const QString &installerPath, std::int32_t gameId)
{
    DownForm.showInstalling();
    const QString log = gameLogPath(gameId);
    const ProcessRunner::Result installer =
        ProcessRunner::runAndWait(installerPath, m_services.installedGames.wine(), log);
    // Whatever is said next is said without the window that said the game installs.
    DownForm.hide();
    if (!installer.started) {
        showError(InstallerFailureText + u'\n' + GameFailures::notStartedText(installer) +
                  GameFailures::logText(log));
        return InstallerEnd::NotStarted;
    }
    // The client is ending: nothing more is worth asking or saying.
    if (installer.stillRunning)
        return InstallerEnd::Ended;
    // The end is recorded before the exit code is checked, so a failed or crashed installer is
    // recorded too.
    m_services.installedGames.installerEnded(installerPath);
    // A crash or any nonzero exit code counts as a failure and returns Failed; an exit code of 0
    // returns Ended.
    if (installer.crashed || installer.exitCode != 0) {
        showError(GameFailures::installerEndText(installer) + GameFailures::logText(log));
        return InstallerEnd::Failed;
    }
    return InstallerEnd::Ended;
}

// The box is parented to the main window and does not follow the active window.
void GameDownloads::showError(const QString &text)
{
    m_services.messageBox.show(m_mainWindow, text, NoticeCaption, MB_OK | MB_ICONERROR);
}

void GameDownloads::refreshInstalledIcons()
{
    m_refreshIcons();
}
