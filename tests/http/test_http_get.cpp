// SPDX-License-Identifier: GPL-3.0-or-later
// Get end to end against raw loopback servers: request bytes, progress, statuses,
// redirects, cancel, time-out and hostile replies.

#include "closed_port.h"
#include "http_client.h"
#include "loopback_server.h"
#include "response_header.h"
#include "socket_errors.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>
#include <utility>

namespace {

// Every Get sends these header lines after Host and in this order; the tests compare whole
// requests byte for byte against them.
const QByteArray Accept1 = "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n";
const QByteArray Accept2 = "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
const QByteArray ContentType = "Content-type: application/x-www-form-urlencoded\r\n";

class HttpGet : public ::testing::Test
{
protected:
    // In file mode the client writes each body to target; the connections record connect, success
    // and failure, the latter two with their command number.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath(QStringLiteral("file.exe"));
        client.setBody(target);
        client.setInputFileMode(true);
        QObject::connect(&client, &THttpClient::OnConnect, [this] { events.push_back("connect"); });
        QObject::connect(&client, &THttpClient::OnSuccess,
                         [this](int cmd) { events.push_back("success " + std::to_string(cmd)); });
        QObject::connect(&client, &THttpClient::OnFailure,
                         [this](int cmd) { events.push_back("failure " + std::to_string(cmd)); });
    }

    // The exception text of a Get, or "" when it returned normally.
    std::string get(const QString &url)
    {
        // Cleared per call, so each expectation sees only the signals of this one Get.
        events.clear();
        try {
            // Only HttpClientError is turned into text; any other exception leaves the test.
            client.Get(url);
        } catch (const HttpClientError &error) {
            return error.message().toStdString();
        }
        return {};
    }

    // Drops "connect", keeping only how the Get ended.
    std::vector<std::string> outcome() const
    {
        std::vector<std::string> result;
        for (const std::string &event : events) {
            if (event != "connect")
                result.push_back(event);
        }
        return result;
    }

    QByteArray fileBytes() const
    {
        QFile file(target);
        // "<missing>" is distinct from every body served, so a missing file never passes as an
        // expected body.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    QString target;
    // Declared after dir, so it is destroyed first and its file is closed before the temporary
    // folder is removed.
    THttpClient client;
    std::vector<std::string> events;
};

TEST_F(HttpGet, SendsTheSixRequestLinesAndStoresTheBody)
{
    // The body is the connection index, so the file shows which connection answered each Get.
    LoopbackServer server([](ServerConnection &connection, int index) {
        connection.send(httpResponse("HTTP/1.0 200 OK", QByteArray::number(index)));
    });
    const struct
    {
        QString url;
        QByteArray requestLine;
    } cases[] = {
        {server.url(QStringLiteral("/dir/file.exe")), "GET /dir/file.exe HTTP/1.0\r\n"},
        {server.url(QString()), "GET / HTTP/1.0\r\n"},
        {server.url(QStringLiteral("/")), "GET / HTTP/1.0\r\n"},
    };
    // Requests accumulate on the one server, so the i-th Get is requests()[i]; an empty path and
    // "/" both ask for "/".
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(get(cases[i].url), "");
        EXPECT_EQ(events, (std::vector<std::string>{"connect", "success 0"}));
        EXPECT_EQ(fileBytes(), QByteArray::number(int(i)));
        ASSERT_EQ(server.requests().size(), i + 1);
        // The whole request: request line, Host without a port, the fixed headers and the blank
        // line.
        EXPECT_EQ(server.requests()[i],
                  cases[i].requestLine + "Host: 127.0.0.1\r\n" + Accept1 + Accept2 + ContentType + "\r\n");
    }
    // The reply code of the last Get.
    EXPECT_EQ(client.ReplyCode(), 200);
}

TEST_F(HttpGet, ReportsTotalAndReceivedBytesWithEveryBlock)
{
    // 1 MiB, so the body arrives in many blocks and OnPacketRecvd fires repeatedly.
    const QByteArray body(1048576, 'x');
    const struct
    {
        QByteArray header;
        std::int64_t total;
    } cases[] = {
        {"Content-Length: 1048576\r\n", 1048576},
        {"CONTENT-LENGTH: 1048576\r\n", 1048576},
        {"", 0},
        {"Content-Length:1048576\r\n", 0},
    };
    // The header name matches in any case; without a space after the colon, or without the header,
    // the total stays 0.
    for (const auto &c : cases) {
        LoopbackServer server([&](ServerConnection &connection, int) {
            connection.send(httpResponse("HTTP/1.0 200 OK", body, "Server: test\r\n" + c.header));
        });
        std::vector<std::int64_t> totals;
        int mismatches = 0;
        // On every block the received count must equal the file size on disk, i.e. each block is
        // written before the signal.
        const auto connection = QObject::connect(&client, &THttpClient::OnPacketRecvd, [&] {
            totals.push_back(client.TotalBytes());
            if (client.ReceivedBytes() != QFileInfo(target).size())
                ++mismatches;
        });
        EXPECT_EQ(get(server.url(QStringLiteral("/big"))), "");
        // Disconnected so the next case starts with fresh counters and a new server.
        QObject::disconnect(connection);
        ASSERT_FALSE(totals.empty());
        EXPECT_EQ(totals.front(), c.total) << c.header.constData();
        EXPECT_EQ(totals.back(), c.total);
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(client.ReceivedBytes(), body.size());
        EXPECT_EQ(fileBytes(), body);
    }
}

TEST_F(HttpGet, StatusDecidesBetweenSuccessAndFailureWithoutRepeating)
{
    const struct
    {
        QByteArray response;
        int replyCode;
        const char *result;
    } cases[] = {
        {httpResponse("HTTP/1.0 404 Not Found", "<html>gone</html>"), 404, "failure 0"},
        {httpResponse("HTTP/1.0 500 Oops", "<html>oops</html>"), 500, "failure 0"},
        {httpResponse("HTTP/1.0 299 Odd", "<html>odd</html>"), 299, "failure 0"},
        {httpResponse("HTTP/1.0 303 See Other", "<html>see</html>", "Location: /elsewhere\r\n"), 303,
         "failure 0"},
        {httpResponse("HTTP/1.0 399 Odd", "<html>odd</html>"), 399, "failure 0"},
        {httpResponse("HTTP/1.0 204 No Content", "<html></html>"), 204, "success 0"},
        {httpResponse("HTTP/1.0 abc", "<html>no code</html>"), 0, "success 0"},
    };
    // 404, 500, 299, 303 and 399 fail while 204 and an unreadable code (reply code 0) succeed; the
    // 303 carries a Location yet one request shows it is not followed.
    for (const auto &c : cases) {
        LoopbackServer server([&](ServerConnection &connection, int) { connection.send(c.response); });
        EXPECT_EQ(get(server.url(QStringLiteral("/x"))), "") << c.response.constData();
        EXPECT_EQ(outcome(), std::vector<std::string>{c.result}) << c.response.constData();
        EXPECT_EQ(client.ReplyCode(), c.replyCode);
        EXPECT_EQ(server.requests().size(), 1u) << c.response.constData();
        // Even for an error status the file holds what follows the blank line; a reply without one
        // would give an empty file.
        const qsizetype bodyStart = c.response.indexOf("\r\n\r\n");
        EXPECT_EQ(fileBytes(), bodyStart < 0 ? QByteArray() : c.response.mid(bodyStart + 4))
            << "the error page is the body";
    }
}

TEST_F(HttpGet, FollowsARedirectIntoTheSameRecreatedFileWithItsCookie)
{
    LoopbackServer other(
        [](ServerConnection &connection, int) { connection.send(httpResponse("HTTP/1.0 200 OK", "final")); });
    // The redirect body is longer than the final one, so the file must be recreated for the final
    // body rather than overwritten in place.
    LoopbackServer server([&](ServerConnection &connection, int) {
        connection.send(httpResponse(
            "HTTP/1.0 302 Found", "moved, and a longer body than the final one",
            "Set-Cookie: id=42\r\nLocation: " + other.url(QStringLiteral("/setup.exe")).toLatin1() + "\r\n"));
    });
    int redirects = 0;
    // The handler leaves its bool argument unchanged and only counts.
    QObject::connect(&client, &THttpClient::OnRedirect, [&](bool &) { ++redirects; });
    EXPECT_EQ(get(server.url(QStringLiteral("/start"))), "");
    EXPECT_EQ(outcome(), std::vector<std::string>{"success 0"});
    EXPECT_EQ(redirects, 1);
    EXPECT_EQ(fileBytes(), QByteArray("final"));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_TRUE(other.requests()[0].startsWith("GET /setup.exe HTTP/1.0\r\n"));
    // other listens on the same host on another port, and the cookie set by the redirect reaches
    // it.
    EXPECT_TRUE(other.requests()[0].contains("\r\nCookie: id=42\r\n"));
    // Empty because the final 200 response carried no Location.
    EXPECT_EQ(client.RedirectLocation(), QString()) << "the last response named no location";
}

TEST_F(HttpGet, CookieOfARedirectGoesOnlyToTheHostThatSetIt)
{
    // "localhost" and "127.0.0.1" reach the same server under two host names.
    LoopbackServer other(
        [](ServerConnection &connection, int) { connection.send(httpResponse("HTTP/1.0 200 OK", "final")); });
    LoopbackServer server([&](ServerConnection &connection, int index) {
        const QString next = index == 0
                                 ? other.url(QStringLiteral("/same"))
                                 : other.url(QStringLiteral("/other"))
                                       .replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
        connection.send(httpResponse("HTTP/1.0 302 Found", "",
                                     "Set-Cookie: id=42\r\nLocation: " + next.toLatin1() + "\r\n"));
    });
    EXPECT_EQ(get(server.url(QStringLiteral("/a"))), "");
    EXPECT_EQ(get(server.url(QStringLiteral("/b"))), "");
    // A direct Get to other still sends the cookie, so it is kept across Gets for the host name
    // that set it, whatever the port.
    EXPECT_EQ(get(other.url(QStringLiteral("/c"))), "") << "a later request to the host that set it";
    ASSERT_EQ(other.requests().size(), 3u);
    EXPECT_TRUE(other.requests()[0].contains("\r\nCookie: id=42\r\n"));
    EXPECT_TRUE(other.requests()[1].contains("\r\nHost: localhost\r\n"));
    EXPECT_FALSE(other.requests()[1].contains("Cookie")) << other.requests()[1].constData();
    EXPECT_TRUE(other.requests()[2].contains("\r\nCookie: id=42\r\n"));
}

TEST_F(HttpGet, RedirectWithoutItsOwnLocationIsAFailure)
{
    // A Location seen in an earlier response is not this one's, and a Location with a line
    // break in it is none: following either would fetch what the server never named.
    LoopbackServer server([&](ServerConnection &connection, int index) {
        // One Get of two requests (302 to /first, then 200), then two Gets each answered by a lone
        // 302: one with no Location, one whose Location holds bare CRs.
        const QByteArray replies[] = {
            httpResponse("HTTP/1.0 302 Found", "",
                         "Location: " + server.url(QStringLiteral("/first")).toLatin1() + "\r\n"),
            httpResponse("HTTP/1.0 200 OK", "ok"),
            httpResponse("HTTP/1.0 302 Found", ""),
            httpResponse("HTTP/1.0 302 Found", "",
                         "Location: /x\rX-Injected: 1\r\nSet-Cookie: a=b\rX-Other: 2\r\n"),
        };
        connection.send(replies[index % 4]);
    });
    EXPECT_EQ(get(server.url(QStringLiteral("/start"))), "");
    EXPECT_EQ(outcome(), std::vector<std::string>{"success 0"});
    ASSERT_EQ(server.requests().size(), 2u);

    for (const char *path : {"/nowhere", "/injected"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(get(server.url(QString::fromLatin1(path))), "");
        EXPECT_EQ(outcome(), std::vector<std::string>{"failure 0"});
        EXPECT_EQ(client.RedirectLocation(), QString());
        // Neither the earlier Location nor the cookie inside the CR-split line is taken over.
        EXPECT_EQ(client.ReceivedCookie(), QString());
    }
    // Four requests: the two of the first Get and one for each failing Get.
    EXPECT_EQ(server.requests().size(), 4u) << "nothing was followed";
}

TEST_F(HttpGet, UrlThatWouldChangeOnTheWireIsNeverSent)
{
    LoopbackServer server(
        [](ServerConnection &connection, int) { connection.send(httpResponse("HTTP/1.0 200 OK", "")); });
    // A CRLF in the URL is refused before any connection is made.
    EXPECT_EQ(get(server.url(QStringLiteral("/a\r\nX-Injected: 1"))), "Invalid character in URL");
    EXPECT_EQ(events, std::vector<std::string>{}) << "not even a connection is made";
    // A character GBK cannot encode is refused the same way.
    EXPECT_EQ(get(server.url(QStringLiteral("/smile-\U0001F600"))), "Text that GBK cannot hold is not sent");
    EXPECT_EQ(events, std::vector<std::string>{}) << "not even a connection is made";
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpGet, TextBodyIsBoundedLikeTheHeader)
{
    // Text mode keeps the body in memory instead of a file, where it has a limit.
    client.setInputFileMode(false);
    LoopbackServer server([](ServerConnection &connection, int) {
        // One byte over ResponseHeader::MaxSize.
        connection.send(httpResponse("HTTP/1.0 200 OK", QByteArray(ResponseHeader::MaxSize + 1, 'x')));
        // The server keeps the connection open, so the error must come from the size limit and not
        // from the end of the stream.
        connection.waitForClientClose();
    });
    EXPECT_EQ(get(server.url(QStringLiteral("/page"))), "Response larger than 1048576 bytes");
    EXPECT_FALSE(client.isConnected());
}

TEST_F(HttpGet, RelativeRedirectStaysOnTheSameServer)
{
    LoopbackServer server([](ServerConnection &connection, int index) {
        // A Location without a host is resolved against the server that sent it.
        connection.send(index == 0 ? httpResponse("HTTP/1.0 301 Moved", "", "Location: /new/place\r\n")
                                   : httpResponse("HTTP/1.0 200 OK", "here"));
    });
    EXPECT_EQ(get(server.url(QStringLiteral("/old"))), "");
    EXPECT_EQ(fileBytes(), QByteArray("here"));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(server.requests()[1].startsWith("GET /new/place HTTP/1.0\r\n"));
}

TEST_F(HttpGet, RedirectLoopEndsAsAFailure)
{
    LoopbackServer server([&](ServerConnection &connection, int) {
        connection.send(httpResponse("HTTP/1.0 302 Found", "again",
                                     "Location: " + server.url(QStringLiteral("/loop")).toLatin1() + "\r\n"));
    });
    EXPECT_EQ(get(server.url(QStringLiteral("/loop"))), "");
    EXPECT_EQ(outcome(), std::vector<std::string>{"failure 0"});
    // The first request plus one per followed redirect; the one after MaxRedirects is not followed
    // and the Get fails.
    EXPECT_EQ(server.requests().size(), std::size_t(THttpClient::MaxRedirects + 1));
}

TEST_F(HttpGet, CancelDuringTheBodyKeepsThePartialFileAndTheInstanceUsable)
{
    LoopbackServer server([](ServerConnection &connection, int index) {
        if (index == 0) {
            // Announces 10 MB but sends 100000 bytes and then waits, so the body stays unfinished
            // until the client gives up.
            connection.send(
                httpResponse("HTTP/1.0 200 OK", QByteArray(100000, 'p'), "Content-Length: 10000000\r\n"));
            connection.waitForClientClose();
        } else {
            connection.send(httpResponse("HTTP/1.0 200 OK", "whole"));
        }
    });
    // The cancel arrives the way a button click does: as an event while Get waits.
    bool cancelPending = false;
    // exchange makes only the first block schedule an Abort, which runs 50 ms later from the event
    // loop while Get waits.
    const auto connection = QObject::connect(&client, &THttpClient::OnPacketRecvd, [&] {
        if (!std::exchange(cancelPending, true))
            QTimer::singleShot(50, &client, [&] { client.Abort(); });
    });
    EXPECT_EQ(get(server.url(QStringLiteral("/big"))), "Socket send aborted");
    QObject::disconnect(connection);
    EXPECT_GT(client.ReceivedBytes(), 0);
    // The bytes received before the abort stay in the file.
    EXPECT_EQ(QFileInfo(target).size(), client.ReceivedBytes());

    // The same client serves a new Get afterwards; the second connection answers with a whole
    // body.
    EXPECT_EQ(get(server.url(QStringLiteral("/again"))), "");
    EXPECT_EQ(outcome(), std::vector<std::string>{"success 0"});
    EXPECT_EQ(fileBytes(), QByteArray("whole"));
}

TEST_F(HttpGet, SilentServerWaitsUntilAbortOrTimeOutWithoutBusyWaiting)
{
    // The default time-out is 60000 ms.
    EXPECT_EQ(client.TimeOut(), 60000) << "no step waits for ever unless told to";
    LoopbackServer server([](ServerConnection &connection, int) { connection.waitForClientClose(); });
    const struct
    {
        int timeOut;
        QString url;
        const char *error;
    } cases[] = {
        {0, server.url(QStringLiteral("/x")), "Socket readln aborted"},
        // Silence is a broken connection, not a cancel by the user.
        {300, server.url(QStringLiteral("/x")), "10060:Connection timed out"},
        {300, QStringLiteral("https://127.0.0.1:%1/x").arg(server.port()), "Connection Timed out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        client.setTimeOut(c.timeOut);
        QTimer abortLater;
        abortLater.setSingleShot(true);
        // The client is the context object, so the Abort runs in the client's thread; the timer is
        // destroyed at the end of each round.
        QObject::connect(&abortLater, &QTimer::timeout, &client, [&] { client.Abort(); });
        if (c.timeOut == 0)
            abortLater.start(300);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        // At least five 20 ms ticks during a wait of at least 250 ms show Get kept the event loop
        // running.
        ticker.start(20);

        QElapsedTimer wall;
        wall.start();
        const std::clock_t cpuBefore = std::clock();
        EXPECT_EQ(get(c.url), c.error);
        const double cpuMs = 1000.0 * double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
        EXPECT_GE(wall.elapsed(), 250);
        EXPECT_GE(ticks, 5) << "the event loop kept running";
        // CPU time under half of wall time shows the wait sleeps instead of polling in a tight
        // loop.
        EXPECT_LT(cpuMs, 0.5 * double(wall.elapsed())) << "the wait must sleep, not spin";
    }
}

TEST_F(HttpGet, ConnectionFailuresLeaveAsSocketErrors)
{
    const struct
    {
        QString url;
        const char *error;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/x").arg(ClosedLoopbackPort), "Connection Failed"},
        {QStringLiteral("http://no-such-host.invalid/x"), "Null Remote Address"},
        {QString(), "Empty URL"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(get(c.url), c.error) << c.url.toStdString();
        EXPECT_TRUE(events.empty());
        EXPECT_FALSE(client.isConnected());
    }
}

TEST_F(HttpGet, HostileRepliesEndTheRequestInsteadOfGrowingWithoutBound)
{
    QByteArray manyLines = "HTTP/1.0 200 OK\r\n";
    // Lines of 72 bytes each, added until the whole passes MaxSize with no blank line: no single
    // line is too long, only the header as a whole.
    while (manyLines.size() <= ResponseHeader::MaxSize)
        manyLines += "X-Filler: " + QByteArray(60, 'f') + "\r\n";
    const struct
    {
        QByteArray reply;
        const char *error;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nX-Endless: " + QByteArray(200000, 'a'), "Line longer than 65536 bytes"},
        {"HTTP/1.0 200 " + QByteArray(200000, 'b'), "Line longer than 65536 bytes"},
        {manyLines, "Response header larger than 1048576 bytes"},
    };
    for (const auto &c : cases) {
        LoopbackServer server([&](ServerConnection &connection, int) {
            connection.send(c.reply);
            // The connection stays open, so only the limits can end the Get.
            connection.waitForClientClose();
        });
        EXPECT_EQ(get(server.url(QStringLiteral("/x"))), c.error);
        EXPECT_FALSE(client.isConnected());
    }
}

TEST_F(HttpGet, ResetInTheMiddleOfTheBodyIsASocketError)
{
    LoopbackServer server([](ServerConnection &connection, int) {
        connection.send(
            httpResponse("HTTP/1.0 200 OK", QByteArray(300000, 'r'), "Content-Length: 1000000\r\n"));
        // The pause gives the client time to read part of the body before the reset.
        connection.pause(100);
        connection.reset();
    });
    EXPECT_EQ(get(server.url(QStringLiteral("/x"))), "10054:Connection reset by peer");
    // Only connect: a reset ends the Get with neither success nor failure.
    EXPECT_TRUE(events.size() == 1 && events[0] == "connect");
    EXPECT_EQ(QFileInfo(target).size(), client.ReceivedBytes()) << "what arrived stays on disk";
}

TEST_F(HttpGet, ConnectionClosedBeforeTheWholeAnswerIsAnError)
{
    const struct
    {
        QByteArray reply;
        const char *error;
    } cases[] = {
        {QByteArray(), "Connection closed before a response"},
        {httpResponse("HTTP/1.0 200 OK", QByteArray(400, 't'), "Content-Length: 1000\r\n"),
         "Connection closed after 400 of 1000 bytes"},
        {httpResponse("HTTP/1.0 404 Not Found", "<html>cut", "Content-Length: 5000\r\n"),
         "Connection closed after 9 of 5000 bytes"},
        {httpResponse("HTTP/1.0 200 OK", QByteArray(7000000, 'b'), "Content-Length: 8000000000\r\n"),
         "Connection closed after 7000000 of 8000000000 bytes"},
    };
    for (const auto &c : cases) {
        LoopbackServer server([&](ServerConnection &connection, int) { connection.send(c.reply); });
        EXPECT_EQ(get(server.url(QStringLiteral("/x"))), c.error);
        // Not even the 404 reports failure, since the answer never arrived whole.
        EXPECT_EQ(outcome(), std::vector<std::string>{}) << "neither success nor failure is reported";
        EXPECT_FALSE(client.isConnected());
    }
}

TEST_F(HttpGet, BytesBeyondTheDeclaredLengthAreNoPartOfTheFile)
{
    const QByteArray installer = QByteArray(300000, 'i');
    LoopbackServer server([&](ServerConnection &connection, int) {
        // Bytes follow past the declared length and the connection stays open, so the client must
        // stop at the length, not at the end of the stream.
        connection.send(httpResponse("HTTP/1.0 200 OK", installer + "#!/bin/sh\nrm -rf ~\n",
                                     "Content-Length: " + QByteArray::number(installer.size()) + "\r\n"));
        connection.waitForClientClose();
    });
    EXPECT_EQ(get(server.url(QStringLiteral("/x"))), "");
    EXPECT_EQ(outcome(), std::vector<std::string>{"success 0"});
    EXPECT_EQ(fileBytes(), installer);
    EXPECT_EQ(client.ReceivedBytes(), installer.size());
}

TEST_F(HttpGet, ResumeAppendsOnlyWhatFitsTheKeptBytes)
{
    const QByteArray whole = "0123456789";
    const QByteArray rest = httpResponse("HTTP/1.0 206 Partial Content", "456789",
                                         "Content-Range: bytes 4-9/10\r\nETag: \"v1\"\r\n");
    const QByteArray fresh = httpResponse("HTTP/1.0 200 OK", whole, "ETag: \"v2\"\r\n");
    // The file changed since the kept bytes were fetched.
    const QByteArray changedWhole = "abcdefghijkl";
    const QByteArray changed = httpResponse("HTTP/1.0 200 OK", changedWhole, "ETag: \"v3\"\r\n");
    const struct
    {
        const char *name;
        // Each Get starts from the kept "0123" and the validator "v1": a 206 is appended only if
        // it starts at byte 4 and carries the same strong ETag; anything else leads to a second
        // request for the whole body.
        QList<QByteArray> replies; // one per request, in order
        QByteArray file;
        const char *outcome;
    } cases[] = {
        {"the rest", {rest}, whole, "success 0"},
        {"whole file instead", {fresh}, whole, "success 0"},
        {"another start",
         {httpResponse("HTTP/1.0 206 Partial Content", "0123", "Content-Range: bytes 0-3/10\r\n"), fresh},
         whole,
         "success 0"},
        {"another version",
         {httpResponse("HTTP/1.0 206 Partial Content", "456789",
                       "Content-Range: bytes 4-9/10\r\nETag: \"v2\"\r\n"),
          fresh},
         whole,
         "success 0"},
        {"another version without a validator",
         {httpResponse("HTTP/1.0 206 Partial Content", "ghijkl", "Content-Range: bytes 4-9/10\r\n"), changed},
         changedWhole,
         "success 0"},
        {"another version with a weak validator",
         {httpResponse("HTTP/1.0 206 Partial Content", "ghijkl",
                       "Content-Range: bytes 4-9/10\r\nETag: W/\"v1\"\r\n"),
          changed},
         changedWhole,
         "success 0"},
        {"nothing left", {httpResponse("HTTP/1.0 416 Range Not Satisfiable", ""), fresh}, whole, "success 0"},
        {"redirected",
         {httpResponse("HTTP/1.0 302 Found", "moved", "Location: /b\r\n"), rest},
         whole,
         "success 0"},
        {"error page", {httpResponse("HTTP/1.0 503 Busy", "<html>busy</html>")}, "0123", "failure 0"},
        {"cut again",
         {httpResponse("HTTP/1.0 206 Partial Content", "45",
                       "Content-Range: bytes 4-9/10\r\nContent-Length: 6\r\nETag: \"v1\"\r\n")},
         "012345",
         "Connection closed after 6 of 10 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(
            [&](ServerConnection &connection, int index) { connection.send(c.replies.value(index)); });
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        // Rewritten each case, since the previous case left a different file.
        kept.write("0123");
        kept.close();
        client.setResume(4, QStringLiteral("\"v1\""));
        const std::string error = get(server.url(QStringLiteral("/a")));
        const std::vector<std::string> ended = outcome();
        // The exception text if Get threw, otherwise the first way it ended.
        EXPECT_EQ(error.empty() && !ended.empty() ? ended.front() : error, c.outcome);
        EXPECT_EQ(fileBytes(), c.file);
        const std::vector<QByteArray> requests = server.requests();
        ASSERT_EQ(requests.size(), std::size_t(c.replies.size()));
        // The first request asks for the rest from byte 4, with If-Range right after Range.
        EXPECT_TRUE(requests[0].contains("\r\nRange: bytes=4-\r\nIf-Range: \"v1\"\r\n"))
            << requests[0].constData();
        // Asked again for the whole body, or followed to where the same range is asked for.
        const bool redirected = std::string(c.name) == "redirected";
        // Later requests ask for the whole body, except after a redirect, where the same range is
        // asked for again.
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].contains("Range:"), redirected) << requests[i].constData();
    }
    LoopbackServer server([&](ServerConnection &connection, int) { connection.send(fresh); });
    EXPECT_EQ(get(server.url(QStringLiteral("/b"))), "");
    ASSERT_EQ(server.requests().size(), 1u);
    // Without a new setResume the next Get asks for the whole file.
    EXPECT_FALSE(server.requests()[0].contains("Range:")) << "a resume applies to one Get";
}

TEST_F(HttpGet, UncreatableTargetFileIsReported)
{
    LoopbackServer server(
        [](ServerConnection &connection, int) { connection.send(httpResponse("HTTP/1.0 200 OK", "x")); });
    client.setBody(dir.filePath(QStringLiteral("missing-folder/file.exe")));
    const std::string error = get(server.url(QStringLiteral("/x")));
    // rfind from position 0 returning 0 means the error starts with this text.
    EXPECT_EQ(error.rfind("Cannot create file", 0), 0u) << error;
    EXPECT_FALSE(client.isConnected());
}

} // namespace

namespace {

TEST(HttpGetLifetime, DestroyingTheClientDuringAWaitEndsGetCleanly)
{
    LoopbackServer server([](ServerConnection &connection, int) { connection.waitForClientClose(); });
    auto *client = new THttpClient;
    client->setInputFileMode(false);
    // The client is deleted from a timer 100 ms into Get's wait; the test expects Get to leave
    // with an EAbortError.
    QTimer::singleShot(100, [&] { delete client; });
    std::string error = "no error";
    try {
        client->Get(server.url(QStringLiteral("/x")));
    } catch (const EAbortError &abort) {
        error = abort.message().toStdString();
    }
    EXPECT_EQ(error, "Socket readln aborted");
}

} // namespace
