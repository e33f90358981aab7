// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray_icon.h"

#include "status_notifier_item.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// How often the X server is asked whether an XEmbed tray is there. The X server answers
// itself, without asking the tray, so a hung tray costs nothing.
constexpr int TrayWatchIntervalMs = 1000;
// How long a start waits at most for a D-Bus tray to say whether it shows the icon.
constexpr int SettleTimeoutMs = 2000;

template <typename Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t *xcbConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// An XEmbed tray owns the selection _NET_SYSTEM_TRAY_S<screen> of some screen.
bool xembedTrayPresent()
{
    xcb_connection_t *connection = xcbConnection();
    if (!connection)
        return false;
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int screen = 0; screen < screens; ++screen) {
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
        const XcbReply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()), nullptr),
            &std::free);
        if (!atom || atom->atom == XCB_ATOM_NONE)
            continue;
        const XcbReply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                          nullptr),
            &std::free);
        if (owner && owner->owner != XCB_WINDOW_NONE)
            return true;
    }
    return false;
}

} // namespace

TrayIcon::TrayIcon(QObject *parent) : QObject(parent)
{
    m_trayWatch = new QTimer(this);
    m_trayWatch->setInterval(TrayWatchIntervalMs);
    connect(m_trayWatch, &QTimer::timeout, this, [this] {
        m_xembedTrayPresent = xembedTrayPresent();
        reconsider();
    });
}

TrayIcon::~TrayIcon()
{
    remove();
}

void TrayIcon::add(const QIcon &icon, const QString &tip, QMenu *menu)
{
    if (m_added)
        return;
    m_added = true;
    m_image = icon;
    m_tip = tip;
    m_settled = false;
    m_item = new StatusNotifierItem(icon, tip, menu, this);
    connect(m_item, &StatusNotifierItem::activateRequested, this, [this](QPoint, const QByteArray &token) {
        m_activationToken = token;
        emit mouseMessage(WM_LBUTTONDOWN);
        m_activationToken.clear();
    });
    connect(m_item, &StatusNotifierItem::secondaryActivateRequested, this,
            [this] { emit mouseMessage(WM_MBUTTONDOWN); });
    connect(m_item, &StatusNotifierItem::contextMenuRequested, this, [this](QPoint at) {
        m_menuPosition = at;
        emit mouseMessage(WM_RBUTTONDOWN);
    });
    connect(m_item, &StatusNotifierItem::stateChanged, this, &TrayIcon::reconsider);
    QTimer::singleShot(SettleTimeoutMs, m_item, [this] { settle(); });
    m_xembedTrayPresent = xembedTrayPresent();
    reconsider();
    m_trayWatch->start();
}

void TrayIcon::remove()
{
    m_trayWatch->stop();
    showXEmbedIcon(false);
    delete m_item;
    m_item = nullptr;
    m_added = false;
}

bool TrayIcon::isAdded() const
{
    return m_added;
}

bool TrayIcon::isSystemTrayAvailable()
{
    if (m_added)
        m_xembedTrayPresent = xembedTrayPresent();
    m_trayAvailable = availableNow();
    return m_trayAvailable;
}

bool TrayIcon::availableNow() const
{
    return m_added && ((m_item && m_item->isShown()) || (m_icon && m_xembedTrayPresent));
}

void TrayIcon::reconsider()
{
    if (!m_added)
        return;
    // Qt picks its D-Bus tray for good when a watcher is there the first time it is asked.
    showXEmbedIcon(xcbConnection() && !m_item->isWatcherPossiblyPresent());
    const bool before = m_trayAvailable;
    m_trayAvailable = availableNow();
    if (before != m_trayAvailable)
        emit trayAvailabilityChanged(m_trayAvailable);
    if (m_item->isSettled())
        settle();
}

void TrayIcon::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    emit settled();
}

void TrayIcon::showXEmbedIcon(bool show)
{
    if (!show) {
        delete m_icon;
        m_icon = nullptr;
        return;
    }
    if (m_icon)
        return;
    m_icon = new QSystemTrayIcon(m_image, this);
    m_icon->setToolTip(m_tip);
    // A press reports Trigger (left) or Context (right) at once; the double click comes after
    // its Trigger, as WM_LBUTTONDBLCLK follows WM_LBUTTONDOWN. Qt gets no menu of its own, so
    // the owner's handling opens it, and only once.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            emit mouseMessage(WM_LBUTTONDOWN);
            break;
        case QSystemTrayIcon::Context:
            m_menuPosition = QCursor::pos();
            emit mouseMessage(WM_RBUTTONDOWN);
            break;
        case QSystemTrayIcon::DoubleClick:
            emit mouseMessage(WM_LBUTTONDBLCLK);
            break;
        case QSystemTrayIcon::MiddleClick:
            emit mouseMessage(WM_MBUTTONDOWN);
            break;
        case QSystemTrayIcon::Unknown:
            break;
        }
    });
    m_icon->show();
}
