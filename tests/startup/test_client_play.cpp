// SPDX-License-Identifier: GPL-3.0-or-later
// Playing with the real client on an X server of the test's own, against the portal
// simulator and its sample installers: a double click installs a missing game, the next one
// starts it with the sign-in; a truncated or cancelled download runs no installer.

#include "client_play_fixture.h"

namespace {

// Rows of the sample catalogue in the tree, all nodes expanded.
constexpr int InstallableGameRow = 0; // 龙城传说 (101)
// The first server under game 101, right below its game row because every node is expanded; the
// first test shows a double click here installs game 101 and the next one starts it.
constexpr int InstallableServerRow = 1;
// The test expects this download to end with the 提示信息 box and the home page opened, leaving no
// InstalledGame\102 key and no game folder.
constexpr int TruncatedServerRow = 4; // under 三国风云 (102)
// Its download is slow enough for the 游戏下载 progress window to show and for a cancel to land while
// Setup/302.exe.part is still under 250000 bytes.
constexpr int SlowServerRow = 9;      // under 仙剑奇缘在线版 (302)
// The button that shows the game list, below the tree, and the list's first icon.
const QPoint GameListButtonCentre(60, 580);
// The offset from the corner is added in the same way as for the keyring test's login box points.
const QPoint FirstListItemCentre(9 + 30, 160 + 25);

// Every test here starts with the client already signed in as alice on the simulator's sample
// catalogue.
class ClientPlay : public ClientPlayFixture
{
protected:
    // If startPlaying fails fatally here, googletest does not run the test body.
    void SetUp() override { startPlaying(PlayAccount{"alice", "wonder"}); }
};

// The first double click on an uninstalled server installs the game; the second starts it with the
// account and the server's address.
TEST_F(ClientPlay, DoubleClickInstallsAMissingGameAndTheNextOneStartsIt)
{
    // Taken before the install so the row's look can later be compared against it.
    const QStringList notInstalled = rowLook(InstallableGameRow);
    ASSERT_FALSE(notInstalled.isEmpty());

    doubleClickRow(InstallableServerRow);
    // The install only goes ahead after the box titled 信息 is answered.
    answerBox(QStringLiteral("信息"));
    // 60 s covers the download plus the sample installer writing the game's key into the hive.
    ASSERT_TRUE(waitUntil([&] { return hive().contains("InstalledGame\\101]"); }, 60000))
        << "the installer did not register the game";
    EXPECT_TRUE(QFileInfo(m_folder.file(QStringLiteral("Setup/101.exe"))).isExecutable());
    EXPECT_TRUE(hive().contains(("\"GamePath\"=\"" + gameFolder(101) + "/game\"").toUtf8()));
    EXPECT_TRUE(waitUntil([&] { return rowLook(InstallableGameRow) != notInstalled; }, 30000))
        << "the game's image did not turn into its icon";

    doubleClickRow(InstallableServerRow);
    const QString launches = gameFolder(101) + QStringLiteral("/launches.log");
    ASSERT_TRUE(waitUntil([&] { return !readFileBytes(launches).isEmpty(); }, 30000))
        << "the game did not start";
    // The game gets one argument per line: "start 5", "NetWork", alice's name and password, then
    // the server's address and port 7101.
    EXPECT_EQ(readFileBytes(launches), QByteArray("start 5\nNetWork\nalice\nwonder\n127.0.0.1\n7101\n"));
    // Starting an installed game opens no page in the browser.
    EXPECT_TRUE(opened().isEmpty());
}

// Neither path may leave an installer, a registry key, a game folder or a finished Setup file;
// each ends by opening the home page.
TEST_F(ClientPlay, TruncatedOrCancelledDownloadRunsNoInstallerAndOpensTheHomePage)
{
    doubleClickRow(TruncatedServerRow);
    answerBox(QStringLiteral("信息"));
    answerBox(QStringLiteral("提示信息"));
    // The whole record is compared, so the home page must be opened exactly once.
    ASSERT_TRUE(waitUntil([&] { return opened() == (homeSite() + u'\n').toUtf8(); }, 30000));

    doubleClickRow(SlowServerRow);
    answerBox(QStringLiteral("信息"));
    QString progress;
    ASSERT_TRUE(
        waitUntil([&] { return !(progress = visibleWindow(QStringLiteral("游戏下载"))).isEmpty(); }, 30000))
        << "the progress window did not show";
    const QRect progressGeometry = m_x.windowState(progress).geometry;
    // The progress window is 304 by 154 and centred on the main window.
    EXPECT_EQ(progressGeometry.size(), QSize(304, 154));
    EXPECT_EQ(progressGeometry.center(), m_x.windowState(m_window).geometry.center());
    click(progress, CancelButtonCentre);
    answerBox(QStringLiteral("提示信息"));
    // Exactly one more home-page line is allowed, two in all, after the cancel.
    ASSERT_TRUE(
        waitUntil([&] { return opened() == (homeSite() + u'\n' + homeSite() + u'\n').toUtf8(); }, 30000));
    EXPECT_TRUE(visibleWindow(QStringLiteral("游戏下载")).isEmpty());

    EXPECT_FALSE(hive().contains("InstalledGame\\102]"));
    EXPECT_FALSE(hive().contains("InstalledGame\\302]"));
    EXPECT_FALSE(QDir(gameFolder(102)).exists());
    EXPECT_FALSE(QDir(gameFolder(302)).exists());
    EXPECT_FALSE(QFile::exists(m_folder.file(QStringLiteral("Setup/302.exe"))))
        << "a partial file is never the installer";
    // A small part file shows the cancel stopped the download early instead of at its end.
    EXPECT_LT(QFileInfo(m_folder.file(QStringLiteral("Setup/302.exe.part"))).size(), 250000)
        << "the cancel came too late";
}

// After a launch from the tree, a double click in the list still offers the install; answerBox
// finding the 信息 box is the check.
TEST_F(ClientPlay, ADoubleClickInTheListAfterATreeLaunchOffersTheInstall)
{
    const QStringList notInstalled = rowLook(InstallableGameRow);
    doubleClickRow(InstallableServerRow);
    answerBox(QStringLiteral("信息"));
    ASSERT_TRUE(waitUntil([&] { return rowLook(InstallableGameRow) != notInstalled; }, 60000))
        << "the game was not installed";
    doubleClickRow(InstallableServerRow);
    const QString launches = gameFolder(101) + QStringLiteral("/launches.log");
    ASSERT_TRUE(waitUntil([&] { return !readFileBytes(launches).isEmpty(); }, 30000))
        << "the game did not start";

    // The list, whose first item is 欢乐斗地主 (201), not installed.
    click(m_window, GameListButtonCentre);
    // A count of 2 makes this a double click.
    click(m_window, FirstListItemCentre, 2);
    answerBox(QStringLiteral("信息"));
}

// The fixture's prompted end runs while the download is still going; afterwards the game folder
// must not appear.
TEST_F(ClientPlay, AnExitDuringADownloadEndsTheClientAtOnceAndRunsNoInstaller)
{
    doubleClickRow(SlowServerRow);
    answerBox(QStringLiteral("信息"));
    ASSERT_TRUE(waitUntil([&] { return !visibleWindow(QStringLiteral("游戏下载")).isEmpty(); }, 30000))
        << "the progress window did not show";
    expectAPromptEndWithSaves();
    // Two seconds so that an installer started late would have had time to create the game folder.
    QThread::msleep(2000);
    EXPECT_FALSE(QDir(gameFolder(302)).exists()) << "the installer ran";
}

// A portal of the test's own: a network game whose installer takes a while (rows 0 and 1),
// and one installed in an older version than the portal's (rows 2 and 3).
class ClientPlayOwnPortal : public ClientPlayFixture
{
protected:
    // Writes its own portal.json, an installer script for 9001 and an installed old version of
    // 9002, then signs in against that portal.
    void SetUp() override
    {
        ASSERT_TRUE(m_portalFiles.isValid());
        writeFileBytes(m_portalFiles.filePath(QStringLiteral("portal.json")), R"({
  "closeAnonymous": true,
  "users": [{ "name": "alice", "password": "wonder", "userId": 10002 }],
  "games": [{ "id": 9001, "latestVersion": 1, "name": "慢装游戏", "downloadUrl": "http://{web}/games/9001.exe",
              "placement": 1 },
            { "id": 9002, "latestVersion": 2, "name": "旧版游戏", "downloadUrl": "http://{web}/games/9002.exe",
              "placement": 1 }],
  "servers": [{ "gameId": 9001, "port": 7901, "name": "一服", "address": "127.0.0.1" },
              { "gameId": 9002, "port": 7902, "name": "二服", "address": "127.0.0.1" }]
})");
        ASSERT_TRUE(QDir().mkpath(m_portalFiles.filePath(QStringLiteral("games"))));
        // The installer marks its start, sleeps 3 s and marks its end, so a test can tell whether
        // the client waited for it and whether it was cut off.
        writeFileBytes(m_portalFiles.filePath(QStringLiteral("games/9001.exe")),
                       "#!/bin/sh\ntouch '" + QFile::encodeName(marker("started")) + "'\nsleep 3\ntouch '" +
                           QFile::encodeName(marker("finished")) + "'\n");
        const QString oldGame = m_portalFiles.filePath(QStringLiteral("old-game"));
        writeFileBytes(oldGame, "#!/bin/sh\ntouch '" + QFile::encodeName(marker("old-game-started")) + "'\n");
        // Made executable so that, if the client started the installed old version, the marker
        // would appear.
        QFile::setPermissions(oldGame, QFile::permissions(oldGame) | QFileDevice::ExeOwner);
        ASSERT_TRUE(QDir().mkpath(m_home.filePath(QStringLiteral("config/quorlinhub"))));
        // Registers 9002 as installed at Version "1", below the portal's latestVersion 2, so its
        // server row asks about an update first.
        writeFileBytes(m_home.filePath(QStringLiteral("config/quorlinhub/HKCU.reg")),
                       "Windows Registry Editor Version 5.00\n\n"
                       "[HKEY_CURRENT_USER\\Software\\VivUv\\InstalledGame\\9002]\n\"GamePath\"=\"" +
                           QFile::encodeName(oldGame) + "\"\n\"Version\"=\"1\"\n");
        startPlaying(PlayAccount{"alice", "wonder"}, m_portalFiles.filePath(QStringLiteral("portal.json")),
                     {}, m_portalFiles.path());
    }

    // A marker's path in the portal folder; marker("started") gives <portal
    // folder>/installer-started.
    QString marker(const char *name) const
    {
        return m_portalFiles.filePath(QStringLiteral("installer-") + name);
    }

    // Holds portal.json, the games folder, old-game and the markers for the whole test.
    QTemporaryDir m_portalFiles;
};

// Row 1 is 9001's server; the client must end without waiting out the installer's 3 s sleep, and
// the installer must still finish.
TEST_F(ClientPlayOwnPortal, AnExitWhileTheInstallerRunsEndsTheClientAndTheInstallerGoesOn)
{
    doubleClickRow(1);
    answerBox(QStringLiteral("信息"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker("started")); }, 30000))
        << "the installer did not start";
    expectAPromptEndWithSaves();
    // Checked right after the end: because the installer sleeps 3 s, "finished" already being
    // there would mean the end waited for it.
    EXPECT_FALSE(QFile::exists(marker("finished"))) << "the client waited for the installer";
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(marker("finished")); }, 15000))
        << "the installer was stopped half-way";
}

TEST_F(ClientPlayOwnPortal, AnExitWithTheUpdateQuestionOpenStartsNothing)
{
    // Row 3 is 9002's server; waitForBox leaves the update question open instead of answering it.
    doubleClickRow(3);
    waitForBox(QStringLiteral("信息"));
    expectAPromptEndWithSaves();
    QThread::msleep(1000);
    // Neither the old version nor a download of the new one may start when the question closes
    // with the client.
    EXPECT_FALSE(QFile::exists(marker("old-game-started"))) << "the closed question read as No";
    EXPECT_FALSE(QFile::exists(m_folder.file(QStringLiteral("Setup/9002.exe"))));
}

} // namespace
