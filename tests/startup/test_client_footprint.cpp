// SPDX-License-Identifier: GPL-3.0-or-later
// What the real client costs in processes once all its web panels have loaded: however many
// panels there are, their pages share one renderer process.

#include "client_process.h"
#include "loopback_server.h"
#include "wait_until.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace {

// The web engine needs two zygotes (one of them for utility processes) and one renderer.
constexpr int MaxHelperProcesses = 3;

// The processes below `root`, read from /proc.
int descendantCount(qint64 root)
{
    QMultiMap<qint64, qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so fields count from ")".
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields[1].toLongLong(), pid);
    }
    int count = 0;
    QList<qint64> todo = {root};
    while (!todo.isEmpty()) {
        const QList<qint64> below = children.values(todo.takeLast());
        count += int(below.size());
        todo += below;
    }
    return count;
}

// The portal's two remote pages, each with an image that only its renderer asks for.
QByteArray answer(const QByteArray &request)
{
    const QByteArray path = request.split(' ').value(1);
    QByteArray body;
    if (path == "/mini/main/")
        body = "<html><body><img src=\"/mark.gif?main\"></body></html>";
    else if (path == "/mini/ad/top.htm")
        body = "<html><body><img src=\"/mark.gif?banner\"></body></html>";
    else
        return "HTTP/1.0 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    return "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

TEST(ClientFootprint, AllWebPanelsShareOneRendererProcess)
{
    std::atomic<LoopbackServer *> server = nullptr;
    LoopbackServer web([&server](ServerConnection &connection, int index) {
        connection.send(answer(server.load()->requests().at(std::size_t(index))));
    });
    server = &web;

    qputenv("QUORLINHUB_WEB", QByteArray("127.0.0.1:") + QByteArray::number(web.port()));
    ClientAppFolder folder;
    auto client = startClient(folder, {}, QStringLiteral("127.0.0.1:%1").arg(LoopbackServer::unusedPort()));

    // The banner's panel is the last to be made; once both images are asked for, every
    // panel has its engine and both remote pages have a renderer.
    const auto requested = [&web](const QByteArray &mark) {
        const std::vector<QByteArray> requests = web.requests();
        return std::any_of(requests.begin(), requests.end(),
                           [&mark](const QByteArray &request) { return request.startsWith(QByteArray("GET " + mark)); });
    };
    ASSERT_TRUE(waitUntil([&] { return requested("/mark.gif?main") && requested("/mark.gif?banner"); }, 120000))
        << "the remote pages never asked for their images";

    int most = 0;
    for (int sample = 0; sample < 10; ++sample) {
        most = std::max(most, descendantCount(client->processId()));
        QThread::msleep(300);
    }
    EXPECT_LE(most, MaxHelperProcesses) << "each web panel has a renderer process of its own again";
    EXPECT_GE(most, 1) << "no web engine process at all: the panels never loaded";

    stopProcess(*client);
}

} // namespace
