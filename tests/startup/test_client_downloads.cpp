// SPDX-License-Identifier: GPL-3.0-or-later
// Game installer downloads from a server of the test's own that misbehaves, through the real
// client's progress window: a body longer than its Content-Length, and a server that goes
// silent after its headers.

#include "client_play_fixture.h"
#include "loopback_server.h"
#include "socket_base.h"

#include <QDateTime>
#include <QFileInfo>

#include <atomic>
#include <cstdio>

namespace {

// Rows of the test's catalogue, all nodes expanded: each game with its one server.
constexpr int LongBodyServerRow = 1; // 长包游戏 (9101)
constexpr int SilentServerRow = 3;   // 无声游戏 (9102)
// How long a transfer may bring nothing before it counts as cut: the client's own figure.
constexpr qint64 NoDataTimeoutMs = TSocketBase::DefaultTimeOut;

class ClientDownloads : public ClientPlayFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_portalFiles.isValid());
        writeFileBytes(m_portalFiles.filePath(QStringLiteral("portal.json")),
                       QStringLiteral(R"({
  "closeAnonymous": true,
  "users": [{ "name": "alice", "password": "wonder", "userId": 10002 }],
  "games": [{ "id": 9101, "latestVersion": 1, "name": "长包游戏", "downloadUrl": "%1/long.exe",
              "placement": 1 },
            { "id": 9102, "latestVersion": 1, "name": "无声游戏", "downloadUrl": "%1/silent.exe",
              "placement": 1 }],
  "servers": [{ "gameId": 9101, "port": 7911, "name": "一服", "address": "127.0.0.1" },
              { "gameId": 9102, "port": 7912, "name": "二服", "address": "127.0.0.1" }]
})")
                           .arg(QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()))
                           .toUtf8());
        startPlaying(PlayAccount{"alice", "wonder"}, m_portalFiles.filePath(QStringLiteral("portal.json")));
    }

    QString marker(const char *name) const { return m_portalFiles.filePath(QLatin1String(name)); }
    QByteArray touching(const char *name) const
    {
        return "touch '" + QFile::encodeName(marker(name)) + "'\n";
    }

    // The declared body is a whole installer; what comes after it would leave a mark of its own.
    QByteArray declaredBody() const { return "#!/bin/sh\n" + touching("declared-ran") + "exit 0\n"; }

    void serve(ServerConnection &connection)
    {
        const QByteArray request = m_server.requests().back();
        if (request.startsWith("GET /long.exe ")) {
            const QByteArray body = declaredBody();
            connection.send("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                            "\r\n\r\n" + body + touching("extra-ran") + QByteArray(100000, '\n'));
        } else if (request.startsWith("GET /silent.exe ")) {
            connection.send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n");
            m_silentSince.store(QDateTime::currentMSecsSinceEpoch());
        }
        connection.waitForClientClose();
    }

    QTemporaryDir m_portalFiles;
    std::atomic<qint64> m_silentSince{0};
    LoopbackServer m_server{[this](ServerConnection &connection, int) { serve(connection); }};
};

TEST_F(ClientDownloads, ABodyLongerThanItsLengthKeepsExactlyTheDeclaredBytes)
{
    doubleClickRow(LongBodyServerRow);
    answerBox(QStringLiteral("信息"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker("declared-ran")); }, 30000))
        << "the installer did not run";
    EXPECT_EQ(readFileBytes(m_folder.file(QStringLiteral("Setup/9101.exe"))), declaredBody());
    QThread::msleep(1000);
    EXPECT_FALSE(QFile::exists(marker("extra-ran"))) << "the bytes past the declared length ran";
    EXPECT_TRUE(opened().isEmpty()) << "a whole download counted as failed";
}

TEST_F(ClientDownloads, AServerSilentAfterItsHeadersFailsLikeACutTransfer)
{
    doubleClickRow(SilentServerRow);
    answerBox(QStringLiteral("信息"));
    ASSERT_TRUE(waitUntil([&] { return !visibleWindow(QStringLiteral("游戏下载")).isEmpty(); }, 30000))
        << "the progress window did not show";
    ASSERT_TRUE(waitUntil([&] { return m_silentSince.load() != 0; }, 30000)) << "no download started";

    // The failure's box, once the silence has lasted its time.
    const QString failure = QStringLiteral("提示信息");
    QString box;
    ASSERT_TRUE(waitUntil([&] { return !(box = visibleWindow(failure)).isEmpty(); }, NoDataTimeoutMs + 30000))
        << "the silent transfer never failed";
    const qint64 silence = QDateTime::currentMSecsSinceEpoch() - m_silentSince.load();
    std::printf("the silent transfer failed after %lld ms\n", static_cast<long long>(silence));
    EXPECT_GE(silence, NoDataTimeoutMs - 1000);
    EXPECT_TRUE(visibleWindow(QStringLiteral("游戏下载")).isEmpty()) << "the progress window stayed";
    answerBox(failure);
    EXPECT_TRUE(waitUntil([&] { return opened() == (homeSite() + u'\n').toUtf8(); }, 30000))
        << "the home page did not open";
    EXPECT_FALSE(QFile::exists(m_folder.file(QStringLiteral("Setup/9102.exe"))));
    EXPECT_EQ(m_client.state(), QProcess::Running);
}

} // namespace
