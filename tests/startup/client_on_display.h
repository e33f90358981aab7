// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "client_process.h"
#include "closed_port.h"
#include "window_directory.h"
#include "x_display.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <functional>

// The real client on an X server of the test's own, with its main window found and clicked
// through the X tools.
class ClientOnDisplay : public ::testing::Test
{
protected:
    static inline const QString Title = QStringLiteral("QuorlinHub");
    static constexpr QSize MainWindowSize{800, 601};
    // The close button of the main window, in window coordinates.
    static constexpr QPoint CloseButton{788, 12};
    static constexpr const char *SavedFiles[] = {"user.dat", "set.ini", "gamesvr.qel"};

    void TearDown() override
    {
        for (QProcess *client : {&m_client, &m_second}) {
            if (client->state() != QProcess::NotRunning) {
                client->kill();
                client->waitForFinished();
            }
        }
    }

    // No desktop's session bus, and none started on the fly for the display: a test that
    // wants one sets its own address.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment environment = m_x.environment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + m_folder.file(QStringLiteral("no-session-bus")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QUORLINHUB_PORTAL"), closedLoopbackAddress());
        environment.insert(m_extraEnvironment);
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

    bool waitForMainWindow(const std::function<bool(const WindowState &)> &condition, int timeoutMs = 30000)
    {
        return waitUntil([&] { return findMainWindow() && condition(mainWindow()); }, timeoutMs);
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

    // Watches the main window for the whole time: false as soon as it is on the screen or in
    // the taskbar. A window never shown may not exist at all.
    ::testing::AssertionResult mainWindowStaysOff(int forMs)
    {
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < forMs) {
            if (findMainWindow() && (mainWindow().viewable || wmState() == QLatin1String("Iconic")))
                return ::testing::AssertionFailure() << "the main window showed after " << watched.elapsed()
                                                     << " ms, state \"" << wmState().toStdString() << '"';
            QThread::msleep(100);
        }
        return ::testing::AssertionSuccess();
    }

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

    void click(const QString &windowId, QPoint at, int button = 1)
    {
        ASSERT_TRUE(m_x.run(QStringLiteral("xdotool mousemove --window %1 %2 %3 click %4")
                                .arg(windowId)
                                .arg(at.x())
                                .arg(at.y())
                                .arg(button)));
    }

    // Ended by itself within the deadline, with exit code 0.
    static ::testing::AssertionResult endsCleanly(QProcess &client)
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
    QProcessEnvironment m_extraEnvironment;
};
