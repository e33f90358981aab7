// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_shell.h"

#include "sway_workspaces.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// The area that sway's visible workspace on the screen leaves beside its bars, as sway last
// told it; empty when there is no sway or it has not answered.
QRect swayWorkspaceArea(const QRect &screen)
{
    const QString socketPath = qEnvironmentVariable("SWAYSOCK");
    if (socketPath.isEmpty() || !qApp)
        return {};
    static QPointer<SwayWorkspaces> sway;
    if (!sway)
        sway = new SwayWorkspaces(socketPath, qApp);
    return sway->workspaceArea(screen);
}

// Moves a window with the mouse when no window manager does it: the window grabs the
// mouse and follows each move by the distance from the press, until the button is released.
// It watches the whole application, because a move without buttons (a release that went
// to another application) never reaches a window without mouse tracking.
class ManualWindowMover : public QObject
{
public:
    ManualWindowMover(QWidget *window, const QPoint &pressGlobalPos)
        : QObject(window), m_window(window), m_pressGlobalPos(pressGlobalPos), m_startPos(window->pos())
    {
        setObjectName(QStringLiteral("ManualWindowMover"));
        qApp->installEventFilter(this);
        window->grabMouse();
    }

    ~ManualWindowMover() override { stop(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
            return false;
        // Events reach the native window first and then the widget: only widgets count.
        const auto *widget = qobject_cast<QWidget *>(watched);
        if (!m_window || !widget || widget->window() != m_window)
            return false;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
            finish();
            return false;
        }
        m_window->move(m_startPos + (mouse->globalPosition().toPoint() - m_pressGlobalPos));
        if (type == QEvent::MouseMove)
            return true;
        finish();
        // The window's own release handling still runs: it ends a press on its surface.
        return false;
    }

private:
    void stop()
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeEventFilter(this);
        if (m_window && QWidget::mouseGrabber() == m_window)
            m_window->releaseMouse();
    }

    void finish()
    {
        stop();
        m_window = nullptr;
        deleteLater();
    }

    QPointer<QWidget> m_window;
    QPoint m_pressGlobalPos;
    QPoint m_startPos;
};

// Minimises its window once the window is on the screen. A window manager that is still
// taking the window on when the request comes ignores it, so while the window stays on the
// screen the request is made again, a few times. Once the window has left the screen, or
// has been restored meanwhile, the job is done.
class MinimiseWhenExposed : public QObject
{
public:
    MinimiseWhenExposed(QWidget *widget, QWindow *window)
        : QObject(widget), m_widget(widget), m_window(window)
    {
        window->installEventFilter(this);
        m_retry.setInterval(RetryIntervalMs);
        connect(&m_retry, &QTimer::timeout, this, &MinimiseWhenExposed::retry);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Expose)
            return false;
        if (!m_window->isExposed()) {
            if (m_retry.isActive())
                finish();
        } else if (!m_retry.isActive() && m_attempts == 0) {
            minimise();
            m_retry.start();
        }
        return false;
    }

private:
    static constexpr int RetryIntervalMs = 500;
    static constexpr int Attempts = 10;

    void minimise()
    {
        ++m_attempts;
        if (!m_widget || !m_widget->isVisible())
            return;
        // The toolkit sends nothing for a state it believes the window already has.
        m_widget->setWindowState(m_widget->windowState() & ~Qt::WindowMinimized);
        m_widget->showMinimized();
    }

    void retry()
    {
        if (m_attempts >= Attempts || !m_window || !m_window->isExposed() || !m_widget ||
            !m_widget->isMinimized()) {
            finish();
            return;
        }
        minimise();
    }

    void finish()
    {
        m_retry.stop();
        if (m_window)
            m_window->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> m_widget;
    QPointer<QWindow> m_window;
    QTimer m_retry;
    int m_attempts = 0;
};

// EWMH: a window manager names a window of its own on the root, and that window names itself,
// so a property left behind by a window manager that has gone does not count.
bool x11WindowManagerRuns()
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return false;
    static constexpr char Name[] = "_NET_SUPPORTING_WM_CHECK";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof Name - 1, Name), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const auto checkWindowOf = [&](xcb_window_t window) -> xcb_window_t {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_WINDOW, 0, 1),
                                   nullptr),
            &std::free);
        if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
            xcb_get_property_value_length(reply.get()) < int(sizeof(xcb_window_t)))
            return XCB_NONE;
        return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
    };
    const xcb_window_t check = checkWindowOf(screen->root);
    return check != XCB_NONE && checkWindowOf(check) == check;
}

} // namespace

namespace WindowShell {

void setWindowRegion(QWidget *window, const QRegion &region)
{
    if (!window)
        return;
    if (region.isEmpty()) {
        window->clearMask();
        return;
    }
    // Without a compositor the X server cuts the pixels by the shape; the alpha channel is
    // then never looked at, so a bare X server shows the same window.
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setMask(region);
}

void beginRegionPaint(QPainter &painter, const QWidget *window)
{
    const QRegion region = window->mask();
    if (region.isEmpty())
        return;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setClipRegion(QRegion(window->rect()) - region);
    painter.fillRect(window->rect(), Qt::transparent);
    painter.restore();
    painter.setClipRegion(region, Qt::IntersectClip);
}

bool windowsArePlaced()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == u"xcb")
        return x11WindowManagerRuns();
    return platform.startsWith(u"wayland");
}

bool windowsPlaceThemselves()
{
    return !QGuiApplication::platformName().startsWith(u"wayland");
}

void placeCentred(QWidget *window)
{
    if (!window || windowsArePlaced())
        return;
    if (const QScreen *screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

QRect workArea(const QScreen *screen)
{
    if (!screen)
        return {};
    const QRect available = screen->availableGeometry();
    if (available != screen->geometry() || QGuiApplication::platformName() != u"xcb")
        return available;
    const QRect sway = swayWorkspaceArea(available);
    return sway.isEmpty() ? available : sway;
}

void startWindowMove(QWidget *widget, const QPoint &pressGlobalPos)
{
    if (!widget)
        return;
    QWidget *window = widget->window();
    const QList<QObject *> movers =
        window->findChildren<QObject *>(QStringLiteral("ManualWindowMover"), Qt::FindDirectChildrenOnly);
    qDeleteAll(movers);
    if (QWindow *handle = window->windowHandle(); handle && handle->startSystemMove())
        return;
    new ManualWindowMover(window, pressGlobalPos);
}

void startWindowMove(QWidget *widget)
{
    startWindowMove(widget, QCursor::pos());
}

bool canMinimise()
{
    // Sway has no minimised state: it maps a window asked to minimise as a normal one.
    if (!qEnvironmentVariableIsEmpty("SWAYSOCK"))
        return false;
    return QGuiApplication::platformName() != u"xcb" || x11WindowManagerRuns();
}

void showMinimized(QWidget *widget)
{
    if (!widget)
        return;
    QWidget *window = widget->window();
    if (!window->isHidden()) {
        window->showMinimized();
        return;
    }
    window->show();
    if (QWindow *handle = window->windowHandle())
        new MinimiseWhenExposed(window, handle);
}

void alertWindow(QWidget *widget)
{
    if (widget)
        QApplication::alert(widget->window(), 0);
}

} // namespace WindowShell
