// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's commands: its skin buttons, the messages of other starts of the
// client and of the tray, and the key and click events of the login fields.
#include "main_form.h"

#include "option_form.h"
#include "server_addresses.h"
#include "shell_open.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

void TMainForm::runButtonCommand(int index)
{
    switch (index) {
    case HomePageButton:
        openWebSite(ServerAddresses::homeSite());
        break;
    case PayButton:
        openWebSite(ServerAddresses::paySite());
        break;
    case VipButton:
        openWebSite(ServerAddresses::vipSite());
        break;
    case ForumButton:
        openWebSite(ServerAddresses::forumSite());
        break;
    case PartnerButton:
        openWebSite(ServerAddresses::partnerSite() + QStringLiteral("?qh"));
        break;
    case OptionsButton:
        showOptions();
        break;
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
        m_minimisedForWantOfTray = false;
        showMinimized();
        break;
    case RegisterButton:
        openWebSite(ServerAddresses::registerSite());
        break;
    case ForgetAccountButton:
        m_login.forgetShownAccount();
        break;
    default:
        break;
    }
}

// The user's own browser, never an embedded panel; a missing browser is the desktop's to report.
void TMainForm::openWebSite(const QString &address)
{
    m_services.shell.open(address);
}

void TMainForm::showOptions()
{
    if (OptionForm)
        OptionForm->ShowModal();
}

qintptr TMainForm::handleWindowMessage(quint32 msg, quintptr, qintptr lParam, const QByteArray &text)
{
    switch (msg) {
    case WM_TRAY_ICON:
        trayMouseMessage(int(lParam));
        return 0;
    case WM_RESTORE_CLIENT:
        bringBack(false, text);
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
