// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Playing with the real client on an X server of the test's own, against the portal
// simulator and its installers: the window, its game tree, its message boxes.

#include "client_process.h"
#include "credential_store.h"
#include "portal_packet.h"
#include "portal_simulator.h"
#include "x_display.h"

#include "file_bytes.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>

const QString MainTitle = QStringLiteral("QuorlinHub");
// TreeView1's top left corner in the window.
constexpr int TreeLeft = 9;
constexpr int TreeTop = 134;
constexpr int TreeWidth = 200;
// The cancel button of the progress window: its face is 64 × 24 at (104, 110).
const QPoint CancelButtonCentre(104 + 32, 110 + 12);

// A remembered account, its texts in GBK.
struct PlayAccount
{
    QByteArray userName;
    QByteArray password;
};

class ClientPlayFixture : public ::testing::Test
{
protected:
    // The X server with a window manager, the simulator serving `config` (its sample
    // catalogue when empty) with the installers in `files` (its own when empty), and the
    // client signed in as `account` (GBK), with `extra` added to its environment.
    void startPlaying(const PlayAccount &account, const QString &config = {},
                      const QProcessEnvironment &extra = {}, const QString &files = {})
    {
        CredentialStore store(m_folder.path());
        store.rememberAccount(account.userName, account.password, true);
        std::array<char, 20> lastUserName{};
        std::copy_n(account.userName.constData(), std::min<qsizetype>(account.userName.size(), 19),
                    lastUserName.begin());
        ASSERT_TRUE(store.save(lastUserName, CredentialSettings{true, true, false, true}));

        launchClient(config, extra, files);
        if (HasFatalFailure() || IsSkipped())
            return;
        QList<QByteArray> hellos;
        ASSERT_TRUE(waitUntil(
            [&] {
                hellos = m_portal->hellos();
                return !hellos.isEmpty() && hellos.last()[HelloPacket::CredentialsFlagOffset] == 1;
            },
            60000))
            << "the remembered account did not sign in";
        measureTreeRows();
    }

    // The X server, the simulator and the client on the app folder as it is, until the
    // client's window shows.
    void launchClient(const QString &config = {}, const QProcessEnvironment &extra = {},
                      const QString &files = {})
    {
        for (const char *tool : {"Xvfb", "xdotool", "xwininfo", "import", "openbox"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool
                             << " is missing: install xvfb, xdotool, x11-utils, imagemagick and openbox";
        }
        const QString error = m_x.start(WindowManager::Openbox);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        m_portal = std::make_unique<PortalSimulator>(true, config, files);
        ASSERT_FALSE(m_portal->webAddress().isEmpty());
        // The home page goes to a recording stand-in of the desktop's opener.
        const QString tools = m_home.filePath(QStringLiteral("bin"));
        QDir().mkpath(tools);
        QFile opener(tools + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/opened.log\"\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment environment = m_x.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QUORLINHUB_PORTAL"), m_portal->address());
        environment.insert(QStringLiteral("QUORLINHUB_WEB"), m_portal->webAddress());
        // 龙城传说 comes over https from the simulator, whose certificate only this run trusts.
        environment.insert(QStringLiteral("SSL_CERT_FILE"), qEnvironmentVariable("QUORLINHUB_APP_DIR") +
                                                                QStringLiteral("/portal-tls/localhost.pem"));
        environment.insert(QStringLiteral("QUORLINHUB_HOME_SITE"), homeSite());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        // Where the client keeps the logs of installers and games.
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath(QStringLiteral("state")));
        // A hive of the test's own: what an earlier test installed is not installed here.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("PATH"), tools + u':' + environment.value(QStringLiteral("PATH")));
        environment.insert(extra);
        m_client.setProcessEnvironment(environment);
        m_client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_client.start(m_folder.executable(), {});
        ASSERT_TRUE(m_client.waitForStarted());

        ASSERT_TRUE(waitUntil([this] { return !(m_window = visibleWindow(MainTitle)).isEmpty(); }, 60000))
            << "the client never showed its window";
        m_origin = m_x.windowState(m_window).geometry.topLeft();
    }

    void TearDown() override
    {
        if (m_client.state() == QProcess::NotRunning)
            return;
        auto ender = startClient(m_folder, {QStringLiteral("/REGSERVER")}, QString());
        ender->waitForFinished(20000);
        if (!m_client.waitForFinished(20000))
            stopProcess(m_client);
    }

    // A "/REGSERVER" start ends the client within 2 s, with exit code 0 and its saves.
    void expectAPromptEndWithSaves()
    {
        QFile::remove(m_folder.file(QStringLiteral("user.dat")));
        QElapsedTimer ending;
        ending.start();
        auto ender = startClient(m_folder, {QStringLiteral("/REGSERVER")}, QString());
        ASSERT_TRUE(m_client.waitForFinished(10000)) << "the client did not end";
        std::printf("from the /REGSERVER start to the client's end: %lld ms\n",
                    static_cast<long long>(ending.elapsed()));
        EXPECT_LE(ending.elapsed(), 2000);
        EXPECT_EQ(m_client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_client.exitCode(), 0);
        EXPECT_TRUE(QFile::exists(m_folder.file(QStringLiteral("user.dat"))))
            << "the client ended without its saves";
    }

    QString homeSite() const { return QStringLiteral("http://%1/").arg(m_portal->webAddress()); }
    QString gameFolder(int gameId) const
    {
        return m_home.filePath(QStringLiteral("data/quorlinhub-games/%1").arg(gameId));
    }
    QByteArray hive() const
    {
        return readFileBytes(m_home.filePath(QStringLiteral("config")) +
                             QStringLiteral("/quorlinhub/HKCU.reg"));
    }
    QByteArray opened() const { return readFileBytes(m_home.filePath(QStringLiteral("bin/opened.log"))); }
    QString gameLog(int gameId) const
    {
        return m_home.filePath(QStringLiteral("state/quorlinhub/logs/%1.log").arg(gameId));
    }

    // Qt adds " — QuorlinHub" to the titles of the client's other windows.
    QString visibleWindow(const QString &title) const
    {
        QByteArray ids;
        if (!m_x.run(QStringLiteral("xdotool search --onlyvisible --name ^%1($|.—)").arg(title), &ids))
            return {};
        return QString::fromLatin1(ids.split('\n').value(0).trimmed());
    }

    // In window coordinates.
    void click(const QString &window, QPoint p, int times = 1, int button = 1)
    {
        ASSERT_TRUE(
            m_x.run(QStringLiteral("xdotool mousemove --window %1 %2 %3 click --repeat %4 --delay 90 %5")
                        .arg(window)
                        .arg(p.x())
                        .arg(p.y())
                        .arg(times)
                        .arg(button)));
    }

    QPoint rowCentre(int row) const
    {
        return QPoint(TreeLeft + 120, TreeTop + m_rowHeight * row + m_rowHeight / 2);
    }
    void doubleClickRow(int row) { click(m_window, rowCentre(row), 2); }

    // Answers the message box with this caption with its default button once it has the focus.
    void answerBox(const QString &caption)
    {
        waitForBox(caption);
        ASSERT_TRUE(m_x.run(QStringLiteral("xdotool key Return")));
    }

    // Waits until the message box with this caption has the focus.
    void waitForBox(const QString &caption)
    {
        const QString separator = QStringLiteral(" — ");
        QByteArray active;
        const auto focused = [&] {
            if (!m_x.run(QStringLiteral("xdotool getactivewindow getwindowname"), &active))
                return false;
            const QString title = QString::fromUtf8(active).trimmed() + separator;
            return title.startsWith(caption + separator);
        };
        ASSERT_TRUE(waitUntil(focused, 60000))
            << "no message box \"" << caption.toStdString() << "\" came up";
    }

    // The selected row is the only coloured band at the tree's right edge: select the first
    // server and measure it.
    void measureTreeRows()
    {
        const int x = m_origin.x() + TreeLeft + TreeWidth - 6;
        // The tree is built afresh when the catalogue arrives, which drops a selection made
        // before: select again now and then, never twice within a double click's time.
        QElapsedTimer sinceSelected;
        ASSERT_TRUE(waitUntil([&] {
            if (!sinceSelected.isValid() || sinceSelected.elapsed() > 2000) {
                m_x.run(QStringLiteral("xdotool mousemove --window %1 %2 %3 click 1 key Down")
                            .arg(m_window)
                            .arg(TreeLeft + 120)
                            .arg(TreeTop + 4));
                sinceSelected.start();
            }
            const std::optional<Screenshot> shot = m_x.screenshot();
            if (!shot)
                return false;
            const QString background = shot->pixel(QPoint(x, m_origin.y() + TreeTop + 380));
            int top = -1;
            for (int y = TreeTop; y < TreeTop + 100; ++y) {
                const bool band = shot->pixel(QPoint(x, m_origin.y() + y)) != background;
                if (band && top < 0)
                    top = y;
                if (!band && top >= 0) {
                    m_rowHeight = y - top;
                    return top - TreeTop == m_rowHeight;
                }
            }
            return false;
        })) << "the first server row was never shown selected";
    }

    // The pixels of a game node's image and name.
    QStringList rowLook(int row) const
    {
        QStringList pixels;
        const std::optional<Screenshot> shot = m_x.screenshot();
        for (int y = 2; shot && y < m_rowHeight - 2; ++y) {
            for (int x = 0; x < 60; ++x)
                pixels << shot->pixel(m_origin + QPoint(TreeLeft + x, TreeTop + m_rowHeight * row + y));
        }
        return pixels;
    }

    XDisplay m_x;
    std::unique_ptr<PortalSimulator> m_portal;
    ClientAppFolder m_folder;
    QTemporaryDir m_home;
    QProcess m_client;
    QString m_window;
    QPoint m_origin;
    int m_rowHeight = 0;
};
