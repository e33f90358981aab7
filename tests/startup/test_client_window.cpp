// SPDX-License-Identifier: GPL-3.0-or-later
// The real client on a real X server of the test's own, as the user sees it: the window, its
// cut corners, and moving it by its background, with and without a window manager.

#include "client_process.h"
#include "closed_port.h"
#include "x_display.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>

#include <optional>
#include <ostream>

// Readable values in failure messages.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
void PrintTo(const QPoint &point, std::ostream *out)
{
    *out << '(' << point.x() << ", " << point.y() << ')';
}
void PrintTo(const QSize &size, std::ostream *out)
{
    *out << size.width() << " x " << size.height();
}

namespace {

const QString Title = QStringLiteral("QuorlinHub");
constexpr int ScreenWidth = XDisplay::ScreenWidth;
constexpr int ScreenHeight = XDisplay::ScreenHeight;
constexpr int WindowWidth = 800;
constexpr int WindowHeight = 601;
const QString RootColour = XDisplay::RootColour;
// The screen less a panel of 100 pixels along the top.
const QRect WorkArea(0, 100, ScreenWidth, ScreenHeight - 100);
// A spot of bare background in the header, away from every button and child control.
const QPoint BareBackground(150, 80);

class ClientWindow : public ::testing::TestWithParam<WindowManager>
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): no X server to show the client on";
        QStringList tools = {QStringLiteral("xdpyinfo"), QStringLiteral("xwininfo"),
                             QStringLiteral("xprop"),    QStringLiteral("xsetroot"),
                             QStringLiteral("xdotool"),  QStringLiteral("import")};
        if (GetParam() == WindowManager::Openbox)
            tools << QStringLiteral("openbox");
        for (const QString &tool : tools)
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty())
                << tool.toStdString()
                << " is missing: install x11-utils, x11-xserver-utils, xdotool, imagemagick and openbox";

        const QString error = m_x.start(GetParam());
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // A panel of the desktop's along the top, with nobody to place the window.
        if (GetParam() == WindowManager::None) {
            ASSERT_TRUE(m_x.run(
                QStringLiteral("xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA \"%1, %2, %3, %4\"")
                    .arg(WorkArea.x())
                    .arg(WorkArea.y())
                    .arg(WorkArea.width())
                    .arg(WorkArea.height())));
        }

        QProcessEnvironment environment = m_x.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QUORLINHUB_PORTAL"), closedLoopbackAddress());
        m_client.setProcessEnvironment(environment);
        m_client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_client.start(m_folder.executable(), {});
        ASSERT_TRUE(m_client.waitForStarted());

        ASSERT_TRUE(waitUntil([this] { return findWindow(); }, 60000))
            << "the client never showed a window titled " << Title.toStdString();
        const QSize size = window().geometry.size();
        ASSERT_EQ(size, QSize(WindowWidth, WindowHeight))
            << "the first window the client showed is not its main window (a message box?)";
    }

    void TearDown() override
    {
        if (m_client.state() == QProcess::NotRunning)
            return;
        EXPECT_TRUE(endClientOnDisplay(m_client, m_folder.executable()))
            << "the client did not end on /REGSERVER";
        EXPECT_EQ(m_client.exitStatus(), QProcess::NormalExit);
    }

    bool findWindow()
    {
        QByteArray ids;
        if (!m_x.run(QStringLiteral("xdotool search --onlyvisible --name ^%1$").arg(Title), &ids))
            return false;
        m_window = QString::fromLatin1(ids.split('\n').value(0).trimmed());
        return !m_window.isEmpty();
    }

    WindowState window() const { return m_x.windowState(m_window); }

    QPoint windowPosition() const { return window().geometry.topLeft(); }

    void drag(QPoint from, QPoint delta, std::optional<QPoint> expectedPosition = std::nullopt)
    {
        dragWindow(m_x, m_window, from, delta, GetParam() == WindowManager::Openbox, expectedPosition);
    }

    ::testing::AssertionResult settlesAt(QPoint expected) const
    {
        return windowSettlesAt(m_x, m_window, expected);
    }

    XDisplay m_x;
    ClientAppFolder m_folder;
    QProcess m_client;
    QString m_window;
};

// Without a window manager the window centres itself on the work area; with one, it leaves
// the place to the window manager, which knows where the window will not be in the way.
TEST_P(ClientWindow, ShowsTheSkinnedWindowPlacedWithItsCornersCut)
{
    const WindowState state = window();
    EXPECT_EQ(state.name, Title);
    EXPECT_TRUE(state.viewable);
    QByteArray hints;
    ASSERT_TRUE(m_x.run(QStringLiteral("xprop -id %1 WM_NORMAL_HINTS").arg(m_window), &hints));
    const bool asksForAPlace =
        hints.contains("program specified location") || hints.contains("user specified location");
    if (GetParam() == WindowManager::None) {
        EXPECT_EQ(state.geometry.topLeft(),
                  WorkArea.topLeft() +
                      QPoint((WorkArea.width() - WindowWidth) / 2, (WorkArea.height() - WindowHeight) / 2));
    } else {
        EXPECT_FALSE(asksForAPlace) << hints.toStdString();
        EXPECT_TRUE(QRect(0, 0, ScreenWidth, ScreenHeight).contains(state.geometry))
            << "placed off the screen";
    }

    const QPoint origin = state.geometry.topLeft();
    std::optional<Screenshot> shot;
    ASSERT_TRUE(waitUntil([&] {
        shot = m_x.screenshot();
        return shot && !shot->pixel(origin + BareBackground).isEmpty() &&
               shot->pixel(origin + BareBackground) != RootColour;
    })) << "the window's background never appeared on the screen";

    // Outside the window region the root window shows through, in every corner and down the
    // two columns left of the frame's inner edge.
    const QPoint cutAway[] = {{0, 0},   {2, 2},     {799, 0},   {797, 2}, {0, 600},
                              {2, 598}, {799, 600}, {797, 598}, {0, 300}, {1, 300}};
    for (const QPoint &p : cutAway)
        EXPECT_EQ(shot->pixel(origin + p), RootColour) << "window pixel (" << p.x() << ", " << p.y() << ")";
    const QPoint inside[] = {{6, 6}, {793, 6}, {6, 594}, {793, 594}, {2, 300}};
    for (const QPoint &p : inside)
        EXPECT_NE(shot->pixel(origin + p), RootColour) << "window pixel (" << p.x() << ", " << p.y() << ")";
}

TEST_P(ClientWindow, DragOnTheBackgroundMovesTheWindowByTheDragDistance)
{
    const QPoint start = windowPosition();

    // Twice, so that the end of the first move leaves the window ready for the next press.
    const QPoint there = start + QPoint(100, 60);
    drag(BareBackground, QPoint(100, 60), there);
    ASSERT_TRUE(settlesAt(there));

    const QPoint back = there + QPoint(-170, -90);
    drag(BareBackground, QPoint(-170, -90), back);
    EXPECT_TRUE(settlesAt(back));
}

TEST_P(ClientWindow, DragStartingOnASkinButtonLeavesTheWindowInPlace)
{
    struct Case
    {
        const char *button;
        QPoint centre;
    };
    const Case cases[] = {{"minimise", {770, 12}}, {"home page", {255, 49}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        const QPoint start = windowPosition();
        drag(c.centre, QPoint(100, 60));
        // The client handles its events in order: once this move has happened, the press on
        // the button has been handled too, and had it moved the window the sum would show.
        const QPoint expected = start + QPoint(-40, 30);
        drag(BareBackground, QPoint(-40, 30), expected);
        EXPECT_TRUE(settlesAt(expected));
        EXPECT_TRUE(window().viewable) << "the drag ended as a click on the button";
    }
}

INSTANTIATE_TEST_SUITE_P(, ClientWindow, ::testing::Values(WindowManager::None, WindowManager::Openbox),
                         [](const ::testing::TestParamInfo<WindowManager> &param) {
                             return param.param == WindowManager::Openbox ? "Openbox" : "NoWindowManager";
                         });

} // namespace
