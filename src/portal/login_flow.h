// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "portal_packet.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

class CredentialStore;
class LoginView;

// The sign-in rules of the main window: the login action for the user and for the
// automatic attempts, the login result, the retry timer, the events of the login fields
// and the connection's connect and error events. Owns the sign-in values.
class LoginFlow
{
public:
    static constexpr int EnterKey = 13;
    static constexpr int MaxUserNameBytes = 18;
    static constexpr int MaxPasswordBytes = 16;

    // `webBase` is the portal web server as "http://host[:port]".
    LoginFlow(LoginView &view, CredentialStore &store, QString webBase);

    // The login action; `autoLogin` chooses between the user's and the automatic attempt.
    void StartLogin();
    // Skin button 9: a user's attempt.
    void loginButtonClicked();
    // Type-8 packet: `result` is the sub-code, `payload` its 64 bytes.
    void onLoginResult(std::int8_t result, const char *payload);
    // Every 60 s: an automatic attempt while no connection was ever established.
    void Timer1Timer();
    void Edit1KeyDown(int key);
    void Edit1Click();
    void ComboBox1Select();
    void ComboBox1KeyUp();
    // Skin button 14: forgets the remembered account named in the user-name box.
    void forgetShownAccount();

    // The connection is established: marks it and returns the hello to send.
    HelloPacket onConnected(const QString &machineId);
    // A socket error of any kind.
    void onConnectionError();
    // The portal closed or reset the connection. An attempt still waiting for its answer
    // has failed, as if the connection had; after the answer the close changes nothing.
    void onConnectionClosed();

    // The last user name read from user.dat.
    void restoreUserName(const std::array<char, 20> &userName) { m_userName = userName; }
    void setPasswordTyped(bool typed) { m_passwordTyped = typed; }
    void setAutoLogin(bool automatic) { m_autoLogin = automatic; }

    const std::array<char, 20> &userNameField() const { return m_userName; }
    QByteArray userName() const;
    QByteArray password() const;
    QByteArray passwordDigest() const;
    bool credentialsPending() const { return m_credentialsPending; }
    bool signedIn() const { return m_signedIn; }
    const std::array<char, 64> &loginResult() const { return m_loginResult; }
    std::int32_t userId() const;
    bool autoLogin() const { return m_autoLogin; }
    bool connectedOnce() const { return m_connectedOnce; }
    // From the login action until its login result or the end of its connection.
    bool awaitingAnswer() const { return m_awaitingAnswer; }
    bool passwordTyped() const { return m_passwordTyped; }
    // GBK text for WM_SHOW_MESSAGE_BOX.
    QByteArray noticeText() const;

    QString accountPageUrl() const { return accountPageUrl(m_webBase); }
    QString accountPageUrl(const QString &webBase) const;

private:
    void copyCredentials(const QByteArray &userName, const QByteArray &password);
    void rememberAccount();
    void finishStart();
    void fillPasswordFromAccounts();

    LoginView &m_view;
    CredentialStore &m_store;
    QString m_webBase;

    std::array<char, 20> m_userName{};
    std::array<char, 20> m_password{};
    std::array<char, 33> m_passwordDigest{};
    bool m_credentialsPending = false;
    bool m_signedIn = false;
    std::array<char, 64> m_loginResult{};
    bool m_autoLogin = false;
    bool m_connectedOnce = false;
    bool m_awaitingAnswer = false;
    bool m_passwordTyped = false;
    std::array<char, 128> m_noticeText{};
};
