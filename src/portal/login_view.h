// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What the login rules need of the main window: its login fields, the login button, the
// account panel and the portal connection. The main window implements it.
class LoginView
{
public:
    virtual ~LoginView() = default;

    // ComboBox1, Edit1, CheckBox1 ("记住用户") and CheckBox2 ("记住密码").
    virtual QString userNameText() const = 0;
    virtual QString passwordText() const = 0;
    virtual bool rememberUserChecked() const = 0;
    virtual bool rememberPasswordChecked() const = 0;

    virtual void addUserNameToList(const QString &userName) = 0;
    // Deletes the item from the user-name list when it is there.
    virtual void removeUserNameFromList(const QString &userName) = 0;
    virtual void setUserNameText(const QString &text) = 0;
    virtual void setPasswordText(const QString &text) = 0;
    virtual void selectAllPassword() = 0;

    // A message box owned by the main window with a warning icon and an OK button.
    virtual void showWarning(const QString &text, const QString &caption) = 0;
    // Skin button 9.
    virtual void setLoginButtonEnabled(bool enabled) = 0;

    // The account panel Panel5 and its browser WebBrowser5.
    virtual void showLoadingPage() = 0;
    virtual void navigateAccountPanel(const QString &url) = 0;
    virtual void setAccountPanelVisible(bool visible) = 0;

    // ClientSocket3. Opening a connection that is already active does nothing.
    virtual bool isConnectionActive() const = 0;
    virtual void openConnection() = 0;

    // Posts WM_SHOW_MESSAGE_BOX, which shows the notice text once the current event is done.
    virtual void postShowMessageBox() = 0;
};
