// SPDX-License-Identifier: GPL-3.0-or-later
// What the portal pushes, end to end: the real client on an X server of the test's own,
// signed in to the portal simulator, which pushes each packet through its control channel.
// A recording xdg-open stands first on the PATH, so nothing reaches a real browser.

#include "chmod_refusing_mirror.h"
#include "client_process.h"
#include "credential_store.h"
#include "loopback_server.h"
#include "md5_hex.h"
#include "portal_simulator.h"
#include "x_display.h"

#include "file_bytes.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <array>
#include <atomic>
#include <cstdio>

namespace {

// A notice is 240 by 160 pixels; windowsSized tells notices apart from other client windows by
// this size.
constexpr int NoticeWidth = 240;
constexpr int NoticeHeight = 160;
constexpr int ScreenWidth = XDisplay::ScreenWidth;
constexpr int ScreenHeight = XDisplay::ScreenHeight;
// Right edge flush with the screen's, top 192 pixels above the bottom, which leaves 32 pixels
// under the 160-pixel notice.
const QPoint NoticeResting(ScreenWidth - NoticeWidth, ScreenHeight - 192);

// start has to run first in every test: it brings up the X server, the recording xdg-open and
// remembered credentials, then launches the client and waits until the simulator counts it signed
// in.
class PushedClient : public ::testing::Test
{
protected:
    // downloadServer: host:port of the update's download server; the simulator's by default.
    void start(WindowManager windowManager, const QString &downloadServer = {})
    {
        // Each tool is looked up on the PATH first, so a missing one fails with a message naming
        // the packages to install.
        for (const char *tool : {"Xvfb", "xdpyinfo", "xwininfo", "xprop", "xsetroot", "xdotool", "openbox"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                << tool << " is missing: install xvfb, x11-utils, x11-xserver-utils, xdotool and openbox";
        // m_x.start gives an empty string on success and an error message otherwise.
        const QString error = m_x.start(windowManager);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // Both addresses go into the client's environment below, so neither may be empty.
        ASSERT_FALSE(m_portal.address().isEmpty() || m_portal.webAddress().isEmpty());

        // The desktop's default handler, as a recorder.
        ASSERT_TRUE(QDir().mkpath(m_tools.filePath(QStringLiteral("bin"))));
        const QString opener = m_tools.filePath(QStringLiteral("bin/xdg-open"));
        // The recorder appends all of its arguments as one line to opened.txt, which opened()
        // reads back.
        writeFileBytes(opener,
                       "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(recordPath()) + "'\n");
        QFile::setPermissions(opener, QFile::permissions(opener) | QFileDevice::ExeOwner);

        // Alice is remembered with her password and as the last user, so the client signs in at
        // start without any typing.
        CredentialStore store(m_folder.path());
        store.rememberAccount("alice", "wonder", true);
        // The name fills the start of the 20 bytes and the rest are zero.
        std::array<char, 20> lastUser{"alice"};
        ASSERT_TRUE(store.save(lastUser, CredentialSettings{true, true, false, true}));

        QProcessEnvironment environment = m_x.environment();
        // tools/bin goes first so this xdg-open shadows any system one.
        environment.insert(QStringLiteral("PATH"), m_tools.filePath(QStringLiteral("bin")) + u':' +
                                                       environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // This Qt WebEngine variable turns off Chromium's sandbox for the client's web views.
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QUORLINHUB_PORTAL"), m_portal.address());
        environment.insert(QStringLiteral("QUORLINHUB_WEB"), m_portal.webAddress());
        // Tests that pass a downloadServer get the update from their own loopback server instead
        // of the simulator.
        environment.insert(QStringLiteral("QUORLINHUB_DOWNLOAD"),
                           downloadServer.isEmpty() ? m_portal.webAddress() : downloadServer);
        // Desktop detection would otherwise pick a handler of its own over xdg-open.
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        environment.remove(QStringLiteral("DESKTOP_SESSION"));
        m_client.setProcessEnvironment(environment);
        // The client's stderr goes to the test's own stderr; its stdout stays in the QProcess.
        m_client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_client.start(m_folder.executable(), {});
        ASSERT_TRUE(m_client.waitForStarted());
        // The simulator answers "ok 1" to "clients" once exactly one client is connected.
        ASSERT_TRUE(
            waitUntil([this] { return m_portal.command(QStringLiteral("clients")) == u"ok 1"; }, 60000))
            << "the client never signed in to the simulator";
    }

    void TearDown() override { endClientOnDisplay(m_client, m_folder.executable()); }

    QString recordPath() const { return m_tools.filePath(QStringLiteral("opened.txt")); }
    // SkipEmptyParts drops the trailing newline's empty entry, so a record with nothing in it
    // gives an empty list.
    QStringList opened() const
    {
        return QString::fromUtf8(readFileBytes(recordPath())).split(u'\n', Qt::SkipEmptyParts);
    }

    // The client's visible windows of this size.
    QStringList windowsSized(QSize size) const
    {
        // xdotool prints one window id per line; blank lines are skipped and each id's geometry is
        // checked against the size.
        QByteArray ids;
        m_x.run(QStringLiteral("xdotool search --onlyvisible --class quorlinhub"), &ids);
        QStringList found;
        for (const QByteArray &id : ids.split('\n'))
            if (!id.trimmed().isEmpty() &&
                m_x.windowState(QString::fromLatin1(id.trimmed())).geometry.size() == size)
                found << QString::fromLatin1(id.trimmed());
        return found;
    }

    // Moves the pointer to the screen point and clicks the first button; the result is whether
    // xdotool succeeded.
    bool click(QPoint at) const
    {
        return m_x.run(QStringLiteral("xdotool mousemove") + ::at(at) + QStringLiteral(" click 1"));
    }

    XDisplay m_x;
    PortalSimulator m_portal{true};
    // Holds bin/xdg-open, opened.txt and any files a test pushes.
    QTemporaryDir m_tools;
    ClientAppFolder m_folder;
    QProcess m_client;
};

// Windows, with and without a window manager.
class ClientPushWindows : public PushedClient, public ::testing::WithParamInterface<WindowManager>
{
protected:
    // Each test here runs once without a window manager and once under openbox.
    void SetUp() override { start(GetParam()); }
};

class ClientPushes : public PushedClient
{
protected:
    void SetUp() override { start(WindowManager::None); }
};

// A pushed notice rests in the bottom-right corner; its view button opens the link and leaves it
// up, while a press on its background makes it leave.
TEST_P(ClientPushWindows, NoticeSlidesUpInTheScreensCornerOpensItsLinkAndSlidesAway)
{
    ASSERT_EQ(m_portal.command(QStringLiteral(u"notice \"新游戏上线\" http://127.0.0.1:9/news")), u"ok 1");
    QStringList notices;
    ASSERT_TRUE(waitUntil([&] {
        return !(notices = windowsSized({NoticeWidth, NoticeHeight})).isEmpty();
    })) << "no notice appeared";
    const QString notice = notices.first();
    // It lands where it places itself, whatever the window manager would have chosen.
    ASSERT_TRUE(windowSettlesAt(m_x, notice, NoticeResting));

    // The view button opens the link; the notice stays.
    ASSERT_TRUE(click(NoticeResting + QPoint(20, 143)));
    ASSERT_TRUE(waitUntil([&] { return !opened().isEmpty(); }));
    EXPECT_EQ(opened(), QStringList{QStringLiteral("http://127.0.0.1:9/news")});
    EXPECT_TRUE(m_x.windowState(notice).viewable);

    // A press on the background slides it down and away.
    ASSERT_TRUE(click(NoticeResting + QPoint(120, 20)));
    EXPECT_TRUE(waitUntil([&] {
        return windowsSized({NoticeWidth, NoticeHeight}).isEmpty();
    })) << "the notice is still on the screen";
    EXPECT_EQ(m_client.state(), QProcess::Running);
}

// The message window is 600 by 500, titled QuorlinHub, has a taskbar entry of its own and moves
// only by a drag on its strip.
TEST_P(ClientPushWindows, MessageWindowStandsAlonePlacedAndMovesByItsStrip)
{
    ASSERT_EQ(m_portal.command(QStringLiteral("message")), u"ok 1");
    QStringList windows;
    ASSERT_TRUE(waitUntil([&] {
        return !(windows = windowsSized({600, 500})).isEmpty();
    })) << "the message window never showed";
    const QString window = windows.first();
    EXPECT_EQ(m_x.windowState(window).name, QStringLiteral("QuorlinHub"));
    const bool managed = GetParam() == WindowManager::Openbox;
    // It centres itself where nobody places it; a window manager gets it without a position.
    QPoint placed((ScreenWidth - 600) / 2, (ScreenHeight - 500) / 2);
    if (managed) {
        QByteArray hints;
        ASSERT_TRUE(m_x.run(QStringLiteral("xprop -id %1 WM_NORMAL_HINTS").arg(window), &hints));
        // No "specified location" in WM_NORMAL_HINTS means the window leaves its placement to the
        // window manager.
        EXPECT_FALSE(hints.contains("specified location")) << hints.toStdString();
        placed = m_x.windowState(window).geometry.topLeft();
        EXPECT_TRUE(QRect(0, 0, ScreenWidth, ScreenHeight).contains(QRect(placed, QSize(600, 500))));
    }
    ASSERT_TRUE(windowSettlesAt(m_x, window, placed));

    // Its own taskbar entry: it belongs to no other window.
    QByteArray transient;
    m_x.run(QStringLiteral("xprop -id %1 WM_TRANSIENT_FOR").arg(window), &transient);
    // xprop prints "not found" when a window has no WM_TRANSIENT_FOR.
    EXPECT_TRUE(transient.contains("not found")) << transient.toStdString();

    // A press on the minimise button that ends away from it moves nothing and minimises nothing.
    dragWindow(m_x, window, QPoint(570, 16), QPoint(-100, 60), managed);
    const QPoint moved = placed + QPoint(80, 50);
    // The strip at (200, 12) moves the window by the drag's full offset.
    dragWindow(m_x, window, QPoint(200, 12), QPoint(80, 50), managed, moved);
    EXPECT_TRUE(windowSettlesAt(m_x, window, moved));
    EXPECT_TRUE(m_x.windowState(window).viewable);
}

// /bin/sh is pushed before the document, so if it were handed on it would be the first recorded
// line and the exact comparison would fail.
TEST_F(ClientPushes, DocumentsOpenWithTheDesktopHandlerAndProgramsNeverStart)
{
    const QString document = m_tools.filePath(QStringLiteral("公告.txt"));
    writeFileBytes(document, "notes");
    ASSERT_EQ(m_portal.command(QStringLiteral("document /bin/sh")), u"ok 1");
    ASSERT_EQ(m_portal.command(QStringLiteral("document ") + document), u"ok 1");
    ASSERT_TRUE(waitUntil([&] { return !opened().isEmpty(); }));
    // The opener gets a file URL, with the Chinese name percent-encoded.
    EXPECT_EQ(opened(), QStringList{QUrl::fromLocalFile(document).toString(QUrl::FullyEncoded)});
}

TEST_F(ClientPushes, NoticesRestOnTheWorkAreaAsItIsWhenTheyAppear)
{
    // The desktop's panels take the bottom 100 pixels, later the right 100 instead.
    const auto setWorkArea = [this](QRect area) {
        ASSERT_TRUE(
            m_x.run(QStringLiteral("xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA \"%1, %2, %3, %4\"")
                        .arg(area.x())
                        .arg(area.y())
                        .arg(area.width())
                        .arg(area.height())));
        // The client reads the change from the X server in its own time.
        QThread::msleep(1000);
    };
    // Returns the id of a notice window that is not in before, or an empty string if none shows
    // before the wait runs out.
    const auto pushNotice = [this](const QString &link, const QStringList &before) {
        EXPECT_EQ(m_portal.command(QStringLiteral(u"notice \"公告\" ") + link), u"ok 1");
        QString shown;
        waitUntil([&] {
            for (const QString &window : windowsSized({NoticeWidth, NoticeHeight}))
                if (!before.contains(window))
                    shown = window;
            return !shown.isEmpty();
        });
        return shown;
    };
    // Bottom 100 pixels taken: the first notice rests 100 + 192 pixels above the screen's bottom.
    setWorkArea(QRect(0, 0, ScreenWidth, ScreenHeight - 100));
    const QString first = pushNotice(QStringLiteral("www.example.net/news.htm"), {});
    ASSERT_FALSE(first.isEmpty()) << "no notice appeared";
    const QPoint firstResting(ScreenWidth - NoticeWidth, ScreenHeight - 100 - 192);
    ASSERT_TRUE(windowSettlesAt(m_x, first, firstResting));
    // Its link names no scheme, as the portal's own links do: it is a web address.
    ASSERT_TRUE(click(firstResting + QPoint(20, 143)));
    ASSERT_TRUE(waitUntil([&] { return !opened().isEmpty(); }));
    EXPECT_EQ(opened(), QStringList{QStringLiteral("http://www.example.net/news.htm")});

    // Right 100 pixels taken instead: only notices shown from now on move left by 100; the first
    // one stays where it landed.
    setWorkArea(QRect(0, 0, ScreenWidth - 100, ScreenHeight));
    const QString second = pushNotice(QStringLiteral("http://127.0.0.1:9/"), {first});
    ASSERT_FALSE(second.isEmpty()) << "no second notice appeared";
    EXPECT_TRUE(windowSettlesAt(m_x, second, QPoint(ScreenWidth - 100 - NoticeWidth, ScreenHeight - 192)));
    EXPECT_EQ(m_x.windowState(first).geometry.topLeft(), firstResting);
}

// A confirmed update is downloaded over the stale update.exe, started, and the client ends within
// 2 s.
TEST_F(ClientPushes, AnnouncedUpdateIsDownloadedStartedAndTheClientExits)
{
    // Stale content, so the later check for a shell script proves the file was replaced.
    writeFileBytes(m_folder.file(QStringLiteral("update.exe")), "stale");
    ASSERT_EQ(m_portal.command(QStringLiteral("update")), u"ok 1");

    // The announcement waits for the user's OK.
    QByteArray ids;
    // --name takes a regular expression; ^ anchors it to titles beginning with 提示信息.
    ASSERT_TRUE(waitUntil([&] {
        return m_x.run(QStringLiteral("xdotool search --onlyvisible --name ^提示信息"), &ids) &&
               !ids.trimmed().isEmpty();
    })) << "no announcement";
    const QString box = QString::fromLatin1(ids.split('\n').first().trimmed());
    // The OK starts update.exe; the client ends right after.
    QElapsedTimer ending;
    ending.start();
    // --sync waits until the box has the focus before Return is sent.
    ASSERT_TRUE(m_x.run(QStringLiteral("xdotool windowfocus --sync %1 key Return").arg(box)));

    ASSERT_TRUE(m_client.waitForFinished(30000)) << "the client did not end after starting the update";
    std::printf("from the update's start to the client's end: %lld ms\n",
                static_cast<long long>(ending.elapsed()));
    // Measured from the key press, so it covers starting update.exe and the client's whole end.
    EXPECT_LE(ending.elapsed(), 2000);
    EXPECT_EQ(m_client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_client.exitCode(), 0);
    const QString ran = m_folder.file(QStringLiteral("update-ran.txt"));
    // The test takes update-ran.txt in the app folder as the sign that update.exe ran.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(ran); })) << "update.exe never ran";
    EXPECT_TRUE(readFileBytes(m_folder.file(QStringLiteral("update.exe"))).startsWith("#!/bin/sh\n"));
    // The download's temporary file must not be left once the update is in place.
    EXPECT_FALSE(QFileInfo::exists(m_folder.file(QStringLiteral("update.tmp"))));
}

INSTANTIATE_TEST_SUITE_P(, ClientPushWindows, ::testing::Values(WindowManager::None, WindowManager::Openbox),
                         [](const ::testing::TestParamInfo<WindowManager> &param) {
                             // These names become the suffixes of the instantiated tests.
                             return param.param == WindowManager::Openbox ? "Openbox" : "NoWindowManager";
                         });

TEST_F(PushedClient, ExitDuringTheUpdatesDownloadIsCleanAndLeavesNoStrayFile)
{
    // A download server that sends a little and then nothing.
    LoopbackServer stalled([](ServerConnection &connection, int) {
        // The header promises 1000000 bytes but only 1000 are sent, so the download never
        // finishes.
        connection.send("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(1000, 'u'));
        connection.waitForClientClose();
    });
    start(WindowManager::None, QStringLiteral("127.0.0.1:%1").arg(stalled.port()));
    // Listed before the update so that only files the exit saves, and update.tmp, may be added.
    const QStringList before = QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    ASSERT_EQ(m_portal.command(QStringLiteral("update 0123456789ABCDEF0123456789ABCDEF")), u"ok 1");
    ASSERT_TRUE(waitUntil([&] { return !stalled.requests().empty(); })) << "the download never started";
    // A false result means the client did not end while the download was stalled.
    ASSERT_TRUE(endClientOnDisplay(m_client, m_folder.executable())) << "the client hung in its download";
    EXPECT_EQ(m_client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_client.exitCode(), 0);

    // What the exit saves, and at most the download's own file.
    const QStringList allowed =
        before + QStringList{QStringLiteral("update.tmp"), QStringLiteral("gamesvr.qel"),
                             QStringLiteral("user.dat"), QStringLiteral("set.ini")};
    for (const QString &name : QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        EXPECT_TRUE(allowed.contains(name)) << name.toStdString();
}

TEST_F(PushedClient, AnUpdateThatCannotBeMadeExecutableIsAFailedUpdateAndTheClientStays)
{
    const QByteArray program =
        "#!/bin/sh\ntouch '" + QFile::encodeName(m_tools.filePath(QStringLiteral("ran"))) + "'\n";
    // Set from the server's handler and polled by the test's wait, hence atomic.
    std::atomic<bool> served{false};
    LoopbackServer download([&](ServerConnection &connection, int) {
        connection.send(httpResponse("HTTP/1.0 200 OK", program));
        served = true;
    });
    start(WindowManager::None, QStringLiteral("127.0.0.1:%1").arg(download.port()));
    // From here on the app folder refuses chmod, even to root.
    const ChmodRefusingMirror mirror(m_folder.path(), m_folder.path());
    // Tests without the means to mount the mirror are skipped with the reason it gives.
    if (!mirror.mounted())
        GTEST_SKIP() << mirror.whyNot().toStdString();

    // The checksum matches the served program, so refusing chmod is the only way the update can
    // fail.
    ASSERT_EQ(m_portal.command(QStringLiteral("update ") + QString::fromLatin1(md5Hex(program))), u"ok 1");
    ASSERT_TRUE(waitUntil([&] { return served.load(); })) << "the update was never downloaded";
    // No announcement, nothing started, nothing left, and the client goes on.
    const bool announced = waitUntil(
        [&] {
            QByteArray ids;
            return m_x.run(QStringLiteral("xdotool search --onlyvisible --name ^提示信息"), &ids) &&
                   !ids.trimmed().isEmpty();
        },
        5000);
    EXPECT_FALSE(announced) << "an update that cannot run was announced";
    EXPECT_FALSE(QFileInfo::exists(m_folder.file(QStringLiteral("update.exe"))));
    EXPECT_FALSE(QFileInfo::exists(m_folder.file(QStringLiteral("update.tmp"))));
    EXPECT_FALSE(QFileInfo::exists(m_tools.filePath(QStringLiteral("ran"))));
    // A failed update must leave the client running.
    EXPECT_EQ(m_client.state(), QProcess::Running);
}

} // namespace
