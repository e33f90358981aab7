// SPDX-License-Identifier: GPL-3.0-or-later
// Running installers and games: a clean start, the capped log per game, how a run ended or why
// it did not start, and waiting without holding the user's input. The installer that goes on
// when the client ends comes last: ending the application ends every event loop after it.

#include "capped_log.h"
#include "file_bytes.h"
#include "game_log.h"
#include "process_runner.h"
#include "wait_until.h"
#include "wine_prefix.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks ProcessRunner, which starts native programs and, through a wine prefix, Windows programs.
// It waits for them while the event loop keeps running and reports either how a run ended or a
// Failure with a detail. GameLog and CappedLog are checked too: they keep each game's output in a
// log file held under a size cap. Output reaches that log through a separate logger program chosen
// with GameLog::setLoggerProgram, and it is written after the run itself. For that reason, checks
// on the log poll with waitUntil rather than read once. The helpers build an sh -c command, locate
// the test logger, and read a log back as text.
QString testLogger()
{
    // The logger lives in the folder named by QUORLINHUB_APP_DIR. If that variable is unset, the
    // path becomes "/quorlinhub-log".
    return qEnvironmentVariable("QUORLINHUB_APP_DIR") + QStringLiteral("/quorlinhub-log");
}

ProcessRunner::Command shellCommand(const QByteArray &script)
{
    // The script is passed as the single argument after -c; the third member of the command is
    // left empty.
    return {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(script)}, {}};
}

QString logText(const QString &path)
{
    return QString::fromUtf8(readFileBytes(path));
}

} // namespace

TEST(ProcessRunner, ProgramsStartWithDefaultSignalsWhateverTheClientIgnoresOrBlocks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The logger must be set before the run, so that the program's output goes through it into the
    // log file.
    GameLog::setLoggerProgram(testLogger());
    const QString log = dir.filePath(QStringLiteral("logs/1001.log"));

    // As the client does: a closed pipe is an error to it, not a signal; and a blocked signal
    // stands for what a library may block.
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous
    {
    };
    sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previousMask;
    // This mask is the calling thread's; it and the SIGPIPE action are restored right after the
    // run, so later tests see the usual state.
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    // `yes | head -n1` ends only if yes is killed by SIGPIPE once head exits. If the child had
    // inherited the ignored SIGPIPE, yes would run on until the 20-second limit. grep then prints
    // its own blocked and ignored masks, and exit 5 checks that the exit code comes through.
    const ProcessRunner::Result result = ProcessRunner::runCommandAndWait(
        shellCommand(
            "x=$(yes | head -n1); echo \"got $x\"; grep -E '^Sig(Blk|Ign)' /proc/self/status; exit 5"),
        {}, std::chrono::seconds(20), log);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGPIPE, &previous, nullptr);

    EXPECT_FALSE(result.timedOut) << "yes never got SIGPIPE";
    EXPECT_EQ(result.exitCode, 5);
    // The logger writes after the run ends, so this waits up to 5 seconds for the last expected
    // line to reach the file.
    ASSERT_TRUE(waitUntil([&] { return logText(log).contains(QStringLiteral("SigIgn")); }, 5000))
        << logText(log).toStdString();
    const QStringList lines = logText(log).split(u'\n');
    ASSERT_GE(lines.size(), 4);
    // The first line is the run header, which starts with "=== " and names the command. The
    // program's own output follows it.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("=== "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("/bin/sh"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("got y"));
    // An all-zero mask means nothing is blocked in the started program, SIGUSR1 included.
    EXPECT_EQ(lines[2], QStringLiteral("SigBlk:\t0000000000000000"));
    // Signals 1 to 31; the C library keeps its own real-time ones above them ignored.
    ASSERT_TRUE(lines[3].startsWith(QStringLiteral("SigIgn:\t"))) << lines[3].toStdString();
    // mid(8) drops "SigIgn:" and the tab. Bit n-1 of the mask stands for signal n, so SIGPIPE's
    // bit must be clear.
    EXPECT_EQ(lines[3].mid(8).toULongLong(nullptr, 16) & 0x7FFFFFFFu, 0u) << lines[3].toStdString();
}

TEST(ProcessRunner, ResultsSayWhyAProgramDidNotStartAndHowItEnded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Both fake wines append their arguments to wineCalls, so the file existing afterwards would
    // mean that some wine was run.
    const QString wineCalls = dir.filePath(QStringLiteral("wine-calls"));
    const QString wine64 = dir.filePath(QStringLiteral("wine64/bin/wine"));
    ASSERT_TRUE(
        writeTestFile(wine64, "#!/bin/sh\necho \"$@\" >> '" + QFile::encodeName(wineCalls) + "'\n", true));
    // The 32-bit half a Debian wine has once wine32 is installed.
    const QString wine32 = dir.filePath(QStringLiteral("wine32/bin/wine"));
    ASSERT_TRUE(
        writeTestFile(wine32, "#!/bin/sh\necho \"$@\" >> '" + QFile::encodeName(wineCalls) + "'\n", true));
    // Only the 32-bit fake carries this ntdll.dll, and the rows expect only wine32 to get past the
    // 32-bit check to the prefix check.
    ASSERT_TRUE(writeTestFile(
        dir.filePath(QStringLiteral("wine32/lib/i386-linux-gnu/wine/i386-windows/ntdll.dll")), "MZ"));

    // A minimal image: "MZ" at 0, and the value at 0x3C points to the PE signature and machine
    // field at 0x40. The rows show that the runner reads it as a 32-bit program.
    QByteArray program32(0x80, '\0');
    program32.replace(0, 2, "MZ");
    program32[0x3C] = 0x40;
    program32.replace(0x40, 6, QByteArray("PE\0\0\x4C\x01", 6));
    const QString setup32 = dir.filePath(QStringLiteral("setup32.exe"));
    ASSERT_TRUE(writeTestFile(setup32, program32));
    const QString script = dir.filePath(QStringLiteral("script"));
    // This folder is never created; the last assertion checks that the runner did not create it
    // either.
    const QString missingParent = dir.filePath(QStringLiteral("gone"));

    using ProcessRunner::Failure;
    // A run that did not start reports exit code -1 and signal 0. A crash also reports -1, but
    // with the signal that ended it, SIGSEGV here.
    const struct
    {
        const char *name;
        QByteArray script; // empty: run `program` as it is
        QString program;
        QString wine;
        QString prefix;
        QString workingDir;
        bool started;
        int exitCode;
        int signalNumber;
        Failure failure;
        QString detail;
    } cases[] = {
        {"exit code", "#!/bin/sh\nexit 3\n", script, {}, {}, {}, true, 3, 0, Failure::None, {}},
        {"crash", "#!/bin/sh\nkill -SEGV $$\n", script, {}, {}, {}, true, -1, SIGSEGV, Failure::None, {}},
        {"missing",
         {},
         dir.filePath(QStringLiteral("missing.exe")),
         {},
         {},
         {},
         false,
         -1,
         0,
         Failure::NotFound,
         dir.filePath(QStringLiteral("missing.exe"))},
        {"no wine", {}, setup32, {}, {}, {}, false, -1, 0, Failure::WineMissing, setup32},
        {"64-bit wine only",
         {},
         setup32,
         wine64,
         dir.filePath(QStringLiteral("prefix")),
         {},
         false,
         -1,
         0,
         Failure::Wine32Missing,
         setup32},
        {"prefix parent missing",
         {},
         setup32,
         wine32,
         missingParent + QStringLiteral("/prefix"),
         {},
         false,
         -1,
         0,
         Failure::PrefixParentMissing,
         missingParent},
        {"working folder missing",
         "#!/bin/sh\nexit 0\n",
         script,
         {},
         {},
         dir.filePath(QStringLiteral("nowhere")),
         false,
         -1,
         0,
         Failure::SpawnFailed,
         {}},
    };
    for (const auto &c : cases) {
        // Rows that carry a script rewrite the shared `script` file before their run, so each run
        // sees its own content.
        if (!c.script.isEmpty()) {
            ASSERT_TRUE(writeTestFile(c.program, c.script, false));
        }
        const ProcessRunner::Result result =
            ProcessRunner::runAndWait(c.program, WinePrefix(c.prefix, c.wine), {}, {}, c.workingDir);
        EXPECT_EQ(result.started, c.started) << c.name;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(result.crashed, c.signalNumber != 0) << c.name;
        EXPECT_EQ(result.signalNumber, c.signalNumber) << c.name;
        EXPECT_EQ(result.failure, c.failure) << c.name;
        // Where a row names the offending path, the detail must be exactly that path. Any other
        // failure, such as SpawnFailed for a missing working folder, must still carry some detail
        // text.
        if (!c.detail.isEmpty()) {
            EXPECT_EQ(result.detail, c.detail) << c.name;
        } else if (c.failure != Failure::None) {
            EXPECT_FALSE(result.detail.isEmpty()) << c.name;
        }
    }
    // None of the failing rows may reach wine: each is refused before any wine is called.
    EXPECT_FALSE(QFile::exists(wineCalls)) << "wine ran for a program that could not run";
    EXPECT_FALSE(QFile::exists(missingParent)) << "the prefix's missing parent was made";
}

TEST(ProcessRunner, AStartedProgramIsWatchedWithoutWaitingAndReaped)
{
    // start returns at once; the 0.3-second sleep leaves time to see the program not yet ended.
    const std::unique_ptr<RunningProgram> program = ProcessRunner::start(shellCommand("sleep 0.3; exit 4"));
    ASSERT_TRUE(program->result().started);
    EXPECT_FALSE(program->hasEnded());
    std::optional<ProcessRunner::Result> ended;
    // The ended signal arrives through the event loop, which waitUntil must let run while it polls
    // for up to 10 seconds.
    QObject::connect(program.get(), &RunningProgram::ended,
                     [&](const ProcessRunner::Result &result) { ended = result; });
    ASSERT_TRUE(waitUntil([&] { return ended.has_value(); }, 10000));
    EXPECT_EQ(ended->exitCode, 4);
    EXPECT_FALSE(ended->crashed);
    // waitpid returning -1 means there is no child with that pid left to reap; the runner has
    // already collected it.
    EXPECT_EQ(waitpid(static_cast<pid_t>(program->processId()), nullptr, WNOHANG), -1) << "left a zombie";

    const std::unique_ptr<RunningProgram> missing =
        ProcessRunner::start({QStringLiteral("/nonexistent/game"), {}, {}});
    EXPECT_FALSE(missing->result().started);
    EXPECT_EQ(missing->result().failure, ProcessRunner::Failure::NotFound);
}

TEST(ProcessRunner, InputDuringTheWaitIsDroppedNotReplayed)
{
    // Counts what reaches it: a window the user clicked on while the installer ran.
    class Receiver : public QObject
    {
    public:
        int input = 0;
        int other = 0;

    protected:
        bool event(QEvent *event) override
        {
            // QEvent::User stands for ordinary work the loop must still deliver, while the four
            // input types stand for what a user does.
            if (event->type() == QEvent::User)
                ++other;
            else if (event->type() == QEvent::MouseButtonDblClick || event->type() == QEvent::KeyPress ||
                     event->type() == QEvent::Wheel || event->type() == QEvent::TouchBegin)
                ++input;
            return QObject::event(event);
        }
    } receiver;

    // The events are posted 100 ms into a 600 ms wait, so they sit in the queue while the runner
    // is waiting.
    QTimer::singleShot(100, [&] {
        for (const QEvent::Type type :
             {QEvent::MouseButtonDblClick, QEvent::KeyPress, QEvent::Wheel, QEvent::TouchBegin, QEvent::User})
            QCoreApplication::postEvent(&receiver, new QEvent(type));
    });
    const ProcessRunner::Result result = ProcessRunner::runCommandAndWait(shellCommand("sleep 0.6"));
    EXPECT_EQ(result.exitCode, 0);
    // One delivered User event shows that the loop went on dispatching during the wait.
    EXPECT_EQ(receiver.other, 1) << "the event loop stood still during the wait";
    // This flushes whatever is still queued. Input that was merely held back during the wait would
    // arrive now and raise the count.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(receiver.input, 0) << "input made during the wait arrived after it";

    // Input posted after the wait must reach the receiver as usual.
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::KeyPress));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(receiver.input, 1) << "input is still dropped after the wait";
}

TEST(GameLog, CapDropsOldRunsFirstThenTheOldestOutputOfTheRunLeft)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("7.log"));
    const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Each run is 10 header bytes plus 293 output bytes, 303 in all. Four runs make 1212 bytes, so
    // run A, the oldest, must be dropped whole, leaving 909 bytes.
    constexpr std::size_t cap = 1000;
    const std::string filler(290, 'x');
    ASSERT_TRUE(CappedLog::append(fd, "=== run A\nA " + filler + "\n", cap));
    ASSERT_TRUE(CappedLog::append(fd, "=== run B\nB " + filler + "\n", cap));
    ASSERT_TRUE(CappedLog::append(fd, "=== run C\nC " + filler + "\n", cap));
    ASSERT_TRUE(CappedLog::append(fd, "=== run D\nD " + filler + "\n", cap));
    QString text = logText(path);
    EXPECT_FALSE(text.contains(QStringLiteral("run A")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("=== run "))) << "a run was cut in the middle";
    EXPECT_TRUE(text.contains(QStringLiteral("=== run D\nD x")));

    // Run D grows line by line. Runs B and C go first, then the oldest lines of D itself, and
    // after every single append the file must be within the cap.
    for (int line = 0; line < 200; ++line) {
        ASSERT_TRUE(CappedLog::append(fd, "D line " + std::to_string(line) + "\n", cap));
        struct stat info
        {
        };
        fstat(fd, &info);
        ASSERT_LE(static_cast<std::size_t>(info.st_size), cap) << line;
    }
    text = logText(path);
    // Run D's header stays first, followed by a marker line that stands in for its dropped output.
    EXPECT_TRUE(text.startsWith(QStringLiteral("=== run D\n[... earlier output dropped ...]\n")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("D line 199\n")));
    close(fd);

    // A planted file far past the cap is cut to it too.
    const int big = open(QFile::encodeName(path).constData(), O_RDWR | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(big, 0);
    ASSERT_EQ(ftruncate(big, 50 * 1000 * 1000), 0);
    ASSERT_TRUE(CappedLog::append(big, "=== run E\n", cap));
    EXPECT_LE(QFileInfo(path).size(), qint64(cap));
    EXPECT_TRUE(logText(path).endsWith(QStringLiteral("=== run E\n")));
    close(big);
}

TEST(GameLog, ThePathFollowsTheStateFolderAndTheTailIsReadFromTheEnd)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path()));
    EXPECT_EQ(gameLogPath(1001), dir.path() + QStringLiteral("/quorlinhub/logs/1001.log"));
    // A relative XDG_STATE_HOME is not used; the path falls back to ~/.local/state. A negative id
    // appears in the file name unchanged.
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(gameLogPath(-2), QDir::homePath() + QStringLiteral("/.local/state/quorlinhub/logs/-2.log"));
    qputenv("XDG_STATE_HOME", saved);

    const QString path = dir.filePath(QStringLiteral("big.log"));
    // This 8 MiB line is longer than the tail that is read, so the reader must find the last lines
    // without holding the whole line.
    QByteArray text(8 * 1024 * 1024, 'z'); // one line far longer than the tail that is read
    // The \r of a CRLF line ending does not appear in the returned line.
    text += "\nerr:module:import_dll Library MSVCR71.dll not found\r\nlast\n";
    writeFileBytes(path, text);
    EXPECT_EQ(lastLogLines(path, 5),
              (QStringList{QStringLiteral("err:module:import_dll Library MSVCR71.dll not found"),
                           QStringLiteral("last")}));
    // A count of 1 gives only the last line. A count of 0, or a missing file, gives nothing.
    EXPECT_EQ(lastLogLines(path, 1), QStringList{QStringLiteral("last")});
    EXPECT_TRUE(lastLogLines(path, 0).isEmpty());
    EXPECT_TRUE(lastLogLines(dir.filePath(QStringLiteral("missing.log")), 3).isEmpty());
}

TEST(GameLog, StaysCappedWhileAProgramPrintsOnAfterTheClientIsGone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("logs/55.log"));
    ASSERT_TRUE(writeTestFile(log, "=== an old run\nold output\n"));
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString printer = dir.filePath(QStringLiteral("printer"));
    // The printer records its pid first and then prints without end. That quickly pushes the old
    // run out of the log.
    ASSERT_TRUE(writeTestFile(
        printer,
        "#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) +
            "'\ni=0\nwhile :; do echo \"line $i of a game that never stops\"; i=$((i+1)); done\n",
        true));

    // The client's output goes through a pipe that ends only when nothing holds it: the
    // logger, which outlives the client, must not keep it open.
    QProcess client;
    // bash runs the test client with the logger, the log path and the printer as its arguments,
    // with "bash" taking the place of $0. pipefail makes a failing client fail the pipeline. cat
    // ends only when every holder of the pipe has closed it, so waitForFinished tells whether
    // something still holds the output open.
    const QString throughPipe = QStringLiteral("set -o pipefail; \"$@\" 2>&1 | cat");
    client.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), throughPipe, QStringLiteral("bash"),
                                               QStringLiteral(QUORLINHUB_TEST_CLIENT), testLogger(), log, printer});
    ASSERT_TRUE(client.waitForFinished(10000)) << "the client's output stayed open after it ended";
    ASSERT_EQ(client.exitCode(), 0);
    // The printer writes its pid after it starts, so this polls for up to 5 seconds for it.
    ASSERT_TRUE(waitUntil([&] { return !readFileBytes(pidFile).trimmed().isEmpty(); }, 5000));
    const pid_t pid = readFileBytes(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);

    // The printer goes on, the log keeps taking its newest lines and never grows past the cap.
    QString lastLine;
    int newer = 0;
    // There are 20 looks, 100 ms apart. Each look requires the log to be within GameLog::MaxBytes,
    // and counts it when the newest line has changed.
    for (int look = 0; look < 20; ++look) {
        QThread::msleep(100);
        EXPECT_LE(QFileInfo(log).size(), qint64(GameLog::MaxBytes));
        const QStringList lines = lastLogLines(log, 2);
        if (!lines.isEmpty() && lines.first() != lastLine) {
            lastLine = lines.first();
            ++newer;
        }
    }
    // Signal 0 only tests that the process still exists; SIGKILL then ends the printer so it does
    // not outlive the test.
    EXPECT_EQ(kill(pid, 0), 0) << "the program died with the client";
    kill(pid, SIGKILL);
    EXPECT_GE(newer, 10) << "the log stopped taking the program's output";
    const QString text = logText(log);
    EXPECT_FALSE(text.contains(QStringLiteral("old output")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("=== "))) << "the run lost its header";
    // The first line of what remains is the run header, which names the printer.
    EXPECT_TRUE(text.section(u'\n', 0, 0).contains(printer));
}

TEST(ProcessRunner, AnInstallerGoesOnToItsEndWhenTheClientEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString installer = dir.filePath(QStringLiteral("1001.exe"));
    const QString marker = dir.filePath(QStringLiteral("installed"));
    // The .exe name notwithstanding, this is a shell script. It takes 1 second before it touches
    // the marker.
    ASSERT_TRUE(writeTestFile(installer, "#!/bin/sh\nsleep 1\ntouch '" + QFile::encodeName(marker) + "'\n"));

    // The application is asked to exit 200 ms in, while runAndWait is still waiting on the
    // 1-second installer.
    QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
    QElapsedTimer waited;
    waited.start();
    const ProcessRunner::Result result =
        ProcessRunner::runAndWait(installer, WinePrefix(dir.filePath(QStringLiteral("prefix")), QString()));
    // 900 ms is below the installer's 1-second sleep, so the wait must have ended with the
    // application, not with the installer.
    EXPECT_LT(waited.elapsed(), 900) << "the wait outlasted the client's end";
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.stillRunning);
    EXPECT_FALSE(QFile::exists(marker));

    QElapsedTimer after;
    after.start();
    // The installer gets up to 10 seconds to finish on its own after the wait has ended.
    while (!QFile::exists(marker) && after.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_TRUE(QFile::exists(marker)) << "the installer was stopped half-way";
}
