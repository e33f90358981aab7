// SPDX-License-Identifier: GPL-3.0-or-later
// The real client on a Wayland desktop of the test's own: headless sway with a bar along the
// bottom of the screen, the client started as on a user's Wayland session (through XWayland,
// which it picks itself) or told to run as a native Wayland program. Pixels come from grim; the
// pointer is a virtual mouse on sway's seat that glides where the test sends it.

#include "client_process.h"
#include "closed_port.h"
#include "credential_store.h"
#include "file_bytes.h"
#include "notification_service.h"
#include "portal_simulator.h"
#include "sway_session.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <array>
#include <optional>
#include <ostream>

// Readable values in failure messages.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QString Title = QStringLiteral("QuorlinHub");
const QSize MainSize(800, 601);
const QSize MessageSize(600, 500);
const QSize NoticeSize(240, 160);
// Window coordinates: a spot of bare background in the header, and the title buttons' middles.
const QPoint BareBackground(150, 80);
const QPoint MainCloseButton(788, 12);
const QPoint MessageCloseButton(588, 16);

enum class Platform { XWayland, Wayland };

class WaylandClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString missing = SwaySession::missingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "missing for a Wayland desktop: " << missing.toStdString()
                         << " (Debian packages sway, grim, swaybg, xwayland, libwayland-dev)";
        const QString error = m_sway.start();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    void TearDown() override
    {
        if (m_client.state() == QProcess::NotRunning)
            return;
        QProcess ender;
        ender.setProcessEnvironment(m_client.processEnvironment());
        ender.start(m_folder.executable(), {QStringLiteral("/REGSERVER")});
        ender.waitForFinished(20000);
        EXPECT_TRUE(m_client.waitForFinished(20000)) << "the client did not end on /REGSERVER";
        stopProcess(m_client);
    }

    // portal: the portal the client signs in to; none answers by default. A "/background"
    // start is not waited for: its window may never show.
    void startClient(Platform platform, const QString &portal = {}, const QStringList &arguments = {})
    {
        QProcessEnvironment environment = m_sway.environment();
        if (platform == Platform::Wayland)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QUORLINHUB_PORTAL"),
                           portal.isEmpty() ? closedLoopbackAddress() : portal);
        if (!portal.isEmpty()) {
            environment.insert(QStringLiteral("QUORLINHUB_WEB"), m_portal->webAddress());
            CredentialStore store(m_folder.path());
            store.rememberAccount("alice", "wonder", true);
            std::array<char, 20> lastUser{"alice"};
            ASSERT_TRUE(store.save(lastUser, CredentialSettings{true, true, false, true}));
        }
        environment.insert(m_extraEnvironment);
        m_client.setProcessEnvironment(environment);
        m_client.setProcessChannelMode(m_clientErrors.isEmpty() ? QProcess::ForwardedErrorChannel
                                                                : QProcess::SeparateChannels);
        if (!m_clientErrors.isEmpty())
            m_client.setStandardErrorFile(m_clientErrors);
        m_client.start(m_folder.executable(), arguments);
        ASSERT_TRUE(m_client.waitForStarted());
        if (arguments.contains(QStringLiteral("/background")))
            return;
        ASSERT_TRUE(waitUntil([&] { return mainWindow().has_value(); }, 60000))
            << "the client never showed its main window";
    }

    void startSignedIn(Platform platform)
    {
        m_portal.emplace(true);
        ASSERT_FALSE(m_portal->address().isEmpty());
        startClient(platform, m_portal->address());
        ASSERT_TRUE(
            waitUntil([this] { return m_portal->command(QStringLiteral("clients")) == u"ok 1"; }, 60000))
            << "the client never signed in to the simulator";
    }

    std::optional<SwayWindow> mainWindow() const
    {
        std::optional<SwayWindow> window = m_sway.windowSized(MainSize);
        return window && window->name == Title ? window : std::nullopt;
    }

    // Where the window is once the compositor has placed it and the client has painted it.
    QRect settledMainWindow() const
    {
        QRect last;
        waitUntil(
            [&] {
                const std::optional<SwayWindow> window = mainWindow();
                const QRect now = window ? window->rect : QRect();
                const bool settled = now.isValid() && now == last && painted(now);
                last = now;
                return settled;
            },
            30000);
        return last;
    }

    bool painted(const QRect &window) const
    {
        const std::optional<Screenshot> shot = m_sway.screenshot();
        const QString inside = shot ? shot->pixel(window.topLeft() + BareBackground) : QString();
        return !inside.isEmpty() && inside != SwaySession::RootColour;
    }

    // Presses on the window at `from` (window coordinates), moves the pointer by `delta` in
    // steps and lets go. `expected` is where the window should end up.
    void drag(const QRect &window, QPoint from, QPoint delta, QPoint *expected)
    {
        ASSERT_TRUE(m_sway.moveTo(window.topLeft() + from));
        ASSERT_TRUE(m_sway.press());
        // The move starts once the client's request has come back to sway, a moment after the
        // press, and follows the pointer from there: the pointer stirs until the window does,
        // as a hand, slower than the test, never notices.
        const auto moved = [&] {
            const std::optional<SwayWindow> now = m_sway.windowSized(window.size());
            return now && now->rect.topLeft() != window.topLeft();
        };
        const auto stir = [&] {
            m_sway.moveBy(QPoint(1, 0));
            return waitUntil(moved, 300);
        };
        ASSERT_TRUE(waitUntil(stir, 10000)) << "the press started no move";
        const QPoint origin = m_sway.windowSized(window.size())->rect.topLeft();
        for (int step = 0; step < 4; ++step)
            ASSERT_TRUE(m_sway.moveBy(delta / 4));
        ASSERT_TRUE(m_sway.release());
        *expected = origin + delta / 4 * 4;
    }

    // Where a notice comes to rest: in the corner of the screen less the desktop's bars, a little
    // above them. It places itself, so it is no window of sway's: XWayland knows it.
    QRect noticeAtRest() const
    {
        const QRect usable = m_sway.usableArea();
        return QRect(
            QPoint(usable.right() + 1 - NoticeSize.width(), usable.bottom() + 1 - 32 - NoticeSize.height()),
            NoticeSize);
    }

    // Where XWayland has the client's visible windows.
    QList<QRect> xWindowsOfTheClient() const
    {
        QByteArray ids;
        m_sway.run(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                    QStringLiteral("quorlinhub")},
                   &ids);
        QList<QRect> windows;
        for (const QByteArray &id : ids.split('\n')) {
            QByteArray info;
            if (id.trimmed().isEmpty() ||
                !m_sway.run(QStringLiteral("xwininfo"),
                            {QStringLiteral("-id"), QString::fromLatin1(id.trimmed())}, &info))
                continue;
            const QString text = QString::fromUtf8(info);
            const auto number = [&text](const char *label) {
                return QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)"))
                    .match(text)
                    .captured(1)
                    .toInt();
            };
            windows << QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"),
                             number("Width"), number("Height"));
        }
        return windows;
    }

    SwaySession m_sway;
    // Added to the client's environment.
    QProcessEnvironment m_extraEnvironment;
    // Where the client's standard error goes, when set.
    QString m_clientErrors;
    std::optional<PortalSimulator> m_portal;
    ClientAppFolder m_folder;
    QProcess m_client;
};

class WaylandClientOnEachPlatform : public WaylandClient, public ::testing::WithParamInterface<Platform>
{
};

// The cut corners show the desktop behind them, not black or the skin: a compositor draws a
// window's pixels whatever its shape says.
TEST_P(WaylandClientOnEachPlatform, CutCornersShowTheDesktop)
{
    startClient(GetParam());
    const QRect window = settledMainWindow();
    ASSERT_TRUE(painted(window)) << "the window was never painted";
    // A Wayland session with XWayland gets the client on X11 without being asked.
    EXPECT_EQ(mainWindow()->shell, GetParam() == Platform::XWayland ? u"xwayland" : u"xdg_shell");

    const std::optional<Screenshot> shot = m_sway.screenshot();
    ASSERT_TRUE(shot);
    const QPoint cutAway[] = {{0, 0}, {2, 2}, {799, 0}, {797, 2}, {0, 600}, {2, 598}, {799, 600}, {797, 598}};
    for (const QPoint &p : cutAway)
        EXPECT_EQ(shot->pixel(window.topLeft() + p), SwaySession::RootColour)
            << "window pixel (" << p.x() << ", " << p.y() << ")";
    const QPoint inside[] = {{6, 6}, {793, 6}, {6, 594}, {793, 594}};
    for (const QPoint &p : inside)
        EXPECT_NE(shot->pixel(window.topLeft() + p), SwaySession::RootColour)
            << "window pixel (" << p.x() << ", " << p.y() << ")";
}

INSTANTIATE_TEST_SUITE_P(, WaylandClientOnEachPlatform,
                         ::testing::Values(Platform::XWayland, Platform::Wayland),
                         [](const ::testing::TestParamInfo<Platform> &param) {
                             return param.param == Platform::XWayland ? "XWayland" : "Wayland";
                         });

// The compositor places the window below its bar's reserved space; had the client placed
// itself elsewhere, its press and release would land on different points.
TEST_F(WaylandClient, FirstClickOnTheCloseButtonAfterStartHidesTheWindowToTheTray)
{
    // An X11 tray under XWayland, out of the window's way: with it, a close hides the window.
    QProcess tray;
    tray.setProcessEnvironment(m_sway.environment());
    tray.setStandardOutputFile(QProcess::nullDevice());
    tray.setStandardErrorFile(QProcess::nullDevice());
    tray.start(QStringLiteral("trayer"),
               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--transparent"),
                QStringLiteral("false")});
    ASSERT_TRUE(tray.waitForStarted()) << "trayer is missing";
    ASSERT_TRUE(waitUntil([&] { return !m_sway.windows().isEmpty(); })) << "trayer showed no window";
    ASSERT_TRUE(m_sway.swaymsg({QStringLiteral("[title=\"^panel$\"]"), QStringLiteral("move"),
                                QStringLiteral("position"), QStringLiteral("0"), QStringLiteral("0")}));

    startClient(Platform::XWayland);
    const QRect window = settledMainWindow();
    ASSERT_GE(window.top(), m_sway.usableArea().top());
    ASSERT_TRUE(m_sway.click(window.topLeft() + MainCloseButton));
    EXPECT_TRUE(waitUntil([&] { return !mainWindow(); }, 10000)) << "the close button did nothing";
    EXPECT_EQ(m_client.state(), QProcess::Running);
    stopProcess(tray);
}

// The compositor's move of the main window leaves nothing behind: the message window that
// appears afterwards takes its clicks.
TEST_F(WaylandClient, MessageWindowsCloseButtonWorksAfterADragOfTheMainWindow)
{
    startSignedIn(Platform::XWayland);
    const QRect window = settledMainWindow();
    QPoint expected;
    drag(window, BareBackground, QPoint(-100, 40), &expected);
    QPoint moved;
    ASSERT_TRUE(waitUntil([&] {
        moved = mainWindow() ? mainWindow()->rect.topLeft() : QPoint();
        return moved == expected;
    })) << "the drag took the main window to ("
        << moved.x() << ", " << moved.y() << "), not to (" << expected.x() << ", " << expected.y() << ")";

    ASSERT_EQ(m_portal->command(QStringLiteral("message")), u"ok 1");
    std::optional<SwayWindow> message;
    ASSERT_TRUE(waitUntil([&] { return (message = m_sway.windowSized(MessageSize)).has_value(); }))
        << "the message window never showed";
    QRect last;
    waitUntil([&] {
        const std::optional<SwayWindow> now = m_sway.windowSized(MessageSize);
        const bool settled = now && now->rect == last;
        last = now ? now->rect : QRect();
        return settled;
    });
    ASSERT_TRUE(m_sway.click(last.topLeft() + MessageCloseButton));
    EXPECT_TRUE(waitUntil([&] { return !m_sway.windowSized(MessageSize); }, 10000))
        << "the message window's close button did nothing";
}

TEST_F(WaylandClient, NoticeLeavesTheKeyboardFocusWhereItWas)
{
    startSignedIn(Platform::XWayland);
    settledMainWindow();
    ASSERT_TRUE(waitUntil([&] { return mainWindow() && mainWindow()->focused; }))
        << "the main window never had the focus";

    ASSERT_EQ(m_portal->command(QStringLiteral(u"notice \"新游戏上线\" http://127.0.0.1:9/news")), u"ok 1");
    const QPoint resting = noticeAtRest().topLeft();
    ASSERT_TRUE(waitUntil([&] { return xWindowsOfTheClient().contains(noticeAtRest()); }))
        << "no notice came to rest in the corner above the bar";
    const std::optional<Screenshot> shot = m_sway.screenshot();
    ASSERT_TRUE(shot);
    EXPECT_NE(shot->pixel(resting + QPoint(120, 20)), SwaySession::RootColour)
        << "the notice is not on the screen";
    EXPECT_FALSE(m_sway.windowSized(NoticeSize).has_value()) << "the compositor manages the notice";
    EXPECT_TRUE(mainWindow() && mainWindow()->focused) << "the notice took the keyboard focus";
}

// A native Wayland window cannot place itself: the notice goes to the desktop's notification
// service instead, and a click on it there opens the notice's link.
TEST_F(WaylandClient, NativeNoticeGoesThroughTheDesktopsNotificationService)
{
    NotificationService notifications;
    const QString bus = notifications.startBus();
    ASSERT_FALSE(bus.isEmpty()) << "no session bus came up (Debian package dbus-daemon)";
    ASSERT_TRUE(notifications.startService());
    // The desktop's default handler, as a recorder.
    QTemporaryDir tools;
    const QString opened = tools.filePath(QStringLiteral("opened.txt"));
    const QString opener = tools.filePath(QStringLiteral("xdg-open"));
    writeFileBytes(opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(opened) + "'\n");
    QFile::setPermissions(opener, QFile::permissions(opener) | QFileDevice::ExeOwner);
    m_extraEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    m_extraEnvironment.insert(QStringLiteral("PATH"), tools.path() + u':' + qEnvironmentVariable("PATH"));
    m_extraEnvironment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString());
    startSignedIn(Platform::Wayland);

    ASSERT_EQ(m_portal->command(QStringLiteral(u"notice \"新游戏上线\" http://127.0.0.1:9/news")), u"ok 1");
    ASSERT_TRUE(waitUntil([&] { return !notifications.notices.isEmpty(); })) << "the service got no notice";
    EXPECT_EQ(notifications.notices.first().body, QStringLiteral("新游戏上线"));
    EXPECT_FALSE(m_sway.windowSized(NoticeSize).has_value()) << "a notice window showed as well";

    // The client knows the notice's id once the service's answer is in.
    QThread::msleep(500);
    notifications.invoke(7);
    ASSERT_TRUE(waitUntil([&] { return !readFileBytes(opened).isEmpty(); })) << "the click opened nothing";
    EXPECT_EQ(readFileBytes(opened), QByteArray("http://127.0.0.1:9/news\n"));
}

// A flood of notices leaves the newest three on the desktop's screen, never more.
TEST_F(WaylandClient, NativeNoticeFloodLeavesAtMostThreeOnTheScreen)
{
    NotificationService notifications;
    const QString bus = notifications.startBus();
    ASSERT_FALSE(bus.isEmpty()) << "no session bus came up (Debian package dbus-daemon)";
    ASSERT_TRUE(notifications.startService());
    m_extraEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    m_extraEnvironment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString());
    startSignedIn(Platform::Wayland);

    constexpr int Flood = 30;
    for (int n = 0; n < Flood; ++n) {
        ASSERT_EQ(m_portal->command(QStringLiteral(u"notice \"公告 %1\" http://127.0.0.1:9/news").arg(n)),
                  u"ok 1");
        // Some arrive together, some after the earlier ones are on the screen.
        if (n % 10 == 9)
            waitUntil([] { return false; }, 300);
    }
    const QString last = QStringLiteral(u"公告 %1").arg(Flood - 1);
    ASSERT_TRUE(waitUntil([&] {
        return !notifications.notices.isEmpty() && notifications.notices.last().body == last;
    })) << "the newest notice never reached the service";
    // Whatever else was still on its way has come by now.
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(notifications.open.size(), 3);
    EXPECT_LE(notifications.mostOpen, 3) << "more than three notices were on the screen at once";
}

// The client's window comes forward with the token of the launcher that started it, and with
// that of a second start; a second start without a token leaves nothing to reuse.
TEST_F(WaylandClient, ActivationTokensOfTheStartAndOfASecondStartReachTheCompositor)
{
    QTemporaryDir logs;
    m_clientErrors = logs.filePath(QStringLiteral("client.log"));
    m_extraEnvironment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("1"));
    m_extraEnvironment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-of-the-start"));
    ASSERT_NO_FATAL_FAILURE(startClient(Platform::Wayland));
    settledMainWindow();

    const auto startAgain = [this](const QString &token) {
        QProcessEnvironment environment = m_client.processEnvironment();
        environment.remove(QStringLiteral("WAYLAND_DEBUG"));
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        if (!token.isEmpty())
            environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
        QProcess start;
        start.setProcessEnvironment(environment);
        start.start(m_folder.executable(), {});
        EXPECT_TRUE(start.waitForFinished(20000) && start.exitStatus() == QProcess::NormalExit &&
                    start.exitCode() == 0);
    };
    const auto activations = [&] {
        const QRegularExpression activate(
            QStringLiteral(R"re(xdg_activation_v1@\d+\.activate\("([^"]*)")re"));
        QStringList tokens;
        for (const QRegularExpressionMatch &match :
             activate.globalMatch(QString::fromUtf8(readFileBytes(m_clientErrors))))
            tokens << match.captured(1);
        return tokens;
    };
    startAgain({});
    startAgain(QStringLiteral("token-of-the-second-start"));
    ASSERT_TRUE(waitUntil([&] { return activations().contains(u"token-of-the-second-start"); }, 10000))
        << "the window asked for no activation with the second start's token; it asked with: "
        << activations().join(u", ").toStdString();
    EXPECT_EQ(activations(), QStringList({QStringLiteral("token-of-the-start"),
                                          QStringLiteral("token-of-the-second-start")}));
}

// A real token, from the compositor: the client's window on a workspace the user left comes
// forward or is flagged, as the compositor's rules say (sway by default flags it as urgent).
TEST_F(WaylandClient, SecondStartWithTheCompositorsTokenRaisesOrFlagsTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(startClient(Platform::Wayland));
    settledMainWindow();
    ASSERT_TRUE(m_sway.swaymsg({QStringLiteral("workspace"), QStringLiteral("2")}));
    QByteArray token;
    ASSERT_TRUE(m_sway.run(QStringLiteral(QUORLINHUB_TEST_TOOLS_DIR "/quorlinhub-wayland-activation-token"),
                           {}, &token));
    ASSERT_FALSE(token.trimmed().isEmpty());
    const auto clientsWorkspace = [this] {
        QByteArray json;
        m_sway.swaymsg({QStringLiteral("-t"), QStringLiteral("get_workspaces")}, &json);
        for (const QJsonValue workspace : QJsonDocument::fromJson(json).array())
            if (workspace[QStringLiteral("name")].toString() == u"1")
                return workspace.toObject();
        return QJsonObject();
    };
    ASSERT_FALSE(clientsWorkspace()[QStringLiteral("urgent")].toBool());

    QProcessEnvironment environment = m_client.processEnvironment();
    environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QString::fromLatin1(token.trimmed()));
    QProcess start;
    start.setProcessEnvironment(environment);
    start.start(m_folder.executable(), {});
    EXPECT_TRUE(start.waitForFinished(20000) && start.exitCode() == 0);
    EXPECT_TRUE(waitUntil([&] {
        const QJsonObject workspace = clientsWorkspace();
        return workspace[QStringLiteral("urgent")].toBool() || workspace[QStringLiteral("focused")].toBool();
    })) << "the window neither came forward nor was flagged";
}

// A user's bar that starts after the client, as autostart often has it: waybar, with its own
// StatusNotifierWatcher and tray, along the bottom. The icon reaches its tray, a notice comes
// to rest above the bar, not behind it, and the tray menu's "退出" ends the client.
// Sway cannot minimise: a log-in start with no panel to take the icon keeps the window hidden
// past the wait for a panel, rather than putting it in front of the user; a second start
// brings it.
TEST_F(WaylandClient, BackgroundStartWithoutATrayNeverShowsTheWindow)
{
    startClient(Platform::XWayland, {}, {QStringLiteral("/background")});
    QElapsedTimer watched;
    watched.start();
    // Longer than the client waits for a panel.
    while (watched.elapsed() < 15000) {
        ASSERT_FALSE(mainWindow().has_value()) << "the window showed after " << watched.elapsed() << " ms";
        ASSERT_EQ(m_client.state(), QProcess::Running);
        QThread::msleep(200);
    }
    QProcess second;
    second.setProcessEnvironment(m_client.processEnvironment());
    second.start(m_folder.executable(), {});
    EXPECT_TRUE(second.waitForFinished(30000));
    EXPECT_TRUE(waitUntil([&] { return mainWindow().has_value(); }, 30000))
        << "a second start did not bring the hidden window";
}

TEST_F(WaylandClient, WaybarStartedAfterTheClientShowsItsIconAndTheNoticeClearsIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("waybar")).isEmpty())
        GTEST_SKIP() << "waybar is missing (Debian package waybar)";
    NotificationService bus;
    const QString address = bus.startBus();
    ASSERT_FALSE(address.isEmpty()) << "no session bus came up (Debian package dbus-daemon)";
    m_extraEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    startSignedIn(Platform::XWayland);
    settledMainWindow();
    // At log-in, the client's autostart entry often wins the race with the bar.
    QThread::sleep(5);

    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("config"));
    writeFileBytes(config, R"({"position": "bottom", "modules-right": ["tray"], "tray": {"spacing": 4}})");
    const int usableBefore = m_sway.usableArea().height();
    QProcess waybar;
    QProcessEnvironment environment = m_sway.environment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    waybar.setProcessEnvironment(environment);
    waybar.setStandardOutputFile(folder.filePath(QStringLiteral("waybar.log")));
    waybar.setStandardErrorFile(folder.filePath(QStringLiteral("waybar.log")));
    waybar.start(QStringLiteral("waybar"), {QStringLiteral("-c"), config});
    ASSERT_TRUE(waybar.waitForStarted());
    // Waybar reserves its space in steps as it lays itself out.
    QRect usable;
    ASSERT_TRUE(waitUntil([&] {
        const QRect before = usable;
        usable = m_sway.usableArea();
        QThread::msleep(300);
        return usable.height() < usableBefore && usable == before;
    })) << "waybar reserved no space";

    // Named by its bus: a connection of a name already used would be the old one.
    QDBusConnection probe = QDBusConnection::connectToBus(address, address);
    const auto closeProbe = qScopeGuard([&] { QDBusConnection::disconnectFromBus(address); });
    const auto registered = [&] {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher")
            << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = probe.call(get);
        return reply.arguments().isEmpty()
                   ? QStringList()
                   : reply.arguments().first().value<QDBusVariant>().variant().toStringList();
    };
    // Items are named by their owner's process id.
    const QString client = QStringLiteral("-%1-").arg(m_client.processId());
    QString item;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const QString &registeredItem : registered())
                if (registeredItem.contains(client))
                    item = registeredItem.section(u'/', 0, 0);
            return !item.isEmpty();
        },
        15000))
        << "the icon never reached waybar's tray";

    // The bars now take more than the room a notice leaves below itself.
    ASSERT_EQ(m_portal->command(QStringLiteral(u"notice \"新游戏上线\" http://127.0.0.1:9/news")), u"ok 1");
    EXPECT_TRUE(waitUntil([&] { return xWindowsOfTheClient().contains(noticeAtRest()); }))
        << "no notice came to rest in the corner above the bars";

    // "退出" chosen in waybar's menu reaches the client as EventGroup, the only call that
    // libdbusmenu's panels make; the client ends as from its own menu, with its saves.
    ASSERT_FALSE(item.isEmpty());
    const auto call = [&](const QString &path, const QString &interface, const QString &method,
                          const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(item, path, interface, method);
        message.setArguments(arguments);
        return probe.call(message).arguments();
    };
    const QString menu =
        call(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")})
            .value(0)
            .value<QDBusVariant>()
            .variant()
            .value<QDBusObjectPath>()
            .path();
    const QVariantList layout = call(menu, QStringLiteral("com.canonical.dbusmenu"),
                                     QStringLiteral("GetLayout"), {0, -1, QStringList()});
    int quit = 0;
    if (layout.size() == 2) {
        const QDBusArgument root = layout.at(1).value<QDBusArgument>();
        int rootId = 0;
        QVariantMap rootProperties;
        root.beginStructure();
        root >> rootId >> rootProperties;
        root.beginArray();
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            const QDBusArgument entry = child.variant().value<QDBusArgument>();
            int id = 0;
            QVariantMap properties;
            entry.beginStructure();
            entry >> id >> properties;
            if (properties.value(QStringLiteral("label")) == QStringLiteral("退出"))
                quit = id;
        }
    }
    ASSERT_NE(quit, 0) << "the published menu has no \"退出\"";
    ASSERT_TRUE(
        runToEnd(environment, QStringLiteral("busctl"),
                 {QStringLiteral("--address=") + address, QStringLiteral("call"), item, menu,
                  QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("EventGroup"),
                  QStringLiteral("a(isvu)"), QStringLiteral("1"), QString::number(quit),
                  QStringLiteral("clicked"), QStringLiteral("i"), QStringLiteral("0"), QStringLiteral("0")}))
        << "EventGroup failed";
    ASSERT_TRUE(m_client.waitForFinished(20000)) << "the client did not end on \"退出\" from waybar's menu";
    EXPECT_EQ(m_client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_client.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(m_folder.file(QStringLiteral("gamesvr.qel"))))
        << "the catalogue cache was not saved";
    stopProcess(waybar);
}

} // namespace
