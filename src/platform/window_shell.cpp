// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_shell.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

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

} // namespace

namespace WindowShell {

void setWindowRegion(QWidget *window, const QRegion &region)
{
    if (!window)
        return;
    if (region.isEmpty())
        window->clearMask();
    else
        window->setMask(region);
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
