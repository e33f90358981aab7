// SPDX-License-Identifier: GPL-3.0-or-later
// quorlinhub-fetch [--timeout SECONDS] URL FILE: downloads one URL with the client's own HTTP
// client, the way the client does it: Get runs inside a handler of a running event loop.
// Exit status: 0 fetched, 1 the server answered with an error status, 2 the transfer failed
// (including a time-out: no progress for SECONDS, a minute unless given), 64 usage.

#include "http_client.h"
#include "socket_errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <limits>

namespace {

enum ExitCode { Fetched = 0, HttpFailure = 1, Failed = 2, Usage = 64 };

constexpr int ProgressIntervalMs = 250;

void printProgress(std::int64_t received, std::int64_t total)
{
    if (total > 0)
        std::fprintf(stderr, "\r%lld / %lld bytes (%d%%)", static_cast<long long>(received),
                     static_cast<long long>(total), static_cast<int>(received * 100 / total));
    else
        std::fprintf(stderr, "\r%lld bytes", static_cast<long long>(received));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const auto usage = [] {
        std::fprintf(stderr, "usage: quorlinhub-fetch [--timeout SECONDS] URL FILE\n");
        return Usage;
    };
    int timeoutSeconds = 0;
    if (arguments.size() == 4 && arguments.first() == QLatin1String("--timeout")) {
        bool ok = false;
        timeoutSeconds = arguments.at(1).toInt(&ok);
        // The client's time-out is in milliseconds of an int.
        if (!ok || timeoutSeconds <= 0 || timeoutSeconds > std::numeric_limits<int>::max() / 1000)
            return usage();
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 2)
        return usage();
    const QString url = arguments.at(0);

    THttpClient client;
    client.setBody(arguments.at(1));
    client.setInputFileMode(true);
    if (timeoutSeconds > 0)
        client.setTimeOut(timeoutSeconds * 1000);

    int exitCode = Failed;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    QObject::connect(&client, &THttpClient::OnPacketRecvd, [&] {
        if (sinceProgress.elapsed() >= ProgressIntervalMs) {
            printProgress(client.ReceivedBytes(), client.TotalBytes());
            sinceProgress.restart();
        }
    });
    QObject::connect(&client, &THttpClient::OnSuccess, [&](int) { exitCode = Fetched; });
    QObject::connect(&client, &THttpClient::OnFailure, [&](int) { exitCode = HttpFailure; });

    QTimer::singleShot(0, &app, [&] {
        try {
            client.Get(url);
            printProgress(client.ReceivedBytes(), client.TotalBytes());
            std::fprintf(stderr, "\n");
            if (exitCode == Fetched)
                std::printf("fetched %lld bytes, status %d\n", static_cast<long long>(client.ReceivedBytes()),
                            client.ReplyCode());
            else
                std::printf("failed: server answered with status %d\n", client.ReplyCode());
        } catch (const HttpClientError &error) {
            std::fprintf(stderr, "\n");
            std::printf("failed: %s\n", qPrintable(error.message()));
            exitCode = Failed;
        } catch (const std::exception &error) {
            std::fprintf(stderr, "\n");
            std::printf("failed: %s\n", error.what());
            exitCode = Failed;
        }
        app.exit(exitCode);
    });
    return app.exec();
}
