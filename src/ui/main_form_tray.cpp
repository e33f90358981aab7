// SPDX-License-Identifier: GPL-3.0-or-later
// The main window in the tray: its icon and menu, hiding and bringing back, and the end of
// the desktop session.
#include "main_form.h"

#include "tray_icon.h"
#include "web_browser_panel.h"
#include "window_activation.h"
#include "window_shell.h"

#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

namespace {

// Time the desktop gets to activate the window before the client decides that it kept it in
// the background; asking straight after the request would always find it inactive.
constexpr int ActivationGraceMs = 1000;
// How long a "/background" start waits for a panel before it gives the window to the
// taskbar: at log-in the panel usually comes up a few seconds after the client.
constexpr int TrayGraceMs = 10000;

} // namespace

void TMainForm::createTrayIcon()
{
    m_trayIcon = new TrayIcon(this);
    connect(m_trayIcon, &TrayIcon::mouseMessage, this,
            [this](int message) { handleWindowMessage(WM_TRAY_ICON, 0, message); });
    // A tray that goes away must not take the only way back to a hidden window with it; one
    // that comes takes back a window that went to the taskbar only for want of a tray.
    connect(m_trayIcon, &TrayIcon::trayAvailabilityChanged, this, [this](bool available) {
        if (!available && isHidden())
            minimiseForWantOfTray();
        else if (available && m_minimisedForWantOfTray && isMinimized())
            hide();
    });
}

void TMainForm::addTrayIcon()
{
    // Never while the client is on its way out.
    if (!exitRequested)
        m_trayIcon->add(windowIcon(), Caption, PopupMenu1, QStringLiteral("quorlinhub"));
}

void TMainForm::removeTrayIcon()
{
    if (m_trayIcon)
        m_trayIcon->remove();
}

void TMainForm::trayMouseMessage(int message)
{
    switch (message) {
    case TrayIcon::WM_LBUTTONDOWN:
        N1Click();
        break;
    case TrayIcon::WM_RBUTTONDOWN:
        PopupMenu1->popup(m_trayIcon->menuPosition());
        break;
    default:
        break;
    }
}

void TMainForm::showAtStart()
{
    if (!m_startsHidden) {
        show();
        return;
    }
    // The panel may come up after the client, as at log-in: the window stays hidden while it
    // may still come, and a tray that comes in time keeps it there.
    QTimer::singleShot(TrayGraceMs, this, [this] {
        if (isHidden() && !m_trayIcon->isSystemTrayAvailable() && WindowShell::canMinimise())
            minimiseForWantOfTray();
    });
}

// Without a tray a hidden window could only come back through a second start of the client,
// which nobody would guess: there the window goes to the taskbar instead.
void TMainForm::hideToTray()
{
    if (m_trayIcon->isSystemTrayAvailable())
        hide();
    else
        minimiseForWantOfTray();
}

void TMainForm::minimiseForWantOfTray()
{
    m_minimisedForWantOfTray = true;
    WindowShell::showMinimized(this);
}

void TMainForm::N1Click()
{
    // A click on the icon may come with the desktop's activation token; the menu's does not.
    bringBack(true, m_trayIcon ? m_trayIcon->activationToken() : QByteArray());
}

void TMainForm::N3Click()
{
    exitRequested = true;
    close();
}

// The tray flashes the taskbar entry when the desktop keeps the window in the background;
// a second start of the client does not.
void TMainForm::bringBack(bool flashWhenInactive, const QByteArray &activationToken)
{
    m_minimisedForWantOfTray = false;
    showNormal();
    raise();
    WindowActivation::activate(this, activationToken);
    if (flashWhenInactive) {
        QTimer::singleShot(ActivationGraceMs, this, [this] {
            if (QGuiApplication::applicationState() != Qt::ApplicationActive || isMinimized())
                WindowShell::alertWindow(this);
        });
    }
    if (m_login.signedIn())
        WebBrowser5->Navigate(m_login.accountPageUrl());
}

// Everything is saved by the normal close, which the session now cannot refuse.
void TMainForm::endSession()
{
    exitRequested = true;
    sessionEnding = true;
    close();
}
