// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

// Notices through the desktop's notification service (org.freedesktop.Notifications on the
// session bus), for desktops where a window cannot place itself, as on Wayland. Every call is
// asynchronous: a slow or missing service never holds up the client.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject *parent = nullptr);

    // Shows a notice that stays until the user dismisses it. `activated` runs when the user
    // clicks it (the service's "default" action); `failed` runs, later, when no service took it.
    void show(const QString &summary, const QString &body, std::function<void()> activated,
              std::function<void()> failed);

private Q_SLOTS:
    void actionInvoked(uint id, const QString &action);
    void closed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QHash<uint, std::function<void()>> m_activated;
};
