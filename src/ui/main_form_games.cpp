// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's games: a double click in the tree or the list starts an installed,
// current game, or offers the installer of a missing or outdated one.
#include "main_form.h"

#include "game_downloads.h"
#include "install_state.h"
#include "launch_parameters.h"
#include "message_box.h"
#include "shell_open.h"

#include <QListWidget>
#include <QTreeWidget>

namespace {

// The installed game to start now, or empty when the installer was offered instead. The
// tree looks the game up by its server's game id, the list by the game's own.
QString gameToStart(InstalledGameRegistry &registry, GameOffer &offer, std::int32_t installedId,
                    const GameRecord &game)
{
    std::int32_t installedVersion = 0;
    const QString gamePath = LookupInstalledGame(registry, installedId, installedVersion).program;
    if (gamePath.isEmpty()) {
        offer.OfferGameInstall(game.gameId(), game.downloadUrl());
        return {};
    }
    if (game.latestVersion() > installedVersion &&
        offer.OfferGameUpdate(game.gameId(), game.downloadUrl()) == 1)
        return {};
    return gamePath;
}

} // namespace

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

    const QString gamePath =
        gameToStart(m_services.installedGames, m_downloads->offer(), server.gameId(), game);
    if (gamePath.isEmpty())
        return;
    if (!m_login.signedIn()) {
        m_services.messageBox.show(this, QStringLiteral("你尚未登陆，请先登陆之后进入游戏。"),
                                   QStringLiteral("Quorlin提示"), MB_OK | MB_ICONWARNING);
        return;
    }
    LaunchGame(gamePath, networkGameParameters(m_login.userName(), m_login.password(), server));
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

    const QString gamePath =
        gameToStart(m_services.installedGames, m_downloads->offer(), game.gameId(), game);
    if (!gamePath.isEmpty())
        LaunchGame(gamePath);
}

void TMainForm::LaunchGame(const QString &gamePath, const QString &parameters)
{
    m_services.shell.open(gamePath, parameters, m_services.appDir);
}
