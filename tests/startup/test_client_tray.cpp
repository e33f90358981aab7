// SPDX-License-Identifier: GPL-3.0-or-later
// The real client on an X server of the test's own, with a tray host (trayer) and without
// one: closing, the tray icon and its menu, minimising where there is no tray, and the end
// of the desktop session.

#include "client_on_display.h"

#include <QImage>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>

#include <csignal>
#include <optional>

namespace {

constexpr QPoint SettingsButton(580, 49);
// Longer than the client waits for a panel after a "/background" start.
constexpr int BeyondTrayGraceMs = 15000;

class ClientInTray : public ClientOnDisplay
{
protected:
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "trayer", "openbox", "xdotool", "xwininfo", "xprop", "xdpyinfo"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is missing: install xvfb, trayer, openbox, xdotool and x11-utils";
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

    void clickTrayIcon(int button)
    {
        const std::optional<WindowState> icon = trayIcon();
        ASSERT_TRUE(icon) << "no tray icon";
        click(icon->id, QPoint(icon->geometry.width() / 2, icon->geometry.height() / 2), button);
    }

    // The icon is drawn at the size the tray gives it, which is larger than the 16 px bitmap:
    // its corners are the bitmap's corners, not the tray's background around a small picture.
    void expectIconFillsItsPlace()
    {
        const std::optional<WindowState> icon = trayIcon();
        ASSERT_TRUE(icon);
        const QImage bitmap(m_folder.file(QStringLiteral("img/quorlinhub.bmp")));
        ASSERT_FALSE(bitmap.isNull());
        ASSERT_GT(icon->geometry.height(), bitmap.height()) << "the tray gives no more room than 16 px";
        QByteArray shot;
        ASSERT_TRUE(m_x.run(QStringLiteral("import -window %1 ppm:-").arg(icon->id), &shot));
        const QImage drawn = QImage::fromData(shot, "PPM");
        ASSERT_FALSE(drawn.isNull()) << "no picture of the icon";
        const auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                       std::abs(qBlue(a) - qBlue(b)) <
                   90;
        };
        // The icon keeps its shape in a tray place that is not square.
        const int side = std::min(drawn.width(), drawn.height());
        const QRect square((drawn.width() - side) / 2, (drawn.height() - side) / 2, side, side);
        const QPoint drawnCorners[] = {square.topLeft(), square.topRight(), square.bottomLeft(),
                                       square.bottomRight()};
        const QPoint bitmapCorners[] = {{0, 0}, {15, 0}, {0, 15}, {15, 15}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(near(drawn.pixel(drawnCorners[i]), bitmap.pixel(bitmapCorners[i])))
                << "corner " << i << " of a " << drawn.width() << "x" << drawn.height() << " icon is #"
                << std::hex << drawn.pixel(drawnCorners[i]) << ", the bitmap's #"
                << bitmap.pixel(bitmapCorners[i]);
        }
    }

    QPoint cursor() const
    {
        QByteArray location;
        m_x.run(QStringLiteral("xdotool getmouselocation"), &location);
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("x:(\\d+) y:(\\d+)")).match(QString::fromLatin1(location));
        return QPoint(match.captured(1).toInt(), match.captured(2).toInt());
    }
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

// As at log-in: the client starts before the panel. A tray that comes within the grace period
// takes the icon, and the window never shows, not even minimised; one that comes after the
// grace period takes back the window that went to the taskbar for want of it.
TEST_F(ClientInTray, ABackgroundStartWaitsForThePanel)
{
    startDisplay(WindowManager::Openbox, false);
    startClient({QStringLiteral("/background")});
    EXPECT_TRUE(mainWindowStaysOff(3000));
    ASSERT_TRUE(m_x.startTray().isEmpty());
    EXPECT_TRUE(waitForTrayIcon()) << "the icon did not go to the tray that came after the client";
    EXPECT_TRUE(mainWindowStaysOff(BeyondTrayGraceMs)) << "a tray within the grace period did not keep it";
    EXPECT_TRUE(trayIcon().has_value());
    expectIconFillsItsPlace();

    m_client.kill();
    m_client.waitForFinished();
    m_x.stopTray();
    startClient({QStringLiteral("/background")});
    ASSERT_TRUE(waitForWmState(QStringLiteral("Iconic"))) << "no tray, yet not minimised after the grace";
    ASSERT_TRUE(m_x.startTray().isEmpty());
    ASSERT_TRUE(waitForTrayIcon());
    EXPECT_TRUE(waitForMainWindow([this](const WindowState &w) {
        return !w.viewable && wmState() != QLatin1String("Iconic");
    })) << "the window minimised for want of a tray stayed in the taskbar once the tray came: state \""
        << wmState().toStdString() << '"';

    // The window it hid is still the user's: the icon brings it back.
    clickTrayIcon(1);
    EXPECT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }));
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
