// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QObject>
#include <QPoint>

class QMenu;
class QSystemTrayIcon;
class StatusNotifierItem;
class XEmbedTrayWatch;

// The client's icon in the desktop's notification area. Presses over the icon arrive as the
// mouse messages a tray icon's owner gets on Windows, so the owner's handling reads as it
// would there.
//
// Two kinds of tray are served: D-Bus trays (a StatusNotifierWatcher on the session bus,
// which shows the icon's menu itself) and, on X11 while no watcher is there, XEmbed trays
// through Qt's own tray icon. Qt is never asked for its tray while a watcher exists, since
// Qt would then publish its own item and ask the panel in blocking calls.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    static constexpr int WM_LBUTTONDOWN = 0x0201;
    static constexpr int WM_LBUTTONDBLCLK = 0x0203;
    static constexpr int WM_RBUTTONDOWN = 0x0204;
    static constexpr int WM_MBUTTONDOWN = 0x0207;

    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    // The icon stays added until remove(); a tray that appears later shows it too. `menu` is
    // published as the icon's menu to trays that show menus themselves. The icon is offered
    // at the sizes panels use; when the desktop's icon theme has `themeIconName`, that icon
    // is drawn instead and D-Bus trays are given its name as well.
    void add(const QIcon &icon, const QString &tip, QMenu *menu, const QString &themeIconName = {});
    void remove();
    bool isAdded() const;

    // Whether the desktop shows the icon right now. Asked each time it matters: a tray can
    // come and go while the client runs. The answer is remembered, so that a tray the window
    // was just hidden to is reported gone even when it came and went unnoticed. Never waits
    // on a panel.
    bool isSystemTrayAvailable();

    // Where the menu belongs after the last WM_RBUTTONDOWN: the pointer on an XEmbed tray,
    // the place the panel asked for on a D-Bus tray.
    QPoint menuPosition() const { return m_menuPosition; }

    // The desktop's activation token for the WM_LBUTTONDOWN being reported right now, when the
    // tray gave one: valid only while the owner handles that message.
    const QByteArray &activationToken() const { return m_activationToken; }

signals:
    void mouseMessage(int message);
    // The notification area went away or came back while the icon is added. Reported as the
    // desktop tells it, without polling.
    void trayAvailabilityChanged(bool available);

private:
    bool availableNow() const;
    // Keeps Qt's XEmbed icon only while no watcher may be there, and reports a change of
    // availability.
    void reconsider();
    void showXEmbedIcon(bool show);

    QIcon m_image;
    QString m_tip;
    bool m_added = false;
    StatusNotifierItem *m_item = nullptr;
    QSystemTrayIcon *m_icon = nullptr;
    XEmbedTrayWatch *m_xembedWatch = nullptr;
    bool m_trayAvailable = false;
    QPoint m_menuPosition;
    QByteArray m_activationToken;
};
