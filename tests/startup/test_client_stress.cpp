// SPDX-License-Identifier: GPL-3.0-or-later
// The real client against a portal of the test's own that misbehaves: it ends the
// connection in the middle of a sign-in, or floods the client with packets; and many starts
// of the client at the same instant.

#include "client_process.h"
#include "closed_port.h"
#include "credential_store.h"
#include "game_record.h"
#include "loopback_server.h"
#include "portal_packet.h"
#include "x_display.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/file.h>
#include <unistd.h>

namespace {

QByteArray packet(std::int8_t type, std::int8_t subCode = 0, const QByteArray &record = {})
{
    QByteArray bytes(PortalPacket::Size, '\0');
    bytes[0] = char(type);
    bytes[PortalPacket::SubCodeOffset] = char(subCode);
    bytes.replace(PortalPacket::RecordOffset, record.size(), record);
    return bytes.left(PortalPacket::Size);
}

QString portalAddress(const LoopbackServer &portal)
{
    return QStringLiteral("127.0.0.1:%1").arg(portal.port());
}

void rememberAlice(const ClientAppFolder &folder)
{
    CredentialStore store(folder.path());
    store.rememberAccount("alice", "wonder", true);
    std::array<char, 20> lastUser{"alice"};
    ASSERT_TRUE(store.save(lastUser, CredentialSettings{true, true, false, true}));
}

// An X server of the test's own, without a window manager.
::testing::AssertionResult startBareDisplay(XDisplay &x)
{
    for (const char *tool : {"Xvfb", "xdpyinfo", "xwininfo", "xsetroot", "xdotool"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return ::testing::AssertionFailure()
                   << tool << " is missing: install xvfb, x11-utils, x11-xserver-utils and xdotool";
    const QString error = x.start(WindowManager::None);
    if (!error.isEmpty())
        return ::testing::AssertionFailure() << error.toStdString();
    return ::testing::AssertionSuccess();
}

enum class PortalEnd { Reset, Close };

// The start-up sign-in's connection ends in the middle of the login result's packet.
class ConnectionEndsDuringSignIn : public ::testing::TestWithParam<PortalEnd>
{
};

TEST_P(ConnectionEndsDuringSignIn, TheUserCanSignInAgain)
{
    XDisplay x;
    ASSERT_TRUE(startBareDisplay(x));

    std::mutex mutex;
    QList<QByteArray> hellos;
    LoopbackServer portal(
        [&](ServerConnection &connection, int index) {
            if (index == 0) {
                connection.send(packet(PortalPacket::LoginResult, 1).left(60));
                connection.pause(300);
                if (GetParam() == PortalEnd::Reset)
                    connection.reset();
                return;
            }
            connection.send(packet(PortalPacket::LoginResult, 1));
            connection.waitForClientClose();
        },
        HelloPacket::Size);
    ClientAppFolder folder;
    rememberAlice(folder);

    QProcessEnvironment environment = x.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QUORLINHUB_PORTAL"), portalAddress(portal));
    environment.insert(QStringLiteral("QUORLINHUB_WEB"), closedLoopbackAddress());
    QProcess client;
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(folder.executable(), {});
    ASSERT_TRUE(client.waitForStarted());

    QString window;
    ASSERT_TRUE(waitUntil(
        [&] {
            QByteArray ids;
            x.run(QStringLiteral("xdotool search --onlyvisible --name ^QuorlinHub$"), &ids);
            window = QString::fromLatin1(ids.split('\n').value(0).trimmed());
            return !window.isEmpty();
        },
        60000));
    ASSERT_TRUE(waitUntil([&] { return portal.requests().size() == 1; }));

    // The login button lies under the account panel: a click reaches it only once the
    // panel is hidden, and starts a sign-in only while the button is enabled.
    const QPoint loginButton = x.windowState(window).geometry.topLeft() + QPoint(463 + 32, 167 + 12);
    ASSERT_TRUE(waitUntil(
        [&] {
            x.run(QStringLiteral("xdotool mousemove") + at(loginButton) + QStringLiteral(" click 1"));
            return portal.requests().size() == 2;
        },
        30000))
        << "the login button never started a new sign-in";
    const QByteArray hello = portal.requests()[1];
    EXPECT_EQ(hello[HelloPacket::CredentialsFlagOffset], 1);
    EXPECT_EQ(hello.mid(HelloPacket::UserNameOffset, 6), QByteArray("alice\0", 6));
    EXPECT_TRUE(endClientOnDisplay(client, folder.executable()));
}

INSTANTIATE_TEST_SUITE_P(Ends, ConnectionEndsDuringSignIn,
                         ::testing::Values(PortalEnd::Reset, PortalEnd::Close),
                         [](const auto &end) { return end.param == PortalEnd::Reset ? "Reset" : "Close"; });

// A second start: how long until it has handed over to the running client and ended.
qint64 handOverMs(const ClientAppFolder &folder, const QString &portal)
{
    QElapsedTimer clock;
    clock.start();
    auto second = startClient(folder, {}, portal);
    if (!second->waitForFinished(20000))
        return -1;
    return clock.elapsed();
}

TEST(ClientUnderFlood, ASecondStartHandsOverWhileAFloodOfRebuildsIsDigested)
{
    // Full tables, then rebuilds by the ten thousand for as long as the test wants.
    QByteArray tables = packet(PortalPacket::ClearCatalogue);
    for (int game = 0; game < 100; ++game)
        tables += packet(
            PortalPacket::GameRecordType, 0,
            QByteArray(GameRecord::make(game, 1, "game " + QByteArray::number(game), {}, 3).bytes.data(),
                       GameRecord::Size));
    for (int server = 0; server < 500; ++server)
        tables += packet(
            PortalPacket::ServerRecordType, 0,
            QByteArray(ServerRecord::make(server % 100, 7000, "s" + QByteArray::number(server), "127.0.0.1")
                           .bytes.data(),
                       ServerRecord::Size));
    const QByteArray flood = packet(PortalPacket::RebuildViews).repeated(10000);
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<int> floodsSent{0};
    LoopbackServer portal(
        [&](ServerConnection &connection, int) {
            while (!go)
                connection.pause(20);
            connection.send(packet(PortalPacket::LoginResult, 1) + tables + flood);
            while (!stop && connection.send(flood))
                ++floodsSent;
            connection.waitForClientClose();
        },
        HelloPacket::Size);

    ClientAppFolder folder;
    // The panels' pages from a port where nobody answers, not from a simulator someone runs.
    qputenv("QUORLINHUB_WEB", QByteArray("127.0.0.1:") + QByteArray::number(ClosedLoopbackPort));
    auto client = startClient(folder, {}, portalAddress(portal));
    ASSERT_TRUE(waitUntil([&] { return portal.requests().size() == 1; }, 60000));
    // The hand-over to an idle client, for comparison: starting a process costs its own time.
    const qint64 idle = handOverMs(folder, portalAddress(portal));
    ASSERT_GE(idle, 0) << "the second start never ended";

    // A client that digested each rebuild in one go kept a second start waiting for its
    // whole five seconds, and then the start gave up.
    go = true;
    ASSERT_TRUE(waitUntil([&] { return floodsSent >= 2; }, 60000));
    const int sentBefore = floodsSent;
    const qint64 elapsed = handOverMs(folder, portalAddress(portal));
    const int sentDuring = floodsSent - sentBefore;
    stop = true;
    EXPECT_GE(elapsed, 0) << "the second start never ended";
    EXPECT_LT(elapsed, idle + 1000) << "the second start waited for the running client (idle: " << idle
                                    << " ms)";
    EXPECT_GT(sentDuring, 0) << "the flood was not being digested meanwhile";
    EXPECT_EQ(client->state(), QProcess::Running);
    auto ender = startClient(folder, {QStringLiteral("/REGSERVER")}, QString());
    ender->waitForFinished(20000);
    EXPECT_TRUE(client->waitForFinished(20000));
}

// The notices on the display: windows of their size among the root's children.
int noticeWindows(const XDisplay &x)
{
    QByteArray tree;
    x.run(QStringLiteral("xwininfo -root -children"), &tree);
    return int(tree.count(" 240x160+"));
}

TEST(ClientUnderFlood, TwoThousandNoticesShowAFewWindowsAndTheClientStaysResponsive)
{
    XDisplay x;
    ASSERT_TRUE(startBareDisplay(x));

    QByteArray notices;
    for (int i = 0; i < 2000; ++i) {
        QByteArray notice = packet(PortalPacket::Notice);
        const QByteArray text = "notice " + QByteArray::number(i).rightJustified(5, '0');
        notice.replace(PortalPacket::NoticeTextOffset, text.size(), text);
        notice.replace(PortalPacket::NoticeLinkOffset, 15, "www.example.net");
        notices += notice;
    }
    std::atomic<bool> go{false};
    LoopbackServer portal(
        [&](ServerConnection &connection, int index) {
            if (index == 0) {
                connection.send(packet(PortalPacket::LoginResult, 1));
                while (!go)
                    connection.pause(20);
                connection.send(notices);
            }
            connection.waitForClientClose();
        },
        HelloPacket::Size);
    ClientAppFolder folder;
    QProcessEnvironment environment = x.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QUORLINHUB_WEB"), closedLoopbackAddress());
    auto client = startClient(folder, {}, portalAddress(portal), environment);
    ASSERT_TRUE(waitUntil([&] { return portal.requests().size() == 1; }, 60000));
    // The web engine loads once the window is up: the memory before the flood is taken once
    // that has settled.
    qint64 before = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const qint64 previous = before;
            QThread::msleep(1000);
            before = memoryOf(client->processId(), "VmRSS:");
            return previous > 0 && std::abs(before - previous) < 2 * 1024 * 1024;
        },
        60000));
    const qint64 idle = handOverMs(folder, portalAddress(portal));
    ASSERT_GE(idle, 0) << "the second start never ended";

    go = true;
    const qint64 handOver = handOverMs(folder, portalAddress(portal));
    int mostWindows = 0;
    qint64 peak = before;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        mostWindows = std::max(mostWindows, noticeWindows(x));
        peak = std::max(peak, memoryOf(client->processId(), "VmRSS:"));
        QThread::msleep(200);
    }
    const qint64 growthMiB = (peak - before) / (1024 * 1024);
    std::printf(
        "2000 notices: at most %d notice windows at once, %d at the end; memory +%lld MiB; a second start "
        "handed over in %lld ms (%lld ms when idle)\n",
        mostWindows, noticeWindows(x), static_cast<long long>(growthMiB), static_cast<long long>(handOver),
        static_cast<long long>(idle));
    EXPECT_LE(mostWindows, 3);
    EXPECT_LT(growthMiB, 100);
    EXPECT_GE(handOver, 0) << "the second start never ended";
    EXPECT_LT(handOver, idle + 2000);
    EXPECT_TRUE(endClientOnDisplay(*client, folder.executable()));
}

// Starts released at the same instant: each waits behind a lock the test holds, and all go
// when it lets go. Exactly one becomes the client; the others hand over to it and end.
class SimultaneousStarts : public ::testing::TestWithParam<int>
{
};

TEST_P(SimultaneousStarts, LeaveOneClientAndOnePortalConnection)
{
    const int starts = GetParam();
    std::mutex mutex;
    std::vector<int> connections;
    // Every connection stays open, so that each client's sign-in counts once.
    LoopbackServer portal(
        [&](ServerConnection &connection, int) {
            const std::lock_guard lock(mutex);
            connections.push_back(::dup(connection.fd()));
        },
        HelloPacket::Size);
    ClientAppFolder folder;
    QTemporaryDir gate;
    const QString gateFile = gate.filePath(QStringLiteral("gate"));
    QFile held(gateFile);
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    ASSERT_EQ(::flock(held.handle(), LOCK_EX), 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORLINHUB_PORTAL"), portalAddress(portal));
    environment.insert(QStringLiteral("QUORLINHUB_WEB"), closedLoopbackAddress());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < starts; ++i) {
        auto client = std::make_unique<QProcess>();
        client->setProcessEnvironment(environment);
        client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client->start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("flock -s \"$0\" true && exec \"$1\""), gateFile,
                       folder.executable()});
        ASSERT_TRUE(client->waitForStarted());
        clients.push_back(std::move(client));
    }
    // Every start waits at the gate.
    QThread::msleep(500);
    ::flock(held.handle(), LOCK_UN);

    const auto running = [&] {
        return std::count_if(clients.begin(), clients.end(),
                             [](const auto &client) { return client->state() != QProcess::NotRunning; });
    };
    const bool settled = waitUntil([&] { return running() <= 1; }, 90000);
    // Anything still starting has had time to sign in.
    QThread::msleep(3000);
    const long stillRunning = running();
    qsizetype signedIn = 0;
    {
        const std::lock_guard lock(mutex);
        signedIn = qsizetype(connections.size());
    }
    std::printf("%d starts at once: %ld clients running, %lld portal connections\n", starts, stillRunning,
                static_cast<long long>(signedIn));
    EXPECT_TRUE(settled);
    EXPECT_EQ(stillRunning, 1);
    EXPECT_EQ(signedIn, 1);
    for (const auto &client : clients) {
        if (client->state() == QProcess::NotRunning) {
            EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(client->exitCode(), 0);
        }
    }

    auto ender = startClient(folder, {QStringLiteral("/REGSERVER")}, QString());
    ender->waitForFinished(20000);
    EXPECT_TRUE(waitUntil([&] { return running() == 0; }));
    for (const auto &client : clients)
        stopProcess(*client);
    const std::lock_guard lock(mutex);
    for (const int fd : connections)
        ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(, SimultaneousStarts, ::testing::Values(5, 20));

} // namespace
