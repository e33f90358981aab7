// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window in a temporary app folder with recorders for its desktop services, and a
// portal server of the test's own on loopback.

#include "main_form.h"
#include "message_box.h"
#include "registry_hive.h"
#include "shell_open.h"
#include "sound_player.h"
#include "web_browser_panel.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

inline QByteArray packet(std::int8_t type, std::int8_t subCode = 0, const QByteArray &payload = {},
                         int payloadOffset = 4)
{
    QByteArray bytes(PortalPacket::Size, '\0');
    bytes[0] = char(type);
    bytes[PortalPacket::SubCodeOffset] = char(subCode);
    bytes.replace(payloadOffset, payload.size(), payload);
    return bytes.left(PortalPacket::Size);
}

inline QByteArray loginAccepted(std::int32_t userId)
{
    QByteArray payload(4, '\0');
    qToLittleEndian(userId, payload.data());
    return packet(PortalPacket::LoginResult, 1, payload);
}

// The portal as the test plays it: accepts one client at a time and keeps its hellos.
class FakePortal
{
public:
    FakePortal()
    {
        m_server.listen(QHostAddress::LocalHost);
        qputenv("QUORLINHUB_PORTAL", QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()).toUtf8());
    }

    // The next hello; a new connection replaces the previous one.
    QByteArray waitForHello()
    {
        if (!waitUntil([this] { return m_server.hasPendingConnections(); }))
            return {};
        m_client = m_server.nextPendingConnection();
        if (!waitUntil([this] { return m_client->bytesAvailable() >= HelloPacket::Size; }))
            return {};
        return m_client->read(HelloPacket::Size);
    }

    void send(const QByteArray &bytes)
    {
        m_client->write(bytes);
        m_client->flush();
    }

    void disconnectClient() { m_client->disconnectFromHost(); }

    void close() { m_server.close(); }

private:
    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
};

class MainFormFixture : public ::testing::Test
{
protected:
    MainFormFixture()
        : m_hive(m_config.filePath(QStringLiteral("HKCU.reg")),
                 m_config.filePath(QStringLiteral("autostart")))
    {
        TWebBrowserPanel::setEnginesEnabled(false);
        const QDir built(qEnvironmentVariable("QUORLINHUB_APP_DIR"));
        for (const char *resources : {"img", "pages", "Sound", "wave"})
            QFile::link(built.filePath(QLatin1String(resources)), m_app.filePath(QLatin1String(resources)));
    }

    void createForm(const QStringList &arguments = {})
    {
        m_form = std::make_unique<TMainForm>(
            ClientServices{m_messages, m_shell, m_sounds, m_hive, m_app.path()}, arguments);
        m_form->show();
    }

    // A click as the user makes it: press and release over the centre of a skin button.
    void clickSkinButton(int index)
    {
        const SkinButton *button = m_form->skinButtons().Get(index);
        ASSERT_NE(button, nullptr);
        const QPoint centre(button->x() + button->frameWidth() / 2, button->y() + button->height() / 2);
        QTest::mousePress(m_form.get(), Qt::LeftButton, {}, centre);
        QTest::mouseRelease(m_form.get(), Qt::LeftButton, {}, centre);
    }

    // The start-up attempt ends with a refusal of its anonymous hello; the login button is
    // the user's again.
    void refuseStartUpAttempt(FakePortal &portal)
    {
        ASSERT_EQ(portal.waitForHello().size(), HelloPacket::Size);
        portal.send(packet(PortalPacket::LoginResult, 0));
        ASSERT_TRUE(waitUntil([&] { return loginButtonEnabled(); }));
    }

    bool loginButtonEnabled() const { return m_form->skinButtons().Get(TMainForm::LoginButton)->isEnabled(); }

    void typeCredentials(const QString &userName, const QString &password)
    {
        m_form->ComboBox1->setEditText(userName);
        m_form->Edit1->setText(password);
    }

    // The user signs in on a new connection after the start-up attempt was refused.
    void signIn(FakePortal &portal, const QString &userName, const QString &password)
    {
        refuseStartUpAttempt(portal);
        portal.disconnectClient();
        ASSERT_TRUE(
            waitUntil([&] { return m_form->ClientSocket3->state() == QAbstractSocket::UnconnectedState; }));
        typeCredentials(userName, password);
        QTest::keyClick(m_form->Edit1, Qt::Key_Return);
        ASSERT_EQ(portal.waitForHello().size(), HelloPacket::Size);
        portal.send(loginAccepted(1));
        ASSERT_TRUE(waitUntil([&] { return m_form->loginFlow().signedIn(); }));
    }

    QTemporaryDir m_app;
    QTemporaryDir m_config;
    RegistryHive m_hive;
    RecordingMessageBox m_messages;
    RecordingShell m_shell;
    RecordingSoundPlayer m_sounds;
    std::unique_ptr<TMainForm> m_form;
};
