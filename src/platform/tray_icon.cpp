// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray_icon.h"

#include "status_notifier_item.h"

#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace {

// Sizes the icon is drawn at for panels: the common panel heights, and twice some of them for
// HiDPI panels.
constexpr int TraySizes[] = {16, 22, 24, 32, 48, 64};

template <typename Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t *xcbConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    const XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr),
        &std::free);
    return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// An XEmbed tray owns the selection _NET_SYSTEM_TRAY_S<screen> of some screen.
QList<xcb_atom_t> traySelections(xcb_connection_t *connection)
{
    QList<xcb_atom_t> selections;
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int screen = 0; screen < screens; ++screen)
        selections << internAtom(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
    return selections;
}

} // namespace

// Follows the XEmbed tray through what the X server reports anyway, so that a client hidden
// in the tray is never woken to look for one: a new tray announces itself with the MANAGER
// message on the root window (Qt listens to the root's structure events), and the tray's
// window is watched for its end.
class XEmbedTrayWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    XEmbedTrayWatch(xcb_connection_t *connection, std::function<void()> changed, QObject *parent)
        : QObject(parent), m_connection(connection), m_changed(std::move(changed)),
          m_selections(traySelections(connection)), m_manager(internAtom(connection, "MANAGER"))
    {
        qGuiApp->installNativeEventFilter(this);
        refresh();
    }

    ~XEmbedTrayWatch() override
    {
        if (qGuiApp)
            qGuiApp->removeNativeEventFilter(this);
    }

    bool isTrayPresent() const { return !m_owners.isEmpty(); }

    // Asks the X server again; it answers itself, without asking the tray, so a hung tray
    // costs nothing.
    void refresh()
    {
        QList<xcb_window_t> owners;
        for (xcb_atom_t selection : std::as_const(m_selections)) {
            if (selection == XCB_ATOM_NONE)
                continue;
            const XcbReply<xcb_get_selection_owner_reply_t> owner(
                xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection),
                                              nullptr),
                &std::free);
            if (owner && owner->owner != XCB_WINDOW_NONE)
                owners << owner->owner;
        }
        for (xcb_window_t owner : std::as_const(owners)) {
            if (!m_owners.contains(owner)) {
                const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(m_connection, owner, XCB_CW_EVENT_MASK, &mask);
            }
        }
        xcb_flush(m_connection);
        m_owners = owners;
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        bool relevant = false;
        switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            const auto *client = reinterpret_cast<const xcb_client_message_event_t *>(event);
            relevant = client->type == m_manager && client->format == 32 &&
                       m_selections.contains(client->data.data32[1]);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            relevant = m_owners.contains(reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window);
            break;
        default:
            break;
        }
        // Asked after Qt has seen the event too: no round trip to the X server inside its dispatch.
        if (relevant)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    refresh();
                    m_changed();
                },
                Qt::QueuedConnection);
        return false;
    }

private:
    xcb_connection_t *m_connection;
    std::function<void()> m_changed;
    QList<xcb_atom_t> m_selections;
    xcb_atom_t m_manager;
    QList<xcb_window_t> m_owners;
};

namespace {

// Drawn at every size a panel may ask for. A size the icon does not have is scaled from its
// largest: by whole multiples without smoothing, so that a pixel-drawn icon stays sharp.
QIcon atTraySizes(const QIcon &icon)
{
    QList<QSize> sizes = icon.availableSizes();
    for (int side : TraySizes) {
        if (!sizes.contains(QSize(side, side)))
            sizes << QSize(side, side);
    }
    QSize largest;
    for (const QSize &size : icon.availableSizes()) {
        if (size.width() * size.height() > largest.width() * largest.height())
            largest = size;
    }
    QIcon result;
    for (const QSize &size : std::as_const(sizes)) {
        QImage image = icon.pixmap(size, 1.0).toImage();
        if (image.isNull() && largest.isValid())
            image = icon.pixmap(largest, 1.0).toImage();
        if (image.isNull())
            continue;
        if (image.size() != size) {
            const bool whole = size.width() % image.width() == 0 && size.height() % image.height() == 0;
            image = image.scaled(size, Qt::KeepAspectRatio,
                                 whole ? Qt::FastTransformation : Qt::SmoothTransformation);
        }
        result.addPixmap(QPixmap::fromImage(image));
    }
    return result;
}

} // namespace

TrayIcon::TrayIcon(QObject *parent) : QObject(parent) {}

TrayIcon::~TrayIcon()
{
    remove();
}

void TrayIcon::add(const QIcon &icon, const QString &tip, QMenu *menu, const QString &themeIconName)
{
    if (m_added)
        return;
    m_added = true;
    // The installed theme's icon is drawn for the size asked, where there is one.
    const bool themed = !themeIconName.isEmpty() && QIcon::hasThemeIcon(themeIconName);
    m_image = atTraySizes(themed ? QIcon::fromTheme(themeIconName) : icon);
    m_tip = tip;
    m_item = new StatusNotifierItem(m_image, themed ? themeIconName : QString(), tip, menu, this);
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
    if (xcb_connection_t *connection = xcbConnection())
        m_xembedWatch = new XEmbedTrayWatch(
            connection, [this] { reconsider(); }, this);
    reconsider();
}

void TrayIcon::remove()
{
    delete m_xembedWatch;
    m_xembedWatch = nullptr;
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
    if (m_xembedWatch)
        m_xembedWatch->refresh();
    m_trayAvailable = availableNow();
    return m_trayAvailable;
}

bool TrayIcon::availableNow() const
{
    return m_added &&
           ((m_item && m_item->isShown()) || (m_icon && m_xembedWatch && m_xembedWatch->isTrayPresent()));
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
