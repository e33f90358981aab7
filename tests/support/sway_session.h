// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "wait_until.h"
#include "x_display.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

#include <unistd.h>

// A window as sway's tree shows it.
struct SwayWindow
{
    QString name;
    QRect rect;
    bool focused = false;
    bool floating = false;
    // "xwayland" or "xdg_shell".
    QString shell;
};

// A headless sway of the test's own: a Wayland compositor with XWayland, a bar that reserves
// the bottom of the screen, a plain background of RootColour and a pointer device that the
// test moves and clicks. Each session has its own runtime folder, so sessions run side
// by side; programs reach it with environment().
//
// Sway refuses to run as root, so as root it runs in a user namespace of its own, where root
// is an ordinary user. Its sockets stay reachable from outside: they belong to root there.
class SwaySession
{
public:
    static constexpr int ScreenWidth = 1280;
    static constexpr int ScreenHeight = 800;
    static constexpr int BarHeight = 30;
    static inline const QString RootColour = QStringLiteral("#123456");

    ~SwaySession() { stop(); }

    // What a test needs that may be missing; empty when all is there.
    static QString missingTools()
    {
        QStringList missing;
        for (const char *tool : {"sway", "swaymsg", "swaybar", "swaybg", "grim", "Xwayland", "unshare"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                missing << QLatin1String(tool);
        if (!QFile::exists(pointerHelper()))
            missing << pointerHelper();
        return missing.join(u", ");
    }

    // Empty on success, otherwise what went wrong.
    QString start()
    {
        if (!m_runtime.isValid())
            return QStringLiteral("no runtime folder");
        QFile::setPermissions(m_runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString config = m_runtime.filePath(QStringLiteral("config"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the configuration");
        file.write(QStringLiteral("xwayland enable\n"
                                  "output HEADLESS-1 resolution %1x%2 position 0 0 bg %3 solid_color\n"
                                  "default_border none\n"
                                  "default_floating_border none\n"
                                  "focus_follows_mouse no\n"
                                  "bar {\n  position bottom\n  height %4\n  tray_output none\n}\n")
                       .arg(ScreenWidth)
                       .arg(ScreenHeight)
                       .arg(RootColour)
                       .arg(BarHeight)
                       .toUtf8());
        file.close();

        QProcessEnvironment swayEnvironment;
        for (const char *kept : {"PATH", "LANG", "HOME"})
            if (qEnvironmentVariableIsSet(kept))
                swayEnvironment.insert(QLatin1String(kept), qEnvironmentVariable(kept));
        swayEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        swayEnvironment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        swayEnvironment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        swayEnvironment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        m_sway.setProcessEnvironment(swayEnvironment);
        m_sway.setStandardOutputFile(m_runtime.filePath(QStringLiteral("sway.log")));
        m_sway.setStandardErrorFile(m_runtime.filePath(QStringLiteral("sway.log")), QIODevice::Append);
        // unshare execs sway, so the process is sway's own and stops with it.
        if (geteuid() == 0)
            m_sway.start(QStringLiteral("unshare"),
                         {QStringLiteral("--user"), QStringLiteral("--map-user=1000"),
                          QStringLiteral("--map-group=1000"), QStringLiteral("sway"), QStringLiteral("-c"),
                          config});
        else
            m_sway.start(QStringLiteral("sway"), {QStringLiteral("-c"), config});
        const auto sockets = [this] {
            const QDir runtime(m_runtime.path());
            const QStringList wayland = runtime.entryList({QStringLiteral("wayland-*")}, QDir::System);
            const QStringList ipc = runtime.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
            if (wayland.isEmpty() || ipc.isEmpty())
                return false;
            m_waylandDisplay = wayland.first();
            m_ipcSocket = runtime.filePath(ipc.first());
            return true;
        };
        if (!m_sway.waitForStarted() || !waitUntil(sockets, 20000))
            return QStringLiteral("sway did not come up: %1").arg(log());

        // XWayland's display is in sway's environment, which its children inherit. The IPC
        // socket's file can be there a moment before sway listens on it: ask until it answers.
        const QString displayFile = m_runtime.filePath(QStringLiteral("display"));
        const QStringList printDisplay = {QStringLiteral("exec"),
                                          QStringLiteral("printf %s \"$DISPLAY\" > '%1'").arg(displayFile)};
        if (!waitUntil([&] { return swaymsg(printDisplay); }, 10000) ||
            !waitUntil([&] { return QFile(displayFile).size() > 0; }, 10000))
            return QStringLiteral("sway names no XWayland display: %1").arg(log());
        QFile display(displayFile);
        display.open(QIODevice::ReadOnly);
        m_xDisplay = QString::fromLatin1(display.readAll().trimmed());

        // A headless seat has no pointer: this one is the test's hand.
        m_pointer.setProcessEnvironment(environment());
        m_pointer.setStandardErrorFile(QProcess::nullDevice());
        m_pointer.start(pointerHelper(), {});
        if (!m_pointer.waitForStarted() ||
            !waitUntil(
                [this] { return m_pointer.canReadLine() || m_pointer.state() == QProcess::NotRunning; },
                10000) ||
            !m_pointer.readLine().startsWith("ready"))
            return QStringLiteral("no pointer device on sway's seat");
        // The bar has reserved its space once the workspace has shrunk by it.
        if (!waitUntil([this] { return usableArea().height() == ScreenHeight - BarHeight; }, 10000))
            return QStringLiteral("the bar reserved no space");
        return {};
    }

    void stop()
    {
        if (m_pointer.state() != QProcess::NotRunning) {
            m_pointer.closeWriteChannel();
            if (!m_pointer.waitForFinished(5000))
                stopProcess(m_pointer);
        }
        stopProcess(m_sway);
    }

    // For programs that run on this session: Wayland and XWayland, no platform chosen.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
        environment.insert(QStringLiteral("DISPLAY"), m_xDisplay);
        environment.insert(QStringLiteral("SWAYSOCK"), m_ipcSocket);
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("XAUTHORITY"));
        return environment;
    }

    QString xDisplay() const { return m_xDisplay; }
    QString log() const
    {
        QFile file(m_runtime.filePath(QStringLiteral("sway.log")));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll().right(2000));
    }

    // Runs a program of the session to its end; true when it exits with code 0.
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr) const
    {
        return runToEnd(environment(), program, arguments, output);
    }

    bool swaymsg(const QStringList &arguments, QByteArray *output = nullptr) const
    {
        return run(QStringLiteral("swaymsg"), arguments, output);
    }

    QJsonObject tree() const
    {
        QByteArray json;
        swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}, &json);
        return QJsonDocument::fromJson(json).object();
    }

    // The screen less the bar, as sway gives it to the workspace.
    QRect usableArea() const
    {
        QByteArray json;
        swaymsg({QStringLiteral("-t"), QStringLiteral("get_workspaces")}, &json);
        const QJsonArray workspaces = QJsonDocument::fromJson(json).array();
        return workspaces.isEmpty() ? QRect() : rectOf(workspaces.first().toObject());
    }

    // The windows that sway manages, in tree order.
    QList<SwayWindow> windows() const
    {
        QList<SwayWindow> found;
        const std::function<void(const QJsonObject &, bool)> walk = [&](const QJsonObject &node,
                                                                        bool floating) {
            if (node.contains(QStringLiteral("pid")) && !node.value(QStringLiteral("name")).isNull()) {
                SwayWindow window;
                window.name = node.value(QStringLiteral("name")).toString();
                window.rect = rectOf(node);
                window.focused = node.value(QStringLiteral("focused")).toBool();
                window.floating = floating;
                window.shell = node.value(QStringLiteral("shell")).toString();
                found << window;
            }
            for (const QJsonValue child : node.value(QStringLiteral("nodes")).toArray())
                walk(child.toObject(), floating);
            for (const QJsonValue child : node.value(QStringLiteral("floating_nodes")).toArray())
                walk(child.toObject(), true);
        };
        walk(tree(), false);
        return found;
    }

    std::optional<SwayWindow> windowSized(QSize size) const
    {
        for (const SwayWindow &window : windows())
            if (window.rect.size() == size)
                return window;
        return std::nullopt;
    }

    std::optional<Screenshot> screenshot() const
    {
        QByteArray ppm;
        if (!run(QStringLiteral("grim"), {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")},
                 &ppm))
            return std::nullopt;
        return Screenshot::parse(ppm);
    }

    // The pointer, as a hand would use it: it glides a few pixels at a time, as a mouse reports,
    // and each step is done once sway has taken it. A pointer that jumps from one X window
    // onto another misleads XWayland (22.1), whatever the program: sway sends the jump as a
    // relative motion to the window being left, XWayland applies it once more after the pointer
    // has entered the next one, and a press there lands the jump's length beside the aim.
    bool moveTo(QPoint p)
    {
        const QPoint from = m_cursor;
        const QPoint distance = p - from;
        const int steps = std::max(
            1, (std::max(std::abs(distance.x()), std::abs(distance.y())) + GlideStep - 1) / GlideStep);
        for (int step = 1; step <= steps; ++step) {
            m_cursor = from + distance * step / steps;
            if (!pointer(QStringLiteral("move %1 %2 %3 %4")
                             .arg(m_cursor.x())
                             .arg(m_cursor.y())
                             .arg(ScreenWidth)
                             .arg(ScreenHeight)))
                return false;
        }
        return true;
    }
    bool moveBy(QPoint delta) { return moveTo(m_cursor + delta); }
    bool press() { return pointer(QStringLiteral("press")); }
    bool release() { return pointer(QStringLiteral("release")); }
    bool click(QPoint p) { return moveTo(p) && press() && release(); }

private:
    // The longest step of a glide, in pixels.
    static constexpr int GlideStep = 4;

    static QString pointerHelper()
    {
        return QStringLiteral(QUORLINHUB_TEST_TOOLS_DIR "/quorlinhub-wayland-pointer");
    }

    static QRect rectOf(const QJsonObject &node)
    {
        const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
        return QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                     rect.value(QStringLiteral("width")).toInt(),
                     rect.value(QStringLiteral("height")).toInt());
    }

    // Waits without the event loop: a glide takes hundreds of steps.
    bool pointer(const QString &command)
    {
        m_pointer.write(command.toLatin1() + '\n');
        const QDeadlineTimer deadline(10000);
        while (!m_pointer.canReadLine() && m_pointer.state() != QProcess::NotRunning &&
               !deadline.hasExpired())
            m_pointer.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        return m_pointer.canReadLine() && m_pointer.readLine().startsWith("ok");
    }

    QTemporaryDir m_runtime{QDir::tempPath() + QStringLiteral("/quorlinhub-sway-XXXXXX")};
    QProcess m_sway;
    QProcess m_pointer;
    QPoint m_cursor;
    QString m_waylandDisplay;
    QString m_ipcSocket;
    QString m_xDisplay;
};
