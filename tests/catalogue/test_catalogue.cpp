// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue.h"
#include "file_bytes.h"
#include "install_state.h"
#include "registry_hive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace {

// Copies a record's raw bytes, reserved ones included, so records compare byte for byte.
QByteArray bytesOf(const auto &record)
{
    return QByteArray(record.bytes.data(), static_cast<qsizetype>(record.bytes.size()));
}

// Little-endian bytes of a 32-bit value: -2 gives FE FF FF FF.
QByteArray int32Le(std::int32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A file that cannot be opened reads as an empty array.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An ASSERT failing here ends only this helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

// For id 5 the record holds version 50 and the name game5; the three bytes after the placement
// byte take reservedFill, so a test can see whether they survive append, save and load.
GameRecord gameWithReserved(std::int32_t id, char reservedFill)
{
    GameRecord game = GameRecord::make(id, id * 10, "game" + QByteArray::number(id),
                                       "http://127.0.0.1/setup.exe", GameRecord::TreeAndList);
    std::memset(game.bytes.data() + GameRecord::PlacementOffset + 1, reservedFill, 3);
    return game;
}

// Each test gets its own temporary folder and an empty catalogue.
class CatalogueCacheTest : public ::testing::Test
{
protected:
    QString cachePath() const { return Catalogue::cacheFilePath(dir.path()); }

    QTemporaryDir dir;
    Catalogue catalogue;
};

} // namespace

TEST(GameRecordTest, FieldsSitAtTheirOffsetsLittleEndian)
{
    // The id lies at offset 0, the version at 4, the name at 8, the address at 28 and the
    // placement at 108; the version 0x01020304 is stored as 04 03 02 01.
    const GameRecord game = GameRecord::make(-2, 0x01020304, "abc", "http://x/", GameRecord::ListOnly);
    const QByteArray bytes = bytesOf(game);
    EXPECT_EQ(bytes.mid(0, 4), int32Le(-2));
    EXPECT_EQ(bytes.mid(4, 4), QByteArray("\x04\x03\x02\x01", 4));
    EXPECT_EQ(bytes.mid(8, 4), QByteArray("abc\0", 4));
    // The nine characters of the address are followed by their terminating zero.
    EXPECT_EQ(bytes.mid(28, 10), QByteArray("http://x/\0", 10));
    EXPECT_EQ(bytes.at(108), 2);
    EXPECT_EQ(game.gameId(), -2);
    EXPECT_EQ(game.latestVersion(), 0x01020304);
    EXPECT_EQ(game.gameName(), "abc");
    EXPECT_EQ(game.downloadUrl(), "http://x/");
    EXPECT_EQ(game.placement(), GameRecord::ListOnly);

    // A server record starts with the game id, followed by the port.
    const ServerRecord server = ServerRecord::make(7, 6001, "s1", "127.0.0.1");
    EXPECT_EQ(bytesOf(server).mid(0, 8), int32Le(7) + int32Le(6001));
    EXPECT_EQ(server.gameId(), 7);
    EXPECT_EQ(server.serverPort(), 6001);
    EXPECT_EQ(server.serverName(), "s1");
    EXPECT_EQ(server.serverAddress(), "127.0.0.1");
}

// Every byte is non-zero here, so no text has a terminating zero: each accessor stops at its
// field's end.
TEST(GameRecordTest, TextFillingItsFieldEndsAtTheFieldEnd)
{
    GameRecord game;
    std::memset(game.bytes.data(), 'N', GameRecord::Size);
    EXPECT_EQ(game.gameName(), QByteArray(GameRecord::GameNameSize, 'N'));
    EXPECT_EQ(game.downloadUrl(), QByteArray(GameRecord::DownloadUrlSize, 'N'));
    ServerRecord server;
    std::memset(server.bytes.data(), 'S', ServerRecord::Size);
    EXPECT_EQ(server.serverName(), QByteArray(ServerRecord::ServerNameSize, 'S'));
    EXPECT_EQ(server.serverAddress(), QByteArray(ServerRecord::ServerAddressSize, 'S'));

    // Building a record never lets a text swallow its terminating zero.
    const GameRecord built = GameRecord::make(1, 1, QByteArray(40, 'x'), {}, 1);
    // The 40 characters are cut one short of the field, leaving its last byte zero.
    EXPECT_EQ(built.gameName(), QByteArray(GameRecord::GameNameSize - 1, 'x'));
}

TEST(CatalogueTablesTest, AppendsInArrivalOrderAndClearKeepsSlotBytes)
{
    Catalogue catalogue;
    // The record is copied in at offset 3, so the raw-pointer append must accept an unaligned
    // start; 3 + 112 bytes fits in the 129.
    std::array<char, 129> packet{};
    const GameRecord game = gameWithReserved(5, 'r');
    std::memcpy(packet.data() + 3, game.bytes.data(), GameRecord::Size);
    EXPECT_TRUE(catalogue.AppendGameRecord(packet.data() + 3));
    EXPECT_TRUE(catalogue.AppendGameRecord(game));
    EXPECT_TRUE(catalogue.AppendServerRecord(ServerRecord::make(5, 1, "a", "b").bytes.data()));
    ASSERT_EQ(catalogue.GameCount, 2);
    ASSERT_EQ(catalogue.ServerCount, 1);
    EXPECT_EQ(bytesOf(catalogue.GameTable[0]), bytesOf(game));
    EXPECT_EQ(bytesOf(catalogue.GameTable[1]), bytesOf(game));

    // Clearing resets only the counts: the bytes already in the slots stay until an append
    // overwrites them.
    catalogue.ClearCatalogue();
    EXPECT_EQ(catalogue.GameCount, 0);
    EXPECT_EQ(catalogue.ServerCount, 0);
    EXPECT_EQ(bytesOf(catalogue.GameTable[0]), bytesOf(game));

    // The next append writes slot 0 again.
    EXPECT_TRUE(catalogue.AppendGameRecord(gameWithReserved(6, 0)));
    EXPECT_EQ(catalogue.GameTable[0].gameId(), 6);
    EXPECT_EQ(catalogue.GameCount, 1);
}

// Once a table is full, one more record is refused and nothing already in the table changes: the
// last slot still holds id capacity - 1.
TEST(CatalogueTablesTest, RecordsForAFullTableAreDropped)
{
    Catalogue catalogue;
    for (int i = 0; i < Catalogue::GameCapacity; ++i)
        ASSERT_TRUE(catalogue.AppendGameRecord(gameWithReserved(i, 0)));
    for (int i = 0; i < Catalogue::ServerCapacity; ++i)
        ASSERT_TRUE(catalogue.AppendServerRecord(ServerRecord::make(i, i, "s", "a")));

    EXPECT_FALSE(catalogue.AppendGameRecord(gameWithReserved(1000, 0)));
    EXPECT_FALSE(catalogue.AppendServerRecord(ServerRecord::make(1000, 1, "s", "a")));
    EXPECT_EQ(catalogue.GameCount, Catalogue::GameCapacity);
    EXPECT_EQ(catalogue.ServerCount, Catalogue::ServerCapacity);
    EXPECT_EQ(catalogue.GameTable.back().gameId(), Catalogue::GameCapacity - 1);
    EXPECT_EQ(catalogue.ServerTable.back().gameId(), Catalogue::ServerCapacity - 1);
}

TEST_F(CatalogueCacheTest, FileHoldsHeaderCountsAndRecordsInOrder)
{
    const GameRecord g1 = gameWithReserved(1, 'x');
    const GameRecord g2 = gameWithReserved(-3, '\x7f');
    const ServerRecord s1 = ServerRecord::make(1, 6001, "one", "127.0.0.1");
    const ServerRecord s2 = ServerRecord::make(2, 6002, "two", "127.0.0.2");
    const ServerRecord s3 = ServerRecord::make(1, 6003, "three", "127.0.0.3");
    catalogue.AppendGameRecord(g1);
    catalogue.AppendGameRecord(g2);
    for (const auto &server : {s1, s2, s3})
        catalogue.AppendServerRecord(server);
    ASSERT_TRUE(catalogue.SaveCatalogue(dir.path()));

    // The file is the 10-byte header, the game count, the server count, then the game records and
    // the server records, each group in append order.
    const QByteArray expected = QByteArray("RUZI1.0.1\0", 10) + int32Le(2) + int32Le(3) + bytesOf(g1) +
                                bytesOf(g2) + bytesOf(s1) + bytesOf(s2) + bytesOf(s3);
    EXPECT_EQ(readFile(cachePath()), expected);
    // 18 is the 10-byte header plus two 4-byte counts; games take 112 bytes each and servers 48,
    // so 18 + 224 + 144 = 386.
    EXPECT_EQ(expected.size(), 18 + 2 * 112 + 3 * 48);

    Catalogue loaded;
    ASSERT_TRUE(loaded.LoadCatalogue(dir.path()));
    ASSERT_EQ(loaded.GameCount, 2);
    ASSERT_EQ(loaded.ServerCount, 3);
    EXPECT_EQ(bytesOf(loaded.GameTable[1]), bytesOf(g2)); // reserved bytes included
    EXPECT_EQ(bytesOf(loaded.ServerTable[2]), bytesOf(s3));

    // Saving what was loaded gives back the same bytes.
    ASSERT_TRUE(loaded.SaveCatalogue(dir.path()));
    EXPECT_EQ(readFile(cachePath()), expected);
}

// Records appended and then cleared leave no trace in the file: only the header and two zero
// counts.
TEST_F(CatalogueCacheTest, EmptyCatalogueIsEighteenBytes)
{
    catalogue.AppendGameRecord(gameWithReserved(1, 0));
    catalogue.ClearCatalogue();
    ASSERT_TRUE(catalogue.SaveCatalogue(dir.path()));
    EXPECT_EQ(readFile(cachePath()), QByteArray("RUZI1.0.1\0", 10) + int32Le(0) + int32Le(0));

    Catalogue loaded;
    EXPECT_TRUE(loaded.LoadCatalogue(dir.path()));
    EXPECT_EQ(loaded.GameCount, 0);
    EXPECT_EQ(loaded.ServerCount, 0);
}

TEST_F(CatalogueCacheTest, MissingFileOrFolderLeavesTablesEmpty)
{
    // Both a folder without the cache file and a folder that does not exist make the load fail.
    EXPECT_FALSE(catalogue.LoadCatalogue(dir.path()));
    EXPECT_FALSE(catalogue.LoadCatalogue(dir.filePath("nowhere")));
    EXPECT_EQ(catalogue.GameCount, 0);
    EXPECT_EQ(catalogue.ServerCount, 0);
    // A save into a missing folder fails without creating the folder.
    EXPECT_FALSE(catalogue.SaveCatalogue(dir.filePath("nowhere")));
    EXPECT_FALSE(QFile::exists(dir.filePath("nowhere")));
}

// A cache that another program replaced by a FIFO or a link to a device is passed over at
// once: the start neither waits for a writer nor reads without end.
TEST_F(CatalogueCacheTest, PlantedFilesAreNotRead)
{
    const QString cache = Catalogue::cacheFilePath(dir.path());
    for (const PlantedFile planted : {PlantedFile::Fifo, PlantedFile::EndlessDevice}) {
        SCOPED_TRACE(nameOf(planted));
        plantFile(cache, planted);
        // Planting can fail inside the helper; the test stops then, instead of reading a cache
        // that was never planted.
        if (HasFatalFailure())
            return;
        EXPECT_FALSE(catalogue.LoadCatalogue(dir.path()));
        EXPECT_EQ(catalogue.GameCount, 0);
    }
}

// Each damaged file is loaded into a fresh catalogue: the load fails, both counts stay zero, and
// slot 0 stays all zeros, so no record was copied in part; saving then writes an empty catalogue
// in its place.
TEST_F(CatalogueCacheTest, DamagedFilesAreIgnoredWholeAndReplacedOnSave)
{
    const QByteArray header("RUZI1.0.1\0", 10);
    const QByteArray game = bytesOf(gameWithReserved(4, 'q'));
    const QByteArray server = bytesOf(ServerRecord::make(4, 1, "s", "a"));
    const QByteArray good = header + int32Le(1) + int32Le(1) + game + server;
    QByteArray noZeroAt9 = good;
    // Byte 9 is the header's terminating zero.
    noZeroAt9[9] = ' ';
    QByteArray otherVersion = good;
    // Byte 8 is the last digit of the header text.
    otherVersion[8] = '2';

    const struct
    {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"empty file", QByteArray()},
        {"header only", header},
        {"other version", otherVersion},
        {"no zero at offset 9", noZeroAt9},
        {"other file", QByteArray(good.size(), 'z')},
        {"negative game count", header + int32Le(-1) + int32Le(1) + server},
        {"negative server count", header + int32Le(1) + int32Le(-1) + game},
        {"game count too large", header + int32Le(101) + int32Le(0) + game.repeated(101)},
        {"server count too large", header + int32Le(0) + int32Le(501) + server.repeated(501)},
        {"huge counts", header + int32Le(0x7fffffff) + int32Le(0x7fffffff) + game},
        {"truncated record", good.left(good.size() - 1)},
        {"server records missing", header + int32Le(1) + int32Le(2) + game + server},
        {"trailing bytes", good + QByteArray(1, '\0')},
    };
    // The cases also cover two more: 101 games and 501 servers are refused by their counts even
    // though the records are all present, and counts of 0x7fffffff are refused with just one
    // record behind them.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(cachePath(), c.content);
        Catalogue loaded;
        EXPECT_FALSE(loaded.LoadCatalogue(dir.path()));
        EXPECT_EQ(loaded.GameCount, 0);
        EXPECT_EQ(loaded.ServerCount, 0);
        EXPECT_EQ(bytesOf(loaded.GameTable[0]), QByteArray(GameRecord::Size, '\0'));

        ASSERT_TRUE(loaded.SaveCatalogue(dir.path()));
        EXPECT_EQ(readFile(cachePath()), header + int32Le(0) + int32Le(0));
    }

    writeFile(cachePath(), good);
    EXPECT_TRUE(catalogue.LoadCatalogue(dir.path()));
    // Forty bytes end 22 bytes into the game record.
    writeFile(cachePath(), good.left(40));
    EXPECT_FALSE(catalogue.LoadCatalogue(dir.path()));
    // The failed load leaves the catalogue that an earlier load filled.
    EXPECT_EQ(catalogue.GameCount, 1) << "a damaged file leaves a loaded catalogue as it was";
    EXPECT_EQ(bytesOf(catalogue.GameTable[0]), game);
}

TEST_F(CatalogueCacheTest, FailedWriteKeepsThePreviousFile)
{
    catalogue.AppendGameRecord(gameWithReserved(1, 0));
    ASSERT_TRUE(catalogue.SaveCatalogue(dir.path()));
    const QByteArray previous = readFile(cachePath());

    // The table ends full here, since appends past its capacity are refused; at 112 bytes a game,
    // anything past 8 games crosses the 1024-byte limit (18 + 9 × 112 = 1026).
    for (int i = 0; i < Catalogue::GameCapacity; ++i)
        catalogue.AppendGameRecord(gameWithReserved(i, 0));
    // A file size limit stands in for a full disk; the signal it raises is ignored so the
    // write fails with an error instead.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool saved1 = catalogue.SaveCatalogue(dir.path());
    // The limit and the signal handler are restored right after the save, before the test reads or
    // writes any file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved1);
    EXPECT_EQ(readFile(cachePath()), previous);
    // Only the cache file remains: a failed save leaves no other file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"gamesvr.qel"});
}

// Surrounding spaces are allowed, but trailing text, an empty string or a value past the int32
// range gives 0, as does missing text.
TEST(InstalledVersionTest, DecimalTextOrZero)
{
    const struct
    {
        std::optional<QString> text;
        std::int32_t version;
    } cases[] = {
        {std::nullopt, 0},          {QString("12"), 12},
        {QString("-3"), -3},        {QString(""), 0},
        {QString("abc"), 0},        {QString("12abc"), 0},
        {QString(" 7 "), 7},        {QString("2147483647"), 2147483647},
        {QString("2147483648"), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseInstalledVersion(c.text), c.version) << c.text.value_or("<none>").toStdString();
}

// The version starts at -1 and stays -1 when there is no key or when the version is missing or is
// no number. A quoted GamePath splits into program and arguments, the arguments keeping their
// inner spaces. A program file that does not exist gives an empty program, yet its version is
// still read.
TEST(InstalledVersionTest, LookupReadsGamePathAndLeavesTheVersionAloneWhenItIsNoNumber)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString game = dir.filePath(QStringLiteral("g/game"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("g"))));
    QFile gameFile(game);
    ASSERT_TRUE(gameFile.open(QIODevice::WriteOnly));
    gameFile.close();
    RegistryHive hive(dir.filePath(QStringLiteral("HKCU.reg")), dir.filePath(QStringLiteral("autostart")));
    InstalledGameRegistry registry(hive, WinePrefix(dir.filePath(QStringLiteral("wine")), QString()));
    const QString key = InstalledGameRegistry::keyOf(7);
    const QString gone = dir.filePath(QStringLiteral("gone/game"));
    const struct
    {
        bool keyExists;
        std::optional<QString> gamePath;
        std::optional<QString> version;
        QString expectedPath;
        QString expectedArguments;
        std::int32_t expectedVersion;
    } cases[] = {
        {false, std::nullopt, std::nullopt, QString(), QString(), -1},
        {true, std::nullopt, QString("7"), QString(), QString(), 7},
        {true, QString(""), QString("7"), QString(), QString(), 7},
        {true, game, QString("7"), game, QString(), 7},
        {true, game, QString("x"), game, QString(), -1},
        {true, game, std::nullopt, game, QString(), -1},
        {true, '"' + game + QString("\" -fast  -w"), QString("3"), game, QString("-fast  -w"), 3},
        // A game whose program is gone is offered for install again.
        {true, gone, QString("7"), QString(), QString(), 7},
        {true, '"' + gone + '"', QString("7"), QString(), QString(), 7},
    };
    for (const auto &c : cases) {
        // Each case starts with no key.
        hive.deleteKey(key);
        if (c.keyExists) {
            ASSERT_TRUE(hive.createKey(key));
        }
        if (c.gamePath) {
            ASSERT_TRUE(hive.writeString(key, QStringLiteral("GamePath"), *c.gamePath));
        }
        if (c.version) {
            ASSERT_TRUE(hive.writeString(key, QStringLiteral("Version"), *c.version));
        }
        std::int32_t version = -1;
        const InstalledProgram installed = LookupInstalledGame(registry, 7, version);
        EXPECT_EQ(installed.program, c.expectedPath) << c.gamePath.value_or("<none>").toStdString();
        EXPECT_EQ(installed.arguments, c.expectedArguments) << c.gamePath.value_or("<none>").toStdString();
        EXPECT_EQ(version, c.expectedVersion) << c.version.value_or("<none>").toStdString();
    }
}

TEST(InstalledVersionTest, ADwordVersionAndAnIconWithItsIndexReadIntoTheInstallState)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile hiveFile(dir.filePath(QStringLiteral("HKCU.reg")));
    ASSERT_TRUE(hiveFile.open(QIODevice::WriteOnly));
    // Game 7 has a dword version of 0x0c, which is 12, and an icon whose quoted path itself holds
    // a comma, followed by its index; game 8's version is of hex type.
    hiveFile.write("Windows Registry Editor Version 5.00\n\n"
                   "[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\7]\n"
                   "\"Version\"=dword:0000000c\n"
                   "\"GameIcon\"=\"\\\"/opt/g/game,1\\\",-101\"\n\n"
                   "[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\8]\n"
                   "\"Version\"=hex:01\n");
    hiveFile.close();
    RegistryHive hive(hiveFile.fileName(), dir.filePath(QStringLiteral("autostart")));
    InstalledGameRegistry registry(hive, WinePrefix(dir.filePath(QStringLiteral("wine")), QString()));
    const InstalledGameRegistry::View view = registry.view();
    const std::optional<InstalledGame> seven = readInstalledGame(view, 7);
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->version, 12);
    EXPECT_EQ(seven->iconPath, QStringLiteral("/opt/g/game,1"));
    EXPECT_EQ(seven->iconIndex, -101);
    const std::optional<InstalledGame> eight = readInstalledGame(view, 8);
    ASSERT_TRUE(eight);
    // A version that is no dword reads as 0.
    EXPECT_EQ(eight->version, 0);
    // Game 9 has no key, so nothing is read.
    EXPECT_FALSE(readInstalledGame(view, 9));
}
