// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_notifications.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notice itself sends.
const QString DefaultAction = QStringLiteral("default");

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    m_bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(closed(uint, uint)));
}

void DesktopNotifications::show(const QString &summary, const QString &body, std::function<void()> activated,
                                std::function<void()> failed)
{
    QDBusMessage notify = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // The name the desktop shows for the sender, no icon, a new notice (id 0) that never
    // expires by itself: the user dismisses it.
    notify << QCoreApplication::applicationName() << uint(0) << QString() << summary << body
           << QStringList{DefaultAction, QStringLiteral("打开")} << QVariantMap() << int(0);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, activated = std::move(activated), failed = std::move(failed)](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<uint> reply = *call;
            if (reply.isError()) {
                if (failed)
                    failed();
                return;
            }
            m_activated.insert(reply.value(), activated);
        });
}

void DesktopNotifications::actionInvoked(uint id, const QString &action)
{
    const auto found = m_activated.constFind(id);
    if (found == m_activated.cend() || action != DefaultAction)
        return;
    // The notice stays, as the window's link button leaves it.
    if (*found)
        (*found)();
}

void DesktopNotifications::closed(uint id, uint)
{
    m_activated.remove(id);
}
