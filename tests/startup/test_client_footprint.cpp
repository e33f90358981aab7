// SPDX-License-Identifier: GPL-3.0-or-later
// What the real client's web panels cost while nobody looks at them: however many panels
// there are, their pages share one renderer process, and a minimised window's pages are
// hidden pages, which draw nothing.

#include "client_process.h"
#include "closed_port.h"
#include "loopback_server.h"
#include "wait_until.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace {

// The web engine needs its zygote, which splits in two where it sandboxes, and one renderer;
// not the second zygote that would start helpers outside the sandbox.
int maxHelperProcesses()
{
    return qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ? 2 : 3;
}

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

// The portal's two remote pages, each with an image that only its renderer asks for. The
// main page also tells of each change of its visibility, as "/seen?visible" or "/seen?hidden".
QByteArray answer(const QByteArray &request)
{
    const QByteArray path = request.split(' ').value(1);
    QByteArray body;
    if (path == "/mini/main/")
        body = "<html><body><img src=\"/mark.gif?main\"><script>"
               "var n = 0;"
               "function tell() { new Image().src = '/seen?' + document.visibilityState + '&' + n++; }"
               "document.addEventListener('visibilitychange', tell); tell();"
               "</script></body></html>";
    else if (path == "/mini/ad/top.htm")
        body = "<html><body><img src=\"/mark.gif?banner\"></body></html>";
    else
        return "HTTP/1.0 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    return "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The portal's web pages served by a server of the test's own.
class PortalWeb
{
public:
    PortalWeb()
        : m_server([this](ServerConnection &connection, int index) {
              connection.send(answer(m_server.requests().at(std::size_t(index))));
          })
    {
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.port()); }

    // The requests' paths, in the order they came.
    QList<QByteArray> paths() const
    {
        QList<QByteArray> paths;
        for (const QByteArray &request : m_server.requests())
            paths << request.split(' ').value(1);
        return paths;
    }

    bool requested(const QByteArray &path) const { return paths().contains(path); }

    // What the main page said of its visibility, oldest first.
    QList<QByteArray> visibility() const
    {
        QList<QByteArray> seen;
        for (const QByteArray &path : paths()) {
            if (path.startsWith("/seen?"))
                seen << path.mid(6, path.indexOf('&') - 6);
        }
        return seen;
    }

private:
    LoopbackServer m_server;
};

// The web engine's libraries and its GL set-up would come before the window is on screen:
// only the module that the panels load once it is there may link them.
TEST(ClientFootprint, TheClientItselfLinksNoWebEngine)
{
    const QDir app(qEnvironmentVariable("QUORLINHUB_APP_DIR"));
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {app.filePath(QStringLiteral("quorlinhub"))});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QByteArray linked = ldd.readAllStandardOutput();
    ASSERT_TRUE(linked.contains("libQt6Widgets")) << linked.toStdString();
    EXPECT_FALSE(linked.contains("WebEngine")) << linked.toStdString();
    EXPECT_FALSE(linked.contains("libQt6Quick")) << linked.toStdString();

    ldd.start(QStringLiteral("ldd"), {app.filePath(QStringLiteral("quorlinhub-webengine.so"))});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    EXPECT_TRUE(ldd.readAllStandardOutput().contains("libQt6WebEngineWidgets"));
}

TEST(ClientFootprint, AllWebPanelsShareOneRendererProcess)
{
    PortalWeb web;
    qputenv("QUORLINHUB_WEB", web.address().toLatin1());
    ClientAppFolder folder;
    auto client = startClient(folder, {}, closedLoopbackAddress());

    // The banner's panel is the last to be made; once both images are asked for, every
    // panel has its engine and both remote pages have a renderer.
    ASSERT_TRUE(waitUntil(
        [&] { return web.requested("/mark.gif?main") && web.requested("/mark.gif?banner"); }, 120000))
        << "the remote pages never asked for their images";

    int most = 0;
    for (int sample = 0; sample < 10; ++sample) {
        most = std::max(most, descendantCount(client->processId()));
        QThread::msleep(300);
    }
    EXPECT_LE(most, maxHelperProcesses()) << "a web engine process too many: a renderer per panel, or the helpers' zygote";
    EXPECT_GE(most, 1) << "no web engine process at all: the panels never loaded";

    stopProcess(*client);
}

TEST(ClientFootprint, PagesOfAMinimisedWindowAreHidden)
{
    for (const char *tool : {"Xvfb", "openbox", "xdotool", "xprop", "xdpyinfo"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is missing: install xvfb, openbox, xdotool and x11-utils";
    }
    XDisplay x;
    const QString error = x.start(WindowManager::Openbox);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    PortalWeb web;
    ClientAppFolder folder;
    QProcess client;
    QProcessEnvironment environment = x.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QUORLINHUB_PORTAL"),
                       closedLoopbackAddress());
    environment.insert(QStringLiteral("QUORLINHUB_WEB"), web.address());
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(folder.executable(), {});
    ASSERT_TRUE(client.waitForStarted());

    // The page may first load hidden, behind its placeholder, and then come in front.
    ASSERT_TRUE(
        waitUntil([&] { return web.visibility().value(web.visibility().size() - 1) == "visible"; }, 60000))
        << "the main page never came in front";
    const QList<QByteArray> before = web.visibility();
    const auto saw = [&](const QList<QByteArray> &changes) {
        return waitUntil([&] { return web.visibility() == before + changes; }, 30000);
    };
    QByteArray window;
    ASSERT_TRUE(x.run(QStringLiteral("xdotool search --onlyvisible --name ^QuorlinHub$"), &window));
    window = window.split('\n').value(0).trimmed();

    ASSERT_TRUE(x.run(QStringLiteral("xdotool windowminimize ") + QString::fromLatin1(window)));
    EXPECT_TRUE(saw({"hidden"})) << "the page of a minimised window went on as a visible one";
    ASSERT_TRUE(x.run(QStringLiteral("xdotool windowactivate ") + QString::fromLatin1(window)));
    EXPECT_TRUE(saw({"hidden", "visible"})) << "the page stayed hidden once the window was back";

    EXPECT_TRUE(endClientOnDisplay(client, folder.executable()));
}

} // namespace
