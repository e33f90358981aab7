// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QIcon;
class QMenu;

// The tray icon as the D-Bus trays of today's desktops take it: a StatusNotifierItem with the
// icon's menu published beside it, on a session-bus connection of its own. The item follows
// whoever owns the StatusNotifierWatcher name and registers with each new owner; every call
// to the watcher is asynchronous, so a panel that hangs or restarts never holds up the client.
class StatusNotifierItem : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    // iconName: the icon's name in the desktop's icon theme, or empty; the pixmaps are sent
    // at every size the icon has.
    StatusNotifierItem(const QIcon &icon, const QString &iconName, const QString &tip, QMenu *menu,
                       QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Someone owns the watcher's name. Until the bus has said whether anyone does, the answer
    // is yes, so that nothing else claims the tray meanwhile.
    bool isWatcherPossiblyPresent() const;
    // A watcher took the item and says a tray host is there to show it.
    bool isShown() const;

signals:
    // token: the desktop's activation token for this press, empty when it gave none.
    void activateRequested(QPoint at, const QByteArray &token);
    void secondaryActivateRequested(QPoint at);
    void contextMenuRequested(QPoint at);
    // Whether a watcher is there or the item is shown changed.
    void stateChanged();

private slots:
    void hostRegistered();
    void hostUnregistered();

private:
    bool sentByWatcher() const;
    void setWatcherOwner(const QString &owner);
    void registerWithWatcher();
    void askWhetherHostRegistered();
    // Sends the call and hands its reply to `done`, unless the watcher changed meanwhile.
    void callAsync(const QDBusMessage &call, std::function<void(const QDBusMessage &)> done);

    int m_instance;
    QDBusConnection m_bus;
    QString m_serviceName;
    QString m_watcherOwner;
    bool m_ownerKnown = false;
    bool m_registered = false;
    bool m_registrationAnswered = false;
    bool m_hostRegistered = false;
    // Counts the watcher's owners, so that a late reply of an earlier one is dropped.
    quint64 m_generation = 0;
};
