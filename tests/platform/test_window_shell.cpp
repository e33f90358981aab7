// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop services of the platform layer: window shape and moving, shell open, program
// runs and sounds.
#include "file_bytes.h"
#include "process_runner.h"
#include "shell_open.h"
#include "sound_player.h"
#include "window_shell.h"
#include "wine_prefix.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

namespace {

// Qt expects a move event to carry NoButton as its own button while the held buttons go
// separately, so only presses and releases name the left button. The widget-local position is
// mapped from the global one so both stay consistent.
void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &globalPos, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(widget->mapFromGlobal(globalPos)), QPointF(globalPos), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A program that writes its working folder and then its arguments, one per line, to out,
// and a last line "END" once it is done.
QByteArray recorderScript(const QString &out)
{
    // The whole group is redirected once, so the END line is written only after every earlier
    // line. The output path is single-quoted so that spaces in it survive the shell.
    return "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; echo END; } > '" + QFile::encodeName(out) + "'\n";
}

// The lines a detached program wrote, once it has written them all.
QStringList waitForLines(const QString &path)
{
    // Polls every 10 ms for at most 10 seconds.
    const QDeadlineTimer deadline(10000);
    QStringList lines;
    while (!deadline.hasExpired()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            // The file ends in a newline, so the split leaves an empty last element and END is the
            // one before it. Both are dropped from the returned lines.
            if (lines.size() >= 2 && lines.at(lines.size() - 2) == QLatin1String("END"))
                return lines.mid(0, lines.size() - 2);
        }
        QThread::msleep(10);
    }
    // On timeout the partial lines come back behind a marker, so the caller's comparison fails and
    // shows how far the program got.
    return QStringList{QStringLiteral("<incomplete>")} + lines;
}

} // namespace

TEST(WindowShell, RegionBecomesTheWindowMaskAndAnEmptyRegionRemovesIt)
{
    QWidget window;
    window.resize(100, 80);
    // The two overlapping rectangles leave each corner 2 pixels cut off. The mask is then no plain
    // rectangle, and the comparison shows whether the region was passed through unchanged.
    const QRegion region = QRegion(2, 0, 96, 80) + QRegion(0, 2, 100, 76);
    WindowShell::setWindowRegion(&window, region);
    EXPECT_EQ(window.mask(), region);
    // An empty region clears the mask instead of hiding the whole window.
    WindowShell::setWindowRegion(&window, QRegion());
    EXPECT_TRUE(window.mask().isEmpty());
}

TEST(WindowShell, WithoutWindowManagerTheWindowFollowsTheMouseUntilRelease)
{
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(100, 100, 200, 150);
    window.show();
    ASSERT_EQ(window.pos(), QPoint(100, 100));
    QWidget child(&window);
    child.setGeometry(10, 10, 20, 20);

    // The press happened on a child of the window: the whole window moves.
    WindowShell::startWindowMove(&child, QPoint(150, 150));
    // startWindowMove either hands the drag to the window manager, which this test cannot drive,
    // or grabs the mouse on the top-level window and follows it itself. Only the second path is
    // checked.
    if (QWidget::mouseGrabber() != &window)
        GTEST_SKIP() << "the window manager moves the window";
    // The press was at (150, 150) with the window at (100, 100). A move to (170, 160) is 20 right
    // and 10 down, which gives (120, 110).
    sendMouse(&window, QEvent::MouseMove, QPoint(170, 160), Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(120, 110));
    // Offsets are taken from the press point, not from the last move: (140, 130) minus (150, 150)
    // is (-10, -20), so the window goes to (90, 80).
    sendMouse(&window, QEvent::MouseMove, QPoint(140, 130), Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(90, 80));
    // The release position still moves the window, to (95, 90), before the grab is dropped.
    sendMouse(&window, QEvent::MouseButtonRelease, QPoint(145, 140), Qt::NoButton);
    EXPECT_EQ(window.pos(), QPoint(95, 90));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    // After the release the mouse moves on its own.
    sendMouse(&window, QEvent::MouseMove, QPoint(300, 300), Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(95, 90));

    // A move without any button held means the release was missed: the drag ends there.
    WindowShell::startWindowMove(&window, QPoint(200, 200));
    // A move with no button held ends the drag without applying its own offset. A later move with
    // the button held is then ignored as well.
    sendMouse(&window, QEvent::MouseMove, QPoint(210, 200), Qt::NoButton);
    sendMouse(&window, QEvent::MouseMove, QPoint(250, 250), Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(95, 90));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST(ShellOpen, UrlSchemesAreToldApartFromFiles)
{
    // As these cases show, a leading digit, a drive letter before the colon (with either slash)
    // and a colon after a path separator do not make a scheme. An empty target is no URL.
    const std::pair<const char *, bool> cases[] = {
        {"http://127.0.0.1/", true},  {"https://a.b/c?d", true},   {"file:///tmp/x", true},
        {"mailto:someone@a.b", true}, {"C:\\Games\\x.exe", false}, {"/opt/games/run:me", false},
        {"game.exe", false},          {"1http://x", false},        {"", false},
        {"c:/games/x.exe", false},    {"D:\\云海\\x.exe", false},
    };
    for (const auto &[target, isUrl] : cases)
        EXPECT_EQ(hasUrlScheme(QString::fromUtf8(target)), isUrl) << target;
}

TEST(ShellOpen, ProgramStartsDetachedWithSplitArgumentsInTheWorkingFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    const QString program = dir.filePath(QStringLiteral("game"));
    ASSERT_TRUE(writeTestFile(program, recorderScript(out), true));
    const QString work = dir.filePath(QStringLiteral("work dir"));
    ASSERT_TRUE(QDir().mkpath(work));

    // Both the wine prefix and the wine program are empty, so only native programs can start.
    const WinePrefix noWine{QString(), QString()};
    DesktopShell shell(noWine);
    // The parameters are split like a Windows command line. The quotes keep "user name" as one
    // argument, and the backslash turns p\"w into one argument holding a literal quote. The script
    // prints its working folder first.
    ASSERT_TRUE(shell.open(program, QStringLiteral(R"(NetWork "user name" p\"w 127.0.0.1 7000)"), work));
    EXPECT_EQ(waitForLines(out),
              (QStringList{QDir(work).canonicalPath(), QStringLiteral("NetWork"), QStringLiteral("user name"),
                           QStringLiteral("p\"w"), QStringLiteral("127.0.0.1"), QStringLiteral("7000")}));
}

TEST(ShellOpen, WindowsProgramRunsThroughWineOnlyWhenWineIsInstalled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString installer = dir.filePath(QStringLiteral("setup.exe"));
    // The file starts with the MZ signature of a Windows program and has no executable bit, so
    // wine is the only way to start it.
    ASSERT_TRUE(writeTestFile(installer, QByteArray("MZ\x90\x00", 4), false));
    const WinePrefix noWine(dir.filePath(QStringLiteral("prefix")), QString());
    // With no wine program, a Windows program is refused rather than started.
    EXPECT_FALSE(DesktopShell(noWine).open(installer, QStringLiteral("/S")));

    const QString out = dir.filePath(QStringLiteral("wine.txt"));
    const QString wineProgram = dir.filePath(QStringLiteral("wine"));
    ASSERT_TRUE(writeTestFile(wineProgram, recorderScript(out), true));
    const WinePrefix wine(dir.filePath(QStringLiteral("prefix")), wineProgram);
    // Wine receives the installer path first, then the parameters split Windows style, and runs in
    // the given folder.
    ASSERT_TRUE(DesktopShell(wine).open(installer, QStringLiteral("/S \"x y\""), dir.path()));
    EXPECT_EQ(waitForLines(out), (QStringList{QDir(dir.path()).canonicalPath(), installer,
                                              QStringLiteral("/S"), QStringLiteral("x y")}));
}

TEST(ShellOpen, MissingTargetsAreNotStarted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("game"));
    ASSERT_TRUE(writeTestFile(program, "#!/bin/sh\n", true));
    const WinePrefix noWine{QString(), QString()};
    DesktopShell shell(noWine);
    // An empty target, a missing file and a missing working folder each make open return false.
    EXPECT_FALSE(shell.open(QString()));
    EXPECT_FALSE(shell.open(dir.filePath(QStringLiteral("missing.exe"))));
    EXPECT_FALSE(shell.open(program, QString(), dir.filePath(QStringLiteral("no such folder"))));
}

TEST(ShellOpen, RecorderCapturesCallsAndAnswersFromTheScript)
{
    RecordingShell recorder;
    // The queued false answers only the first call; the next call answers true. Both calls are
    // recorded whatever their answer.
    recorder.queueAnswer(false);
    ShellService &shell = recorder;
    EXPECT_FALSE(shell.open(QStringLiteral("http://127.0.0.1/"), QString(), QString()));
    EXPECT_TRUE(
        shell.open(QStringLiteral("/opt/game"), QStringLiteral("NetWork a b"), QStringLiteral("/opt")));
    ASSERT_EQ(recorder.opened().size(), 2);
    EXPECT_EQ(recorder.opened()[1].target, QStringLiteral("/opt/game"));
    EXPECT_EQ(recorder.opened()[1].parameters, QStringLiteral("NetWork a b"));
    EXPECT_EQ(recorder.opened()[1].workingDir, QStringLiteral("/opt"));
}

TEST(ProcessRunner, MakesTheProgramExecutableAndKeepsTheEventLoopRunningUntilItEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString installer = dir.filePath(QStringLiteral("1001.exe"));
    const QString marker = dir.filePath(QStringLiteral("ran"));
    // The script sleeps half a second, leaves the marker and exits with 3. It is written without
    // the executable bit, which runAndWait has to set before running it.
    ASSERT_TRUE(writeTestFile(
        installer, "#!/bin/sh\nsleep 0.5\ntouch '" + QFile::encodeName(marker) + "'\nexit 3\n", false));

    // Ticks stand for the repaints and the window manager's pings that must go on.
    int ticks = 0;
    // At 20 ms a tick, half a second of waiting yields about 25 ticks if events keep being
    // processed. The check below asks for only 3, enough to show the loop was not blocked.
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    const ProcessRunner::Result result =
        ProcessRunner::runAndWait(installer, WinePrefix(dir.filePath(QStringLiteral("prefix")), QString()));
    ticker.stop();
    EXPECT_GE(ticks, 3) << "the GUI thread was frozen while the program ran";
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 3);
    // The marker is written just before the program exits, so its presence shows runAndWait
    // returned only after the end.
    EXPECT_TRUE(QFile::exists(marker)) << "returned before the program ended";
    EXPECT_TRUE(QFileInfo(installer).isExecutable());
}

TEST(ProcessRunner, WindowsInstallerRunsThroughWineAndIsWaitedFor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString installer = dir.filePath(QStringLiteral("202.exe"));
    // A bare MZ header marks a Windows program that only wine can run.
    ASSERT_TRUE(writeTestFile(installer, QByteArray("MZ\x90\x00", 4), false));
    const QString out = dir.filePath(QStringLiteral("wine.txt"));
    // The recorder script is named wine and passed as the prefix's wine program below.
    ASSERT_TRUE(writeTestFile(dir.filePath(QStringLiteral("wine")), recorderScript(out), true));

    const WinePrefix wine(dir.filePath(QStringLiteral("prefix")), dir.filePath(QStringLiteral("wine")));
    EXPECT_TRUE(ProcessRunner::runAndWait(installer, wine).started);
    QFile recorded(out);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly)) << "returned before wine had run";
    EXPECT_EQ(QString::fromUtf8(recorded.readAll()).split(u'\n').mid(1, 2), (QStringList{installer, "END"}));
}

TEST(ProcessRunner, MissingProgramOrWindowsProgramWithoutWineIsNotStarted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const WinePrefix noWine(dir.filePath(QStringLiteral("prefix")), QString());
    // A missing file is never started. A two-byte MZ file is refused as well when no wine program
    // is set.
    EXPECT_FALSE(ProcessRunner::runAndWait(dir.filePath(QStringLiteral("missing.exe")), noWine).started);

    const QString installer = dir.filePath(QStringLiteral("setup.exe"));
    ASSERT_TRUE(writeTestFile(installer, "MZ", false));
    EXPECT_FALSE(ProcessRunner::runAndWait(installer, noWine).started);
}

namespace {

QByteArray silentWav()
{
    // 800 mono 16-bit samples at 8000 Hz make a tenth of a second of silence, 1600 data bytes.
    const quint32 samples = 800;
    // The four zero bytes after RIFF hold the chunk size, which is patched at the end once the
    // total length is known.
    QByteArray wav("RIFF\0\0\0\0WAVEfmt ", 16);
    // Appends v's bytes in host order, so callers pass values already converted to little-endian.
    auto append32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
    auto append16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
    // The fmt chunk is 16 bytes long: PCM format 1, one channel, 8000 Hz, a byte rate of 16000
    // (8000 × 2 bytes), a block align of 2 and 16 bits per sample.
    append32(qToLittleEndian<quint32>(16));
    append16(qToLittleEndian<quint16>(1));
    append16(qToLittleEndian<quint16>(1));
    append32(qToLittleEndian<quint32>(8000));
    append32(qToLittleEndian<quint32>(16000));
    append16(qToLittleEndian<quint16>(2));
    append16(qToLittleEndian<quint16>(16));
    wav.append("data", 4);
    append32(qToLittleEndian<quint32>(samples * 2));
    wav.append(QByteArray(static_cast<qsizetype>(samples * 2), '\0'));
    // The RIFF size counts everything after its own 8 bytes: a 44-byte header plus 1600 data bytes
    // is 1644, minus 8 gives 1636.
    qToLittleEndian<quint32>(static_cast<quint32>(wav.size() - 8), wav.data() + 4);
    return wav;
}

} // namespace

TEST(SoundPlayer, PlaysRelativeNamesFromTheCurrentFolderAndKeepsOneSoundAlive)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Sound"))));
    ASSERT_TRUE(writeTestFile(dir.filePath(QStringLiteral("Sound/move.wav")), silentWav(), false));
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    EffectSoundPlayer player;
    // A missing file creates no sound effect at all.
    player.play(QStringLiteral("Sound/missing.wav"));
    EXPECT_TRUE(player.findChildren<QSoundEffect *>().isEmpty());

    // Twenty plays of the same sound. Once the deferred deletions below have run, exactly one
    // effect may remain.
    for (int i = 0; i < 20; ++i)
        player.play(QStringLiteral("Sound/move.wav"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QSoundEffect *> effects = player.findChildren<QSoundEffect *>();
    ASSERT_EQ(effects.size(), 1);
    // The relative name is resolved against the current folder into an absolute file URL.
    EXPECT_EQ(effects.front()->source(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("Sound/move.wav"))));

    // Later tests get their original current folder back.
    QDir::setCurrent(saved);
}
