// SPDX-License-Identifier: GPL-3.0-or-later
#include "game_views.h"

#include "gbk_text.h"
#include "install_state.h"
#include "windows_icon.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QListWidget>
#include <QTreeWidget>

#include <optional>

namespace {

// A missing or unreadable fixed image becomes a blank one, so the indexes behind it keep
// their meaning.
QPixmap loadFixedImage(const QString &path, int size)
{
    // A null image gives a transparent square of the requested size, so the slot stays filled.
    const QImage image(path);
    if (image.isNull()) {
        QPixmap blank(size, size);
        blank.fill(Qt::transparent);
        return blank;
    }
    // An image already at the exact size is used as it is. Any other size is stretched without
    // keeping its proportions, so a 32×24 bitmap becomes 16×16.
    if (image.width() == size && image.height() == size)
        return QPixmap::fromImage(image);
    return QPixmap::fromImage(image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QPixmap stretched(const QImage &image, int size)
{
    return QPixmap::fromImage(image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// TreeAndList counts for both views; any other value counts for neither, and RebuildGameViews then
// skips the game.
bool inTree(std::int8_t placement)
{
    return placement == GameRecord::TreeOnly || placement == GameRecord::TreeAndList;
}

bool inList(std::int8_t placement)
{
    return placement == GameRecord::ListOnly || placement == GameRecord::TreeAndList;
}

// The slot a node or item refers to, or -1.
int slotOf(const QVariant &data, int capacity)
{
    // Data that is not an int, or is outside [0, capacity), gives -1. With a capacity of 100, for
    // example, 99 is accepted and 100 is refused.
    bool ok = false;
    const int slot = data.toInt(&ok);
    return ok && slot >= 0 && slot < capacity ? slot : -1;
}

} // namespace

GameViews::GameViews(QTreeWidget *treeView1, QListWidget *listView1, const Catalogue &catalogue,
                     InstalledGameRegistry &installedGames, QString appDir)
    : TreeView1(treeView1), ListView1(listView1), m_catalogue(catalogue), m_installedGames(installedGames),
      m_appDir(std::move(appDir))
{
    const QDir dir(m_appDir);
    // Position i in each fixed array holds the image loaded from file i of the matching name
    // array.
    for (std::size_t i = 0; i < TreeImageFiles.size(); ++i) {
        const QPixmap image =
            loadFixedImage(dir.filePath(QString::fromLatin1(TreeImageFiles[i])), TreeIconSize);
        m_fixedTreeImages[i] = {image, QIcon(image)};
    }
    for (std::size_t i = 0; i < ListImageFiles.size(); ++i) {
        const QPixmap image =
            loadFixedImage(dir.filePath(QString::fromLatin1(ListImageFiles[i])), ListIconSize);
        m_fixedListImages[i] = {image, QIcon(image)};
    }

    TreeView1->setColumnCount(1);
    TreeView1->setHeaderHidden(true);
    TreeView1->setIndentation(TreeIndent);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setFrameShape(QFrame::NoFrame);
    TreeView1->setIconSize(QSize(TreeIconSize, TreeIconSize));

    ListView1->setViewMode(QListView::IconMode);
    ListView1->setIconSize(QSize(ListIconSize, ListIconSize));
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setMovement(QListView::Static);
    ListView1->setResizeMode(QListView::Adjust);
}

// Repaints are held off while both views are emptied and refilled. Both image lists restart with
// the fixed images, so the fixed images keep indexes 0–4 in the tree and 0–2 in the list, and game
// icons are appended after them.
void GameViews::RebuildGameViews()
{
    TreeView1->setUpdatesEnabled(false);
    ListView1->setUpdatesEnabled(false);
    TreeView1->clear();
    ListView1->clear();
    m_imageList1.clear();
    m_imageList2.clear();
    m_treeIcons.clear();
    m_listIcons.clear();
    for (const ViewImage &image : m_fixedTreeImages)
        appendImage(m_imageList1, m_treeIcons, image);
    for (const ViewImage &image : m_fixedListImages)
        appendImage(m_imageList2, m_listIcons, image);
    // The icon cache is moved aside: lookOf copies back only the icons this rebuild uses, and the
    // rest are dropped without reading any file again.
    const QHash<QString, GameIcon> previousIcons = std::exchange(m_gameIcons, {});

    // Servers by game, in table order: one pass instead of one per game.
    QHash<std::int32_t, QList<int>> serverSlots;
    // Counts are clamped to the table capacity, so a negative or oversized count cannot index past
    // the table.
    const int serverCount = qBound(0, m_catalogue.ServerCount, Catalogue::ServerCapacity);
    for (int slot = 0; slot < serverCount; ++slot)
        serverSlots[m_catalogue.ServerTable[static_cast<std::size_t>(slot)].gameId()].append(slot);

    // Items are filled before they join their view, so that each costs the view one insert
    // instead of a signal per value set.
    QList<QTreeWidgetItem *> nodes;
    const InstalledGameRegistry::View installedGames = m_installedGames.view();
    const int gameCount = qBound(0, m_catalogue.GameCount, Catalogue::GameCapacity);
    for (int slot = 0; slot < gameCount; ++slot) {
        const GameRecord &game = m_catalogue.GameTable[static_cast<std::size_t>(slot)];
        const std::int8_t placement = game.placement();
        if (!inTree(placement) && !inList(placement))
            continue;
        const QString caption =
            Gbk::decodeField(game.bytes.data() + GameRecord::GameNameOffset, GameRecord::GameNameSize);

        // When lookOf gives no icon, the node falls back to the fixed image for its look.
        const auto [look, icon] = lookOf(installedGames, game, previousIcons);

        if (inTree(placement)) {
            auto *node = new QTreeWidgetItem(QStringList{caption});
            node->setData(0, SlotRole, slot);
            setTreeImage(node,
                         icon ? appendImage(m_imageList1, m_treeIcons, icon->tree) : treeImageFor(look));
            // value() returns an empty list for a game without servers, and that node then gets no
            // children.
            addServerNodes(node, serverSlots.value(game.gameId()));
            nodes.append(node);
        }
        if (inList(placement)) {
            auto *item = new QListWidgetItem(caption);
            item->setData(SlotRole, slot);
            setListImage(item,
                         icon ? appendImage(m_imageList2, m_listIcons, icon->list) : listImageFor(look));
            ListView1->addItem(item);
        }
    }
    TreeView1->addTopLevelItems(nodes);

    // Every game node is expanded, so its servers are visible as soon as the tree is shown.
    TreeView1->expandAll();
    TreeView1->setUpdatesEnabled(true);
    ListView1->setUpdatesEnabled(true);
}

void GameViews::addServerNodes(QTreeWidgetItem *gameNode, const QList<int> &serverSlots)
{
    // Each child is created with the game node as its parent, which attaches it. It keeps its
    // server slot and always gets the fixed Server image.
    for (const int slot : serverSlots) {
        const ServerRecord &server = m_catalogue.ServerTable[static_cast<std::size_t>(slot)];
        auto *child = new QTreeWidgetItem(
            gameNode, QStringList{Gbk::decodeField(server.bytes.data() + ServerRecord::ServerNameOffset,
                                                   ServerRecord::ServerNameSize)});
        child->setData(0, SlotRole, slot);
        setTreeImage(child, TreeImage::Server);
    }
}

// Only images passed by refreshedIcon change, and each change appends a new image. The image lists
// therefore grow until the next rebuild clears them.
void GameViews::RefreshInstalledIcons()
{
    const InstalledGameRegistry::View installed = m_installedGames.view();
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *node = TreeView1->topLevelItem(i);
        if (const GameIcon *icon = refreshedIcon(installed, gameRecordOf(node), imageIndexOf(node)))
            setTreeImage(node, appendImage(m_imageList1, m_treeIcons, icon->tree));
    }
    for (int i = 0; i < ListView1->count(); ++i) {
        QListWidgetItem *item = ListView1->item(i);
        if (const GameIcon *icon = refreshedIcon(installed, gameRecordOf(item), imageIndexOf(item)))
            setListImage(item, appendImage(m_imageList2, m_listIcons, icon->list));
    }
}

std::pair<GameLook, const GameViews::GameIcon *>
GameViews::lookOf(const InstalledGameRegistry::View &installedGames, const GameRecord &game,
                  const QHash<QString, GameIcon> &known)
{
    // The icon counts only if the registry names a non-empty path and the file exists. rebuildLook
    // decides the look from that and from the catalogue's latest version.
    const std::optional<InstalledGame> installed = readInstalledGame(installedGames, game.gameId());
    const QFileInfo iconFile(installed ? installed->iconPath : QString());
    const bool iconExists = installed && !installed->iconPath.isEmpty() && iconFile.exists();
    const GameLook look = rebuildLook(installed, iconExists, game.latestVersion());
    // An icon is looked up only for OwnIcon, and it may still be null when the file cannot be
    // read.
    return {look, look == GameLook::OwnIcon ? gameIcon(iconFile, installed->iconIndex, known) : nullptr};
}

// Icons are looked up in the live cache, so an icon already read is not read again. A node or item
// showing a fixed image gets the icon appended. One already showing a game icon keeps it, even if
// the game's state changed. Without an icon, only a fixed image that differs from the look is
// replaced.
void GameViews::refreshInstallStates()
{
    const InstalledGameRegistry::View installed = m_installedGames.view();
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *node = TreeView1->topLevelItem(i);
        if (const GameRecord *game = gameRecordOf(node)) {
            const auto [look, icon] = lookOf(installed, *game, m_gameIcons);
            const int image = imageIndexOf(node);
            if (icon && image < TreeImage::FixedCount)
                setTreeImage(node, appendImage(m_imageList1, m_treeIcons, icon->tree));
            else if (!icon && image != treeImageFor(look))
                setTreeImage(node, treeImageFor(look));
        }
    }
    for (int i = 0; i < ListView1->count(); ++i) {
        QListWidgetItem *item = ListView1->item(i);
        if (const GameRecord *game = gameRecordOf(item)) {
            const auto [look, icon] = lookOf(installed, *game, m_gameIcons);
            const int image = imageIndexOf(item);
            if (icon && image < ListImage::FixedCount)
                setListImage(item, appendImage(m_imageList2, m_listIcons, icon->list));
            else if (!icon && image != listImageFor(look))
                setListImage(item, listImageFor(look));
        }
    }
}

const GameViews::GameIcon *GameViews::refreshedIcon(const InstalledGameRegistry::View &installedGames,
                                                    const GameRecord *game, int image)
{
    // Only the NotInstalled and Outdated placeholders can be replaced; an image of any other index
    // is left alone.
    if (!game || (image != TreeImage::NotInstalled && image != TreeImage::Outdated))
        return nullptr;
    const std::optional<InstalledGame> installed = readInstalledGame(installedGames, game->gameId());
    // refreshGivesIcon decides from the image, the registry entry and the latest version whether
    // the installer's end earns the icon.
    if (!refreshGivesIcon(image, installed, game->latestVersion()))
        return nullptr;
    // An icon that cannot be read leaves the placeholder; the next refresh tries again.
    return gameIcon(QFileInfo(installed->iconPath), installed->iconIndex, m_gameIcons);
}

const GameViews::GameIcon *GameViews::gameIcon(const QFileInfo &file, int index,
                                               const QHash<QString, GameIcon> &known)
{
    // An empty path returns nothing before the cache is searched.
    if (file.filePath().isEmpty())
        return nullptr;
    // The key joins the path and the icon index, such as "/games/a.exe,0". The same file with
    // another index is cached separately.
    const QString key = file.filePath() + u',' + QString::number(index);
    const QDateTime modified = file.lastModified();
    // A cached icon is reused only while the file's modification time is unchanged; otherwise the
    // file is read again.
    if (const auto kept = m_gameIcons.constFind(key); kept != m_gameIcons.constEnd() && kept->modified == modified)
        return &*kept;
    // An icon from before the rebuild is copied into the live cache, which is where the returned
    // pointer points.
    if (const auto seen = known.constFind(key); seen != known.constEnd() && seen->modified == modified)
        return &*m_gameIcons.insert(key, *seen);
    // A bitmap, an icon file, or the icon among a Windows program's resources.
    const QList<QImage> images = WindowsIcon::loadIconImages(file.filePath(), index);
    // A file that yields no images is not cached, so a later call reads it again.
    if (images.isEmpty())
        return nullptr;
    // One picture is stretched over the square, as a bitmap always was; of an icon's several
    // sizes the one that fits best is taken.
    const auto sized = [&images](int size) {
        return images.size() == 1 ? stretched(images.first(), size)
                                  : QPixmap::fromImage(WindowsIcon::iconForSize(images, size));
    };
    // Each icon is made at both sizes at once, so the tree and list forms always come from the
    // same read.
    const QPixmap tree = sized(TreeIconSize);
    const QPixmap list = sized(ListIconSize);
    return &*m_gameIcons.insert(key, GameIcon{modified, {tree, QIcon(tree)}, {list, QIcon(list)}});
}

// The pixmap and the icon are appended together, so one index is valid in both lists. Right after
// a rebuild, the first game icon in the tree gets index 5.
int GameViews::appendImage(QList<QPixmap> &imageList, QList<QIcon> &icons, const ViewImage &image)
{
    imageList.append(image.pixmap);
    icons.append(image.icon);
    return static_cast<int>(imageList.size() - 1);
}

// The index is stored beside the icon, so later refreshes can tell a fixed image from a game icon.
// at() needs an index that already exists in m_treeIcons.
void GameViews::setTreeImage(QTreeWidgetItem *node, int index)
{
    node->setData(0, ImageIndexRole, index);
    node->setIcon(0, m_treeIcons.at(index));
}

void GameViews::setListImage(QListWidgetItem *item, int index)
{
    item->setData(ImageIndexRole, index);
    item->setIcon(m_listIcons.at(index));
}

const GameRecord *GameViews::gameRecordOf(const QTreeWidgetItem *node) const
{
    // Only a top-level node refers to a game; a child node gives nullptr.
    const int slot = node && !node->parent() ? slotOf(node->data(0, SlotRole), Catalogue::GameCapacity) : -1;
    return slot < 0 ? nullptr : &m_catalogue.GameTable[static_cast<std::size_t>(slot)];
}

const ServerRecord *GameViews::serverRecordOf(const QTreeWidgetItem *node) const
{
    // Only a child node refers to a server; a top-level node gives nullptr.
    const int slot = node && node->parent() ? slotOf(node->data(0, SlotRole), Catalogue::ServerCapacity) : -1;
    return slot < 0 ? nullptr : &m_catalogue.ServerTable[static_cast<std::size_t>(slot)];
}

const GameRecord *GameViews::gameRecordOf(const QListWidgetItem *item) const
{
    const int slot = item ? slotOf(item->data(SlotRole), Catalogue::GameCapacity) : -1;
    return slot < 0 ? nullptr : &m_catalogue.GameTable[static_cast<std::size_t>(slot)];
}

int GameViews::imageIndexOf(const QTreeWidgetItem *node)
{
    // A null item gives -1. An item without image data gives 0, which is the index of the first
    // fixed image.
    return node ? node->data(0, ImageIndexRole).toInt() : -1;
}

int GameViews::imageIndexOf(const QListWidgetItem *item)
{
    return item ? item->data(ImageIndexRole).toInt() : -1;
}
