// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QIcon;
class QSystemTrayIcon;
class QTimer;

// The client's icon in the desktop's notification area. Presses over the icon arrive as the
// mouse messages a tray icon's owner gets on Windows, so the owner's handling reads as it
// would there.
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

    // The icon stays added until remove(); a tray that appears later shows it too.
    void add(const QIcon &icon, const QString &tip);
    void remove();
    bool isAdded() const;

    // Whether the desktop has a notification area right now. Asked each time it matters:
    // a tray can come and go while the client runs. The answer is remembered, so that a tray
    // the window was just hidden to is reported gone even when it came and went between two
    // of the regular checks.
    bool isSystemTrayAvailable();

signals:
    void mouseMessage(int message);
    // The notification area went away or came back while the icon is added.
    void trayAvailabilityChanged(bool available);

private:
    QSystemTrayIcon *m_icon = nullptr;
    QTimer *m_trayWatch = nullptr;
    bool m_trayAvailable = false;
};
