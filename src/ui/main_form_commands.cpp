// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's commands: its skin buttons, the messages of other starts of the
// client, the tray, and the key and click events of the login fields.
#include "main_form.h"

#include "web_browser_panel.h"
#include "window_shell.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

void TMainForm::runButtonCommand(int index)
{
    switch (index) {
    case GameTreeButton:
        if (TreeView1->isHidden())
            showGameTree();
        break;
    case GameListButton:
        if (ListView1->isHidden())
            showGameList();
        break;
    case LoginButton:
        m_login.loginButtonClicked();
        break;
    case ChangeUserButton:
        Panel5->hide();
        break;
    case CloseButton:
        exitRequested = false;
        close();
        break;
    case MinimiseButton:
        showMinimized();
        break;
    case ForgetAccountButton:
        m_login.forgetShownAccount();
        break;
    default:
        // The web sites and the options dialog come with their own windows.
        break;
    }
}

qintptr TMainForm::handleWindowMessage(quint32 msg, quintptr, qintptr)
{
    switch (msg) {
    case WM_RESTORE_CLIENT:
        bringBack(false);
        return 0;
    case WM_EXIT_CLIENT:
        exitRequested = true;
        // Closed once the sender has its answer: the close ends the message loop.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return 0;
    default:
        return 0;
    }
}

void TMainForm::N1Click()
{
    bringBack(true);
}

void TMainForm::N3Click()
{
    exitRequested = true;
    close();
}

// The tray flashes the taskbar entry when the desktop keeps the window in the background;
// a second start of the client does not.
void TMainForm::bringBack(bool flashWhenInactive)
{
    showNormal();
    raise();
    activateWindow();
    if (flashWhenInactive && !isActiveWindow())
        WindowShell::alertWindow(this);
    if (m_login.signedIn())
        WebBrowser5->Navigate(m_login.accountPageUrl());
}

void TMainForm::addTrayIcon() {}

void TMainForm::removeTrayIcon() {}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Edit1) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
            m_login.Edit1KeyDown(enter ? LoginFlow::EnterKey : key);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            Edit1Click();
        }
    } else if (watched == ComboBox1->lineEdit() && event->type() == QEvent::KeyRelease) {
        m_login.ComboBox1KeyUp();
    }
    return QWidget::eventFilter(watched, event);
}
