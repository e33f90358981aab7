// SPDX-License-Identifier: GPL-3.0-or-later
// quorlinhub-fetch as scripts use it: its exit status says whether the file arrived.

#include "closed_port.h"
#include "loopback_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Runs the quorlinhub-fetch binary from QUORLINHUB_APP_DIR against scripted loopback HTTP servers
// and checks the exit status each outcome gives. fetch starts the tool, waits for it and packs its
// exit code, merged output and running time into a FetchRun for the tests to compare. A full body
// yields 0 and a written file, and an HTTP error status yields 1. Short, reset, silent, refused or
// stalled transfers yield 2, and a malformed command line yields 64 with a usage message.
struct FetchRun
{
    int exitCode = -1;
    QByteArray output;
    qint64 elapsedMs = 0;
};

FetchRun fetch(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(
        QDir(qEnvironmentVariable("QUORLINHUB_APP_DIR")).filePath(QStringLiteral("quorlinhub-fetch")),
        arguments);
    // A tool still running after 60 s is killed and a default FetchRun is returned, so its
    // exitCode of -1 fails every expectation.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // A crash also reports -1, so no expected status can match it by accident.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll(),
            clock.elapsed()};
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // An unreadable or absent file yields a marker that can never equal the expected body.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(QuorlinhubFetch, ExitStatusTellsWhetherTheFileArrived)
{
    const struct
    {
        const char *name;
        LoopbackServer::Script script;
        int exitCode;
    } cases[] = {
        {"fetched",
         [](ServerConnection &c, int) {
             c.send(httpResponse("HTTP/1.0 200 OK", "whole", "Content-Length: 5\r\n"));
         },
         0},
        {"error status",
         [](ServerConnection &c, int) { c.send(httpResponse("HTTP/1.0 404 Not Found", "gone")); }, 1},
        {"cut short",
         [](ServerConnection &c, int) {
             // Three body bytes against a declared length of five make the transfer short.
             c.send(httpResponse("HTTP/1.0 200 OK", "par", "Content-Length: 5\r\n"));
         },
         2},
        {"reset",
         [](ServerConnection &c, int) {
             // This response has no Content-Length, and the body is cut by a reset after a 100 ms
             // pause.
             c.send(httpResponse("HTTP/1.0 200 OK", "part"));
             c.pause(100);
             c.reset();
         },
         2},
        {"no answer", [](ServerConnection &, int) {}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.script);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.bin"));
        const FetchRun run = fetch({server.url(QStringLiteral("/file")), target});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
        if (c.exitCode == 0) {
            EXPECT_EQ(fileBytes(target), QByteArray("whole"));
        }
    }

    QTemporaryDir dir;
    const QString refused = QStringLiteral("http://127.0.0.1:%1/file").arg(ClosedLoopbackPort);
    EXPECT_EQ(fetch({refused, dir.filePath(QStringLiteral("out.bin"))}).exitCode, 2);
}

TEST(QuorlinhubFetch, TimeOutEndsATransferThatStalls)
{
    LoopbackServer server([](ServerConnection &c, int) {
        // Only five of the declared 100 bytes arrive, then the server holds the connection open,
        // so only the tool's own timeout can end it.
        c.send(httpResponse("HTTP/1.0 200 OK", "begun", "Content-Length: 100\r\n"));
        c.waitForClientClose();
    });
    QTemporaryDir dir;
    const FetchRun run =
        fetch({QStringLiteral("--timeout"), QStringLiteral("1"), server.url(QStringLiteral("/file")),
               dir.filePath(QStringLiteral("out.bin"))});
    EXPECT_EQ(run.exitCode, 2) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("failed: 10060:Connection timed out")) << run.output.toStdString();
    // Staying under 20 s, far below fetch's 60 s cap, shows that the one-second timeout ended the
    // run and the harness did not kill it.
    EXPECT_LT(run.elapsedMs, 20000);
}

TEST(QuorlinhubFetch, RefusesAMalformedCommandLine)
{
    // The cases are no arguments, a URL without a target, a non-numeric timeout and a zero
    // timeout.
    for (const QStringList &arguments :
         {QStringList{}, QStringList{QStringLiteral("http://127.0.0.1/")},
          QStringList{QStringLiteral("--timeout"), QStringLiteral("x"), QStringLiteral("http://127.0.0.1/"),
                      QStringLiteral("f")},
          QStringList{QStringLiteral("--timeout"), QStringLiteral("0"), QStringLiteral("http://127.0.0.1/"),
                      QStringLiteral("f")}}) {
        const FetchRun run = fetch(arguments);
        EXPECT_EQ(run.exitCode, 64) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.output.contains("usage:"));
    }
}

} // namespace
