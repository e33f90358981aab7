// SPDX-License-Identifier: GPL-3.0-or-later
// Games launched through the desktop shell: started or why not, an early end reported with its
// log, a game that goes on left alone. And a 32-bit program in an old prefix of the real wine.

#include "file_bytes.h"
#include "game_log.h"
#include "process_runner.h"
#include "shell_open.h"
#include "wait_until.h"
#include "wine_prefix.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

namespace {

// The logger program installed beside the application, in the folder the test run names in
// QUORLINHUB_APP_DIR.
QString testLogger()
{
    return qEnvironmentVariable("QUORLINHUB_APP_DIR") + QStringLiteral("/quorlinhub-log");
}

} // namespace

TEST(ProgramLaunch, EarlyFailuresAreReportedAndAGameThatGoesOnIsLeftAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    GameLog::setLoggerProgram(testLogger());
    // No wine program: the games below are shell scripts started as they are.
    const WinePrefix noWine(dir.filePath(QStringLiteral("prefix")), QString());
    // A short window: the games below end well inside it or long after it.
    constexpr std::chrono::milliseconds window{3000};
    DesktopShell shell(noWine, window);

    // A program that is not there is not started, is reported as NotFound, and its end callback
    // must never run.
    const ProcessRunner::Result missing = shell.launch(
        {dir.filePath(QStringLiteral("missing")), {}, {}, {}},
        [](const ProcessRunner::Result &) { ADD_FAILURE() << "a program that never started ended"; });
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.failure, ProcessRunner::Failure::NotFound);

    const QString pidFile = dir.filePath(QStringLiteral("long.pid"));
    // Each game's script, whether it should end inside the window, and the exit code and signal it
    // should end with.
    const struct
    {
        const char *name;
        QByteArray script;
        bool early;
        int exitCode;
        int signalNumber;
    } games[] = {
        {"exits 3", "echo \"no server given\"\nexit 3\n", true, 3, 0},
        {"crashes", "echo \"about to crash\"\nkill -SEGV $$\n", true, -1, SIGSEGV},
        {"plays on", "echo $$ > '" + QFile::encodeName(pidFile) + "'\necho \"playing\"\nexec sleep 60\n", false, 0,
         0},
    };
    // One slot per game, filled by that game's end callback; the third must stay empty.
    std::optional<ProcessRunner::Result> reported[std::size(games)];
    QElapsedTimer clock;
    // Started before the launches, so the window check below is measured from before the first
    // game began.
    clock.start();
    for (std::size_t i = 0; i < std::size(games); ++i) {
        const QString program = dir.filePath(QStringLiteral("game%1").arg(i));
        ASSERT_TRUE(writeTestFile(program, "#!/bin/sh\n" + games[i].script, true));
        // The quoted "user name" makes the parameters two arguments, which the log header reports
        // as "[2 more arguments]".
        const ProcessRunner::Result started =
            shell.launch({program, QStringLiteral("NetWork \"user name\""), dir.path(),
                          dir.filePath(QStringLiteral("%1.log").arg(i))},
                         [&reported, i](const ProcessRunner::Result &result) { reported[i] = result; });
        EXPECT_TRUE(started.started) << games[i].name;
        EXPECT_EQ(started.failure, ProcessRunner::Failure::None) << games[i].name;
    }
    // Both early games end in well under the 3000 ms window, so their reports must arrive within
    // 5000 ms.
    ASSERT_TRUE(waitUntil([&] { return reported[0] && reported[1]; }, 5000));
    EXPECT_EQ(reported[0]->exitCode, 3);
    EXPECT_TRUE(reported[1]->crashed);
    EXPECT_EQ(reported[1]->signalNumber, SIGSEGV);
    ASSERT_TRUE(waitUntil([&] { return !readFileBytes(pidFile).trimmed().isEmpty(); }, 5000));
    const pid_t longPid = readFileBytes(pidFile).trimmed().toInt();

    // Past the window, a game that ends is only reaped.
    waitUntil([&] { return clock.elapsed() > window.count() + 300; }, 10000);
    EXPECT_FALSE(reported[2].has_value());
    ASSERT_GT(longPid, 0);
    // Ending the long game after the window: it must be reaped, since a zombie would still answer
    // kill(pid, 0).
    kill(longPid, SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return kill(longPid, 0) != 0; }, 5000)) << "the ended game was left a zombie";
    EXPECT_FALSE(reported[2].has_value()) << "a late end was reported as a failure";

    // Every log starts with a "=== " header naming the program, its count of further arguments and
    // its working folder; the logs are short enough that the last ten lines include that header.
    for (std::size_t i = 0; i < std::size(games); ++i) {
        const QString log = dir.filePath(QStringLiteral("%1.log").arg(i));
        ASSERT_TRUE(waitUntil([&] { return lastLogLines(log, 1).size() == 1; }, 5000)) << games[i].name;
        const QStringList lines = lastLogLines(log, 10);
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("=== "))) << games[i].name;
        EXPECT_TRUE(lines.first().endsWith(
            QStringLiteral("game%1 [2 more arguments] (in %2)").arg(i).arg(dir.path())))
            << lines.first().toStdString();
    }
    // The game's own output follows in its log: the last line of each is what its script echoed.
    EXPECT_TRUE(waitUntil(
        [&] {
            return lastLogLines(dir.filePath(QStringLiteral("0.log")), 1) ==
                   QStringList{QStringLiteral("no server given")};
        },
        5000));
    EXPECT_TRUE(waitUntil(
        [&] {
            return lastLogLines(dir.filePath(QStringLiteral("2.log")), 1) ==
                   QStringList{QStringLiteral("playing")};
        },
        5000));
}

TEST(ProgramLaunch, RecorderKeepsTheLaunchAndItsCallback)
{
    RecordingShell recorder;
    // The queued false answer makes the first launch fail with SpawnFailed; the second, with no
    // answer queued, starts.
    recorder.queueAnswer(false);
    ShellService &shell = recorder;
    EXPECT_EQ(shell.launch({QStringLiteral("C:\\Games\\a.exe"), {}, {}, {}}, {}).failure,
              ProcessRunner::Failure::SpawnFailed);
    int calls = 0;
    EXPECT_TRUE(shell
                    .launch({QStringLiteral("/opt/game"), QStringLiteral("NetWork a"), QStringLiteral("/opt"),
                             QStringLiteral("/logs/5.log")},
                            [&](const ProcessRunner::Result &) { ++calls; })
                    .started);
    // Both launches are kept, the failed one too, with their target, parameters, working folder
    // and log file.
    ASSERT_EQ(recorder.opened().size(), 2);
    EXPECT_EQ(recorder.opened()[1].target, QStringLiteral("/opt/game"));
    EXPECT_EQ(recorder.opened()[1].parameters, QStringLiteral("NetWork a"));
    EXPECT_EQ(recorder.opened()[1].workingDir, QStringLiteral("/opt"));
    EXPECT_EQ(recorder.launches()[1].logFile, QStringLiteral("/logs/5.log"));
    // The kept callback can be called by hand, as a test of an early end would.
    recorder.earlyFailureCallbacks()[1](ProcessRunner::Result{});
    EXPECT_EQ(calls, 1);
}

// A prefix of the real wine: made, then brought back to the state of a prefix made before
// wine could run 32-bit programs.
class RealWine : public ::testing::Test
{
protected:
    // Skips without wine or without the 32-bit test program; WINEDLLOVERRIDES keeps wine from
    // asking to download Mono or Gecko.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_wineProgram = QStandardPaths::findExecutable(QStringLiteral("wine"));
        if (m_wineProgram.isEmpty())
            GTEST_SKIP() << "wine is not installed";
        if (!QFileInfo::exists(QStringLiteral(QUORLINHUB_WRITE_MARKER_EXE)))
            GTEST_SKIP() << "no 32-bit Windows test program (i686-w64-mingw32-gcc missing)";
        // No offers to download Mono or Gecko: there is no one to answer them.
        qputenv("WINEDLLOVERRIDES", "mscoree,mshtml=");
        GameLog::setLoggerProgram(testLogger());
    }

    // Stops the wineserver of this prefix; nothing to stop when the test was skipped for lack of
    // wine.
    void TearDown() override
    {
        if (m_wineProgram.isEmpty())
            return;
        // The wineserver beside the wine program found on PATH, or else whatever "wineserver" PATH
        // gives.
        const QString server = QFileInfo(m_wineProgram).dir().filePath(QStringLiteral("wineserver"));
        QProcess kill;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPREFIX"), prefixPath());
        kill.setProcessEnvironment(environment);
        kill.start(QFileInfo::exists(server) ? server : QStringLiteral("wineserver"), {QStringLiteral("-k")});
        kill.waitForFinished(20000);
    }

    QString prefixPath() const { return m_dir.filePath(QStringLiteral("prefix")); }

    QTemporaryDir m_dir;
    QString m_wineProgram;
};

// Makes a prefix with wineboot -i, then empties syswow64 and dates the update stamp a year back,
// so the prefix looks older than the wine that runs it.
TEST_F(RealWine, AThirtyTwoBitProgramRunsInAPrefixMadeBeforeWineCouldRunIt)
{
    const WinePrefix wine(prefixPath(), m_wineProgram);
    if (!wine.runs32BitPrograms())
        GTEST_SKIP() << "this wine runs only 64-bit programs";
    const QString log = m_dir.filePath(QStringLiteral("logs/9.log"));
    const std::optional<ProcessRunner::Command> boot =
        ProcessRunner::wineCommand(wine, QStringLiteral("wineboot"), {QStringLiteral("-i")});
    ASSERT_TRUE(boot);
    const ProcessRunner::Result made =
        ProcessRunner::runCommandAndWait(*boot, {}, std::chrono::minutes(4), log);
    ASSERT_EQ(made.exitCode, 0) << lastLogLines(log, 20).join(u'\n').toStdString();
    // Stops the wineserver before the prefix files are changed underneath it.
    TearDown();

    const QDir syswow64(prefixPath() + QStringLiteral("/drive_c/windows/syswow64"));
    ASSERT_TRUE(syswow64.exists(QStringLiteral("kernel32.dll")));
    ASSERT_TRUE(QDir(syswow64.path()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(syswow64.path()));
    QFile stamp(prefixPath() + QStringLiteral("/.update-timestamp"));
    ASSERT_TRUE(stamp.open(QIODevice::ReadWrite));
    // A stamp older than the wine install marks the prefix as needing an update.
    stamp.setFileTime(QDateTime::currentDateTime().addYears(-1), QFileDevice::FileModificationTime);
    stamp.close();

    const QString marker = m_dir.filePath(QStringLiteral("ran.txt"));
    const QString program = m_dir.filePath(QStringLiteral("game32.exe"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORLINHUB_WRITE_MARKER_EXE), program));
    // The marker path is passed as a Z: path, the drive wine maps to the root folder.
    const ProcessRunner::Result result =
        ProcessRunner::runAndWait(program, wine, log, {QStringLiteral("Z:") + marker});
    EXPECT_EQ(result.failure, ProcessRunner::Failure::None) << result.detail.toStdString();
    EXPECT_EQ(result.exitCode, 0) << lastLogLines(log, 20).join(u'\n').toStdString();
    EXPECT_EQ(readFileBytes(marker), QByteArray("ran\n"));
    // kernel32.dll is back in syswow64 and the log shows "wineboot -u", so the prefix was updated
    // before the program ran.
    EXPECT_TRUE(syswow64.exists(QStringLiteral("kernel32.dll")));
    EXPECT_TRUE(readFileBytes(log).contains(" wineboot -u\n"))
        << "the prefix was not brought up to date first";
}
