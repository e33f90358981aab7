// SPDX-License-Identifier: GPL-3.0-or-later
// Double clicks in the game views: launching with the sign-in on the command line, and the
// install and update offers against loopback download servers, with the progress window.

#include "catalogue.h"
#include "closed_port.h"
#include "down_form.h"
#include "game_downloads.h"
#include "game_failures.h"
#include "game_log.h"
#include "install_state.h"
#include "windows_command_line.h"

#include "file_bytes.h"
#include "loopback_server.h"
#include "main_form_fixture.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>

namespace {

constexpr std::int32_t NetGame = 7;   // in the tree, one server
constexpr std::int32_t PlainGame = 8; // in the list
// Catalogue version of both games. An installed version equal to or above it launches at once: "3"
// and "7" launch, while "2", "x" and an empty value bring up the update question first.
constexpr std::int32_t LatestVersion = 3;
// Port 9 on loopback. The recording shell only notes the targets it is asked to open, so nobody
// has to answer here; the tests expect this exact string whenever a failed update sends the user
// to the home page.
const QString HomeSite = QStringLiteral("http://127.0.0.1:9/home/");

class GamePlayTest : public MainFormFixture
{
protected:
    // Runs after MainFormFixture's constructor and before any test calls createFormWithGames, so
    // both variables are in place when the window is built.
    GamePlayTest()
    {
        qputenv("QUORLINHUB_HOME_SITE", HomeSite.toUtf8());
        // No portal unless a test brings one: the start-up attempt fails without a word.
        qputenv("QUORLINHUB_PORTAL", closedLoopbackAddress().toUtf8());
    }

    // The catalogue the window starts with: both games downloaded from `url`.
    void createFormWithGames(const QString &url)
    {
        auto catalogue = std::make_unique<Catalogue>();
        catalogue->AppendGameRecord(
            GameRecord::make(NetGame, LatestVersion, "Chess", url.toLatin1(), GameRecord::TreeOnly));
        catalogue->AppendServerRecord(ServerRecord::make(NetGame, 7101, "East", "10.0.0.5"));
        catalogue->AppendGameRecord(
            GameRecord::make(PlainGame, LatestVersion, "Cards", url.toLatin1(), GameRecord::ListOnly));
        // An ASSERT in a void helper returns from the helper alone, so a failed save skips
        // createForm and leaves m_form empty for the calling test.
        ASSERT_TRUE(catalogue->SaveCatalogue(m_app.path()));
        createForm();
    }

    // The installed game's program: a file that exists, as the client starts only those.
    QString gamePath() const { return m_app.filePath(QStringLiteral("chess")); }

    // Deleting the key first drops any value left by an earlier loop case or by a test's own
    // installer callback, so the game ends up with exactly these three values. The script file is
    // written because the client starts only programs that exist.
    void install(std::int32_t gameId, const QString &version)
    {
        writeFileBytes(gamePath(), "#!/bin/sh\n");
        m_hive.deleteKey(InstalledGameRegistry::keyOf(gameId));
        m_hive.writeString(InstalledGameRegistry::keyOf(gameId), QStringLiteral("GamePath"), gamePath());
        m_hive.writeString(InstalledGameRegistry::keyOf(gameId), QStringLiteral("Version"), version);
        m_hive.writeString(InstalledGameRegistry::keyOf(gameId), QStringLiteral("GameIcon"),
                           m_app.filePath(QStringLiteral("img/quorlinhub.bmp")));
    }

    void doubleClickServer()
    {
        // The first top-level node is NetGame, since PlainGame is list-only, and its only child is
        // the East server. It is made current because the double-click handler acts on the current
        // item.
        QTreeWidgetItem *server = m_form->TreeView1->topLevelItem(0)->child(0);
        m_form->TreeView1->setCurrentItem(server);
        m_form->TreeView1DblClick();
    }

    void doubleClickListGame()
    {
        // Item 0 is PlainGame, the only list game in this catalogue.
        m_form->ListView1->setCurrentItem(m_form->ListView1->item(0));
        m_form->ListView1DblClick();
    }

    QStringList messageTexts() const
    {
        // Each box is joined as text|caption|flags in hex, the same format as message(), so a
        // failing comparison prints all three parts of every box.
        QStringList texts;
        for (const RecordingMessageBox::Shown &shown : m_messages.shown())
            texts << shown.text + u'|' + shown.caption + u'|' + QString::number(shown.flags, 16);
        return texts;
    }

    QStringList openedTargets() const
    {
        // Targets only, in the order the shell was asked to open them; the update tests check that
        // the home page comes before the game.
        QStringList targets;
        for (const RecordingShell::Opened &opened : m_shell.opened())
            targets << opened.target;
        return targets;
    }

    QString installerPath(std::int32_t gameId) const
    {
        // For example, PlainGame's installer is Setup/8.exe inside the app folder; the tests check
        // whether this file is deleted, replaced or run.
        return m_app.filePath(QStringLiteral("Setup/%1.exe").arg(gameId));
    }

    TDownForm &downForm() { return m_form->downloads().downForm(); }

    // Runs `action` from the event loop once the first block of the body has arrived, as a
    // click on the progress window would.
    void cancelAtFirstBlock(std::function<void()> action)
    {
        // The hook lives as long as the HTTP client, so it is dropped together with the window
        // when a loop case resets m_form.
        THttpClient &http = m_form->downloads().httpDown();
        // Shared because the lambda is copied into the connection; the flag keeps `action` from
        // being queued again on later blocks.
        auto once = std::make_shared<bool>(false);
        QObject::connect(&http, &THttpClient::OnPacketRecvd, &http, [once, action] {
            if (*once)
                return;
            *once = true;
            // Deferred to the event loop so the action does not run inside the client's own signal
            // emission, much as a real click on the progress window would arrive.
            QTimer::singleShot(0, action);
        });
    }
};

QString message(const QString &text, const QString &caption, unsigned flags)
{
    // Same format as messageTexts(), so expected and recorded lists compare element by element.
    return text + u'|' + caption + u'|' + QString::number(flags, 16);
}

// First shows that a tree launch before sign-in gives a single warning box owned by the window and
// opens nothing. Then, with a user name and password that each contain a space, shows that the
// launch joins its words with single spaces and no quoting.
TEST_F(GamePlayTest, TreeLaunchNeedsTheSignInAndPassesItUnquotedOnTheCommandLine)
{
    FakePortal portal;
    createFormWithGames(QStringLiteral("http://127.0.0.1:9/chess.exe"));
    install(NetGame, QStringLiteral("3"));

    doubleClickServer();
    EXPECT_EQ(messageTexts(), QStringList{message(QStringLiteral("你尚未登陆，请先登陆之后进入游戏。"),
                                                  QStringLiteral("Quorlin提示"), MB_OK | MB_ICONWARNING)});
    EXPECT_EQ(m_messages.shown().first().owner, m_form.get());
    EXPECT_TRUE(m_shell.opened().isEmpty());

    // Cleared so the final emptiness check covers only what happens after the sign-in.
    m_messages.clear();
    signIn(portal, QStringLiteral("al ice"), QStringLiteral("won der"));
    doubleClickServer();
    ASSERT_EQ(m_shell.opened().size(), 1);
    const RecordingShell::Opened &launch = m_shell.opened().first();
    EXPECT_EQ(launch.target, gamePath());
    EXPECT_EQ(launch.parameters, QStringLiteral("NetWork al ice won der 10.0.0.5 7101"));
    EXPECT_EQ(launch.workingDir, m_app.path());
    // Split the way a Windows program would read its command line, the unquoted user name and
    // password each turn into two words, seven arguments in all.
    EXPECT_EQ(splitWindowsArguments(launch.parameters),
              (QStringList{"NetWork", "al", "ice", "won", "der", "10.0.0.5", "7101"}));
    EXPECT_TRUE(m_messages.shown().isEmpty());
}

TEST_F(GamePlayTest, VersionDecidesBetweenLaunchAndUpdateOfferInBothViews)
{
    FakePortal portal;
    // The closed port makes sure no case could really download; every case that asks answers no.
    createFormWithGames(QStringLiteral("http://127.0.0.1:%1/x.exe").arg(ClosedLoopbackPort));
    signIn(portal, QStringLiteral("alice"), QStringLiteral("wonder"));
    const QString tree = QStringLiteral("NetWork alice wonder 10.0.0.5 7101");
    const struct
    {
        bool list;
        const char *version;
        int answer;
        int questions;
        QString parameters; // of the launch; "-" when nothing is launched
    } cases[] = {
        {false, "3", IDYES, 0, tree},   {false, "7", IDYES, 0, tree},     {false, "x", IDNO, 1, tree},
        {false, "2", IDNO, 1, tree},    {true, "3", IDYES, 0, QString()}, {true, "2", IDNO, 1, QString()},
        {true, "", IDNO, 1, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.list ? "list " : "tree ") + c.version);
        // The same window serves every case; install() rewrites the hive key of whichever game the
        // case clicks.
        install(c.list ? PlainGame : NetGame, QString::fromLatin1(c.version));
        m_messages.clear();
        m_shell.clear();
        m_messages.queueAnswer(c.answer);
        c.list ? doubleClickListGame() : doubleClickServer();
        // Exactly as many boxes as the case expects: none for a current or newer version, and one
        // update question otherwise.
        ASSERT_EQ(m_messages.shown().size(), c.questions);
        if (c.questions > 0) {
            EXPECT_EQ(m_messages.shown().first().text, GameOffer::UpdateQuestion);
            EXPECT_EQ(m_messages.shown().first().caption, QStringLiteral("信息"));
            EXPECT_EQ(m_messages.shown().first().flags, MB_YESNO | MB_ICONQUESTION);
        }
        ASSERT_EQ(m_shell.opened().size(), 1);
        EXPECT_EQ(m_shell.opened().first().target, gamePath());
        EXPECT_EQ(m_shell.opened().first().parameters, c.parameters);
    }
}

// Each way an update offer can end, seen from the list, where the installed version starts
// exactly when the offer answers 0.
TEST_F(GamePlayTest, UpdateOfferEndsShowWhatWentWrongAndWhetherTheInstalledGameStarts)
{
    // 4 MiB sent in 4096-byte pieces with 20 ms pauses makes 1024 pieces, about 20 seconds, so a
    // cancel at the first block always comes while the body is still arriving.
    const QByteArray slowBody(4 * 1024 * 1024, 's');
    const QByteArray installer = "#!/bin/sh\ntouch \"$0.ran\"\n";
    const QByteArray gone = httpResponse("HTTP/1.0 404 Not Found", "<html>gone</html>");
    const QByteArray slow = httpResponse("HTTP/1.0 200 OK", slowBody, "Content-Length: 4194304\r\n");
    // The declared length of 5000 is larger than the installer body, so the connection closes
    // before the announced end and the transfer is cut short.
    const QByteArray cut = httpResponse("HTTP/1.0 200 OK", installer, "Content-Length: 5000\r\n");
    // Begins with the bytes of a Windows executable header, which the client tells from the first
    // bytes and hands to wine.
    const QByteArray windowsProgram = httpResponse("HTTP/1.0 200 OK", "MZ\x90\x00");
    const QByteArray whole = httpResponse("HTTP/1.0 200 OK", installer);
    const QString caption = GameDownloads::NoticeCaption;
    const QString failed = message(GameDownloads::FailureText, caption, MB_OK | MB_ICONERROR);
    // A 404 status gives the same text as a failure, but without the error icon.
    const QString refused = message(GameDownloads::FailureText, caption, MB_OK);
    // Told from the installer's first bytes, before the rest is fetched.
    const QString notStarted = message(
        GameDownloads::InstallerFailureText + u'\n' +
            GameFailures::notStartedText(ProcessRunner::Result::notStarted(ProcessRunner::Failure::WineMissing, {})),
        caption, MB_OK | MB_ICONERROR);
    const struct Case
    {
        const char *name;
        QByteArray reply; // empty: nothing listens
        // Wait sends the whole reply at once; Cancel and EndClient trickle it so their action
        // lands mid-body.
        enum { Wait, Cancel, EndClient } during;
        QStringList messages;
        bool homePage;
        bool launched;
        bool installerRan;
        bool withoutWine = false;
    } cases[] = {
        {"declined", {}, Case::Wait, {}, false, true, false},
        {"error status", gone, Case::Wait, {refused}, true, false, false},
        {"no server", {}, Case::Wait, {failed}, true, true, false},
        {"cancelled", slow, Case::Cancel, {failed}, true, true, false},
        {"client ending", slow, Case::EndClient, {}, false, false, false},
        {"truncated", cut, Case::Wait, {failed}, true, true, false},
        {"windows program without wine", windowsProgram, Case::Wait, {notStarted}, false, true, false, true},
        {"installed", whole, Case::Wait, {}, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty reply means the URL points at the closed port: the declined case never
        // connects, and the no-server case fails to connect.
        const bool listening = !c.reply.isEmpty();
        LoopbackServer server([&](ServerConnection &connection, int) {
            if (c.during == Case::Wait) {
                connection.send(c.reply);
                return;
            }
            // A trickle, so that the cancel comes while the body arrives.
            for (qsizetype sent = 0; sent < c.reply.size(); sent += 4096) {
                // Once the client has gone, send returns false and the trickle stops.
                if (!connection.send(c.reply.mid(sent, 4096)))
                    return;
                connection.pause(20);
            }
        });
        const QString url = listening ? server.url(QStringLiteral("/cards.exe"))
                                      : QStringLiteral("http://127.0.0.1:%1/x.exe").arg(ClosedLoopbackPort);
        // The previous window, with its downloads and hooks, is destroyed before a new one reads
        // the catalogue carrying this case's URL.
        m_form.reset();
        createFormWithGames(url);
        install(PlainGame, QStringLiteral("1"));
        QDir(m_app.path()).mkpath(QStringLiteral("Setup"));
        // An earlier installer is left at the download path. After the offer its ".stale" marker
        // survives only in the declined case, which shows the old file is removed before each
        // transfer, even one that never connects.
        QFile stale(installerPath(PlainGame));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("#!/bin/sh\ntouch \"$0.stale\"\n");
        stale.close();
        m_messages.clear();
        m_shell.clear();
        // Only the declined case answers no to the update question; every other case accepts it.
        m_messages.queueAnswer(std::string(c.name) == "declined" ? IDNO : IDYES);

        // Records whether the progress window stayed visible after close() during the transfer.
        // Button1Click then performs the actual cancel.
        bool closeRefused = false;
        if (c.during == Case::Cancel) {
            cancelAtFirstBlock([&] {
                downForm().close();
                closeRefused = downForm().isVisible();
                downForm().Button1Click();
            });
        } else if (c.during == Case::EndClient) {
            // The client ending mid-transfer shows no box and starts nothing.
            cancelAtFirstBlock([&] { m_form->downloads().offer().abandon(); });
        }
        // PATH points at the config folder, which holds no wine, for the double click only.
        // Because the checks follow the double click directly, the whole offer runs inside it, and
        // PATH is restored afterwards.
        const QByteArray path = qgetenv("PATH");
        if (c.withoutWine)
            qputenv("PATH", m_config.path().toUtf8());
        doubleClickListGame();
        qputenv("PATH", path);

        // The first box is always the update question; any further boxes are the case's outcome,
        // each owned by the window.
        ASSERT_EQ(m_messages.shown().size(), 1 + c.messages.size());
        EXPECT_EQ(m_messages.shown().first().text, GameOffer::UpdateQuestion);
        EXPECT_EQ(messageTexts().mid(1), c.messages);
        for (qsizetype i = 1; i < m_messages.shown().size(); ++i) {
            EXPECT_EQ(m_messages.shown()[i].owner, m_form.get());
        }
        QStringList opened;
        if (c.homePage)
            opened << HomeSite;
        if (c.launched)
            opened << gamePath();
        EXPECT_EQ(openedTargets(), opened);
        // The .ran marker is removed at the end of each pass, so one case's installer run cannot
        // satisfy the next case's check.
        EXPECT_EQ(QFile::exists(installerPath(PlainGame) + QStringLiteral(".ran")), c.installerRan);
        QFile kept(installerPath(PlainGame));
        EXPECT_EQ(kept.open(QIODevice::ReadOnly) && kept.readAll().contains(".stale"),
                  std::string(c.name) == "declined")
            << "an earlier download is deleted before the transfer";
        if (c.during == Case::Cancel) {
            EXPECT_TRUE(closeRefused) << "the progress window closed during the transfer";
        }
        // Whatever the ending, the progress window is hidden and the offer is idle for the next
        // case.
        EXPECT_FALSE(downForm().isVisible());
        EXPECT_TRUE(m_form->downloads().offer().downloadIdle());
        QFile::remove(installerPath(PlainGame) + QStringLiteral(".ran"));
    }
}

TEST_F(GamePlayTest, SecondOfferDuringATransferIsTurnedAway)
{
    // Sends 1000 of the announced 100000 bytes and then holds the connection open, so the first
    // transfer is still running when the second double click comes.
    LoopbackServer server([](ServerConnection &connection, int) {
        connection.send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(1000, 'p'));
        connection.waitForClientClose();
    });
    createFormWithGames(server.url(QStringLiteral("/x.exe")));
    install(PlainGame, QStringLiteral("1"));

    // A single yes is queued for the first update question; the second double click is turned away
    // with a plain MB_OK box before any question.
    m_messages.queueAnswer(IDYES);
    // At the first block the second double click is turned away and starts the installed game,
    // then the cancel ends the first transfer, which opens the home page and starts the game
    // again. That gives the expected order of game, home page, game.
    cancelAtFirstBlock([&] {
        doubleClickListGame();
        downForm().Button1Click();
    });
    doubleClickListGame();

    // At least two boxes are expected, because the cancel adds its failure box after the busy one.
    ASSERT_GE(m_messages.shown().size(), 2);
    EXPECT_EQ(m_messages.shown()[1].text, GameDownloads::BusyText);
    EXPECT_EQ(m_messages.shown()[1].caption, QApplication::applicationDisplayName());
    EXPECT_EQ(m_messages.shown()[1].flags, MB_OK);
    EXPECT_EQ(server.requests().size(), 1u) << "no second transfer";
    EXPECT_EQ(openedTargets(), (QStringList{gamePath(), HomeSite, gamePath()}))
        << "the turned-away update starts the installed game at once";
}

TEST_F(GamePlayTest, InstallOfferShowsTheProgressAndRefreshesTheImage)
{
    // About 300 KB, so the body arrives in several blocks and the label and fill are recorded more
    // than once.
    const QByteArray installer = "#!/bin/sh\n# " + QByteArray(300000, '#') + "\ntouch \"$0.ran\"\n";
    LoopbackServer server([&](ServerConnection &connection, int) {
        connection.send(httpResponse("HTTP/1.0 200 OK", installer,
                                     "Content-Length: " + QByteArray::number(installer.size()) + "\r\n"));
    });
    createFormWithGames(server.url(QStringLiteral("/chess.exe")));
    // NetGame has no hive key yet, so the double click brings up the install question rather than
    // the update question.
    ASSERT_EQ(GameViews::imageIndexOf(m_form->TreeView1->topLevelItem(0)), TreeImage::NotInstalled);

    QStringList labels;
    QList<int> fills;
    QObject::connect(&m_form->downloads().httpDown(), &THttpClient::OnPacketRecvd, [&] {
        labels << downForm().Label1->text();
        fills << downForm().fillWidth();
    });
    bool shownCentred = false;
    // Queued before the double click, so it runs on the first turn of the event loop during the
    // offer, when the progress window should already be shown over the window's centre.
    QTimer::singleShot(0, [&] {
        shownCentred =
            downForm().isVisible() && downForm().geometry().center() == m_form->geometry().center();
    });
    // The installer registers the game as it ends.
    QObject::connect(&m_form->downloads().httpDown(), &THttpClient::OnSuccess,
                     [&] { install(NetGame, "3"); });
    m_messages.queueAnswer(IDYES);
    doubleClickServer();

    EXPECT_EQ(m_messages.shown().first().text, GameOffer::InstallQuestion);
    EXPECT_TRUE(shownCentred);
    ASSERT_FALSE(labels.isEmpty());
    const QString total = QString::number(installer.size());
    EXPECT_EQ(labels.last(), QStringLiteral("已经下载") + total + QStringLiteral("字节(共") + total +
                                 QStringLiteral("字节)"));
    // 230 is the full width, as in the progress test where 1000 of 1000 bytes fills 230 pixels.
    EXPECT_EQ(fills.last(), 230);
    EXPECT_TRUE(QFile::exists(installerPath(NetGame) + QStringLiteral(".ran")));
    EXPECT_NE(GameViews::imageIndexOf(m_form->TreeView1->topLevelItem(0)), TreeImage::NotInstalled)
        << "the image turned into the game's icon";
    EXPECT_TRUE(m_shell.opened().isEmpty()) << "an install offer never starts the game itself";
}

// An installer that fails is told with what it printed, the progress window saying that the
// game installs until then; nothing is shown installed.
TEST_F(GamePlayTest, AFailingInstallerIsToldWithItsLog)
{
    const struct
    {
        const char *name;
        QByteArray ending;
        // The expected results are built as the runner would report them: exit code 2 for the
        // first case, and a crash from the shell killing itself with SIGSEGV for the second.
        ProcessRunner::Result result;
    } cases[] = {
        {"exit code", "exit 2\n", [] { ProcessRunner::Result r; r.exitCode = 2; return r; }()},
        {"crash", "kill -SEGV $$\n", [] { ProcessRunner::Result r; r.crashed = true; return r; }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray installer = "#!/bin/sh\necho 'the installer speaks'\n" + c.ending;
        LoopbackServer server(
            [&](ServerConnection &connection, int) { connection.send(httpResponse("HTTP/1.0 200 OK", installer)); });
        // The window is rebuilt for each case, and NetGame is never written to the hive, so every
        // pass brings up the install question.
        m_form.reset();
        createFormWithGames(server.url(QStringLiteral("/chess.exe")));
        m_messages.clear();
        m_messages.queueAnswer(IDYES);
        QString labelWhileInstalling;
        QObject::connect(&m_form->downloads().httpDown(), &THttpClient::OnSuccess, [&] {
            // Read one event-loop turn after the download succeeds, while the installer is
            // running.
            QTimer::singleShot(0, [&] { labelWhileInstalling = downForm().Label1->text(); });
        });
        doubleClickServer();

        EXPECT_EQ(labelWhileInstalling, TDownForm::InstallingText);
        // Two boxes: the install question, then the failure with the runner's text, the log path
        // and the installer's own output.
        ASSERT_EQ(m_messages.shown().size(), 2);
        const RecordingMessageBox::Shown &box = m_messages.shown().last();
        EXPECT_TRUE(box.text.startsWith(GameFailures::installerEndText(c.result))) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(gameLogPath(NetGame))) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(QStringLiteral("the installer speaks"))) << box.text.toStdString();
        EXPECT_EQ(box.flags, MB_OK | MB_ICONERROR);
        EXPECT_EQ(GameViews::imageIndexOf(m_form->TreeView1->topLevelItem(0)), TreeImage::NotInstalled);
        EXPECT_FALSE(downForm().isVisible());
        // The log is removed so the second case cannot pass on text written by the first.
        QFile::remove(gameLogPath(NetGame));
    }
}

// A game that cannot start, or ends with an error right after its start, is told in a box.
TEST_F(GamePlayTest, AGameThatFailsToStartOrAtOnceIsTold)
{
    createFormWithGames(QStringLiteral("http://127.0.0.1:9/x.exe"));
    // Installed at the latest version, so no update question comes before the launch.
    install(PlainGame, QString::number(LatestVersion));

    // The first shell open fails and produces a box at once. The second open succeeds, and nothing
    // is shown until its early-failure callback reports a crash.
    m_shell.queueAnswer(false);
    doubleClickListGame();
    ASSERT_EQ(m_messages.shown().size(), 1);
    EXPECT_TRUE(m_messages.shown().first().text.startsWith(QStringLiteral("无法启动游戏。")));

    doubleClickListGame();
    ASSERT_EQ(m_messages.shown().size(), 1) << "a game that started was reported at once";
    ASSERT_FALSE(m_shell.earlyFailureCallbacks().isEmpty());
    ProcessRunner::Result crashed;
    crashed.started = true;
    crashed.crashed = true;
    // Calls the callback the shell kept for the second launch, as the process runner would when
    // the game ends right after starting.
    m_shell.earlyFailureCallbacks().last()(crashed);
    ASSERT_EQ(m_messages.shown().size(), 2);
    EXPECT_TRUE(m_messages.shown().last().text.startsWith(GameFailures::gameEndText(crashed)));
    EXPECT_EQ(m_messages.shown().last().owner, m_form.get());
}

TEST_F(GamePlayTest, ProgressWindowShowsTheCountersAndTheFill)
{
    createFormWithGames(QStringLiteral("http://127.0.0.1:9/x.exe"));
    // The expected values fit percent = received / (total / 100) in whole numbers and fill =
    // percent × 230 / 100. For example, 25000000 / 300000 gives 83 and 83 × 230 / 100 gives 190,
    // while any total under 100 gives 0 and so does a total of 0. The last row's byte counts
    // exceed 32 bits.
    const struct
    {
        std::int64_t received;
        std::int64_t total;
        const char *label;
        int bar;
        int fill;
    } cases[] = {
        {400, 1000, "已经下载400字节(共1000字节)", 40, 92},
        {1000, 1000, "已经下载1000字节(共1000字节)", 100, 230},
        {25, 50, "已经下载25字节(共50字节)", 0, 0},
        {3000, 0, "已经下载3000字节(共0字节)", 0, 0},
        {25000000, 30000000, "已经下载25000000字节(共30000000字节)", 83, 190},
        {2684354560, 5368709120, "已经下载2684354560字节(共5368709120字节)", 50, 115},
    };
    for (const auto &c : cases) {
        downForm().showReceived(c.received, c.total);
        EXPECT_EQ(downForm().Label1->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(downForm().ProgressBar1->value(), c.bar) << c.label;
        EXPECT_EQ(downForm().fillWidth(), c.fill) << c.label;
    }

    // A full bar, so the grabbed window can be compared with the left 230 pixels of the fill
    // bitmap.
    downForm().showReceived(1000, 1000);
    const QImage fill =
        QImage(m_app.filePath(QStringLiteral("img/jindu.bmp"))).convertToFormat(QImage::Format_RGB32);
    const QImage face = downForm().grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(face.copy(QRect(TDownForm::FillOrigin, QSize(230, fill.height()))),
              fill.copy(0, 0, 230, fill.height()))
        << "a full bar paints 230 pixels of the fill bitmap at (35, 77)";
}

TEST_F(GamePlayTest, AnOfferWhoseQuestionTheClientsEndClosesStartsNothing)
{
    // The URL points at the closed address, so even an accepted offer could not download.
    createFormWithGames(QStringLiteral("http://%1/setup.exe").arg(closedLoopbackAddress()));
    install(PlainGame, QStringLiteral("1"));
    for (const int answer : {IDNO, IDYES}) {
        m_messages.clear();
        m_shell.clear();
        m_messages.queueAnswer(answer);
        // The offer is abandoned while the question is still open. With either answer the offer
        // must start nothing and leave no installer behind.
        m_messages.whileNextIsOpen([&] { m_form->downloads().offer().abandon(); });
        doubleClickListGame();
        EXPECT_EQ(messageTexts(),
                  QStringList{message(GameOffer::UpdateQuestion, "信息", MB_YESNO | MB_ICONQUESTION)});
        EXPECT_TRUE(openedTargets().isEmpty()) << "the installed game started";
        EXPECT_TRUE(m_form->downloads().offer().downloadIdle());
        EXPECT_FALSE(QFile::exists(installerPath(PlainGame)));
    }
}

} // namespace
