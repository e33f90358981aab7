// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_notifications.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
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
    m_waiting.push_back({summary, body, std::move(activated), std::move(failed)});
    // Older notices that never went out are superseded, as a burst of notice windows is.
    while (m_waiting.size() > MaxShown)
        m_waiting.pop_front();
    sendNext();
}

void DesktopNotifications::sendNext()
{
    if (m_sending || m_waiting.empty())
        return;
    Notice notice = std::move(m_waiting.front());
    m_waiting.pop_front();
    uint replaced = 0;
    if (m_shown.size() >= MaxShown) {
        replaced = m_shown.front();
        forget(replaced);
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // The name the desktop shows for the sender, no icon, and no expiry of its own: the user
    // dismisses it, or a newer notice takes its place.
    notify << QCoreApplication::applicationName() << replaced << QString() << notice.summary << notice.body
           << QStringList{DefaultAction, QStringLiteral("打开")} << QVariantMap() << int(0);
    m_sending = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, replaced, activated = std::move(notice.activated),
             failed = std::move(notice.failed)](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                m_sending = false;
                const QDBusPendingReply<uint> reply = *call;
                if (reply.isError()) {
                    if (failed)
                        failed();
                } else {
                    const uint id = reply.value();
                    // A service that showed a new notice instead of replacing the old one is
                    // asked to close the old one.
                    if (replaced != 0 && id != replaced) {
                        m_bus.asyncCall(QDBusMessage::createMethodCall(Service, Path, Interface,
                                                                       QStringLiteral("CloseNotification"))
                                        << replaced);
                    }
                    forget(id);
                    m_shown.push_back(id);
                    m_activated.insert(id, activated);
                }
                sendNext();
            });
}

void DesktopNotifications::forget(uint id)
{
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), id), m_shown.end());
    m_activated.remove(id);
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
    forget(id);
}
