// SPDX-License-Identifier: GPL-3.0-or-later
// quorlinhub-fetch URL FILE: downloads one URL with the client's own HTTP client, the way
// the client does it: Get runs inside a handler of a running event loop.

#include "http_client.h"
#include "socket_errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <exception>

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
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: quorlinhub-fetch URL FILE\n");
        return Usage;
    }

    THttpClient client;
    client.setBody(arguments.at(2));
    client.setInputFileMode(true);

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
            client.Get(arguments.at(1));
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
