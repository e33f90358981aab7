// SPDX-License-Identifier: GPL-3.0-or-later
// The wine prefix: its registry file and regedit's export, Windows paths in it, the commands
// that run in it, and the installed games that the two registries hold. A recording wine
// stands in for the real one here; the real one runs in the end-to-end tests.

#include "file_bytes.h"
#include "installed_game_registry.h"
#include "process_runner.h"
#include "registry_hive.h"
#include "wine_prefix.h"
#include "wine_registry.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtEndian>

#include <optional>

namespace {

// The string value, "<not a string>" for another type, nothing when key or value is missing.
std::optional<QString> valueOf(const HiveDocument &document, const QString &key, const QString &name)
{
    const std::optional<QStringList> path = HiveDocument::splitPath(key);
    const std::optional<HiveDocument::KeyId> id = path ? document.findKey(*path) : std::nullopt;
    const HiveDocument::Value *value = id ? document.findValue(*id, name) : nullptr;
    if (!value)
        return std::nullopt;
    return value->isString ? value->data : QStringLiteral("<not a string>");
}

// A Windows program whose PE header names this machine type; 0 leaves the header out.
QByteArray windowsProgram(quint16 machine)
{
    QByteArray bytes(0x80, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    if (machine == 0)
        return bytes;
    qToLittleEndian<quint32>(0x40, bytes.data() + 0x3C);
    bytes.replace(0x40, 4, QByteArray("PE\0\0", 4));
    qToLittleEndian<quint16>(machine, bytes.data() + 0x44);
    return bytes;
}

} // namespace

TEST(WineRegistry, ServerFileSyntax)
{
    const QByteArray file = "WINE REGISTRY Version 2\r\n"
                            ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\r\n"
                            "\n"
                            "#arch=win64\n"
                            "\n"
                            "[Software\\\\Other] 1797159859\n"
                            "\"GamePath\"=\"C:\\\\elsewhere.exe\"\n"
                            "\n"
                            "[software\\\\vivuv\\\\installedgame\\\\7] 1797159859\n"
                            "#time=1dd8af1b3498d6a\n"
                            "@=\"default\"\n"
                            "\"GamePath\"=\"C:\\\\Games\\\\\\x4e91\\x6d77\\\\game.exe\"\n"
                            "\"Version\"=str(2):\"%Version%\"\n"
                            "\"Flags\"=dword:00000003\n"
                            "\"Blob\"=hex:01,02,\\\n"
                            "  03,04\n"
                            "\"GameIcon\"=\"C:\\\\q\\\"uote\\ttab\\101\"\n"
                            "\"Broken\"=\"no end\n"
                            "\"Multi\"=str(7):\"a\\0b\\0\"\n"
                            "\n"
                            "[Software\\\\VivUv\\\\InstalledGame\\\\8] 1797159859\n"
                            "\"Version\"=\"5\"\n";
    const std::optional<HiveDocument> document =
        WineRegistry::parseServerFile(file, InstalledGameRegistry::GamesKey);
    ASSERT_TRUE(document);

    const QString seven = InstalledGameRegistry::keyOf(7);
    const struct
    {
        QString key;
        QString name;
        std::optional<QString> expected;
    } cases[] = {
        {seven, "GamePath", QStringLiteral("C:\\Games\\云海\\game.exe")},
        {seven, "", QStringLiteral("default")},
        {seven, "version", QStringLiteral("%Version%")},
        {seven, "Flags", QStringLiteral("<not a string>")},
        {seven, "Blob", QStringLiteral("<not a string>")},
        {seven, "GameIcon", QStringLiteral("C:\\q\"uote\ttabA")},
        {seven, "Broken", std::nullopt},
        {seven, "Multi", QStringLiteral("<not a string>")},
        {InstalledGameRegistry::keyOf(8), "Version", QStringLiteral("5")},
        {QStringLiteral("Software\\Other"), "GamePath", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(valueOf(*document, c.key, c.name), c.expected)
            << c.key.toStdString() << " " << c.name.toStdString();

    EXPECT_FALSE(WineRegistry::parseServerFile("REGEDIT4\n[Software]\n", QString()));
    EXPECT_FALSE(WineRegistry::parseServerFile("", QString()));
}

TEST(WineRegistry, RegeditExportInUtf16)
{
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\401]\r\n"
                                        "\"GamePath\"=\"C:\\\\Games\\\\云海远征\\\\game.exe\"\r\n"
                                        "\"Version\"=\"1\"\r\n\r\n");
    QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    const QByteArray bytes = encoder.encode(text);
    const std::optional<HiveDocument> document = WineRegistry::parseExport(bytes);
    ASSERT_TRUE(document);
    EXPECT_EQ(valueOf(*document, InstalledGameRegistry::keyOf(401), "GamePath"),
              QStringLiteral("C:\\Games\\云海远征\\game.exe"));
    EXPECT_EQ(valueOf(*document, InstalledGameRegistry::keyOf(401), "Version"), QStringLiteral("1"));
    EXPECT_FALSE(WineRegistry::parseExport(bytes.chopped(1)));
}

TEST(WinePrefix, WindowsPathsMapIntoThePrefixAsWindowsMatchesNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString prefix = dir.filePath("prefix");
    const QString game = prefix + "/drive_c/Games/云海远征/Game.EXE";
    ASSERT_TRUE(writeTestFile(game, "MZ"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("root/sub")));
    ASSERT_TRUE(QDir().mkpath(prefix + "/dosdevices"));
    ASSERT_TRUE(QFile::link("../drive_c", prefix + "/dosdevices/c:"));
    ASSERT_TRUE(QFile::link(dir.filePath("root"), prefix + "/dosdevices/z:"));
    const WinePrefix wine(prefix, QString());
    const QString drive = QFileInfo(prefix + "/drive_c").canonicalFilePath();

    const struct
    {
        QString path;
        QString local;
    } cases[] = {
        {"C:\\games\\云海远征\\game.exe", drive + "/Games/云海远征/Game.EXE"},
        {"c:/GAMES/云海远征/GAME.exe", drive + "/Games/云海远征/Game.EXE"},
        {"C:\\Games\\..\\..\\Games\\.\\云海远征\\\\game.exe", drive + "/Games/云海远征/Game.EXE"},
        {"C:\\Games\\Missing\\Game.exe", drive + "/Games/Missing/Game.exe"},
        {"Z:\\SUB", QFileInfo(dir.filePath("root/sub")).canonicalFilePath()},
        {"D:\\game.exe", QString()},
        {"/opt/game", "/opt/game"},
        {"game.exe", "game.exe"},
        {"C:game.exe", "C:game.exe"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wine.localPath(c.path), c.local) << c.path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(wine.localPath("C:\\GAMES\\云海远征\\GAME.EXE")));

    // A prefix without its drive links still has drive C.
    const WinePrefix bare(dir.filePath("bare"), QString());
    EXPECT_EQ(bare.localPath("C:\\x.exe"), dir.filePath("bare/drive_c/x.exe"));
}

TEST(WinePrefix, EveryWineProcessRunsInThePrefixWithChineseCodePages)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath("wine.txt");
    const QString wineProgram = dir.filePath("bin/wine");
    ASSERT_TRUE(
        writeTestFile(wineProgram,
                      "#!/bin/sh\n{ printf '%s\\n' \"$WINEPREFIX\" \"$WINEDEBUG\" \"$LC_ALL\" \"$@\"; "
                      "if [ -n \"$LOCPATH\" ]; then test -e \"$LOCPATH/$LC_ALL/LC_CTYPE\" && echo locale; "
                      "else echo locale; fi; } > '" +
                          QFile::encodeName(out) + "'\n",
                      true));
    const QString installer = dir.filePath("setup.exe");
    ASSERT_TRUE(writeTestFile(installer, windowsProgram(0x8664)));
    const WinePrefix wine(dir.filePath("prefix"), wineProgram);

    ASSERT_TRUE(ProcessRunner::runAndWait(installer, wine, {}, {"/S"}).started);
    EXPECT_EQ(QString::fromUtf8(readFileBytes(out)).split(u'\n'),
              (QStringList{dir.filePath("prefix"), "fixme-all", "zh_CN.UTF-8", installer, "/S", "locale", ""}));
}

TEST(WinePrefix, ThirtyTwoBitProgramsRunOnlyOnAWineThatRunsThem)
{
    const struct
    {
        quint16 machine;
        int bits;
    } programs[] = {{0x014C, 32}, {0x8664, 64}, {0xAA64, 64}, {0, 0}, {0x0200, 0}};
    for (const bool wine32 : {false, true}) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString wineProgram = dir.filePath("bin/wine");
        ASSERT_TRUE(writeTestFile(wineProgram, "#!/bin/sh\nexit 0\n", true));
        // Debian's layout: the 32-bit half of a multiarch wine below lib/i386-linux-gnu.
        ASSERT_TRUE(writeTestFile(dir.filePath("lib/x86_64-linux-gnu/wine/i386-windows/zlib1.dll"), "MZ"));
        if (wine32) {
            ASSERT_TRUE(writeTestFile(dir.filePath("lib/i386-linux-gnu/wine/i386-windows/ntdll.dll"), "MZ"));
        }
        const WinePrefix wine(dir.filePath("prefix"), wineProgram);
        EXPECT_EQ(wine.runs32BitPrograms(), wine32);
        for (const auto &p : programs) {
            const QString file = dir.filePath(QStringLiteral("%1.exe").arg(p.machine));
            ASSERT_TRUE(writeTestFile(file, windowsProgram(p.machine)));
            EXPECT_EQ(ProcessRunner::windowsProgramBits(file), p.bits) << p.machine;
            EXPECT_EQ(ProcessRunner::commandFor(file, {}, wine).has_value(), p.bits != 32 || wine32)
                << p.machine << (wine32 ? " with" : " without") << " 32-bit support";
        }
    }

    QTemporaryDir dir;
    const QString cut = dir.filePath("cut.exe");
    ASSERT_TRUE(writeTestFile(cut, windowsProgram(0x014C).left(0x42)));
    EXPECT_EQ(ProcessRunner::windowsProgramBits(cut), 0);
}

class InstalledGameRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A made prefix, and a wine whose regedit exports what the test put in server.reg and
        // notes each call; "hang" in the file makes it hang.
        ASSERT_TRUE(QDir().mkpath(prefix() + "/dosdevices"));
        ASSERT_TRUE(QDir().mkpath(prefix() + "/drive_c/windows/temp"));
        ASSERT_TRUE(writeTestFile(dir.filePath("bin/wine"),
                                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                                      QFile::encodeName(dir.filePath("calls")) +
                                      "'\n"
                                      "grep -q hang \"$0.reg\" && exec sleep 60\n"
                                      "[ \"$1 $2\" = 'regedit /E' ] || exit 1\n"
                                      "cp \"$0.reg\" \"$WINEPREFIX/drive_c/windows/temp/${3##*\\\\}\"\n",
                                  true));
        setServer({});
    }

    QString prefix() const { return dir.filePath("prefix"); }
    QByteArray calls() const { return readFileBytes(dir.filePath("calls")); }

    static QByteArray gameKey(std::int32_t gameId, const QByteArray &path)
    {
        return "[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\" + QByteArray::number(gameId) +
               "]\n\"GamePath\"=\"" + path + "\"\n\"GameIcon\"=\"C:\\\\Games\\\\icon.bmp\"\n\n";
    }
    void setServer(const QByteArray &keys)
    {
        ASSERT_TRUE(
            writeTestFile(dir.filePath("bin/wine.reg"), "Windows Registry Editor Version 5.00\n\n" + keys));
    }
    void setUserFile(const QByteArray &keys, const QDateTime &modified)
    {
        const QString path = prefix() + "/user.reg";
        ASSERT_TRUE(writeTestFile(path, "WINE REGISTRY Version 2\n\n" + keys));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    QTemporaryDir dir;
    RegistryHive hive{dir.filePath("HKCU.reg"), dir.filePath("autostart")};
    InstalledGameRegistry registry{hive, WinePrefix(dir.filePath("prefix"), dir.filePath("bin/wine"))};
};

TEST_F(InstalledGameRegistryTest, TheHiveComesFirstAndWinesFileIsReadWithoutWine)
{
    ASSERT_TRUE(hive.writeString(InstalledGameRegistry::keyOf(1), "GamePath", "/opt/one/game"));
    ASSERT_TRUE(hive.writeString(InstalledGameRegistry::keyOf(1), "GameIcon", "C:\\Games\\icon.bmp"));
    setUserFile("[Software\\\\VivUv\\\\InstalledGame\\\\1] 1\n\"GamePath\"=\"C:\\\\one.exe\"\n"
                "[Software\\\\VivUv\\\\InstalledGame\\\\2] 1\n\"GamePath\"=\"C:\\\\two.exe\"\n"
                "\"Version\"=\"4\"\n\"GameIcon\"=\"C:\\\\Games\\\\icon.bmp\"\n",
                QDateTime::currentDateTime());

    const InstalledGameRegistry::View view = registry.view();
    const std::optional<InstalledGameKey> one = view.find(1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->gamePath, "/opt/one/game");
    EXPECT_EQ(one->gameIcon, prefix() + "/drive_c/Games/icon.bmp");
    const std::optional<InstalledGameKey> two = view.find(2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->gamePath, "C:\\two.exe");
    EXPECT_EQ(two->version, "4");
    EXPECT_FALSE(view.find(3));
    EXPECT_TRUE(calls().isEmpty()) << "a look-up for many games started wine";
}

TEST_F(InstalledGameRegistryTest, WinesServerIsAskedAfterAWindowsInstallerAndStandsUntilTheFileIsNewer)
{
    setUserFile({}, QDateTime::currentDateTime().addSecs(-60));
    const QString linuxInstaller = dir.filePath("linux-setup");
    ASSERT_TRUE(writeTestFile(linuxInstaller, "#!/bin/sh\n", true));
    registry.installerEnded(linuxInstaller);
    EXPECT_TRUE(calls().isEmpty()) << "a Linux installer started wine";

    setServer(gameKey(9, "C:\\\\nine.exe"));
    const QString windowsInstaller = dir.filePath("9.exe");
    ASSERT_TRUE(writeTestFile(windowsInstaller, windowsProgram(0x8664)));
    registry.installerEnded(windowsInstaller);
    EXPECT_TRUE(calls().startsWith("regedit /E C:\\windows\\temp\\"));
    EXPECT_TRUE(calls().endsWith(" HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\n"));
    ASSERT_TRUE(registry.view().find(9));
    EXPECT_EQ(registry.view().find(9)->gamePath, "C:\\nine.exe");
    EXPECT_TRUE(QDir(prefix() + "/drive_c/windows/temp").isEmpty()) << "the export was left behind";

    // The file catches up, then loses the game: the file, being newer, is believed.
    setUserFile({}, QDateTime::currentDateTime().addSecs(5));
    EXPECT_FALSE(registry.view().find(9));
}

TEST_F(InstalledGameRegistryTest, ADoubleClickAsksTheServerOnlyForGamesFoundNowhereAndNeverWaitsLong)
{
    ASSERT_TRUE(hive.writeString(InstalledGameRegistry::keyOf(1), "GamePath", "/opt/one/game"));
    EXPECT_TRUE(registry.findAfresh(1));
    EXPECT_TRUE(calls().isEmpty());

    setServer(gameKey(5, "C:\\\\five.exe"));
    EXPECT_TRUE(registry.findAfresh(5));
    EXPECT_EQ(calls().count('\n'), 1);

    setServer("hang");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(registry.findAfresh(6));
    EXPECT_LT(timer.elapsed(), InstalledGameRegistry::LiveReadTimeout.count() + 3000);
    EXPECT_TRUE(registry.findAfresh(5)) << "a hung server made the client forget what it had said";

    // No prefix made yet: nothing may make one.
    QTemporaryDir other;
    InstalledGameRegistry unmade(hive, WinePrefix(other.filePath("prefix"), dir.filePath("bin/wine")));
    EXPECT_FALSE(unmade.findAfresh(5));
    EXPECT_FALSE(QFileInfo::exists(other.filePath("prefix")));
}
