// SPDX-License-Identifier: GPL-3.0-or-later
// The portal connection of the main window: its socket events, the packets' actions and
// the window side of the sign-in.
#include "main_form.h"

#include "gbk_text.h"
#include "machine_identity.h"
#include "message_box.h"
#include "portal_pushes.h"
#include "portal_stream.h"
#include "server_addresses.h"
#include "web_browser_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTcpSocket>

void TMainForm::ClientSocket3Connect()
{
    m_stream->connectionEstablished();
    const HelloPacket hello = m_login.onConnected(GetMachineId());
    // The retry is for a client that has never reached the portal: from the first connection
    // on it would only wake an idle client once a minute, for nothing.
    if (m_login.connectedOnce())
        Timer1->stop();
    ClientSocket3->write(hello.bytes.data(), HelloPacket::Size);
    // On the wire now, not after whatever the event loop takes up next.
    ClientSocket3->flush();
}

void TMainForm::ClientSocket3Error()
{
    m_login.onConnectionError();
}

void TMainForm::ClientSocket3Disconnect()
{
    m_login.onConnectionClosed();
}

void TMainForm::Timer1Timer()
{
    m_login.Timer1Timer();
}

void TMainForm::Edit1Click()
{
    m_login.Edit1Click();
}

void TMainForm::ComboBox1Select()
{
    m_login.ComboBox1Select();
}

void TMainForm::onClientUpdate(const std::array<char, PortalPacket::UpdateDigestSize> &digest)
{
    UpdateDigestText = digest;
    m_pushes->clientUpdate(UpdateDigestText);
}

void TMainForm::onNotice(QByteArrayView text, QByteArrayView link)
{
    m_pushes->notice(text, link);
}

void TMainForm::onShowMessageWindow()
{
    m_pushes->showMessageWindow();
}

void TMainForm::onGameRecord(const char *record)
{
    m_catalogue.AppendGameRecord(record);
}

void TMainForm::onServerRecord(const char *record)
{
    m_catalogue.AppendServerRecord(record);
}

void TMainForm::onLoginResult(std::int8_t result, const char *payload)
{
    m_login.onLoginResult(result, payload);
}

void TMainForm::onClearCatalogue()
{
    m_catalogue.ClearCatalogue();
}

void TMainForm::onRebuildViews()
{
    RebuildGameViews();
}

void TMainForm::onOpenDocument(QByteArrayView document)
{
    m_pushes->openDocument(document);
}

QString TMainForm::userNameText() const
{
    return ComboBox1->currentText();
}

QString TMainForm::passwordText() const
{
    return Edit1->text();
}

bool TMainForm::rememberUserChecked() const
{
    return CheckBox1->isChecked();
}

bool TMainForm::rememberPasswordChecked() const
{
    return CheckBox2->isChecked();
}

void TMainForm::addUserNameToList(const QString &userName)
{
    ComboBox1->addItem(userName);
}

void TMainForm::removeUserNameFromList(const QString &userName)
{
    const int index = ComboBox1->findText(userName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        ComboBox1->removeItem(index);
}

void TMainForm::setUserNameText(const QString &text)
{
    ComboBox1->setEditText(text);
}

void TMainForm::setPasswordText(const QString &text)
{
    Edit1->setText(text);
}

void TMainForm::selectAllPassword()
{
    Edit1->selectAll();
}

void TMainForm::showWarning(const QString &text, const QString &caption)
{
    m_services.messageBox.show(this, text, caption, MB_OK | MB_ICONWARNING);
}

void TMainForm::setLoginButtonEnabled(bool enabled)
{
    if (SkinButton *button = buttons().Get(LoginButton))
        button->setEnabled(enabled);
    update();
}

void TMainForm::showLoadingPage()
{
    WebBrowser5->Navigate(localPage(QStringLiteral("loading.html")));
}

void TMainForm::navigateAccountPanel(const QString &url)
{
    WebBrowser5->Navigate(url);
}

void TMainForm::setAccountPanelVisible(bool visible)
{
    Panel5->setVisible(visible);
}

bool TMainForm::isConnectionActive() const
{
    // A connection whose last packets or end are still being handled counts as open: a new
    // one would overtake them.
    return ClientSocket3->state() != QAbstractSocket::UnconnectedState || m_stream->busy();
}

void TMainForm::openConnection()
{
    if (isConnectionActive())
        return;
    const ServerAddresses::HostPort portal = ServerAddresses::portal();
    ClientSocket3->connectToHost(portal.host, portal.port);
}

void TMainForm::postShowMessageBox()
{
    QMetaObject::invokeMethod(this, &TMainForm::showNoticeMessageBox, Qt::QueuedConnection);
}

void TMainForm::showNoticeMessageBox()
{
    m_services.messageBox.show(this, Gbk::decode(m_login.noticeText()), Caption, MB_OK | MB_ICONINFORMATION);
}
