// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "private_session_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A private session bus for a test (nothing on it is started by activation), and on it, once started, a desktop
// notification service of the test's own (org.freedesktop.Notifications) that records each
// notice, hands out ids from 7 on and sends the clicks the test asks for.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice
    {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        int expireTimeout = -1;
    };
    QList<Notice> notices;

    ~NotificationService() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
        m_bus.stop();
    }

    // The bus's address, or empty when no bus came up.
    QString startBus() { return m_bus.start(); }

    bool startService()
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("notification-service"));
        return bus.registerObject(Path, this, QDBusConnection::ExportAllSlots) &&
               bus.registerService(Service);
    }

    // The user clicks the notice with this id, or chooses another of its actions.
    void invoke(uint id, const QString &action = QStringLiteral("default"))
    {
        QDBusMessage signal = QDBusMessage::createSignal(Path, Service, QStringLiteral("ActionInvoked"));
        signal << id << action;
        QDBusConnection(QStringLiteral("notification-service")).send(signal);
    }

public Q_SLOTS:
    uint Notify(const QString &appName, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int expireTimeout)
    {
        notices.append({appName, summary, body, actions, expireTimeout});
        return uint(6 + notices.size());
    }

private:
    static inline const QString Service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString Path = QStringLiteral("/org/freedesktop/Notifications");

    PrivateSessionBus m_bus;
};
