// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "catalogue.h"
#include "install_state.h"
#include "installed_game_registry.h"

#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>

#include <array>
#include <optional>
#include <utility>

class QFileInfo;
class QListWidget;
class QListWidgetItem;
class QTreeWidget;
class QTreeWidgetItem;

// The catalogue on screen: TreeView1 holds the games with servers (a game node per game,
// its servers as children), ListView1 the games without a server choice as large icons.
// Each game's image tells whether it is installed and current on this computer.
//
// Nodes and items refer to their record by slot index (SlotRole), so they always see what
// the slot holds now; the image a node or item shows is kept as an index into ImageList1
// or ImageList2 (ImageIndexRole). Both widgets belong to the main window.
class GameViews
{
public:
    static constexpr int SlotRole = Qt::UserRole;
    static constexpr int ImageIndexRole = Qt::UserRole + 1;
    static constexpr int TreeIconSize = 16;
    static constexpr int ListIconSize = 32;
    static constexpr int TreeIndent = 19;

    // Beside the executable, in the order of the fixed images.
    static constexpr std::array<const char *, 5> TreeImageFiles = {
        "img/gameicon/gamehall.bmp", "img/gameicon/nosetup.bmp", "img/gameicon/new.bmp",
        "img/gameicon/room.bmp", "img/gameicon/web.bmp"};
    static constexpr std::array<const char *, 3> ListImageFiles = {
        "img/gameicon/game.bmp", "img/gameicon/gamenosetup.bmp", "img/gameicon/bnew.bmp"};

    GameViews(QTreeWidget *treeView1, QListWidget *listView1, const Catalogue &catalogue,
              InstalledGameRegistry &installedGames, QString appDir);

    // Discards both views and both image lists and builds them again from the tables.
    void RebuildGameViews();
    // After an installer has ended: placeholder images whose game is now installed (and,
    // for an outdated one, current) get the game's icon. Nodes are neither added nor removed.
    void RefreshInstalledIcons();
    // A registry changed while the views stood (a game installed or removed outside the
    // client): every game's image as a rebuild would give it, the nodes left as they are.
    void refreshInstallStates();

    const QList<QPixmap> &ImageList1() const { return m_imageList1; }
    const QList<QPixmap> &ImageList2() const { return m_imageList2; }

    // The record a node or item refers to: a top-level node or a list item refers to a
    // game, a child node to a server. Nothing for anything else.
    const GameRecord *gameRecordOf(const QTreeWidgetItem *node) const;
    const ServerRecord *serverRecordOf(const QTreeWidgetItem *node) const;
    const GameRecord *gameRecordOf(const QListWidgetItem *item) const;

    static int imageIndexOf(const QTreeWidgetItem *node);
    static int imageIndexOf(const QListWidgetItem *item);

private:
    // One image of a list, ready for the views.
    struct ViewImage
    {
        QPixmap pixmap;
        QIcon icon;
    };
    // A game's icon file, read and stretched to both sizes.
    struct GameIcon
    {
        QDateTime modified;
        ViewImage tree;
        ViewImage list;
    };

    void setTreeImage(QTreeWidgetItem *node, int index);
    void setListImage(QListWidgetItem *item, int index);
    // Appends the image to the list; the index of the new image.
    int appendImage(QList<QPixmap> &imageList, QList<QIcon> &icons, const ViewImage &image);
    // Children of a game node for the servers in these slots.
    void addServerNodes(QTreeWidgetItem *gameNode, const QList<int> &serverSlots);
    // The icon at GameIcon's location (a file and, for a program or an icon file, which of its
    // icons); nothing when it cannot be read. A file is read again only when its modification
    // time has changed; `known` holds icons read before.
    const GameIcon *gameIcon(const QFileInfo &file, int index, const QHash<QString, GameIcon> &known);
    // How the game looks as its keys stand, with its icon when it shows one.
    std::pair<GameLook, const GameIcon *> lookOf(const InstalledGameRegistry::View &installedGames,
                                                 const GameRecord &game, const QHash<QString, GameIcon> &known);
    // The game's icon when a node or item showing this image gets it after an installer.
    const GameIcon *refreshedIcon(const InstalledGameRegistry::View &installed, const GameRecord *game,
                                  int image);

    QTreeWidget *TreeView1;
    QListWidget *ListView1;
    const Catalogue &m_catalogue;
    InstalledGameRegistry &m_installedGames;
    QString m_appDir;
    QList<QPixmap> m_imageList1;
    QList<QPixmap> m_imageList2;
    QList<QIcon> m_treeIcons;
    QList<QIcon> m_listIcons;
    // Read once: a rebuild that read eight bitmaps and every icon from disk again cost more
    // than the views it built.
    std::array<ViewImage, 5> m_fixedTreeImages;
    std::array<ViewImage, 3> m_fixedListImages;
    // Icons by location ("path,index"); the icons no rebuild used are dropped with it.
    QHash<QString, GameIcon> m_gameIcons;
};
