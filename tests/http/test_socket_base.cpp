// SPDX-License-Identifier: GPL-3.0-or-later
// The socket base's blocking steps against a raw loopback server.

#include "closed_port.h"
#include "loopback_server.h"
#include "socket_base.h"
#include "socket_errors.h"

#include <gtest/gtest.h>

namespace {

// Drives TSocketBase through its blocking connect, write, read and disconnect steps, against a
// LoopbackServer whose handler scripts what the peer sends, and against a closed port. errorOf
// runs one step and returns the HttpClientError message it throws, or "no error", so each case
// compares a single string. The tests count the OnHostResolved, OnConnect, OnInvalidHost and
// OnConnectionFailed signals to show which path a Connect took. They also read the server's
// recorded requests to see what the socket wrote.
std::string errorOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const HttpClientError &error) {
        return error.message().toStdString();
    }
    return "no error";
}

TEST(SocketBase, ReadLineReturnsWholeLinesAndLeavesTheRestOnTheSocket)
{
    LoopbackServer server([](ServerConnection &connection, int) {
        connection.send("abc");
        // The pause splits the first line across two arrivals, so ReadLine must join them into
        // abcdef\n.
        connection.pause(100);
        connection.send("def\nghi\r\ntail");
    });
    TSocketBase socket;
    socket.setHost(QStringLiteral("127.0.0.1"));
    socket.setPort(server.port());
    socket.Connect();
    EXPECT_TRUE(socket.isConnected());
    socket.WriteText(QStringLiteral("hello\r\n\r\n"));
    // Returned lines keep their terminator, whether a bare \n or \r\n.
    EXPECT_EQ(socket.ReadLine(), QByteArray("abcdef\n"));
    EXPECT_EQ(socket.ReadLine(), QByteArray("ghi\r\n"));
    EXPECT_EQ(socket.CaptureToText(4), QByteArray("tail"));
    // tail has no newline, so CaptureToText reads it by count. ReceivedBytes reports 4, that
    // capture's size, not the 16 bytes sent in all.
    EXPECT_EQ(socket.ReceivedBytes(), 4);
    EXPECT_EQ(socket.ReadLine(), QByteArray()) << "the peer has closed";
    EXPECT_EQ(errorOf([&] { socket.Connect(); }), "Already connected");
    socket.Disconnect();
    EXPECT_FALSE(socket.isConnected());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front(), QByteArray("hello\r\n\r\n"));
}

TEST(SocketBase, LooksUpNamesButUsesDottedAddressesAsTheyAre)
{
    LoopbackServer server([](ServerConnection &, int) {});
    struct Case
    {
        const char *host;
        int lookups;
    } const cases[] = {{"127.0.0.1", 0}, {"127.1", 0}, {"localhost", 1}};
    for (const Case &c : cases) {
        TSocketBase socket;
        int resolved = 0;
        int connects = 0;
        QObject::connect(&socket, &TSocketBase::OnHostResolved, [&] { ++resolved; });
        QObject::connect(&socket, &TSocketBase::OnConnect, [&] { ++connects; });
        socket.setHost(QString::fromLatin1(c.host));
        socket.setPort(server.port());
        EXPECT_EQ(errorOf([&] { socket.Connect(); }), "no error") << c.host;
        EXPECT_EQ(resolved, c.lookups) << c.host;
        EXPECT_EQ(connects, 1) << c.host;
    }
}

TEST(SocketBase, UnresolvedNameFailsUnlessOnInvalidHostRepairsIt)
{
    LoopbackServer server([](ServerConnection &, int) {});
    TSocketBase socket;
    socket.setHost(QStringLiteral("no-such-host.invalid"));
    socket.setPort(server.port());
    EXPECT_EQ(errorOf([&] { socket.Connect(); }), "Null Remote Address");

    int asked = 0;
    // The handler replaces the host and sets handled, so the same Connect goes on to the new
    // address and succeeds.
    QObject::connect(&socket, &TSocketBase::OnInvalidHost, [&](bool &handled) {
        ++asked;
        socket.setHost(QStringLiteral("127.0.0.1"));
        handled = true;
    });
    EXPECT_EQ(errorOf([&] { socket.Connect(); }), "no error");
    EXPECT_EQ(asked, 1);
}

TEST(SocketBase, RefusedConnectionFails)
{
    TSocketBase socket;
    int failures = 0;
    QObject::connect(&socket, &TSocketBase::OnConnectionFailed, [&] { ++failures; });
    socket.setHost(QStringLiteral("127.0.0.1"));
    socket.setPort(ClosedLoopbackPort);
    // A refused connection both throws and emits OnConnectionFailed exactly once, leaving the
    // socket disconnected.
    EXPECT_EQ(errorOf([&] { socket.Connect(); }), "Connection Failed");
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(socket.isConnected());
}

} // namespace
