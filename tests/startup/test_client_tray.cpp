// SPDX-License-Identifier: GPL-3.0-or-later
// The real client on an X server of the test's own, with a tray host (trayer) and without
// one: closing, the tray icon and its menu, minimising where there is no tray, and the end
// of the desktop session.

#include "client_process.h"
#include "closed_port.h"
#include "window_directory.h"
#include "x_display.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <optional>

namespace {

const QString Title = QStringLiteral("QuorlinHub");
constexpr QSize MainWindowSize(800, 601);
// The close button of the main window, in window coordinates.
constexpr QPoint CloseButton(788, 12);
constexpr QPoint SettingsButton(580, 49);
const char *const SavedFiles[] = {"user.dat", "set.ini", "gamesvr.qel"};

class ClientInTray : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "trayer", "openbox", "xdotool", "xwininfo", "xprop", "xdpyinfo"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is missing: install xvfb, trayer, openbox, xdotool and x11-utils";
        }
    }

    void TearDown() override
    {
        for (QProcess *client : {&m_client, &m_second}) {
            if (client->state() != QProcess::NotRunning) {
                client->kill();
                client->waitForFinished();
            }
        }
    }

    void startDisplay(WindowManager windowManager, bool withTray)
    {
        QString error = m_x.start(windowManager);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        if (withTray) {
            error = m_x.startTray();
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        }
    }

    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment environment = m_x.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QUORLINHUB_PORTAL"), closedLoopbackAddress());
        return environment;
    }

    // Returns once the client answers other starts; a window it keeps hidden may not exist.
    void startClient(const QStringList &arguments = {})
    {
        m_mainWindow.clear();
        m_client.setProcessEnvironment(clientEnvironment());
        m_client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_client.start(m_folder.executable(), arguments);
        ASSERT_TRUE(m_client.waitForStarted());
        ASSERT_TRUE(waitUntil([] { return findWindow(Title, 1000).has_value(); }, 60000))
            << "the client never came up";
    }

    bool waitForMainWindow(const std::function<bool(const WindowState &)> &condition)
    {
        return waitUntil([&] { return findMainWindow() && condition(mainWindow()); }, 30000);
    }

    bool waitForWmState(const QString &state)
    {
        return waitForMainWindow([&](const WindowState &) { return wmState() == state; });
    }

    // Windows titled like the client are its main window and helper windows of the toolkit;
    // the main window is the one of the main window's size. Looked up afresh each time: the
    // toolkit replaces the window when the first browser panel joins it.
    bool findMainWindow()
    {
        QByteArray ids;
        m_x.run(QStringLiteral("xdotool search --name ^%1$").arg(Title), &ids);
        for (const QByteArray &id : ids.split('\n')) {
            const WindowState candidate = m_x.windowState(QString::fromLatin1(id.trimmed()));
            if (candidate.geometry.size() == MainWindowSize) {
                m_mainWindow = candidate.id;
                return true;
            }
        }
        return false;
    }

    WindowState mainWindow() const { return m_x.windowState(m_mainWindow); }

    // The state the window manager keeps for the window: "Normal", "Iconic", or empty.
    QString wmState() const
    {
        QByteArray property;
        m_x.run(QStringLiteral("xprop -id %1 WM_STATE").arg(m_mainWindow), &property);
        return QRegularExpression(QStringLiteral("window state: (\\w+)"))
            .match(QString::fromUtf8(property))
            .captured(1);
    }

    // The client's other viewable windows (tray icon, menus), small ones first.
    QList<WindowState> otherClientWindows() const
    {
        QByteArray ids;
        m_x.run(QStringLiteral("xdotool search --onlyvisible --pid %1").arg(m_client.processId()), &ids);
        QList<WindowState> windows;
        for (const QByteArray &id : ids.split('\n')) {
            const WindowState candidate = m_x.windowState(QString::fromLatin1(id.trimmed()));
            if (candidate.viewable && candidate.id != m_mainWindow && !candidate.geometry.isEmpty())
                windows << candidate;
        }
        std::sort(windows.begin(), windows.end(), [](const WindowState &a, const WindowState &b) {
            return a.geometry.width() * a.geometry.height() < b.geometry.width() * b.geometry.height();
        });
        return windows;
    }

    // The icon trayer holds for the client: a small window of the client's inside the tray.
    std::optional<WindowState> trayIcon() const
    {
        for (const WindowState &candidate : otherClientWindows()) {
            if (candidate.geometry.width() <= 64 && candidate.geometry.height() <= 64)
                return candidate;
        }
        return std::nullopt;
    }

    bool waitForTrayIcon() const
    {
        return waitUntil([this] { return trayIcon().has_value(); }, 30000);
    }

    void click(const QString &windowId, QPoint at, int button = 1)
    {
        ASSERT_TRUE(m_x.run(QStringLiteral("xdotool mousemove --window %1 %2 %3 click %4")
                                .arg(windowId)
                                .arg(at.x())
                                .arg(at.y())
                                .arg(button)));
    }

    void clickTrayIcon(int button)
    {
        const std::optional<WindowState> icon = trayIcon();
        ASSERT_TRUE(icon) << "no tray icon";
        click(icon->id, QPoint(icon->geometry.width() / 2, icon->geometry.height() / 2), button);
    }

    QPoint cursor() const
    {
        QByteArray location;
        m_x.run(QStringLiteral("xdotool getmouselocation"), &location);
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("x:(\\d+) y:(\\d+)")).match(QString::fromLatin1(location));
        return QPoint(match.captured(1).toInt(), match.captured(2).toInt());
    }

    // Ended by itself within the deadline, with exit code 0.
    ::testing::AssertionResult endsCleanly(QProcess &client)
    {
        if (!client.waitForFinished(30000))
            return ::testing::AssertionFailure() << "the client is still running";
        if (client.exitStatus() != QProcess::NormalExit)
            return ::testing::AssertionFailure() << "the client crashed";
        if (client.exitCode() != 0)
            return ::testing::AssertionFailure() << "the client ended with code " << client.exitCode();
        return ::testing::AssertionSuccess();
    }

    void expectFilesSaved() const
    {
        for (const char *name : SavedFiles) {
            const QFileInfo file(m_folder.file(QLatin1String(name)));
            EXPECT_TRUE(file.isFile()) << name << " was not saved";
        }
    }

    XDisplay m_x;
    ClientAppFolder m_folder;
    QProcess m_client;
    QProcess m_second;
    QString m_mainWindow;
};

TEST_F(ClientInTray, ClosingHidesToTheTrayWhoseIconAndMenuBringItBackOrEndIt)
{
    startDisplay(WindowManager::Openbox, true);
    startClient();
    ASSERT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }));
    ASSERT_TRUE(waitForTrayIcon()) << "the icon never reached the tray";

    click(m_mainWindow, CloseButton);
    ASSERT_TRUE(waitForMainWindow([](const WindowState &w) { return !w.viewable; }))
        << "the close button did not hide the window";
    EXPECT_EQ(m_client.state(), QProcess::Running);
    EXPECT_TRUE(trayIcon().has_value());

    clickTrayIcon(1);
    ASSERT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }))
        << "a left click did not bring the window back";
    QByteArray active;
    EXPECT_TRUE(waitUntil([&] {
        m_x.run(QStringLiteral("xdotool getactivewindow"), &active);
        return active.trimmed() == m_mainWindow.toLatin1();
    })) << "the window came back behind others";

    click(m_mainWindow, CloseButton);
    ASSERT_TRUE(waitForMainWindow([](const WindowState &w) { return !w.viewable; }));
    clickTrayIcon(3);
    const QPoint pressedAt = cursor();
    std::optional<WindowState> menu;
    ASSERT_TRUE(waitUntil([&] {
        const QList<WindowState> windows = otherClientWindows();
        menu = windows.isEmpty() ? std::nullopt : std::optional<WindowState>(windows.last());
        return windows.size() >= 2;
    })) << "a right click opened no menu";
    EXPECT_TRUE(menu->geometry.adjusted(-2, -2, 2, 2).contains(pressedAt))
        << "the menu is not at the cursor (" << pressedAt.x() << ", " << pressedAt.y() << ")";
    EXPECT_FALSE(mainWindow().viewable) << "the menu showed the window";

    // "退出" is the menu's last entry.
    click(menu->id, QPoint(menu->geometry.width() / 2, menu->geometry.height() - 8));
    EXPECT_TRUE(endsCleanly(m_client));
    expectFilesSaved();
}

TEST_F(ClientInTray, WithoutATrayClosingMinimisesUntilATrayAppears)
{
    startDisplay(WindowManager::Openbox, false);
    startClient({QStringLiteral("/background")});
    ASSERT_TRUE(waitForWmState(QStringLiteral("Iconic")))
        << "\"/background\" without a tray did not start minimised: " << wmState().toStdString();

    // A second start brings the window back.
    m_second.setProcessEnvironment(clientEnvironment());
    m_second.start(m_folder.executable(), {});
    EXPECT_TRUE(endsCleanly(m_second));
    ASSERT_TRUE(waitForMainWindow([this](const WindowState &w) {
        return w.viewable && wmState() == QLatin1String("Normal");
    })) << "the second start did not bring the window back";

    click(m_mainWindow, CloseButton);
    ASSERT_TRUE(waitForWmState(QStringLiteral("Iconic")))
        << "the close button without a tray did not minimise";
    EXPECT_EQ(m_client.state(), QProcess::Running);

    // A tray that comes along later takes the window when it is closed again.
    ASSERT_TRUE(m_x.startTray().isEmpty());
    ASSERT_TRUE(waitForTrayIcon()) << "the icon did not go to a tray that appeared later";
    m_second.start(m_folder.executable(), {});
    EXPECT_TRUE(endsCleanly(m_second));
    ASSERT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }));
    click(m_mainWindow, CloseButton);
    ASSERT_TRUE(waitForMainWindow([](const WindowState &w) { return !w.viewable; }));
    EXPECT_NE(wmState(), QLatin1String("Iconic")) << "hidden, not minimised, once there is a tray";

    // And a tray that goes away does not take the hidden window with it.
    m_x.stopTray();
    EXPECT_TRUE(waitForWmState(QStringLiteral("Iconic")))
        << "the window stayed hidden with no tray to bring it back from: viewable " << mainWindow().viewable
        << ", state \"" << wmState().toStdString() << '"';
}

// The end of the session, while the window is hidden in the tray, while it is shown, and
// while the modal options dialog holds the client in its own loop.
TEST_F(ClientInTray, SessionEndSignalsSaveEverythingAndEndWithCodeZero)
{
    startDisplay(WindowManager::None, true);
    enum class Window { Hidden, Shown, OptionsOpen };
    struct Case
    {
        int signal;
        Window window;
        const char *name;
    };
    const Case cases[] = {{SIGTERM, Window::Hidden, "SIGTERM, hidden"},
                          {SIGTERM, Window::Shown, "SIGTERM, shown"},
                          {SIGHUP, Window::Hidden, "SIGHUP, hidden"},
                          {SIGHUP, Window::Shown, "SIGHUP, shown"},
                          {SIGTERM, Window::OptionsOpen, "SIGTERM, options dialog open"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *name : SavedFiles)
            QFile::remove(m_folder.file(QLatin1String(name)));
        startClient(c.window == Window::Hidden ? QStringList{QStringLiteral("/background")} : QStringList{});
        ASSERT_TRUE(waitForTrayIcon());
        if (c.window != Window::Hidden) {
            ASSERT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }));
        }
        if (c.window == Window::OptionsOpen) {
            click(m_mainWindow, SettingsButton);
            QString dialog;
            ASSERT_TRUE(waitUntil([&] {
                QByteArray ids;
                m_x.run(QStringLiteral("xdotool search --onlyvisible --name ^设置$"), &ids);
                dialog = QString::fromLatin1(ids.trimmed());
                return !dialog.isEmpty();
            })) << "the settings button showed no options dialog";
            QByteArray transientFor;
            m_x.run(QStringLiteral("xprop -id %1 WM_TRANSIENT_FOR").arg(dialog), &transientFor);
            EXPECT_TRUE(transientFor.contains(
                QStringLiteral("0x%1").arg(m_mainWindow.toULongLong(), 0, 16).toLatin1()))
                << "the dialog does not belong to the main window: " << transientFor.toStdString();
        }

        ::kill(pid_t(m_client.processId()), c.signal);
        EXPECT_TRUE(endsCleanly(m_client));
        expectFilesSaved();
        if (m_client.state() != QProcess::NotRunning) {
            m_client.kill();
            m_client.waitForFinished();
        }
    }
}

} // namespace
