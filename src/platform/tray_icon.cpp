// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray_icon.h"

#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// How often the presence of a tray is checked while the icon is added; Qt caches the answer,
// so a check costs nothing and a vanished tray is noticed within a second.
constexpr int TrayWatchIntervalMs = 1000;

} // namespace

TrayIcon::TrayIcon(QObject *parent) : QObject(parent)
{
    m_trayWatch = new QTimer(this);
    m_trayWatch->setInterval(TrayWatchIntervalMs);
    connect(m_trayWatch, &QTimer::timeout, this, [this] {
        const bool before = m_trayAvailable;
        if (isSystemTrayAvailable() != before)
            emit trayAvailabilityChanged(m_trayAvailable);
    });
}

TrayIcon::~TrayIcon()
{
    remove();
}

void TrayIcon::add(const QIcon &icon, const QString &tip)
{
    if (m_icon)
        return;
    m_icon = new QSystemTrayIcon(icon, this);
    m_icon->setToolTip(tip);
    // On X11 a press reports Trigger (left) or Context (right) at once; the double click
    // comes after its Trigger, as WM_LBUTTONDBLCLK follows WM_LBUTTONDOWN.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            emit mouseMessage(WM_LBUTTONDOWN);
            break;
        case QSystemTrayIcon::Context:
            emit mouseMessage(WM_RBUTTONDOWN);
            break;
        case QSystemTrayIcon::DoubleClick:
            emit mouseMessage(WM_LBUTTONDBLCLK);
            break;
        case QSystemTrayIcon::MiddleClick:
            emit mouseMessage(WM_MBUTTONDOWN);
            break;
        case QSystemTrayIcon::Unknown:
            break;
        }
    });
    m_icon->show();
    isSystemTrayAvailable();
    m_trayWatch->start();
}

void TrayIcon::remove()
{
    m_trayWatch->stop();
    if (!m_icon)
        return;
    m_icon->hide();
    delete m_icon;
    m_icon = nullptr;
}

bool TrayIcon::isAdded() const
{
    return m_icon != nullptr;
}

bool TrayIcon::isSystemTrayAvailable()
{
    m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    return m_trayAvailable;
}
