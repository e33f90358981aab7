// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "closed_port.h"
#include "fake_portal.h"
#include "installed_game_registry.h"
#include "main_form.h"
#include "message_box.h"
#include "registry_hive.h"
#include "shell_open.h"
#include "sound_player.h"
#include "web_browser_panel.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A main window over an app folder of the test's own (the built skin linked in), a hive in a
// temporary folder, recorders for the message box, the shell and the sounds, and a portal
// address where nobody listens.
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
        // A portal nobody answers, unless the test starts one: the start-up attempt fails quietly.
        qputenv("QUORLINHUB_PORTAL", closedLoopbackAddress().toUtf8());
    }

    ClientServices services()
    {
        return ClientServices{m_messages,       m_shell,      m_sounds,    m_hive,
                              m_installedGames, m_app.path(), m_app.path()};
    }

    void createForm(const QStringList &arguments = {})
    {
        m_form = std::make_unique<TMainForm>(services(), arguments);
        m_form->show();
    }

    // A click as the user makes it: press and release over the centre of a skin button.
    static void clickSkinButton(QWidget *window, const SkinButton *button)
    {
        ASSERT_NE(button, nullptr);
        const QPoint centre(button->x() + button->frameWidth() / 2, button->y() + button->height() / 2);
        QTest::mousePress(window, Qt::LeftButton, {}, centre);
        QTest::mouseRelease(window, Qt::LeftButton, {}, centre);
    }

    void clickSkinButton(int index) { clickSkinButton(m_form.get(), m_form->skinButtons().Get(index)); }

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
    // A prefix that wine never made: the hive alone holds the installed games.
    InstalledGameRegistry m_installedGames{m_hive,
                                           WinePrefix(m_config.filePath(QStringLiteral("wine")), QString())};
    RecordingMessageBox m_messages;
    RecordingShell m_shell;
    RecordingSoundPlayer m_sounds;
    std::unique_ptr<TMainForm> m_form;
};
