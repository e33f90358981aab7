// SPDX-License-Identifier: GPL-3.0-or-later
#include "login_flow.h"

#include "credential_store.h"
#include "login_view.h"
#include "md5_hex.h"

#include <gbk_text.h>

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

const QString WarningCaption = QStringLiteral("Quorlin提示");

// A field is usable only when it is non-empty and within the limit: an 18-byte user name passes, a
// 19-byte one is refused as if it were empty.
bool validField(const QByteArray &text, int maxBytes)
{
    return !text.isEmpty() && text.size() <= maxBytes;
}

// Clears the whole array first and copies at most N - 1 bytes, so the field is always
// zero-terminated. A 16-byte password fits in 20 with zeros after it; longer text is cut to N - 1
// bytes.
template <std::size_t N> void storeText(std::array<char, N> &field, const QByteArray &text)
{
    field.fill('\0');
    std::memcpy(field.data(), text.constData(),
                std::min<std::size_t>(static_cast<std::size_t>(text.size()), N - 1));
}

// Hands the field's full width to the GBK reader as its limit.
template <std::size_t N> QByteArray fieldText(const std::array<char, N> &field)
{
    return Gbk::fieldText(field.data(), N);
}

} // namespace

LoginFlow::LoginFlow(LoginView &view, CredentialStore &store, QString webBase)
    : m_view(view), m_store(store), m_webBase(std::move(webBase))
{
}

void LoginFlow::StartLogin()
{
    // The digest, the byte checks and the remembered record all need the bytes the user
    // typed: text GBK cannot hold is refused, never replaced.
    const std::optional<QByteArray> userName = Gbk::encodeExact(m_view.userNameText());
    const std::optional<QByteArray> password = Gbk::encodeExact(m_view.passwordText());
    const bool userNameValid = userName && validField(*userName, MaxUserNameBytes);
    const bool passwordValid = password && validField(*password, MaxPasswordBytes);

    // An automatic attempt shows no warnings and remembers no account.
    if (m_autoLogin) {
        // An automatic attempt with unusable fields still connects, with an anonymous hello,
        // and keeps the values of the previous attempt.
        m_credentialsPending = userNameValid && passwordValid;
        m_view.setLoginButtonEnabled(false);
        if (m_credentialsPending)
            copyCredentials(*userName, *password);
        finishStart();
        return;
    }

    if (!userName) {
        m_view.showWarning(QStringLiteral("用户名中有无法使用的字符，请重新输入。"), WarningCaption);
        return;
    }
    if (!userNameValid) {
        m_view.showWarning(QStringLiteral("请输入正确的用户名。"), WarningCaption);
        return;
    }
    if (!password) {
        m_view.showWarning(QStringLiteral("密码中有无法使用的字符，请重新输入。"), WarningCaption);
        return;
    }
    if (!passwordValid) {
        m_view.showWarning(QStringLiteral("请输入正确的密码。"), WarningCaption);
        return;
    }
    // The button stays disabled until a login result or a connection error enables it again.
    m_view.setLoginButtonEnabled(false);
    copyCredentials(*userName, *password);
    m_credentialsPending = true;
    // The account is remembered before any answer arrives, whether or not the login then succeeds.
    if (m_view.rememberUserChecked())
        rememberAccount();
    finishStart();
}

void LoginFlow::loginButtonClicked()
{
    // Clearing the automatic flag makes the warnings, the failure notice and the connection error
    // message show for this attempt.
    m_autoLogin = false;
    StartLogin();
}

void LoginFlow::copyCredentials(const QByteArray &userName, const QByteArray &password)
{
    storeText(m_userName, userName);
    storeText(m_password, password);
    m_passwordDigest.fill('\0');
    // The digest covers the password as stored, up to its first zero. The 32 digits and their zero
    // fill the 33-byte field exactly.
    Md5Hex(m_password.data(), static_cast<int>(qstrnlen(m_password.data(), m_password.size())),
           m_passwordDigest.data());
}

void LoginFlow::rememberAccount()
{
    const QByteArray name = userName();
    const auto result = m_store.rememberAccount(name, password(), m_view.rememberPasswordChecked());
    // Only a new account goes into the list. An updated one is already there, and a full table
    // changes nothing, so the list stays as it is.
    if (result == CredentialStore::RememberResult::Added)
        m_view.addUserNameToList(Gbk::decode(name));
}

void LoginFlow::finishStart()
{
    // Set before the connection is opened, so that a close before the answer is reported through
    // onConnectionClosed.
    m_awaitingAnswer = true;
    m_view.showLoadingPage();
    m_view.setAccountPanelVisible(true);
    if (!m_view.isConnectionActive())
        m_view.openConnection();
}

// `payload` must hold at least the 64 bytes copied here. A result other than 0 or 1 only ends the
// wait and enables the button again.
void LoginFlow::onLoginResult(std::int8_t result, const char *payload)
{
    m_awaitingAnswer = false;
    if (result == 1) {
        m_signedIn = true;
        std::memcpy(m_loginResult.data(), payload, m_loginResult.size());
        m_view.navigateAccountPanel(accountPageUrl());
        m_view.setAccountPanelVisible(true);
    } else if (result == 0) {
        if (!m_autoLogin) {
            storeText(m_noticeText, Gbk::encode(QStringLiteral("登陆失败，请检查用户名和密码是否正确。")));
            m_view.postShowMessageBox();
        }
        m_view.setAccountPanelVisible(false);
    }
    m_view.setLoginButtonEnabled(true);
}

// Retries only until the first connection succeeds. Setting the automatic flag keeps a failed
// retry silent.
void LoginFlow::Timer1Timer()
{
    if (m_connectedOnce || m_view.isConnectionActive())
        return;
    m_autoLogin = true;
    StartLogin();
}

void LoginFlow::Edit1KeyDown(int key)
{
    if (key == EnterKey) {
        m_autoLogin = false;
        StartLogin();
    }
    // The first key in a box that holds a filled-in password clears it; with Enter the
    // attempt above has already taken that password.
    if (!m_passwordTyped) {
        m_passwordTyped = true;
        m_view.setPasswordText(QString());
    }
}

void LoginFlow::Edit1Click()
{
    if (!m_passwordTyped)
        m_view.selectAllPassword();
}

// Not clearing m_passwordTyped would leave the filled-in password in the box when the next key is
// typed in it.
void LoginFlow::ComboBox1Select()
{
    fillPasswordFromAccounts();
    m_passwordTyped = false;
}

void LoginFlow::ComboBox1KeyUp()
{
    // Clearing first means that a name with no remembered account leaves the password box empty
    // rather than showing the previous account's password.
    m_view.setPasswordText(QString());
    fillPasswordFromAccounts();
    m_passwordTyped = false;
}

void LoginFlow::fillPasswordFromAccounts()
{
    // A name GBK cannot hold is no remembered name.
    const std::optional<QByteArray> name = Gbk::encodeExact(m_view.userNameText());
    if (!name)
        return;
    if (const auto password = m_store.rememberedPassword(*name))
        m_view.setPasswordText(Gbk::decode(*password));
}

void LoginFlow::forgetShownAccount()
{
    const QString shown = m_view.userNameText();
    const std::optional<QByteArray> name = Gbk::encodeExact(shown);
    if (!name || !m_store.forgetAccount(*name))
        return;
    // The boxes are cleared only when the store actually held the name.
    m_view.removeUserNameFromList(shown);
    m_view.setUserNameText(QString());
    m_view.setPasswordText(QString());
}

HelloPacket LoginFlow::onConnected(const QString &machineId)
{
    // Setting this stops the timer's automatic retries for good. The hello carries the name and
    // digest only when credentialsPending says they belong to this attempt.
    m_connectedOnce = true;
    m_view.setAccountPanelVisible(true);
    HelloContent content;
    content.signedIn = m_signedIn;
    content.machineId = machineId;
    content.credentialsPending = m_credentialsPending;
    content.userName = userName();
    content.passwordDigest = passwordDigest();
    return buildHelloPacket(content);
}

void LoginFlow::onConnectionError()
{
    m_awaitingAnswer = false;
    m_view.setLoginButtonEnabled(true);
    m_view.setAccountPanelVisible(false);
    if (!m_autoLogin)
        m_view.showWarning(QStringLiteral("连接到服务器失败，可能是网络故障或者是服务器正在维护。"),
                           QStringLiteral("信息"));
}

void LoginFlow::onConnectionClosed()
{
    // Without this the loading page would stay and the login button stay disabled for good.
    if (m_awaitingAnswer)
        onConnectionError();
}

QByteArray LoginFlow::userName() const
{
    return fieldText(m_userName);
}

QByteArray LoginFlow::password() const
{
    return fieldText(m_password);
}

QByteArray LoginFlow::passwordDigest() const
{
    return fieldText(m_passwordDigest);
}

QByteArray LoginFlow::noticeText() const
{
    return fieldText(m_noticeText);
}

std::int32_t LoginFlow::userId() const
{
    // The user id is the first four bytes of the login result, read as little-endian. For example,
    // 39 30 00 00 gives 12345.
    return qFromLittleEndian<std::int32_t>(m_loginResult.data());
}

QString LoginFlow::accountPageUrl(const QString &webBase) const
{
    return webBase + QStringLiteral("/mini/main/login.aspx?uid=") + QString::number(userId()) +
           QStringLiteral("&pwd=") + QString::fromLatin1(passwordDigest());
}
