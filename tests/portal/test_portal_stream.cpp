// SPDX-License-Identifier: GPL-3.0-or-later
// The portal socket's bytes on their way to the packet reader, over a real loopback
// connection.
#include "portal_stream.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace {

QByteArray packet(char type, char subCode = 0)
{
    QByteArray bytes(PortalPacket::Size, '\0');
    bytes[0] = type;
    bytes[PortalPacket::SubCodeOffset] = subCode;
    return bytes;
}

QByteArray repeated(char type, int count)
{
    return packet(type).repeated(count);
}

// Keeps the order of what reached it; a message-window packet takes a while to handle.
class RecordingSink : public PortalPacketSink
{
public:
    std::vector<std::string> events;
    int slowMs = 0;
    // How many message-window packets take slowMs; the later ones take no time.
    int slowCount = INT_MAX;

    void onClientUpdate(const std::array<char, PortalPacket::UpdateDigestSize> &) override { add("update"); }
    void onNotice(QByteArrayView, QByteArrayView) override { add("notice"); }
    void onShowMessageWindow() override
    {
        add("message-window");
        if (slowCount-- > 0)
            QThread::msleep(static_cast<unsigned long>(slowMs));
    }
    void onGameRecord(const char *) override { add("game"); }
    void onServerRecord(const char *) override { add("server"); }
    void onLoginResult(std::int8_t result, const char *) override { add("login " + std::to_string(result)); }
    void onClearCatalogue() override { add("clear"); }
    void onRebuildViews() override { add("rebuild"); }
    void onOpenDocument(QByteArrayView) override { add("document"); }

    void add(const std::string &event) { events.push_back(event); }

    // The events but `ignored`, with each run of rebuilds written once.
    std::vector<std::string> runs(const std::string &ignored) const
    {
        std::vector<std::string> result;
        for (const std::string &event : events)
            if (event != ignored && (result.empty() || event != "rebuild" || result.back() != "rebuild"))
                result.push_back(event);
        return result;
    }
    auto count(const std::string &event) const { return std::count(events.begin(), events.end(), event); }
};

// A client socket connected to a server on loopback, with the stream reading it.
class PortalStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_stream, &PortalStream::closedByPeer, [this] { m_sink.add("closed"); });
        QObject::connect(&m_stream, &PortalStream::failed, [this] { m_sink.add("failed"); });
        m_client.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        ASSERT_TRUE(waitUntil([this] { return m_server.hasPendingConnections(); }));
        m_peer = m_server.nextPendingConnection();
        ASSERT_TRUE(waitUntil([this] { return m_client.state() == QAbstractSocket::ConnectedState; }));
    }

    void send(const QByteArray &bytes)
    {
        m_peer->write(bytes);
        m_peer->flush();
    }

    QTcpServer m_server;
    QTcpSocket *m_peer = nullptr;
    QTcpSocket m_client;
    RecordingSink m_sink;
    PortalStream m_stream{m_client, m_sink};
};

TEST_F(PortalStreamTest, RebuildFloodCollapsesAndTheEndComesAfterTheLastPacket)
{
    send(packet(PortalPacket::ClearCatalogue) + repeated(PortalPacket::GameRecordType, 3) +
         repeated(PortalPacket::ServerRecordType, 5) + repeated(PortalPacket::RebuildViews, 10000) +
         packet(PortalPacket::GameRecordType) + repeated(PortalPacket::RebuildViews, 10000) +
         packet(PortalPacket::LoginResult, 1));
    m_peer->disconnectFromHost();

    ASSERT_TRUE(waitUntil([this] { return !m_sink.events.empty() && m_sink.events.back() == "closed"; }));
    // A held rebuild may come before or after the login result, which does not touch the views.
    EXPECT_EQ(m_sink.count("login 1"), 1);
    EXPECT_EQ(m_sink.runs("login 1"), (std::vector<std::string>{"clear", "game", "game", "game", "server", "server", "server",
                                              "server", "server", "rebuild", "game", "rebuild", "closed"}));
    EXPECT_LE(m_sink.count("rebuild"), 10) << "20,000 rebuilds in two bursts";
    EXPECT_FALSE(m_stream.busy());
}

TEST_F(PortalStreamTest, ResetEndsTheStreamAfterWhatCameBefore)
{
    send(packet(PortalPacket::LoginResult, 0) + packet(PortalPacket::RebuildViews).left(60));
    ASSERT_TRUE(waitUntil([this] { return m_sink.count("login 0") == 1; }));
    // Lingering for no time makes the close a reset.
    const linger reset{1, 0};
    ::setsockopt(static_cast<int>(m_peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    m_peer->abort();
    ASSERT_TRUE(waitUntil([this] { return m_sink.events.back() == "closed" || m_sink.events.back() == "failed"; }));
    EXPECT_EQ(m_sink.events.size(), 2u) << "the cut packet is never dispatched";
}

TEST_F(PortalStreamTest, TheEventLoopTakesTurnsWhileAStreamIsDigested)
{
    // 300 packets of 2 ms each: 0.6 s of work that a single read event would hold.
    m_sink.slowMs = 2;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (m_sink.count("message-window") > 0 && m_sink.count("message-window") < 300)
            ++ticks;
    });
    ticker.start(5);
    send(repeated(PortalPacket::ShowMessageWindow, 300) + packet(PortalPacket::LoginResult, 1));
    ASSERT_TRUE(waitUntil([this] { return m_sink.count("login 1") == 1; }));
    EXPECT_GT(ticks, 10);
}

TEST_F(PortalStreamTest, AFloodFasterThanItIsDigestedWaitsInTheNetworkNotInMemory)
{
    // The first packets take a while; meanwhile 8 MB arrive. They wait in the kernel's socket
    // buffers, which push back on the portal, rather than in the client's memory.
    m_sink.slowMs = 5;
    m_sink.slowCount = 40;
    constexpr int Flood = 65000;
    qint64 mostBuffered = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { mostBuffered = std::max(mostBuffered, m_client.bytesAvailable()); });
    sampler.start(0);
    send(repeated(PortalPacket::ShowMessageWindow, Flood) + packet(PortalPacket::LoginResult, 1));
    ASSERT_TRUE(waitUntil([this] { return m_sink.count("login 1") == 1; }, 60000));
    EXPECT_EQ(m_sink.count("message-window"), Flood) << "nothing is lost on the way";
    EXPECT_LE(mostBuffered, PortalStream::ReadBufferBytes);
}

} // namespace
