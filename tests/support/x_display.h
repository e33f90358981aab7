// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stop_process.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

enum class WindowManager { None, Openbox };

// What xwininfo says of a window.
struct WindowState
{
    QString id;
    QString name;
    bool viewable = false;
    QRect geometry;
};


// Runs a program to its end, for at most 15 s; true when it exits with code 0. Its standard
// output goes to `output` when given, its errors nowhere.
inline bool runToEnd(const QProcessEnvironment &environment, const QString &program,
                     const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(program, arguments);
    if (!tool.waitForFinished(15000)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The root window as captured by ImageMagick, kept as binary PPM.
class Screenshot
{
public:
    static std::optional<Screenshot> parse(const QByteArray &ppm)
    {
        static const QRegularExpression header(QStringLiteral("^P6\\s+(\\d+)\\s+(\\d+)\\s+255\\s"));
        const QRegularExpressionMatch match = header.match(QString::fromLatin1(ppm.left(64)));
        if (!match.hasMatch())
            return std::nullopt;
        Screenshot shot;
        shot.m_width = match.captured(1).toInt();
        shot.m_height = match.captured(2).toInt();
        shot.m_pixels = ppm.mid(match.capturedLength());
        if (shot.m_pixels.size() < qsizetype(shot.m_width) * shot.m_height * 3)
            return std::nullopt;
        return shot;
    }

    // "#rrggbb", or an empty text off the screen.
    QString pixel(QPoint p) const
    {
        if (p.x() < 0 || p.y() < 0 || p.x() >= m_width || p.y() >= m_height)
            return {};
        const auto *rgb =
            reinterpret_cast<const uchar *>(m_pixels.constData()) + (p.y() * m_width + p.x()) * 3;
        return QStringLiteral("#%1%2%3")
            .arg(rgb[0], 2, 16, QLatin1Char('0'))
            .arg(rgb[1], 2, 16, QLatin1Char('0'))
            .arg(rgb[2], 2, 16, QLatin1Char('0'));
    }

private:
    int m_width = 0;
    int m_height = 0;
    QByteArray m_pixels;
};

// An Xvfb server on a display number of its own, optionally with openbox managing it and a
// tray host (trayer) in it, and the X tools run against it. Tests that depend on what else
// is on the display (a window manager, a tray or none) need a display of their own, since
// ctest runs them side by side.
class XDisplay
{
public:
    static constexpr int ScreenWidth = 1280;
    static constexpr int ScreenHeight = 1024;
    static inline const QString RootColour = QStringLiteral("#123456");

    ~XDisplay()
    {
        stopTray();
        stopProcess(m_windowManager);
        stopProcess(m_server);
    }

    // Empty on success, otherwise what went wrong.
    QString start(WindowManager windowManager)
    {
        if (!startServer())
            return QStringLiteral("no Xvfb server came up");
        if (!run(QStringLiteral("xsetroot -solid ") + RootColour))
            return QStringLiteral("xsetroot could not paint the root window");
        if (windowManager == WindowManager::Openbox && !startOpenbox())
            return QStringLiteral("openbox did not take over the display");
        return {};
    }

    // A tray host in the bottom right corner; empty on success, otherwise what went wrong.
    QString startTray()
    {
        m_tray.setProcessEnvironment(environment());
        m_tray.setStandardOutputFile(QProcess::nullDevice());
        m_tray.setStandardErrorFile(QProcess::nullDevice());
        m_tray.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                      QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--transparent"),
                      QStringLiteral("false")});
        // The tray is there once it owns the selection that tray icons look for.
        const auto hosting = [this] {
            QByteArray owner;
            return m_tray.state() == QProcess::Running &&
                   run(QStringLiteral("xdotool search --classname ^trayer$"), &owner) &&
                   !owner.trimmed().isEmpty();
        };
        if (!m_tray.waitForStarted() || !waitUntil(hosting, 15000))
            return QStringLiteral("trayer did not come up");
        return {};
    }

    void stopTray() { stopProcess(m_tray); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        return environment;
    }

    // Runs an X tool to its end; true when it exits with code 0.
    bool run(const QString &commandLine, QByteArray *output = nullptr) const
    {
        QStringList arguments = QProcess::splitCommand(commandLine);
        const QString program = arguments.takeFirst();
        return runToEnd(environment(), program, arguments, output);
    }

    // An empty state when the window does not exist.
    WindowState windowState(const QString &id) const
    {
        QByteArray info;
        if (id.isEmpty() || !run(QStringLiteral("xwininfo -id ") + id, &info))
            return {};
        const QString text = QString::fromUtf8(info);
        const auto number = [&text](const char *label) {
            const QRegularExpression field(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)"));
            return field.match(text).captured(1).toInt();
        };
        WindowState state;
        state.id = id;
        state.name =
            QRegularExpression(QStringLiteral("Window id: \\S+ \"([^\"]*)\"")).match(text).captured(1);
        state.viewable = text.contains(QLatin1String("Map State: IsViewable"));
        state.geometry = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"),
                               number("Width"), number("Height"));
        return state;
    }

    std::optional<Screenshot> screenshot() const
    {
        QByteArray ppm;
        if (!run(QStringLiteral("import -window root -depth 8 ppm:-"), &ppm))
            return std::nullopt;
        return Screenshot::parse(ppm);
    }

private:
    // The server picks a free display number itself and says which once it listens: it
    // takes over the lock files of servers that were killed and skips those of live ones,
    // and two servers starting at once never settle on the same number.
    bool startServer()
    {
        m_server.setStandardErrorFile(QProcess::nullDevice());
        // -noreset: the server would otherwise forget the root colour when xsetroot leaves.
        const QString screen = QStringLiteral("%1x%2x24").arg(ScreenWidth).arg(ScreenHeight);
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-noreset")});
        QByteArray number;
        const auto announced = [&] {
            m_server.waitForReadyRead(100);
            number += m_server.readAllStandardOutput();
            return number.contains('\n') || m_server.state() == QProcess::NotRunning;
        };
        if (!m_server.waitForStarted() || !waitUntil(announced, 20000) || !number.contains('\n')) {
            stopProcess(m_server);
            return false;
        }
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        return run(QStringLiteral("xdpyinfo"));
    }

    bool startOpenbox()
    {
        m_windowManager.setProcessEnvironment(environment());
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.setStandardErrorFile(QProcess::nullDevice());
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        const auto managing = [this] {
            QByteArray check;
            return run(QStringLiteral("xprop -root _NET_SUPPORTING_WM_CHECK"), &check) &&
                   check.contains("window id");
        };
        return m_windowManager.waitForStarted() && waitUntil(managing, 10000);
    }

    QString m_display;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_tray;
};

// " X Y", as xdotool takes a position.
inline QString at(QPoint p)
{
    return QStringLiteral(" %1 %2").arg(p.x()).arg(p.y());
}

// Presses the left button at `from` (window coordinates), drags the pointer by `delta` and
// lets go. When the window is expected to follow, the pointer keeps stirring at the end
// point until it has.
inline void dragWindow(const XDisplay &x, const QString &window, QPoint from, QPoint delta,
                       bool windowManaged, std::optional<QPoint> expectedPosition = std::nullopt)
{
    const auto position = [&] { return x.windowState(window).geometry.topLeft(); };
    // The time of the last input the client has read, which it stamps on its window for
    // the window manager.
    const auto lastInputTime = [&] {
        QByteArray property;
        x.run(QStringLiteral("xprop -id %1 _NET_WM_USER_TIME").arg(window), &property);
        return property;
    };
    const QPoint start = position() + from;
    const QPoint end = start + delta;
    const QByteArray inputBefore = lastInputTime();
    ASSERT_TRUE(x.run(QStringLiteral("xdotool mousemove") + at(start) + QStringLiteral(" mousedown 1")));
    // A window manager starts its move where the toolkit last saw the pointer when it
    // handles the press, so the pointer stays put until the client has read the press, as
    // a hand would: xdotool is faster than any user.
    if (windowManaged) {
        ASSERT_TRUE(waitUntil([&] { return lastInputTime() != inputBefore; }, 15000))
            << "the client never took the press";
    }
    if (expectedPosition) {
        waitUntil(
            [&] {
                x.run(QStringLiteral("xdotool mousemove") + at(end + QPoint(1, 1)) +
                      QStringLiteral(" mousemove") + at(end));
                return position() == *expectedPosition;
            },
            15000);
    } else {
        ASSERT_TRUE(x.run(QStringLiteral("xdotool mousemove") + at(start + delta / 2) +
                          QStringLiteral(" mousemove") + at(end)));
    }
    ASSERT_TRUE(x.run(QStringLiteral("xdotool mouseup 1")));
}

// Waits for the window to come to rest at `expected`; a failure names where it is instead.
inline ::testing::AssertionResult windowSettlesAt(const XDisplay &x, const QString &window, QPoint expected)
{
    QPoint position;
    const auto arrived = [&] {
        position = x.windowState(window).geometry.topLeft();
        return position == expected;
    };
    if (waitUntil(arrived, 15000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window is at (" << position.x() << ", " << position.y()
                                         << "), not at (" << expected.x() << ", " << expected.y() << ")";
}

// Ends a client on the display the way a second start with "/REGSERVER" does; a client that
// does not end is stopped. True when it ended by itself.
inline bool endClientOnDisplay(QProcess &client, const QString &executable)
{
    if (client.state() == QProcess::NotRunning)
        return true;
    QProcess ender;
    ender.setProcessEnvironment(client.processEnvironment());
    ender.start(executable, {QStringLiteral("/REGSERVER")});
    ender.waitForFinished(20000);
    const bool ended = client.waitForFinished(20000);
    if (!ended)
        stopProcess(client);
    return ended;
}
