// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "private_session_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

// A private session bus for a test (nothing on it is started by activation), and on it, once started, a
// desktop notification service of the test's own (org.freedesktop.Notifications) that records each notice,
// hands out ids from 7 on, keeps count of the notices on its screen (a replaced notice keeps its id; a closed
// one leaves with a NotificationClosed) and sends the clicks the test asks for.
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
        uint replacesId = 0;
        // The id the service answered with.
        uint id = 0;
    };
    QList<Notice> notices;
    // The ids on the screen now, and the most that ever were at once.
    QSet<uint> open;
    qsizetype mostOpen = 0;
    // Off for a service that shows every notice as a new one, whatever it replaces.
    bool honoursReplacement = true;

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
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &, int expireTimeout)
    {
        const uint id = honoursReplacement && open.contains(replacesId) ? replacesId : m_nextId++;
        notices.append({appName, summary, body, actions, expireTimeout, replacesId, id});
        open.insert(id);
        mostOpen = std::max(mostOpen, open.size());
        return id;
    }

    void CloseNotification(uint id) { close(id, CloseCall); }

public:
    // The notice leaves the screen: the user dismissed it, or it expired.
    void close(uint id, uint reason = DismissedByUser)
    {
        if (!open.remove(id))
            return;
        QDBusMessage signal = QDBusMessage::createSignal(Path, Service, QStringLiteral("NotificationClosed"));
        signal << id << reason;
        QDBusConnection(QStringLiteral("notification-service")).send(signal);
    }

private:
    static constexpr uint DismissedByUser = 2;
    static constexpr uint CloseCall = 3;
    static inline const QString Service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString Path = QStringLiteral("/org/freedesktop/Notifications");

    PrivateSessionBus m_bus;
    uint m_nextId = 7;
};
