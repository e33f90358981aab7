// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

// Notices through the desktop's notification service (org.freedesktop.Notifications on the
// session bus), for desktops where a window cannot place itself, as on Wayland. Every call is
// asynchronous: a slow or missing service never holds up the client.
//
// At most MaxShown notices are on the screen, as with the client's own notice windows: once
// that many are shown, a new one takes the place of the oldest (the service's replaces_id).
// One request is on the bus at a time, so the ids of the shown ones are always known when the
// next one goes out; what comes meanwhile waits, and only the newest MaxShown wait.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxShown = 3;

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject *parent = nullptr);

    // Shows a notice that stays until the user dismisses it or a newer one takes its place.
    // `activated` runs when the user clicks it (the service's "default" action); `failed` runs,
    // later, when no service took it.
    void show(const QString &summary, const QString &body, std::function<void()> activated,
              std::function<void()> failed);

    // How many notices the service has shown and not yet reported closed.
    int shownCount() const { return int(m_shown.size()); }

private Q_SLOTS:
    void actionInvoked(uint id, const QString &action);
    void closed(uint id, uint reason);

private:
    struct Notice
    {
        QString summary;
        QString body;
        std::function<void()> activated;
        std::function<void()> failed;
    };

    void sendNext();
    void forget(uint id);

    QDBusConnection m_bus;
    // Oldest first.
    std::deque<Notice> m_waiting;
    std::deque<uint> m_shown;
    QHash<uint, std::function<void()>> m_activated;
    bool m_sending = false;
};
