// SPDX-License-Identifier: GPL-3.0-or-later
#include "collapsing_sink.h"
#include "game_views.h"
#include "gbk_text.h"
#include "install_state.h"
#include "registry_hive.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstring>
#include <memory>
#include <random>

namespace {

// Differs from every fixed image's colour, which is (shade, 2 × shade, 100) for shades 10 to 17,
// so a centre pixel of this colour identifies the game's icon.
const QColor IconColor(200, 30, 30);
// What a node or item shows besides a fixed image index.
constexpr int Own = -1;
// Both values are negative, so they can never equal a fixed image index.
constexpr int NotShown = -2;

QColor centreColor(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage();
    // The images are filled with one colour, so the centre pixel keeps that colour after scaling
    // to 16 or 32 pixels.
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// A catalogue and both views over a temporary app folder (with the fixed images in their
// own colours) and a temporary hive.
class GameViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(dir.filePath("app/img/gameicon"));
        // Five tree images in shades 10 to 14 at 16 pixels, then three list images in shades 15 to
        // 17 at 32 pixels, in the order of the file tables. The 48-pixel icon lets the size checks
        // show that icons are scaled.
        int shade = 10;
        for (const char *file : GameViews::TreeImageFiles)
            writeImage(appFile(file), fixedColor(shade++), 16);
        for (const char *file : GameViews::ListImageFiles)
            writeImage(appFile(file), fixedColor(shade++), 32);
        writeImage(iconPath(), IconColor, 48);
        QFile text(notAnImagePath());
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a bitmap");
        // The views are created last, once every image file and the broken file exist.
        views = std::make_unique<GameViews>(&tree, &list, catalogue, installed, dir.filePath("app"));
    }

    static QColor fixedColor(int shade) { return QColor(shade, shade * 2, 100); }
    static void writeImage(const QString &path, const QColor &color, int size)
    {
        QImage image(size, size, QImage::Format_RGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(path, "BMP"));
    }
    QString appFile(const char *relative) const
    {
        return dir.filePath("app/" + QString::fromLatin1(relative));
    }
    QString iconPath() const { return dir.filePath("icon.bmp"); }
    QString notAnImagePath() const { return dir.filePath("broken.bmp"); }

    // GamePath is always written. Leaving version or icon empty stores no value at all, which some
    // cases need.
    void install(std::int32_t gameId, const std::optional<QString> &version,
                 const std::optional<QString> &icon)
    {
        const QString key = InstalledGameRegistry::keyOf(gameId);
        ASSERT_TRUE(hive.writeString(key, "GamePath", "/opt/game"));
        if (version) {
            ASSERT_TRUE(hive.writeString(key, "Version", *version));
        }
        if (icon) {
            ASSERT_TRUE(hive.writeString(key, "GameIcon", *icon));
        }
    }

    void addGame(std::int32_t id, std::int32_t latest, std::int8_t placement, const QString &name = "game")
    {
        // Names are stored GBK-encoded, as the catalogue holds them; the download field is empty.
        ASSERT_TRUE(
            catalogue.AppendGameRecord(GameRecord::make(id, latest, Gbk::encode(name), {}, placement)));
    }

    void addServer(std::int32_t gameId, const QString &name)
    {
        ASSERT_TRUE(
            catalogue.AppendServerRecord(ServerRecord::make(gameId, 6000, Gbk::encode(name), "127.0.0.1")));
    }

    QTreeWidgetItem *node(int i) const { return tree.topLevelItem(i); }

    // The image a tree node or list item shows: a fixed index, or Own for the game's icon.
    int treeImage(int i) const { return shown(views->ImageList1(), GameViews::imageIndexOf(node(i)), 5, 16); }
    int listImage(int i) const
    {
        return shown(views->ImageList2(), GameViews::imageIndexOf(list.item(i)), 3, 32);
    }
    static int shown(const QList<QPixmap> &images, int index, int fixedCount, int size)
    {
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        if (index < fixedCount)
            return index;
        EXPECT_LT(index, images.size());
        EXPECT_EQ(images.at(index).size(), QSize(size, size));
        EXPECT_EQ(centreColor(images.at(index)), IconColor);
        return Own;
    }

    QTemporaryDir dir;
    // Members are constructed in declaration order, so dir exists before the hive uses its paths,
    // and the hive exists before the registry reads it.
    RegistryHive hive{dir.filePath("HKCU.reg"), dir.filePath("autostart")};
    InstalledGameRegistry installed{hive, WinePrefix(dir.filePath("wine"), QString())};
    Catalogue catalogue;
    QTreeWidget tree;
    QListWidget list;
    std::unique_ptr<GameViews> views;
};

// NoValue writes no GameIcon, Deleted names a file that never exists, and NotAnImage names the
// text file made in SetUp.
enum class Icon { NoValue, Valid, Deleted, NotAnImage };

struct LookCase
{
    const char *name;
    // Placement 1 puts the game in the tree only, 2 in the list only and 3 in both; the cases show
    // 0, 4 and -1 hidden from both.
    std::int8_t placement;
    bool installed;
    std::optional<QString> version;
    Icon icon;
    std::int32_t latest;
    int tree; // fixed image, Own or NotShown
    int list;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const LookCase &c, std::ostream *os)
{
    *os << c.name;
}

class GameLookTest : public GameViewsTest, public ::testing::WithParamInterface<LookCase>
{
};

} // namespace

TEST_P(GameLookTest, ImagesFollowInstallState)
{
    const LookCase &c = GetParam();
    addGame(42, c.latest, c.placement);
    if (c.installed) {
        std::optional<QString> icon;
        if (c.icon == Icon::Valid)
            icon = iconPath();
        else if (c.icon == Icon::Deleted)
            icon = dir.filePath("deleted.bmp");
        else if (c.icon == Icon::NotAnImage)
            icon = notAnImagePath();
        install(42, c.version, icon);
    }
    // The game is installed, if at all, before the build, so the first build already sees the
    // hive.
    views->RebuildGameViews();

    ASSERT_EQ(tree.topLevelItemCount(), c.tree == NotShown ? 0 : 1);
    ASSERT_EQ(list.count(), c.list == NotShown ? 0 : 1);
    if (c.tree != NotShown) {
        EXPECT_EQ(treeImage(0), c.tree);
    }
    if (c.list != NotShown) {
        EXPECT_EQ(listImage(0), c.list);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GameLookTest,
    ::testing::Values(
        LookCase{"TreeOnlyMissing", 1, false, {}, Icon::NoValue, 1, 1, NotShown},
        LookCase{"ListOnlyMissing", 2, false, {}, Icon::NoValue, 1, NotShown, 1},
        LookCase{"BothMissing", 3, false, {}, Icon::NoValue, 1, 1, 1},
        LookCase{"TreeOnlyCurrent", 1, true, QString("5"), Icon::Valid, 5, Own, NotShown},
        LookCase{"ListOnlyCurrent", 2, true, QString("5"), Icon::Valid, 5, NotShown, Own},
        LookCase{"BothEqualVersions", 3, true, QString("5"), Icon::Valid, 5, Own, Own},
        LookCase{"BothNewerInstalled", 3, true, QString("9"), Icon::Valid, 5, Own, Own},
        LookCase{"TreeOnlyOutdated", 1, true, QString("4"), Icon::Valid, 5, 2, NotShown},
        LookCase{"ListOnlyOutdated", 2, true, QString("4"), Icon::Valid, 5, NotShown, 2},
        LookCase{"BothOutdated", 3, true, QString("4"), Icon::Valid, 5, 2, 2},
        LookCase{"NegativeVersionsCompareSigned", 3, true, QString("-1"), Icon::Valid, -2, Own, Own},
        LookCase{"VersionLettersOutdated", 3, true, QString("abc"), Icon::Valid, 1, 2, 2},
        LookCase{"VersionLettersLatestZero", 3, true, QString("abc"), Icon::Valid, 0, Own, Own},
        LookCase{"NoVersionOutdated", 3, true, {}, Icon::Valid, 1, 2, 2},
        LookCase{"NoIconValue", 3, true, QString("5"), Icon::NoValue, 5, 1, 0},
        LookCase{"IconDeletedCurrent", 3, true, QString("5"), Icon::Deleted, 5, 1, 0},
        LookCase{"IconDeletedOutdated", 3, true, QString("1"), Icon::Deleted, 5, 1, 0},
        LookCase{"IconNotAnImageCurrent", 3, true, QString("5"), Icon::NotAnImage, 5, 1, 0},
        LookCase{"IconNotAnImageOutdated", 3, true, QString("1"), Icon::NotAnImage, 5, 2, 2},
        LookCase{"PlacementZeroHidden", 0, true, QString("5"), Icon::Valid, 5, NotShown, NotShown},
        LookCase{"PlacementFourHidden", 4, false, {}, Icon::NoValue, 5, NotShown, NotShown},
        LookCase{"PlacementNegativeHidden", -1, false, {}, Icon::NoValue, 5, NotShown, NotShown}),
    [](const ::testing::TestParamInfo<LookCase> &param) { return std::string(param.param.name); });

TEST_F(GameViewsTest, EmptyCatalogueKeepsOnlyTheFixedImagesInOrder)
{
    // With no games, only the fixed images remain, in file order and with their shades continuing
    // from tree to list.
    views->RebuildGameViews();
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    EXPECT_EQ(list.count(), 0);
    ASSERT_EQ(views->ImageList1().size(), 5);
    ASSERT_EQ(views->ImageList2().size(), 3);
    int shade = 10;
    for (const QPixmap &image : views->ImageList1()) {
        EXPECT_EQ(image.size(), QSize(16, 16));
        EXPECT_EQ(centreColor(image), fixedColor(shade++));
    }
    for (const QPixmap &image : views->ImageList2()) {
        EXPECT_EQ(image.size(), QSize(32, 32));
        EXPECT_EQ(centreColor(image), fixedColor(shade++));
    }
    EXPECT_EQ(tree.indentation(), 19);
    EXPECT_TRUE(tree.isHeaderHidden());
    EXPECT_EQ(tree.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(list.viewMode(), QListView::IconMode);
    EXPECT_EQ(list.editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(GameViewsTest, MissingOrBrokenFixedImagesKeepIndexesAndAllGames)
{
    // A missing tree file and an unreadable list file still take their 16- and 32-pixel slots.
    // Index 2 keeps shade 12, and game 2's icon is appended at 5 and 3.
    ASSERT_TRUE(QFile::remove(appFile(GameViews::TreeImageFiles[1])));
    QFile broken(appFile(GameViews::ListImageFiles[0]));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("garbage");
    broken.close();
    addGame(1, 1, GameRecord::TreeAndList, "first");
    addGame(2, 1, GameRecord::TreeAndList, "second");
    install(2, QString("1"), iconPath());

    views->RebuildGameViews();

    ASSERT_EQ(views->ImageList1().size(), 6);
    ASSERT_EQ(views->ImageList2().size(), 4);
    EXPECT_EQ(views->ImageList1().at(1).size(), QSize(16, 16));
    EXPECT_EQ(views->ImageList2().at(0).size(), QSize(32, 32));
    EXPECT_EQ(centreColor(views->ImageList1().at(2)), fixedColor(12));
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(treeImage(0), 1);
    EXPECT_EQ(treeImage(1), Own);
    EXPECT_EQ(listImage(1), Own);
}

TEST_F(GameViewsTest, ServersHangUnderEveryTreeGameWithTheirIdInTableOrder)
{
    // Two tree games share id 7, and servers are matched by id. 9 is list-only, 42 matches no
    // game, and 0x107 differs from 7 only above the low byte, so none of those three servers is
    // shown.
    addGame(7, 0, GameRecord::TreeOnly, "A");
    addGame(9, 0, GameRecord::ListOnly, "B");
    addGame(7, 0, GameRecord::TreeAndList, "C");
    addGame(5, 0, GameRecord::TreeOnly, "D");
    addServer(7, "a");
    addServer(9, "list-only");
    addServer(7, "b");
    addServer(42, "orphan");
    addServer(0x107, "high bits differ");

    views->RebuildGameViews();

    ASSERT_EQ(tree.topLevelItemCount(), 3);
    const char *games[] = {"A", "C", "D"};
    // Slots in the game table: the list-only game B takes slot 1, so the tree's three games sit at
    // 0, 2 and 3.
    const int gameSlots[] = {0, 2, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(node(i)->text(0), games[i]);
        EXPECT_EQ(views->gameRecordOf(node(i)), &catalogue.GameTable[gameSlots[i]]);
        EXPECT_EQ(views->serverRecordOf(node(i)), nullptr);
    }
    for (int i : {0, 1}) {
        ASSERT_EQ(node(i)->childCount(), 2);
        EXPECT_TRUE(node(i)->isExpanded());
        EXPECT_EQ(node(i)->child(0)->text(0), "a");
        EXPECT_EQ(node(i)->child(1)->text(0), "b");
        EXPECT_EQ(views->serverRecordOf(node(i)->child(0)), &catalogue.ServerTable[0]);
        EXPECT_EQ(views->serverRecordOf(node(i)->child(1)), &catalogue.ServerTable[2]);
        EXPECT_EQ(views->gameRecordOf(node(i)->child(1)), nullptr);
        EXPECT_EQ(GameViews::imageIndexOf(node(i)->child(0)), TreeImage::Server);
    }
    EXPECT_EQ(node(2)->childCount(), 0);

    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.item(0)->text(), "B");
    EXPECT_EQ(list.item(1)->text(), "C");
    EXPECT_EQ(views->gameRecordOf(list.item(1)), &catalogue.GameTable[2]);
}

TEST_F(GameViewsTest, NamesAreDecodedFromTheirFieldBytes)
{
    addGame(1, 0, GameRecord::TreeAndList, QString::fromUtf8("\u5927\u5385\u6e38\u620f"));
    // The ten-character name encodes to exactly the field's size, so the name fills the field with
    // no terminator; the ASCII copy fills it with 'W'.
    GameRecord full = GameRecord::make(2, 0, {}, {}, GameRecord::TreeAndList);
    const QByteArray tenChinese =
        Gbk::encode(QString::fromUtf8("\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341"));
    ASSERT_EQ(tenChinese.size(), GameRecord::GameNameSize);
    std::memcpy(full.bytes.data() + GameRecord::GameNameOffset, tenChinese.constData(),
                GameRecord::GameNameSize);
    catalogue.AppendGameRecord(full);
    GameRecord ascii = full;
    std::memset(ascii.bytes.data() + GameRecord::GameNameOffset, 'W', GameRecord::GameNameSize);
    catalogue.AppendGameRecord(ascii);

    views->RebuildGameViews();

    ASSERT_EQ(tree.topLevelItemCount(), 3);
    EXPECT_EQ(node(0)->text(0), QString::fromUtf8("\u5927\u5385\u6e38\u620f"));
    EXPECT_EQ(node(1)->text(0),
              QString::fromUtf8("\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341"));
    // A field full of 'W' decodes to 20 characters, so the name is read up to the field's end when
    // no terminator is present.
    EXPECT_EQ(node(2)->text(0), QString(20, 'W'));
    EXPECT_EQ(list.item(2)->text(), QString(20, 'W'));
}

TEST_F(GameViewsTest, ClearThenRebuildEmptiesAndLaterRecordsAppend)
{
    addGame(1, 0, GameRecord::TreeAndList, "one");
    addServer(1, "s");
    // Installed with an icon, which appends one tree image, hence six.
    install(1, QString("0"), iconPath());
    views->RebuildGameViews();
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    ASSERT_EQ(views->ImageList1().size(), 6);

    catalogue.ClearCatalogue();
    views->RebuildGameViews();
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    EXPECT_EQ(list.count(), 0);
    // A rebuild of an empty catalogue drops the appended icons, back to five and three.
    EXPECT_EQ(views->ImageList1().size(), 5);
    EXPECT_EQ(views->ImageList2().size(), 3);

    addGame(2, 0, GameRecord::TreeOnly, "two");
    views->RebuildGameViews();
    // A record appended after a build shows only at the next build, after the records already
    // shown.
    addGame(3, 0, GameRecord::TreeOnly, "three");
    views->RebuildGameViews();
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(node(0)->text(0), "two");
    EXPECT_EQ(node(1)->text(0), "three");
}

TEST_F(GameViewsTest, RefreshGivesIconsToNewlyInstalledAndNowCurrentGames)
{
    addGame(1, 5, GameRecord::TreeAndList, "installed now");
    addGame(2, 5, GameRecord::TreeAndList, "outdated");
    addGame(3, 5, GameRecord::TreeAndList, "still missing");
    addServer(1, "server");
    install(2, QString("4"), iconPath());
    views->RebuildGameViews();
    ASSERT_EQ(treeImage(0), 1);
    ASSERT_EQ(treeImage(1), 2);
    ASSERT_EQ(listImage(1), 2);

    // An installer left an older version than the portal offers.
    install(1, QString("3"), iconPath());
    views->RefreshInstalledIcons();
    EXPECT_EQ(treeImage(0), Own);
    EXPECT_EQ(listImage(0), Own);
    // Game 2 is still outdated at version 4, so it keeps 2 until its version reaches 5.
    EXPECT_EQ(treeImage(1), 2);
    EXPECT_EQ(listImage(1), 2);
    EXPECT_EQ(treeImage(2), 1);
    EXPECT_EQ(listImage(2), 1);
    EXPECT_EQ(GameViews::imageIndexOf(node(0)->child(0)), TreeImage::Server);

    install(2, QString("5"), iconPath());
    views->RefreshInstalledIcons();
    EXPECT_EQ(treeImage(1), Own);
    EXPECT_EQ(listImage(1), Own);

    views->RebuildGameViews();
    EXPECT_EQ(treeImage(0), 2);
    EXPECT_EQ(listImage(0), 2);
    EXPECT_EQ(treeImage(1), Own);
}

TEST_F(GameViewsTest, RefreshWithoutAReadableIconKeepsThePlaceholder)
{
    addGame(1, 0, GameRecord::TreeAndList);
    addGame(2, 0, GameRecord::TreeAndList);
    views->RebuildGameViews();
    // Written after the build, so only the refresh can see these unreadable icons.
    install(1, QString("0"), dir.filePath("deleted.bmp"));
    install(2, QString("0"), notAnImagePath());

    views->RefreshInstalledIcons();

    EXPECT_EQ(treeImage(0), 1);
    EXPECT_EQ(listImage(0), 1);
    EXPECT_EQ(treeImage(1), 1);
    EXPECT_EQ(listImage(1), 1);
    // No image is appended for an icon that cannot be read.
    EXPECT_EQ(views->ImageList1().size(), 5);
}

TEST_F(GameViewsTest, NodesSeeTheSlotAsItIsNow)
{
    addGame(1, 0, GameRecord::TreeAndList, "old");
    views->RebuildGameViews();
    // Not rebuilt, so the node still refers to slot 0, and it now finds the new record, id 8,
    // there.
    catalogue.ClearCatalogue();
    addGame(8, 3, GameRecord::ListOnly, "new");
    const GameRecord *record = views->gameRecordOf(node(0));
    ASSERT_EQ(record, &catalogue.GameTable[0]);
    EXPECT_EQ(record->gameId(), 8);
}

namespace {

// Applies the catalogue's packets to a catalogue and its views, as the main window does.
class ViewsSink : public PortalPacketSink
{
public:
    // Counts rebuilds so the test can compare how many each sink made; the other packet types are
    // ignored.
    ViewsSink(Catalogue &catalogue, GameViews &views) : m_catalogue(catalogue), m_views(views) {}
    int rebuilds = 0;

    void onClientUpdate(const std::array<char, PortalPacket::UpdateDigestSize> &) override {}
    void onNotice(QByteArrayView, QByteArrayView) override {}
    void onShowMessageWindow() override {}
    void onGameRecord(const char *record) override { m_catalogue.AppendGameRecord(record); }
    void onServerRecord(const char *record) override { m_catalogue.AppendServerRecord(record); }
    void onLoginResult(std::int8_t, const char *) override {}
    void onClearCatalogue() override { m_catalogue.ClearCatalogue(); }
    void onRebuildViews() override
    {
        ++rebuilds;
        m_views.RebuildGameViews();
    }
    void onOpenDocument(QByteArrayView) override {}

private:
    Catalogue &m_catalogue;
    GameViews &m_views;
};

// Everything the views show: captions, slots and images, an icon by its colour.
QString describe(const QTreeWidget &tree, const QListWidget &list, const GameViews &views)
{
    const auto image = [](const QList<QPixmap> &images, int index, int fixedCount) {
        // Fixed images by index; icons by their centre colour, since two views have separate image
        // lists whose indexes may differ.
        return index < fixedCount ? QString::number(index) : centreColor(images.at(index)).name();
    };
    QString text;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        const QTreeWidgetItem *node = tree.topLevelItem(i);
        text += QStringLiteral("node %1 %2 %3\n")
                    .arg(node->text(0), node->data(0, GameViews::SlotRole).toString(),
                         image(views.ImageList1(), GameViews::imageIndexOf(node), TreeImage::FixedCount));
        for (int j = 0; j < node->childCount(); ++j)
            text += QStringLiteral("  server %1 %2 %3\n")
                        .arg(node->child(j)->text(0), node->child(j)->data(0, GameViews::SlotRole).toString())
                        .arg(GameViews::imageIndexOf(node->child(j)));
    }
    for (int i = 0; i < list.count(); ++i)
        text +=
            QStringLiteral("item %1 %2 %3\n")
                .arg(list.item(i)->text(), list.item(i)->data(GameViews::SlotRole).toString(),
                     image(views.ImageList2(), GameViews::imageIndexOf(list.item(i)), ListImage::FixedCount));
    return text;
}

} // namespace

TEST_F(GameViewsTest, CollapsedRebuildsShowWhatSingleRebuildsShow)
{
    // Game 2 is current against any latest version from 1 to 3, game 3 is outdated whenever latest
    // is above 1, game 4's icon is not an image, and games 1 and 5 are never installed.
    install(2, "5", iconPath());
    install(3, "1", iconPath());
    install(4, "5", notAnImagePath());
    // The same stream through a second catalogue and views that rebuild at every type 10.
    Catalogue singleCatalogue;
    QTreeWidget singleTree;
    QListWidget singleList;
    GameViews singleViews(&singleTree, &singleList, singleCatalogue, installed, dir.filePath("app"));
    ViewsSink single(singleCatalogue, singleViews);
    ViewsSink collapsedTarget(catalogue, *views);
    CollapsingSink collapsed(collapsedTarget);

    // A fixed seed makes every run draw the same 40 streams, so a failing round can be replayed.
    std::mt19937 random(15);
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 40; ++round) {
        QByteArray stream;
        for (int n = pick(60); n > 0; --n) {
            QByteArray packet(PortalPacket::Size, '\0');
            // Draws 0 for a clear, 1 or 2 for a game, 3 for a server and 4 to 7 for a rebuild, so
            // about half of the packets are rebuilds.
            switch (pick(8)) {
            case 0:
                packet[0] = PortalPacket::ClearCatalogue;
                break;
            case 1:
            case 2: {
                // Names carry the stream's current length, so every record's caption is distinct
                // and a slip in order shows up in describe().
                const GameRecord game =
                    GameRecord::make(1 + pick(5), 1 + pick(3), "g" + QByteArray::number(stream.size()), {},
                                     static_cast<std::int8_t>(pick(4)));
                packet[0] = PortalPacket::GameRecordType;
                packet.replace(PortalPacket::RecordOffset, GameRecord::Size,
                               QByteArray(game.bytes.data(), GameRecord::Size));
                break;
            }
            case 3: {
                const ServerRecord server = ServerRecord::make(
                    1 + pick(5), 6000, "s" + QByteArray::number(stream.size()), "127.0.0.1");
                packet[0] = PortalPacket::ServerRecordType;
                packet.replace(PortalPacket::RecordOffset, ServerRecord::Size,
                               QByteArray(server.bytes.data(), ServerRecord::Size));
                break;
            }
            default:
                packet[0] = PortalPacket::RebuildViews;
            }
            stream += packet.left(PortalPacket::Size);
        }
        // Each packet goes to both sinks in the same order; only the collapsed side may hold back
        // its rebuilds.
        for (qsizetype offset = 0; offset < stream.size(); offset += PortalPacket::Size) {
            PacketReader::dispatch(stream.constData() + offset, single);
            PacketReader::dispatch(stream.constData() + offset, collapsed);
        }
        // The stream pauses: whatever rebuild waits is made.
        collapsed.flush();
        ASSERT_EQ(describe(tree, list, *views), describe(singleTree, singleList, singleViews))
            << "round " << round;
    }
    // Collapsing has to save at least one rebuild over the 40 rounds.
    EXPECT_LT(collapsedTarget.rebuilds, single.rebuilds);
}
