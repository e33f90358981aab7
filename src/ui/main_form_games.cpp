// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's games: a double click in the tree or the list starts an installed,
// current game, or offers the installer of a missing or outdated one.
#include "main_form.h"

#include "game_downloads.h"
#include "game_failures.h"
#include "game_log.h"
#include "install_state.h"
#include "launch_parameters.h"
#include "message_box.h"
#include "shell_open.h"

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QTreeWidget>

#include <memory>

void TMainForm::createDownloadClient()
{
    m_downloads = std::make_unique<GameDownloads>(m_services, this, [this] { RefreshInstalledIcons(); });
    // Run once the view has finished with the click: an offer waits in nested event loops,
    // and a catalogue arriving meanwhile rebuilds the views under the click.
    connect(TreeView1, &QTreeWidget::itemDoubleClicked, this,
            [this] { QMetaObject::invokeMethod(this, &TMainForm::TreeView1DblClick, Qt::QueuedConnection); });
    connect(ListView1, &QListWidget::itemDoubleClicked, this,
            [this] { QMetaObject::invokeMethod(this, &TMainForm::ListView1DblClick, Qt::QueuedConnection); });
}

void TMainForm::freeDownloadClient()
{
    if (m_downloads)
        m_downloads->offer().abandon();
}

void TMainForm::TreeView1DblClick()
{
    const QList<QTreeWidgetItem *> selected = TreeView1->selectedItems();
    if (selected.isEmpty() || !selected.first()->parent())
        return;
    const ServerRecord *serverSlot = m_gameViews->serverRecordOf(selected.first());
    const GameRecord *gameSlot = m_gameViews->gameRecordOf(selected.first()->parent());
    if (!serverSlot || !gameSlot)
        return;
    // Copies: the tables may change while an offer waits for its transfer.
    const ServerRecord server = *serverSlot;
    const GameRecord game = *gameSlot;
    playGame(server.gameId(), game, [this, server](const InstalledProgram &program) {
        if (!m_login.signedIn()) {
            m_services.messageBox.show(this, QStringLiteral("你尚未登陆，请先登陆之后进入游戏。"),
                                       QStringLiteral("Quorlin提示"), MB_OK | MB_ICONWARNING);
            return;
        }
        LaunchGame(server.gameId(), program,
                   networkGameParameters(m_login.userName(), m_login.password(), server));
    });
}

void TMainForm::ListView1DblClick()
{
    const QList<QListWidgetItem *> selected = ListView1->selectedItems();
    if (selected.isEmpty())
        return;
    const GameRecord *gameSlot = m_gameViews->gameRecordOf(selected.first());
    if (!gameSlot)
        return;
    const GameRecord game = *gameSlot;
    playGame(game.gameId(), game,
             [this, game](const InstalledProgram &program) { LaunchGame(game.gameId(), program); });
}

void TMainForm::playGame(std::int32_t installedId, const GameRecord &game,
                         const std::function<void(const InstalledProgram &)> &start, bool wineAsked)
{
    std::int32_t installedVersion = 0;
    const InstalledProgram program = LookupInstalledGame(m_services.installedGames, installedId, installedVersion);
    if (program.program.isEmpty()) {
        // A Windows game installed a moment ago may be known only to wine's server, which is
        // asked without holding up the window; the click goes on once it has answered.
        if (!wineAsked && m_services.installedGames.wineMayKnowMore()) {
            if (m_askingWine)
                return;
            m_askingWine = true;
            QApplication::setOverrideCursor(Qt::BusyCursor);
            // Every ask ends with a change, whatever wine said; one from the files alone may
            // come first.
            auto answered = std::make_shared<QMetaObject::Connection>();
            *answered = connect(&m_services.installedGames, &InstalledGameRegistry::changed, this,
                                [this, answered, installedId, game, start] {
                                    if (m_services.installedGames.askingWineServer())
                                        return;
                                    disconnect(*answered);
                                    m_askingWine = false;
                                    QApplication::restoreOverrideCursor();
                                    playGame(installedId, game, start, true);
                                });
            m_services.installedGames.askWineServer();
            return;
        }
        m_downloads->offer().OfferGameInstall(game.gameId(), game.downloadUrl());
        return;
    }
    if (game.latestVersion() > installedVersion &&
        m_downloads->offer().OfferGameUpdate(game.gameId(), game.downloadUrl()) == 1)
        return;
    start(program);
}

void TMainForm::LaunchGame(std::int32_t gameId, const InstalledProgram &program, const QString &parameters)
{
    // The installer's own arguments come first, as its command line had them.
    const QString allParameters =
        QStringList{program.arguments, parameters}.filter(QRegularExpression(QStringLiteral("\\S"))).join(u' ');
    const QString log = gameLogPath(gameId);
    QPointer<TMainForm> self(this);
    const ProcessRunner::Result started = m_services.shell.launch(
        ShellService::ProgramLaunch{program.program, allParameters, m_services.dataDir, log},
        [self, log](const ProcessRunner::Result &ended) {
            if (self)
                self->showGameFailure(GameFailures::gameEndText(ended) + GameFailures::logText(log));
        });
    if (!started.started)
        showGameFailure(QStringLiteral("无法启动游戏。") + GameFailures::notStartedText(started) +
                        GameFailures::logText(log));
}

void TMainForm::showGameFailure(const QString &text)
{
    m_services.messageBox.show(this, text, GameDownloads::NoticeCaption, MB_OK | MB_ICONERROR);
}
