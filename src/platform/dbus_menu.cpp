// SPDX-License-Identifier: GPL-3.0-or-later
#include "dbus_menu.h"

#include <QAction>
#include <QActionEvent>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QMenu>

namespace {

// The root item's id. idOf starts counting at 1, so no entry ever gets this id.
constexpr int RootId = 0;

// Qt marks the mnemonic with '&' ("&&" for a literal one), dbusmenu with '_' ("__").
QString dbusMenuLabel(const QString &text)
{
    QString label;
    label.reserve(text.size());
    // For example, "&Open" becomes "_Open", "A && B" becomes "A & B", and "snake_case" becomes
    // "snake__case". A lone '&' at the end becomes '_'.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('_')) {
            label += QLatin1String("__");
        } else if (c == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
                label += c;
                ++i;
            } else {
                label += QLatin1Char('_');
            }
        } else {
            label += c;
        }
    }
    return label;
}

} // namespace

// The item is written as (id, properties, children), with each child wrapped in a variant, which
// gives the signature (ia{sv}av).
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

// Each child variant is read with this same operator, so nested layouts are read recursively.
// Children are cleared first, so a reused item keeps none of its old ones.
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayoutItem childItem;
        qvariant_cast<QDBusArgument>(child.variant()) >> childItem;
        item.children << childItem;
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

// The menu may be null. In that case the root has no children and every other id is unknown. The
// filter watches the menu's add, change and remove events to signal layout changes.
DBusMenu::DBusMenu(QMenu *menu, QObject *exported) : QDBusAbstractAdaptor(exported), m_menu(menu)
{
    registerTypes();
    if (m_menu)
        m_menu->installEventFilter(this);
}

void DBusMenu::registerTypes()
{
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
}

QString DBusMenu::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
}

// Only the root, asked with a depth other than 0 (-1 included), lists the entries. Any other id
// gets its own properties and no children, and an unknown id gets empty ones. The revision
// returned lets the panel match this answer with LayoutUpdated.
uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                         DBusMenuLayoutItem &layout)
{
    layout = DBusMenuLayoutItem{parentId, properties(parentId, propertyNames), {}};
    // The menu is flat: only the root has children, and a depth of 0 asks for none.
    if (parentId == RootId && recursionDepth != 0 && m_menu) {
        // Listing an entry numbers it on its first appearance.
        for (QAction *entry : m_menu->actions()) {
            const int id = idOf(entry);
            layout.children << DBusMenuLayoutItem{id, properties(id, propertyNames), {}};
        }
    }
    return m_revision;
}

// Ids with no entry are left out, with no error.
DBusMenuItemPropertiesList DBusMenu::GetGroupProperties(const QList<int> &ids,
                                                        const QStringList &propertyNames)
{
    DBusMenuItemPropertiesList list;
    for (int id : ids) {
        if (id == RootId || action(id))
            list << DBusMenuItemProperties{id, properties(id, propertyNames)};
    }
    return list;
}

// A property the item lacks comes back as an empty string; "label" of a separator is one example.
QDBusVariant DBusMenu::GetProperty(int id, const QString &name)
{
    return QDBusVariant(properties(id, {name}).value(name, QString()));
}

// The data and timestamp are not used, and an unknown id is ignored.
void DBusMenu::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    triggerLater(id, eventId);
}

// The ids returned are those with no entry; the root is never among them.
QList<int> DBusMenu::EventGroup(const QList<DBusMenuEvent> &events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent &event : events) {
        if (!triggerLater(event.id, event.eventId))
            idErrors << event.id;
    }
    return idErrors;
}

bool DBusMenu::AboutToShow(int)
{
    return false;
}

// No item ever needs an update before it is shown, since changes are signalled by LayoutUpdated.
// Only unknown ids are reported.
QList<int> DBusMenu::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    idErrors.clear();
    for (int id : ids) {
        if (id != RootId && !action(id))
            idErrors << id;
    }
    return {};
}

// Every add, change or remove raises the revision and announces the whole root. On removal the id
// mapping is dropped, so an action that is added again gets a new id. The event is always passed
// on, never consumed.
bool DBusMenu::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ActionRemoved:
        m_ids.remove(static_cast<QActionEvent *>(event)->action());
        emit LayoutUpdated(++m_revision, RootId);
        break;
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
        emit LayoutUpdated(++m_revision, RootId);
        break;
    default:
        break;
    }
    return QDBusAbstractAdaptor::eventFilter(watched, event);
}

// The search is linear over the menu's actions. Because it goes through idOf, it also numbers any
// entry not seen before.
QAction *DBusMenu::action(int id)
{
    if (!m_menu || id == RootId)
        return nullptr;
    for (QAction *entry : m_menu->actions()) {
        if (idOf(entry) == id)
            return entry;
    }
    return nullptr;
}

// Ids stay with their entry for as long as it is in the menu, as panels cache them.
int DBusMenu::idOf(QAction *entry)
{
    auto it = m_ids.constFind(entry);
    if (it != m_ids.constEnd())
        return it.value();
    // Ids only grow and are never reused, so a panel's cached id cannot come to mean another
    // entry.
    m_ids.insert(entry, m_nextId);
    return m_nextId++;
}

// The root reports only children-display. A separator gets type and visible but no label or
// enabled state. An empty list of names asks for everything, and names the item lacks are skipped.
QVariantMap DBusMenu::properties(int id, const QStringList &names)
{
    QVariantMap all;
    if (id == RootId) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (const QAction *entry = action(id)) {
        if (entry->isSeparator()) {
            all.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            all.insert(QStringLiteral("label"), dbusMenuLabel(entry->text()));
            all.insert(QStringLiteral("enabled"), entry->isEnabled());
        }
        all.insert(QStringLiteral("visible"), entry->isVisible());
    }
    if (names.isEmpty())
        return all;
    QVariantMap asked;
    for (const QString &name : names) {
        if (all.contains(name))
            asked.insert(name, all.value(name));
    }
    return asked;
}

// The entry runs once the panel has its answer: "退出" ends the client, and the panel should
// not wait on a process that is going away.
bool DBusMenu::triggerLater(int id, const QString &eventId)
{
    // An unknown id counts as an error only when it is not the root. Only a "clicked" event on an
    // enabled entry that is not a separator triggers the entry; any other event is accepted and
    // ignored.
    QAction *entry = action(id);
    if (!entry)
        return id == RootId;
    if (eventId == QLatin1String("clicked") && entry->isEnabled() && !entry->isSeparator())
        QMetaObject::invokeMethod(entry, &QAction::trigger, Qt::QueuedConnection);
    return true;
}
