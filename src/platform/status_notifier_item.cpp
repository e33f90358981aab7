// SPDX-License-Identifier: GPL-3.0-or-later
#include "status_notifier_item.h"

#include "dbus_menu.h"
#include "window_activation.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QIcon>
#include <QImage>
#include <QtEndian>

#include <atomic>
#include <utility>

namespace {

// The watcher is found under this well-known name, but every call to it goes to the name's unique
// owner, which setWatcherOwner records.
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString WatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
// The item and its menu live at these two paths on the item's own connection; menu() tells panels
// where the menu is.
const QString ItemPath = QStringLiteral("/StatusNotifierItem");
const QString MenuPath = QStringLiteral("/MenuBar");
const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");

// Numbers items from 1 across threads, so that two items in one process get distinct connection
// names and distinct requested bus names.
int nextInstance()
{
    static std::atomic<int> instances = 0;
    return ++instances;
}

// Marshalled below as a (iiay) structure: width, height, then the raw bytes.
struct SniPixmap
{
    int width = 0;
    int height = 0;
    QByteArray argb; // ARGB32, each pixel in network byte order
};
using SniPixmapList = QList<SniPixmap>;

// Marshalled below as (sa(iiay)ss): icon name, pixmaps, title, text, in that order.
struct SniToolTip
{
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString text;
};

} // namespace

// The metatypes let QVariant and the D-Bus type system carry these structs; the operators below
// fix their wire layout.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)

namespace {

// Writer and reader must keep the same field order, as that order is the wire signature.
QDBusArgument &operator<<(QDBusArgument &argument, const SniPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &tip)
{
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

// One entry per size the icon reports; an icon that reports no sizes gives an empty list, leaving
// panels with the icon name alone.
SniPixmapList pixmapsOf(const QIcon &icon)
{
    SniPixmapList pixmaps;
    const QList<QSize> sizes = icon.availableSizes();
    for (const QSize &size : sizes) {
        // A pixel ratio of 1.0 makes the image exactly the listed size; ARGB32 makes each pixel
        // one native quint32 holding alpha, red, green and blue from the high byte down.
        const QImage image = icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        SniPixmap pixmap{image.width(), image.height(), {}};
        // A 22×22 icon needs 22 × 22 × 4 = 1936 bytes; widening to qsizetype before multiplying
        // keeps large sizes from overflowing int.
        pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
        uchar *out = reinterpret_cast<uchar *>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            // qToBigEndian writes the quint32 high byte first whatever the host order, so
            // 0xFF102030 becomes the bytes FF 10 20 30.
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, out += 4)
                qToBigEndian(line[x], out);
        }
        pixmaps << pixmap;
    }
    return pixmaps;
}

} // namespace

// What panels read and call on the item. The icon never changes, so no New* signal is ever
// needed.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // The pixmaps are converted once here; property reads only copy the stored list.
    StatusNotifierItemAdaptor(StatusNotifierItem *item, const QIcon &icon, const QString &iconName,
                              const QString &tip)
        : QDBusAbstractAdaptor(item), m_item(item), m_pixmaps(pixmapsOf(icon)), m_iconName(iconName),
          m_tip(tip)
    {
    }

    // These answers are fixed: the item never changes category or status, and no window id is
    // given.
    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return m_tip; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // The overlay, attention and movie properties are all answered empty through these two
    // readers.
    QString noName() const { return {}; }
    QString iconName() const { return m_iconName; }
    SniPixmapList iconPixmap() const { return m_pixmaps; }
    SniPixmapList noPixmaps() const { return {}; }
    // Only the title is filled in: the tooltip carries no icon name, no pixmaps and no body text.
    SniToolTip toolTip() const { return SniToolTip{{}, {}, m_tip, {}}; }
    // A left click is the restore action, not the menu.
    bool itemIsMenu() const { return false; }
    // The DBusMenu made in the constructor is exported at this same path.
    QDBusObjectPath menu() const { return QDBusObjectPath(MenuPath); }

public slots:
    // A panel that can hand on an activation token (KDE's) gives it just before Activate.
    void ProvideXdgActivationToken(const QString &token)
    {
        // The token is kept only if it survives the Latin-1 round trip unchanged and passes the
        // plausibility check; a character outside Latin-1 turns into '?' and fails the comparison.
        // Any rejected token clears an older one.
        const QByteArray bytes = token.toLatin1();
        m_activationToken = WindowActivation::isPlausibleToken(bytes) && QString::fromLatin1(bytes) == token
                                ? bytes
                                : QByteArray();
    }
    void Activate(int x, int y)
    {
        // std::exchange hands the token over and empties it, so it serves one activation; an
        // Activate with no token before it emits an empty one.
        emit m_item->activateRequested(QPoint(x, y), std::exchange(m_activationToken, QByteArray()));
    }
    void SecondaryActivate(int x, int y) { emit m_item->secondaryActivateRequested(QPoint(x, y)); }
    void ContextMenu(int x, int y) { emit m_item->contextMenuRequested(QPoint(x, y)); }
    // Scrolling over the icon is accepted and ignored.
    void Scroll(int, const QString &) {}

private:
    // The adaptor is a child of this item, so the item outlives it.
    StatusNotifierItem *m_item;
    SniPixmapList m_pixmaps;
    QString m_iconName;
    QString m_tip;
    QByteArray m_activationToken;
};

// A connection of our own: the item's name and objects come and go with it, and no other
// code's use of the session bus can stall it.
StatusNotifierItem::StatusNotifierItem(const QIcon &icon, const QString &iconName, const QString &tip,
                                       QMenu *menu, QObject *parent)
    : QObject(parent), m_instance(nextInstance()),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                          QStringLiteral("quorlinhub-tray-%1").arg(m_instance)))
{
    // With no session bus the owner counts as known and empty: isWatcherPossiblyPresent() and
    // isShown() both answer false, and nothing is exported.
    if (!m_bus.isConnected()) {
        m_ownerKnown = true;
        return;
    }

    // The types are registered before the adaptor exports properties that use them.
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();
    new StatusNotifierItemAdaptor(this, icon, iconName, tip);
    m_bus.registerObject(ItemPath, this, QDBusConnection::ExportAdaptors);
    // A plain child object holds the menu's adaptor so that it is exported at its own path, apart
    // from the item's interface.
    auto *menuObject = new QObject(this);
    new DBusMenu(menu, menuObject);
    m_bus.registerObject(MenuPath, menuObject, QDBusConnection::ExportAdaptors);

    // Each change of owner, including the name's loss (an empty new owner), resets the item's
    // state through setWatcherOwner.
    auto *watcher =
        new QDBusServiceWatcher(WatcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { setWatcherOwner(newOwner); });
    // Matched on any sender, as the watcher's owner changes; the slots check who sent them.
    m_bus.connect(QString(), WatcherPath, WatcherInterface, QStringLiteral("StatusNotifierHostRegistered"),
                  this, SLOT(hostRegistered()));
    m_bus.connect(QString(), WatcherPath, WatcherInterface, QStringLiteral("StatusNotifierHostUnregistered"),
                  this, SLOT(hostUnregistered()));

    // For process 1234 and the first item this is "org.kde.StatusNotifierItem-1234-1".
    const QString wanted = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(m_instance);
    QDBusMessage requestName =
        QDBusMessage::createMethodCall(BusService, BusPath, BusService, QStringLiteral("RequestName"));
    // The flag and the reply code come from the D-Bus RequestName call: the flag asks for an error
    // instead of a place in a queue, and the code reports that the name is now ours.
    constexpr uint DoNotQueue = 4;
    constexpr uint PrimaryOwner = 1;
    requestName << wanted << DoNotQueue;
    // Registration needs the service name, so the watcher is asked only after this reply; if the
    // owner arrived first, registerWithWatcher had returned early and runs now.
    callAsync(requestName, [this, wanted](const QDBusMessage &reply) {
        // Without the usual name the item is still reachable under the connection's own.
        const bool named = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                           reply.arguments().constFirst().toUInt() == PrimaryOwner;
        // baseService() is the connection's unique name, such as ":1.42".
        m_serviceName = named ? wanted : m_bus.baseService();
        registerWithWatcher();
    });

    // The watcher's signals report only changes, so its present owner is asked once; an error
    // reply, as when nobody owns the name, reads as no owner.
    QDBusMessage getOwner =
        QDBusMessage::createMethodCall(BusService, BusPath, BusService, QStringLiteral("GetNameOwner"));
    getOwner << WatcherService;
    callAsync(getOwner, [this](const QDBusMessage &reply) {
        // The name's owner may have changed before this answer came; that news is newer.
        if (m_ownerKnown)
            return;
        const bool owned = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
        setWatcherOwner(owned ? reply.arguments().constFirst().toString() : QString());
    });
}

// Unregistering and then closing the private connection drops the item's names, which tells panels
// that it is gone.
StatusNotifierItem::~StatusNotifierItem()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterObject(MenuPath);
        m_bus.unregisterObject(ItemPath);
        QDBusConnection::disconnectFromBus(m_bus.name());
    }
}

// True until the bus has answered; after that, true only while some owner holds the name.
bool StatusNotifierItem::isWatcherPossiblyPresent() const
{
    return !m_ownerKnown || !m_watcherOwner.isEmpty();
}

// Requires an owner, an accepted registration and a host, all three.
bool StatusNotifierItem::isShown() const
{
    return !m_watcherOwner.isEmpty() && m_registered && m_hostRegistered;
}

// Signals are matched on any sender, so one counts only if it came from the present owner's unique
// name; a call made directly in process counts, and with no owner nothing does.
bool StatusNotifierItem::sentByWatcher() const
{
    return !m_watcherOwner.isEmpty() && (!calledFromDBus() || message().service() == m_watcherOwner);
}

void StatusNotifierItem::hostRegistered()
{
    if (!sentByWatcher())
        return;
    // Set at once from the signal, without asking the property.
    m_hostRegistered = true;
    // A watcher that refused the item while it had no host may take it now; one still
    // answering the first registration would only be told the same item twice.
    if (m_registrationAnswered && !m_registered)
        registerWithWatcher();
    emit stateChanged();
}

void StatusNotifierItem::hostUnregistered()
{
    // Another host may still be there, so the property decides rather than the signal.
    if (sentByWatcher())
        askWhetherHostRegistered();
}

void StatusNotifierItem::setWatcherOwner(const QString &owner)
{
    // Raising the generation makes every reply to calls sent to the previous owner be dropped.
    ++m_generation;
    m_ownerKnown = true;
    m_watcherOwner = owner;
    m_registered = false;
    m_registrationAnswered = false;
    m_hostRegistered = false;
    // An empty owner means the watcher is gone: only the reset and the signal remain.
    if (!owner.isEmpty()) {
        registerWithWatcher();
        askWhetherHostRegistered();
    }
    emit stateChanged();
}

void StatusNotifierItem::registerWithWatcher()
{
    // Both the RequestName reply and the owner are needed, and either may come first; whichever
    // comes last triggers the registration.
    if (m_watcherOwner.isEmpty() || m_serviceName.isEmpty())
        return;
    // Addressed to the unique owner, so a watcher that takes the name over in the meantime never
    // receives a call meant for its predecessor.
    QDBusMessage call = QDBusMessage::createMethodCall(m_watcherOwner, WatcherPath, WatcherInterface,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    const quint64 generation = m_generation;
    callAsync(call, [this, generation](const QDBusMessage &reply) {
        if (generation != m_generation)
            return;
        // Any reply that is not an error counts as accepted; an error leaves the item
        // unregistered, and hostRegistered may try again.
        m_registered = reply.type() == QDBusMessage::ReplyMessage;
        m_registrationAnswered = true;
        emit stateChanged();
    });
}

void StatusNotifierItem::askWhetherHostRegistered()
{
    // The property comes back as a variant inside a variant, which is why the reply is unwrapped
    // through QDBusVariant.
    QDBusMessage call = QDBusMessage::createMethodCall(m_watcherOwner, WatcherPath,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << WatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    const quint64 generation = m_generation;
    callAsync(call, [this, generation](const QDBusMessage &reply) {
        if (generation != m_generation)
            return;
        // An error, an empty reply or a value that is not true all count as no host.
        m_hostRegistered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                           qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
        emit stateChanged();
    });
}

void StatusNotifierItem::callAsync(const QDBusMessage &call, std::function<void(const QDBusMessage &)> done)
{
    // The pending watcher is a child of this item, and finished is connected with this item as
    // context, so no reply reaches a destroyed item.
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher *finished) {
                // deleteLater, not delete: the watcher is still emitting finished while this
                // lambda runs.
                finished->deleteLater();
                // callAsync itself drops nothing; the generation checks live in the done functions
                // that compare against m_generation.
                done(finished->reply());
            });
}

#include "status_notifier_item.moc"
