// SPDX-License-Identifier: GPL-3.0-or-later
// Windows games on real wine, with installers of our own that are built as real ones are (NSIS,
// 32-bit unless said otherwise, around a small mingw game that records how it was started):
// - the sample game installed by a double click into a prefix that does not exist yet, the
//   client's progress window on screen until the installer ends, and into a prefix whose
//   registry another program keeps from reaching its file;
// - the shapes in which real installers register a game, each seen installed, with the right
//   icon, and started with the portal's arguments;
// - failures of wine, installers and games, each told in a box within seconds, with nothing
//   shown installed.

#include "client_play_fixture.h"
#include "gbk_text.h"

#include <QRegularExpression>
#include <QElapsedTimer>

namespace {

// The sample Windows game (401) and its server, in the sample catalogue's tree.
constexpr int SampleGameRow = 10;
constexpr int SampleServerRow = 11;
// A catalogue of one game: its node, then its server.
constexpr int OnlyGameRow = 0;
constexpr int OnlyServerRow = 1;
const QString SampleGame = QStringLiteral("drive_c/Games/云海远征/game.exe");
// The colours at the centre of the game's two icons: the bitmap beside the game, and the icon
// among the program's resources.
const QString BitmapIconColour = QStringLiteral("#f0c030");
const QString ProgramIconColour = QStringLiteral("#30d040");
const QString ProgressCaption = QStringLiteral("游戏下载");
// Long enough for wine to make a prefix on a loaded machine, and for the installer after it.
constexpr int WineSetUpMs = 180000;

bool processRunning(const QString &pattern)
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), pattern});
    return pgrep.waitForFinished() && pgrep.exitCode() == 0;
}

QByteArray launchesOf(const QString &gameFolder)
{
    return readFileBytes(gameFolder + QStringLiteral("/launches.log"));
}

class ClientWine : public ClientPlayFixture
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty())
            GTEST_SKIP() << "wine is missing: install wine, wine64 and wine32:i386 (make deps)";
        if (!QFileInfo::exists(portalFile(QStringLiteral("games/401.exe"))))
            GTEST_SKIP() << "the sample Windows game was not built: install nsis and the mingw-w64 compilers";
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
    static QString shapesFolder() { return QStringLiteral(QUORLINHUB_WINDOWS_SHAPES_DIR); }

    QString prefix() const { return m_wineHome.filePath(QStringLiteral("prefix")); }
    QProcessEnvironment wineEnvironment() const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("WINEPREFIX"), m_prefix.isEmpty() ? prefix() : m_prefix);
        environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        return environment;
    }

    // A catalogue of one tree game with one server, served from `files`.
    QString oneGameCatalogue(int gameId, const QString &serve = QStringLiteral("whole"))
    {
        const QString config = m_wineHome.filePath(QStringLiteral("portal-%1.json").arg(gameId));
        writeFileBytes(config, QStringLiteral(R"({
  "closeAnonymous": true,
  "users": [{ "name": "alice", "password": "wonder", "userId": 10002 }],
  "games": [{ "id": %1, "latestVersion": 1, "name": "云海远征%1", "downloadUrl": "http://{web}/games/%1.exe",
              "placement": 1, "serve": "%2" }],
  "servers": [{ "gameId": %1, "port": 7700, "name": "云海一服", "address": "127.0.0.1" }]
})")
                                   .arg(gameId)
                                   .arg(serve)
                                   .toUtf8());
        return config;
    }

    // Double-clicks the server row, answers Yes, and waits until the installer has ended: the
    // progress window stays until then.
    void installFrom(int serverRow, int gameId)
    {
        doubleClickRow(serverRow);
        answerBox(QStringLiteral("信息"));
        const QString installer = m_folder.file(QStringLiteral("Setup/%1.exe").arg(gameId));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(installer); }, 60000)) << "the download failed";
        ASSERT_TRUE(waitUntil([&] { return !progressWindowShown(); }, WineSetUpMs))
            << "the installer did not end; its log:\n" << readFileBytes(gameLog(gameId)).constData();
    }

    // A search of the X server's windows fails now and then while wine makes and drops its own,
    // so one look that finds nothing is not enough.
    bool progressWindowShown() const
    {
        for (int look = 0; look < 3; ++look) {
            if (!visibleWindow(ProgressCaption).isEmpty())
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    // Another program of the prefix that keeps running: its registry stays in wine's server,
    // which writes it to user.reg only every 30 s or so. Its first start makes the prefix.
    void keepAProgramRunningInThePrefix()
    {
        m_stay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = m_x.environment();
        environment.insert(wineEnvironment());
        m_stay.setProcessEnvironment(environment);
        const QString running = m_wineHome.filePath(QStringLiteral("stay-runs"));
        m_stay.start(QStringLiteral("wine"), {portalFile(QStringLiteral("windows-stay.exe")), QStringLiteral("600"),
                                              QStringLiteral("Z:") + QString(running).replace(u'/', u'\\')});
        ASSERT_TRUE(m_stay.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(running); }, WineSetUpMs))
            << "the program never ran in the prefix";
    }

    // Waits for the box with this caption, prints how long it took since `since`, and closes it.
    qint64 boxAfter(const QElapsedTimer &since, const char *what)
    {
        waitForBox(QStringLiteral("提示信息"));
        const qint64 elapsed = since.elapsed();
        std::printf("%s → box: %lld ms\n", what, static_cast<long long>(elapsed));
        m_x.run(QStringLiteral("xdotool key Return"));
        return elapsed;
    }

    bool keyInWine(int gameId) const
    {
        return readFileBytes(prefix() + QStringLiteral("/user.reg"))
            .contains(QByteArray("InstalledGame\\\\" + QByteArray::number(gameId) + "]"));
    }

    QTemporaryDir m_wineHome;
    QString m_prefix;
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
    const QStringList notInstalled = rowLook(SampleGameRow);
    ASSERT_FALSE(notInstalled.isEmpty());

    installFrom(SampleServerRow, 401);
    const QString game = m_wineHome.filePath(QStringLiteral("prefix/") + SampleGame);
    ASSERT_TRUE(QFileInfo::exists(game)) << "the installer did not install the game in the prefix; its log:\n"
                                         << readFileBytes(gameLog(401)).constData();
    QElapsedTimer sinceInstallerEnd;
    sinceInstallerEnd.start();
    ASSERT_TRUE(waitUntil([&] { return rowLook(SampleGameRow).contains(BitmapIconColour); }, 30000))
        << "the game's image did not turn into its icon";
    const qint64 toIcon = sinceInstallerEnd.elapsed();
    std::printf("from the installer's end to the icon: %lld ms\n", static_cast<long long>(toIcon));
    EXPECT_LE(toIcon, 2000);
    EXPECT_TRUE(processRunning(QStringLiteral("windows-stay.exe"))) << "the prefix had no other program left";
    EXPECT_FALSE(keyInWine(401)) << "wine's file already held the key: the test proves nothing about its server";

    doubleClickRow(SampleServerRow);
    const QString folder = QFileInfo(game).path();
    ASSERT_TRUE(waitUntil([&] { return !launchesOf(folder).isEmpty(); }, 60000)) << "the game did not start";
    const QByteArray workingFolder =
        Gbk::encode(QStringLiteral("Z:") + QString(m_folder.path()).replace(u'/', u'\\'));
    EXPECT_EQ(launchesOf(folder), "start 5\ncwd " + workingFolder + "\nNetWork\n" + account.userName + '\n' +
                                      account.password + "\n127.0.0.1\n7601\n");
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

TEST_F(ClientWine, AGameInstalledOrRemovedWithPlainWineShowsWithinSeconds)
{
    startPlaying(PlayAccount{"alice", "wonder"}, {}, wineEnvironment());
    const QStringList notInstalled = rowLook(SampleGameRow);
    ASSERT_FALSE(notInstalled.isEmpty());

    // As a user would from a shell, in a prefix the client has not seen made.
    const auto plainWine = [&](const QStringList &arguments) {
        QProcess wine;
        QProcessEnvironment environment = m_x.environment();
        environment.insert(wineEnvironment());
        wine.setProcessEnvironment(environment);
        wine.start(QStringLiteral("wine"), arguments);
        return wine.waitForFinished(WineSetUpMs) && wine.exitCode() == 0;
    };
    ASSERT_TRUE(plainWine({portalFile(QStringLiteral("games/401.exe"))}));
    QElapsedTimer sinceInstalled;
    sinceInstalled.start();
    ASSERT_TRUE(waitUntil([&] { return rowLook(SampleGameRow).contains(BitmapIconColour); }, 60000))
        << "the game installed with plain wine never showed";
    std::printf("installed with plain wine → icon: %lld ms\n", static_cast<long long>(sinceInstalled.elapsed()));
    EXPECT_LE(sinceInstalled.elapsed(), 10000);

    ASSERT_TRUE(plainWine({QStringLiteral("reg"), QStringLiteral("delete"),
                           QStringLiteral("HKCU\\Software\\VivUv\\InstalledGame\\401"), QStringLiteral("/f")}));
    QElapsedTimer sinceRemoved;
    sinceRemoved.start();
    ASSERT_TRUE(waitUntil([&] { return rowLook(SampleGameRow) == notInstalled; }, 60000))
        << "the game removed with plain wine still showed installed";
    std::printf("removed with plain wine → placeholder: %lld ms\n", static_cast<long long>(sinceRemoved.elapsed()));
    EXPECT_LE(sinceRemoved.elapsed(), 10000);
}

TEST_F(ClientWine, ANewcomersPrefixIsMadeWhileTheProgressWindowSaysTheGameInstalls)
{
    startPlaying(PlayAccount{"alice", "wonder"}, {}, wineEnvironment());
    ASSERT_FALSE(QFileInfo::exists(prefix()));

    doubleClickRow(SampleServerRow);
    answerBox(QStringLiteral("信息"));
    QElapsedTimer sinceYes;
    sinceYes.start();
    ASSERT_TRUE(waitUntil([&] { return !visibleWindow(ProgressCaption).isEmpty(); }, 10000))
        << "no progress window after Yes";
    std::printf("Yes → the client's progress window: %lld ms\n", static_cast<long long>(sinceYes.elapsed()));

    // Through wine's first set-up of the prefix and the installer after it, until the installer
    // has put the game in place, the window stays; then it goes.
    const QString game = m_wineHome.filePath(QStringLiteral("prefix/") + SampleGame);
    qint64 windowChecks = 0;
    while (!QFileInfo::exists(game) && sinceYes.elapsed() < WineSetUpMs) {
        ASSERT_TRUE(progressWindowShown() || QFileInfo::exists(game))
            << "the progress window went before the game was installed, after " << sinceYes.elapsed() << " ms";
        ++windowChecks;
        QThread::msleep(250);
    }
    ASSERT_TRUE(waitUntil([&] { return !progressWindowShown(); }, 30000)) << "the progress window stayed";
    std::printf("Yes → the installer's end: %lld ms, the window seen %lld times meanwhile\n",
                static_cast<long long>(sinceYes.elapsed()), static_cast<long long>(windowChecks));
    ASSERT_TRUE(QFileInfo::exists(game)) << "the game was not installed";
    QElapsedTimer sinceInstallerEnd;
    sinceInstallerEnd.start();
    ASSERT_TRUE(waitUntil([&] { return rowLook(SampleGameRow).contains(BitmapIconColour); }, 30000))
        << "the game's image did not turn into its icon";
    std::printf("the installer's end → icon: %lld ms\n", static_cast<long long>(sinceInstallerEnd.elapsed()));

    doubleClickRow(SampleServerRow);
    ASSERT_TRUE(waitUntil([&] { return !launchesOf(QFileInfo(game).path()).isEmpty(); }, 60000))
        << "the game did not start";
}

// A shape in which real installers register the game.
struct Shape
{
    const char *name;
    int gameId;
    // Below the prefix's drive C.
    const char *installFolder;
    const QString *iconColour;
    // What the installer put on the command line before the portal's arguments.
    QByteArray installerArguments;
};

class ClientWineShape : public ClientWine, public ::testing::WithParamInterface<Shape>
{
};

TEST_P(ClientWineShape, IsSeenInstalledWithItsIconAndStartsWithThePortalsArguments)
{
    const Shape &shape = GetParam();
    startPlaying(PlayAccount{"alice", "wonder"}, oneGameCatalogue(shape.gameId), wineEnvironment(),
                 shapesFolder());
    installFrom(OnlyServerRow, shape.gameId);
    const QString folder = m_wineHome.filePath(QStringLiteral("prefix/drive_c/") +
                                               QString::fromUtf8(shape.installFolder));
    ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/game.exe"))) << "not installed where expected";
    EXPECT_TRUE(waitUntil([&] { return rowLook(OnlyGameRow).contains(*shape.iconColour); }, 30000))
        << "the row does not show the game's icon";

    doubleClickRow(OnlyServerRow);
    ASSERT_TRUE(waitUntil([&] { return !launchesOf(folder).isEmpty(); }, 60000)) << "the game did not start";
    const QByteArray portalArguments = "NetWork\nalice\nwonder\n127.0.0.1\n7700\n";
    EXPECT_TRUE(launchesOf(folder).endsWith(QByteArray(shape.installerArguments + portalArguments)))
        << launchesOf(folder).constData();
    EXPECT_TRUE(visibleWindow(QStringLiteral("信息")).isEmpty()) << "the installed game was offered again";
    EXPECT_TRUE(visibleWindow(QStringLiteral("提示信息")).isEmpty()) << "a failure was reported";
}

INSTANTIATE_TEST_SUITE_P(
    RealInstallers, ClientWineShape,
    ::testing::Values(Shape{"QuotedWithAnArgument", 411, "Games/云海远征411", &ProgramIconColour, "-windowed\n"},
                      Shape{"ExpandableUnderProgramFiles", 412, "Program Files (x86)/云海远征412", &BitmapIconColour, ""},
                      Shape{"VersionAsANumber", 413, "Games/云海远征413", &BitmapIconColour, ""},
                      Shape{"IconOfTheProgram", 414, "Games/云海远征414", &ProgramIconColour, ""}),
    [](const ::testing::TestParamInfo<Shape> &param) { return std::string(param.param.name); });

TEST_F(ClientWine, APrefixWhoseParentIsMissingIsToldBeforeWineRuns)
{
    m_prefix = m_wineHome.filePath(QStringLiteral("missing/prefix"));
    startPlaying(PlayAccount{"alice", "wonder"}, oneGameCatalogue(401), wineEnvironment(),
                 portalFile(QString()));
    doubleClickRow(OnlyServerRow);
    answerBox(QStringLiteral("信息"));
    QElapsedTimer sinceYes;
    sinceYes.start();
    EXPECT_LE(boxAfter(sinceYes, "Yes with a prefix whose parent is missing"), 10000);
    EXPECT_FALSE(QFileInfo::exists(m_wineHome.filePath(QStringLiteral("missing"))));
    EXPECT_TRUE(opened().isEmpty()) << "the portal's site was opened as for a failed download";
}

TEST_F(ClientWine, AnInstallerEndingWithAnErrorIsToldAndNothingIsInstalled)
{
    startPlaying(PlayAccount{"alice", "wonder"}, oneGameCatalogue(416), wineEnvironment(), shapesFolder());
    const QStringList notInstalled = rowLook(OnlyGameRow);
    installFrom(OnlyServerRow, 416);
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    EXPECT_LE(boxAfter(sinceEnd, "installer's end with code 2"), 5000);
    EXPECT_EQ(rowLook(OnlyGameRow), notInstalled);
    EXPECT_TRUE(QFileInfo(gameLog(416)).size() > 0) << "the installer's run left no log";
}

TEST_F(ClientWine, AGameThatCrashesAtOnceIsTold)
{
    startPlaying(PlayAccount{"alice", "wonder"}, oneGameCatalogue(415), wineEnvironment(), shapesFolder());
    installFrom(OnlyServerRow, 415);
    ASSERT_TRUE(waitUntil([&] { return rowLook(OnlyGameRow).contains(BitmapIconColour); }, 30000));

    doubleClickRow(OnlyServerRow);
    const QString folder = m_wineHome.filePath(QStringLiteral("prefix/drive_c/Games/云海远征415"));
    ASSERT_TRUE(waitUntil([&] { return !launchesOf(folder).isEmpty(); }, 60000)) << "the game did not start";
    // Wine holds the crashed game until its own crash dialog is closed, as the user does.
    QString crashDialog;
    ASSERT_TRUE(waitUntil(
        [&] { return !(crashDialog = visibleWindow(QStringLiteral("(Program.Error|程序错误)"))).isEmpty(); },
        20000))
        << "wine showed no crash dialog";
    m_x.run(QStringLiteral("xdotool windowactivate --sync %1 key Return").arg(crashDialog));
    QElapsedTimer sinceClosed;
    sinceClosed.start();
    EXPECT_LE(boxAfter(sinceClosed, "wine's crash dialog closed"), 10000);
    EXPECT_TRUE(QFileInfo(gameLog(415)).size() > 0) << "the game's run left no log";
}

TEST_F(ClientWine, AGameWhoseProgramIsGoneIsOfferedAgain)
{
    startPlaying(PlayAccount{"alice", "wonder"}, {}, wineEnvironment());
    installFrom(SampleServerRow, 401);
    const QString game = m_wineHome.filePath(QStringLiteral("prefix/") + SampleGame);
    ASSERT_TRUE(QFile::remove(game));

    doubleClickRow(SampleServerRow);
    QElapsedTimer sinceClick;
    sinceClick.start();
    waitForBox(QStringLiteral("信息"));
    std::printf("double click on a game whose program is gone → install question: %lld ms\n",
                static_cast<long long>(sinceClick.elapsed()));
    EXPECT_LE(sinceClick.elapsed(), 10000);
    m_x.run(QStringLiteral("xdotool key Escape"));
}

TEST_F(ClientWine, AThirtyTwoBitInstallerWineCannotRunIsToldBeforeItsDownloadEnds)
{
    // A wine without its 32-bit half: nothing of wine's libraries lies beside this one.
    const QString tools = m_home.filePath(QStringLiteral("bin"));
    QDir().mkpath(tools);
    writeFileBytes(tools + QStringLiteral("/wine"), "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/wine.log\"\n");
    QFile(tools + QStringLiteral("/wine")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    startPlaying(PlayAccount{"alice", "wonder"}, oneGameCatalogue(401, QStringLiteral("slow")),
                 wineEnvironment(), portalFile(QString()));

    doubleClickRow(OnlyServerRow);
    answerBox(QStringLiteral("信息"));
    QElapsedTimer sinceYes;
    sinceYes.start();
    EXPECT_LE(boxAfter(sinceYes, "Yes with a 64-bit-only wine"), 10000);
    EXPECT_FALSE(QFileInfo::exists(m_folder.file(QStringLiteral("Setup/401.exe"))))
        << "the whole installer was fetched first";
    EXPECT_TRUE(QFileInfo::exists(m_folder.file(QStringLiteral("Setup/401.exe.part"))))
        << "the part was not kept for later";
    EXPECT_TRUE(readFileBytes(tools + QStringLiteral("/wine.log")).isEmpty()) << "wine was asked to run it";
    EXPECT_FALSE(QFileInfo::exists(prefix()));
}

} // namespace
