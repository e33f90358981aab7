// SPDX-License-Identifier: GPL-3.0-or-later
// Windows games on real wine: the simulator's Windows game (an NSIS installer around a small
// mingw program that records how it was started) installed by a double click into the
// prefix that WINEPREFIX names, seen as installed at once although another program keeps the
// prefix's registry from reaching its file, and started through wine with the sign-in; a
// 32-bit installer on a wine that runs only 64-bit programs.

#include "client_play_fixture.h"
#include "gbk_text.h"
#include "wine_prefix.h"

#include <QElapsedTimer>

namespace {

// The Windows game (401) and its server, last in the sample catalogue's tree.
constexpr int WindowsGameRow = 10;
constexpr int WindowsServerRow = 11;
const QString InstalledGame = QStringLiteral("drive_c/Games/云海远征/game.exe");

class ClientWine : public ClientPlayFixture
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty())
            GTEST_SKIP() << "wine is missing: install wine and wine64";
        if (!QFileInfo::exists(portalFile(QStringLiteral("games/401.exe"))))
            GTEST_SKIP() << "the sample Windows game was not built: install nsis and gcc-mingw-w64-x86-64";
        ASSERT_TRUE(m_wineHome.isValid());
    }

    void TearDown() override
    {
        ClientPlayFixture::TearDown();
        if (m_stay.state() != QProcess::NotRunning) {
            m_stay.kill();
            m_stay.waitForFinished();
        }
        // Ends the prefix's server and whatever still runs in it, so the folder can go.
        QProcess wineserver;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(wineEnvironment());
        wineserver.setProcessEnvironment(environment);
        wineserver.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
        wineserver.waitForFinished();
    }

    static QString portalFile(const QString &name)
    {
        return qEnvironmentVariable("QUORLINHUB_APP_DIR") + QStringLiteral("/portal-files/") + name;
    }
    QString prefix() const { return m_wineHome.filePath(QStringLiteral("prefix")); }
    QProcessEnvironment wineEnvironment() const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("WINEPREFIX"), prefix());
        environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        return environment;
    }

    // Another program of the prefix that keeps running: its registry stays in wine's server,
    // which writes it to user.reg only every 30 s or so. Its first start makes the prefix.
    void keepAProgramRunningInThePrefix()
    {
        m_stay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = m_x.environment();
        environment.insert(wineEnvironment());
        m_stay.setProcessEnvironment(environment);
        m_stay.start(QStringLiteral("wine"),
                     {portalFile(QStringLiteral("windows-stay.exe")), QStringLiteral("600")});
        ASSERT_TRUE(m_stay.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return processRunning(QStringLiteral("windows-stay.exe")); }, 120000))
            << "the program never ran in the prefix";
    }

    static bool processRunning(const QString &pattern)
    {
        QProcess pgrep;
        pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), pattern});
        return pgrep.waitForFinished() && pgrep.exitCode() == 0;
    }

    QTemporaryDir m_wineHome;
    QProcess m_stay;
};

class ClientWineSignIn : public ClientWine, public ::testing::WithParamInterface<PlayAccount>
{
};

TEST_P(ClientWineSignIn, WindowsGameInstallsThroughWineAndStartsWithTheSignIn)
{
    const PlayAccount &account = GetParam();
    startPlaying(account, {}, wineEnvironment());
    keepAProgramRunningInThePrefix();
    const QStringList notInstalled = rowLook(WindowsGameRow);
    ASSERT_FALSE(notInstalled.isEmpty());

    doubleClickRow(WindowsServerRow);
    answerBox(QStringLiteral("信息"));
    // The installer writes the game, then its key, then ends.
    const QString installer = m_folder.file(QStringLiteral("Setup/401.exe"));
    const QString game = m_wineHome.filePath(QStringLiteral("prefix/") + InstalledGame);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(game) && !processRunning(installer); }, 120000))
        << "the installer did not install the game in the prefix";
    QElapsedTimer sinceInstallerEnd;
    sinceInstallerEnd.start();
    ASSERT_TRUE(waitUntil([&] { return rowLook(WindowsGameRow) != notInstalled; }, 30000))
        << "the game's image did not turn into its icon";
    const qint64 toIcon = sinceInstallerEnd.elapsed();
    std::printf("from the installer's end to the icon: %lld ms\n", static_cast<long long>(toIcon));
    EXPECT_LE(toIcon, 2000);
    EXPECT_TRUE(processRunning(QStringLiteral("windows-stay.exe"))) << "the prefix had no other program left";
    EXPECT_FALSE(readFileBytes(prefix() + QStringLiteral("/user.reg")).contains("InstalledGame\\\\401"))
        << "wine's file already held the key: the test proves nothing about its server";

    doubleClickRow(WindowsServerRow);
    const QString launches = QFileInfo(game).path() + QStringLiteral("/launches.log");
    ASSERT_TRUE(waitUntil([&] { return !readFileBytes(launches).isEmpty(); }, 60000))
        << "the game did not start";
    const QByteArray workingFolder =
        Gbk::encode(QStringLiteral("Z:") + QString(m_folder.path()).replace(u'/', u'\\'));
    EXPECT_EQ(readFileBytes(launches), "start 5\ncwd " + workingFolder + "\nNetWork\n" + account.userName +
                                           '\n' + account.password + "\n127.0.0.1\n7601\n");
    EXPECT_TRUE(visibleWindow(QStringLiteral("信息")).isEmpty()) << "the installed game was offered again";
    EXPECT_TRUE(opened().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Accounts, ClientWineSignIn,
                         ::testing::Values(PlayAccount{"alice", "wonder"},
                                           PlayAccount{Gbk::encode(QStringLiteral("玩家一")), "secret1"}),
                         [](const ::testing::TestParamInfo<PlayAccount> &param) {
                             return param.index == 0 ? std::string("LatinUserName")
                                                     : std::string("ChineseUserName");
                         });

TEST_F(ClientWine, ThirtyTwoBitInstallerOnA64BitOnlyWineIsNotStarted)
{
    if (WinePrefix::fromEnvironment().runs32BitPrograms())
        GTEST_SKIP() << "this wine runs 32-bit programs";
    const QString config = m_wineHome.filePath(QStringLiteral("portal.json"));
    writeFileBytes(config, R"({
  "closeAnonymous": true,
  "users": [{ "name": "alice", "password": "wonder", "userId": 10002 }],
  "games": [{ "id": 402, "latestVersion": 1, "name": "云海远征旧版", "downloadUrl": "http://{web}/games/402.exe",
              "placement": 1 }],
  "servers": [{ "gameId": 402, "port": 7602, "name": "云海一服", "address": "127.0.0.1" }]
})");
    startPlaying(PlayAccount{"alice", "wonder"}, config, wineEnvironment());

    doubleClickRow(1);
    answerBox(QStringLiteral("信息"));
    answerBox(QStringLiteral("提示信息"));
    EXPECT_TRUE(QFileInfo::exists(m_folder.file(QStringLiteral("Setup/402.exe"))));
    EXPECT_TRUE(opened().isEmpty()) << "the download failed instead";
    EXPECT_FALSE(QFileInfo::exists(prefix())) << "wine ran the installer";
    EXPECT_FALSE(hive().contains("InstalledGame\\402]"));
}

} // namespace
