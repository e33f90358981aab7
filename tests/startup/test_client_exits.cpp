// SPDX-License-Identifier: GPL-3.0-or-later
// Every way out of the real client while something holds it, on an X server of the test's
// own with a tray host: "退出" from the tray menu during a game download, and "退出", a
// "/REGSERVER" start or the end of the session while the options or the message window is
// open. Each ends the client within 2 s, with exit code 0 and its saves.

#include "client_play_fixture.h"

#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>

namespace {

// Ends the real client in each of its exits while a download or a window holds it, and checks that
// it ends within 2 s with code 0 and writes all its saves. startWithTray logs in as alice and then
// starts a tray, so the icon has to move into it. clientWindows() lists the client's visible
// windows other than the main one; the tray icon and its menu are both found among them. The saves
// are removed after the hold begins, so any that exist at the end were written during the exit.
constexpr int InstallableServerRow = 1; // under 龙城传说 (101)
constexpr int SlowServerRow = 9;        // under 仙剑奇缘在线版 (302), whose installer arrives slowly
// The point in the main window that opens the options window "设置".
const QPoint SettingsButton(580, 49);
// The message window is recognised only by this size.
const QSize MessageWindowSize(600, 500);
// Removed before each exit and required to exist as files after it.
const char *const SavedFiles[] = {"user.dat", "set.ini", "gamesvr.qel"};

class ClientExitFixture : public ClientPlayFixture
{
protected:
    void startWithTray()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            GTEST_SKIP() << "trayer is missing";
        startPlaying(PlayAccount{"alice", "wonder"});
        // A skip or fatal failure inside startPlaying returns only from it, so this check keeps
        // the tray from being started anyway.
        if (HasFatalFailure() || IsSkipped())
            return;
        // The icon moves into a tray that comes after the client.
        const QString error = m_x.startTray();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // The icon counts as docked once a small client window shows up. Any window from
        // trayIcon() counts.
        ASSERT_TRUE(waitUntil([this] { return trayIcon().has_value(); }, 30000))
            << "the icon never reached the tray";
    }

    // The client's viewable windows other than the main window.
    QList<WindowState> clientWindows() const
    {
        QByteArray ids;
        // xdotool prints one window id per line, and an empty result leaves ids empty.
        m_x.run(QStringLiteral("xdotool search --onlyvisible --pid %1").arg(m_client.processId()), &ids);
        QList<WindowState> windows;
        for (const QByteArray &id : ids.split('\n')) {
            if (id.trimmed().isEmpty())
                continue;
            const WindowState candidate = m_x.windowState(QString::fromLatin1(id.trimmed()));
            // The main window and windows with an empty geometry are left out.
            if (candidate.viewable && candidate.id != m_window && !candidate.geometry.isEmpty())
                windows << candidate;
        }
        return windows;
    }

    std::optional<WindowState> trayIcon() const
    {
        for (const WindowState &candidate : clientWindows()) {
            // The first listed window no larger than 64 × 64 counts as the icon.
            if (candidate.geometry.width() <= 64 && candidate.geometry.height() <= 64)
                return candidate;
        }
        return std::nullopt;
    }

    // Opens the tray icon's menu; the caller's clock starts as "退出", its last entry, is
    // clicked.
    void quitFromTheTrayMenu(QElapsedTimer &clock)
    {
        const std::optional<WindowState> icon = trayIcon();
        ASSERT_TRUE(icon) << "no tray icon";
        // Windows that were already shown are recorded, so the menu is whichever window is new
        // after the click.
        QStringList before;
        for (const WindowState &window : clientWindows())
            before << window.id;
        click(icon->id, QPoint(icon->geometry.width() / 2, icon->geometry.height() / 2), 1, 3);
        std::optional<WindowState> menu;
        ASSERT_TRUE(waitUntil([&] {
            for (const WindowState &window : clientWindows()) {
                // If several windows are new, the last one listed is taken.
                if (!before.contains(window.id))
                    menu = window;
            }
            return menu.has_value();
        })) << "a right click on the tray icon opened no menu";
        clock.start();
        // The click lands in the middle of the menu, 8 px above its bottom edge, which is where
        // the last entry sits.
        click(menu->id, QPoint(menu->geometry.width() / 2, menu->geometry.height() - 8));
    }

    void removeSaves() const
    {
        // Files that do not exist are skipped without error.
        for (const char *name : SavedFiles)
            QFile::remove(m_folder.file(QLatin1String(name)));
    }

    // Ended by itself within 2 s of the clock's start, with exit code 0 and its saves.
    void expectAPromptCleanEnd(const QElapsedTimer &clock)
    {
        // The 10 s wait is separate from the 2 s limit, so a slow end still reports its time
        // instead of failing only on the wait.
        ASSERT_TRUE(m_client.waitForFinished(10000)) << "the client did not end";
        std::printf("from the exit to the client's end: %lld ms\n", static_cast<long long>(clock.elapsed()));
        EXPECT_LE(clock.elapsed(), 2000);
        EXPECT_EQ(m_client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_client.exitCode(), 0);
        for (const char *name : SavedFiles)
            EXPECT_TRUE(QFileInfo(m_folder.file(QLatin1String(name))).isFile()) << name << " was not saved";
    }
};

class ClientExits : public ClientExitFixture
{
protected:
    void SetUp() override { startWithTray(); }
};

// Quitting must cut the slow download short. What arrived stays as a .part file and is never run
// as an installer.
TEST_F(ClientExits, QuitFromTheTrayMenuDuringADownloadEndsAtOnceAndRunsNoInstaller)
{
    doubleClickRow(SlowServerRow);
    answerBox(QStringLiteral("信息"));
    ASSERT_TRUE(waitUntil([&] { return !visibleWindow(QStringLiteral("游戏下载")).isEmpty(); }, 30000))
        << "the progress window did not show";
    const QString part = m_folder.file(QStringLiteral("Setup/302.exe.part"));
    // Quitting only after some bytes have arrived makes sure the download is really in progress.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(part).size() > 0; })) << "no bytes arrived";
    removeSaves();

    QElapsedTimer clock;
    ASSERT_NO_FATAL_FAILURE(quitFromTheTrayMenu(clock));
    expectAPromptCleanEnd(clock);
    EXPECT_LT(QFileInfo(part).size(), 250000) << "the download went on to its end";
    // The part waits for the next download of the game; it never becomes the installer.
    EXPECT_FALSE(QFile::exists(m_folder.file(QStringLiteral("Setup/302.exe"))));
    // The 2 s wait gives an installer that was started anyway time to create its folder.
    QThread::msleep(2000);
    EXPECT_FALSE(QDir(gameFolder(302)).exists()) << "the installer ran";
    EXPECT_FALSE(hive().contains("InstalledGame\\302]"));
}

enum class OpenWindow { Options, Message, InstallQuestion };
enum class Exit { TrayMenu, RegServer, SessionEnd };

// Runs each of the three windows with each of the three exits, nine cases in all, and each case
// starts from the tray set-up.
class ClientExitsWithAWindowOpen : public ClientExitFixture,
                                   public ::testing::WithParamInterface<std::tuple<OpenWindow, Exit>>
{
protected:
    void SetUp() override { startWithTray(); }

    void open(OpenWindow window)
    {
        switch (window) {
        case OpenWindow::Options:
            click(m_window, SettingsButton);
            ASSERT_TRUE(waitUntil([&] { return !visibleWindow(QStringLiteral("设置")).isEmpty(); }, 30000))
                << "the settings button showed no options window";
            break;
        case OpenWindow::Message:
            // The portal must answer "ok 1" before the test waits for the window.
            ASSERT_EQ(m_portal->command(QStringLiteral("message")), u"ok 1");
            ASSERT_TRUE(waitUntil(
                [&] {
                    const QList<WindowState> windows = clientWindows();
                    return std::any_of(windows.begin(), windows.end(), [](const WindowState &shown) {
                        return shown.geometry.size() == MessageWindowSize;
                    });
                },
                30000))
                << "the message window never showed";
            break;
        case OpenWindow::InstallQuestion:
            // The question box is only waited for and never answered, so it is still open at the
            // exit.
            doubleClickRow(InstallableServerRow);
            waitForBox(QStringLiteral("信息"));
            break;
        }
    }
};

TEST_P(ClientExitsWithAWindowOpen, EndsAtOnceWithItsSaves)
{
    const auto [window, exit] = GetParam();
    open(window);
    // The saves are removed once the window is open, so opening it cannot be what writes them.
    removeSaves();

    QElapsedTimer clock;
    std::unique_ptr<QProcess> ender;
    switch (exit) {
    case Exit::TrayMenu:
        ASSERT_NO_FATAL_FAILURE(quitFromTheTrayMenu(clock));
        break;
    case Exit::RegServer:
        clock.start();
        // A second client with "/REGSERVER" is started from the same folder and with no portal.
        // ender keeps it alive until the end of the test.
        ender = startClient(m_folder, {QStringLiteral("/REGSERVER")}, QString());
        break;
    case Exit::SessionEnd:
        clock.start();
        ::kill(pid_t(m_client.processId()), SIGTERM);
        break;
    }
    expectAPromptCleanEnd(clock);
    // Only the question case checks for "Setup". If the closed box had counted as Yes, the
    // download would have made that folder.
    if (window == OpenWindow::InstallQuestion) {
        QThread::msleep(1000);
        EXPECT_FALSE(QDir(m_folder.file(QStringLiteral("Setup"))).exists())
            << "the closed question read as Yes";
    }
}

// Names are looked up by enum value, so both arrays must follow their enum's order; for example,
// (Message, SessionEnd) gives "MessageSessionEnd".
std::string exitCaseName(const ::testing::TestParamInfo<std::tuple<OpenWindow, Exit>> &info)
{
    static const char *const windows[] = {"Options", "Message", "InstallQuestion"};
    static const char *const exits[] = {"TrayMenu", "RegServer", "SessionEnd"};
    return std::string(windows[int(std::get<0>(info.param))]) + exits[int(std::get<1>(info.param))];
}

// The empty prefix leaves exitCaseName's names unprefixed.
INSTANTIATE_TEST_SUITE_P(, ClientExitsWithAWindowOpen,
                         ::testing::Combine(::testing::Values(OpenWindow::Options, OpenWindow::Message,
                                                              OpenWindow::InstallQuestion),
                                            ::testing::Values(Exit::TrayMenu, Exit::RegServer,
                                                              Exit::SessionEnd)),
                         exitCaseName);

} // namespace
