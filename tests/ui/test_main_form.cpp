// SPDX-License-Identifier: GPL-3.0-or-later
// The main window against a portal server of the test's own on loopback: the connection's
// events, the sign-in as the user does it, the catalogue packets and what survives a restart.

#include "fake_portal.h"
#include "game_record.h"
#include "main_form_fixture.h"
#include "pop_msg_form.h"
#include "portal_pushes.h"
#include "tmsg_form.h"
#include "web_browser_panel.h"

#include "portal_simulator.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QtEndian>

#include <functional>
#include <memory>

namespace {

// The text the form is expected to show when the user's own connection attempt fails; the tests
// compare it exactly, so it must match the form's string character for character.
const QString ConnectFailed = QStringLiteral("连接到服务器失败，可能是网络故障或者是服务器正在维护。");
// The text expected after a refused sign-in, both from the fake portal and from the simulator.
const QString LoginRefused = QStringLiteral("登陆失败，请检查用户名和密码是否正确。");

// An empty subclass, so that these tests get their own suite name; the form, the recorded message
// boxes, the shell, the app directory and createForm all come from MainFormFixture.
class MainFormTest : public MainFormFixture
{
};

TEST_F(MainFormTest, ConnectionFailureIsReportedOnlyForTheUsersAttempt)
{
    {
        // The portal is created and closed inside its own scope, so that no fake portal is
        // accepting connections when the form is created and its start-up attempt fails.
        FakePortal portal;
        portal.close();
    }
    createForm();
    // The start-up attempt fails silently but still clears the way for the user.
    ASSERT_TRUE(waitUntil([&] { return loginButtonEnabled(); }));
    // Panel5 is shown only once a connection is made (see the anonymous-hello and sign-in tests),
    // so it stays hidden here.
    EXPECT_TRUE(m_form->Panel5->isHidden());
    // The failure of the automatic attempt must produce no message box; only the click below may
    // add one.
    EXPECT_TRUE(m_messages.shown().isEmpty());

    typeCredentials(QStringLiteral("alice"), QStringLiteral("wonder"));
    clickSkinButton(TMainForm::LoginButton);
    ASSERT_TRUE(waitUntil([&] { return m_messages.shown().size() == 1; }));
    EXPECT_EQ(m_messages.shown().first().text, ConnectFailed);
    EXPECT_EQ(m_messages.shown().first().caption, QStringLiteral("信息"));
    // A connection failure uses a warning icon and one caption; a refused sign-in (see the refused
    // sign-in test) uses an information icon and another caption.
    EXPECT_EQ(m_messages.shown().first().flags, MB_OK | MB_ICONWARNING);
    EXPECT_TRUE(m_form->Panel5->isHidden());
    EXPECT_TRUE(loginButtonEnabled());
    // Never connected: the automatic retry still runs.
    EXPECT_TRUE(m_form->Timer1->isActive());
}

// With no remembered account, the start-up hello has bytes 2 and 36 set to 1 and every byte from
// offset 58 to the end zero.
TEST_F(MainFormTest, StartUpAttemptWithoutAccountsSaysAnonymousHello)
{
    FakePortal portal;
    createForm();
    const QByteArray hello = portal.waitForHello();
    ASSERT_EQ(hello.size(), HelloPacket::Size);
    EXPECT_EQ(hello[2], 1);
    EXPECT_EQ(hello[36], 1);
    EXPECT_EQ(hello.mid(58), QByteArray(HelloPacket::Size - 58, '\0'));
    // While the connection is open, Panel5 is shown and the login button stays disabled.
    EXPECT_FALSE(m_form->Panel5->isHidden());
    EXPECT_FALSE(loginButtonEnabled());
    // Connected once: no retry is left to wake the client.
    EXPECT_FALSE(m_form->Timer1->isActive());
}

TEST_F(MainFormTest, UserSignsInAndIsRememberedAcrossARestart)
{
    FakePortal portal;
    createForm();
    // refuseStartUpAttempt is a fixture helper; the line below checks that whatever refusal it
    // produces stays silent.
    refuseStartUpAttempt(portal);
    EXPECT_TRUE(m_messages.shown().isEmpty()) << "a refused automatic attempt says nothing";

    // The server ends the anonymous connection; the user signs in on a new one.
    portal.disconnectClient();
    // Waiting for UnconnectedState before typing makes the Return below open a new connection
    // instead of meeting the one that is closing.
    ASSERT_TRUE(
        waitUntil([&] { return m_form->ClientSocket3->state() == QAbstractSocket::UnconnectedState; }));
    typeCredentials(QStringLiteral("玩家一"), QStringLiteral("secret1"));
    // Return in the password field starts the sign-in just as the login button does.
    QTest::keyClick(m_form->Edit1, Qt::Key_Return);
    const QByteArray hello = portal.waitForHello();
    ASSERT_EQ(hello.size(), HelloPacket::Size);
    // Unlike the anonymous hello, the credentials flag is now 1 and the user name follows at
    // UserNameOffset, ending in a zero byte.
    EXPECT_EQ(hello[HelloPacket::CredentialsFlagOffset], 1);
    EXPECT_EQ(hello.mid(HelloPacket::UserNameOffset, 7), QByteArray("\xCD\xE6\xBC\xD2\xD2\xBB\0", 7));
    EXPECT_TRUE(m_messages.shown().isEmpty()) << "the connection was not reported as failed";

    // The accepted packet carries user id 12345, which must reappear as uid=12345 in the browser
    // panel's address.
    portal.send(loginAccepted(12345));
    ASSERT_TRUE(waitUntil([&] { return m_form->loginFlow().signedIn(); }));
    EXPECT_FALSE(m_form->Panel5->isHidden());
    EXPECT_TRUE(m_form->WebBrowser5->currentAddress().toString().contains(
        QStringLiteral("/mini/main/login.aspx?uid=12345&pwd=")));

    // Destroying the form comes before reading user.dat, so the file is checked as the form leaves
    // it.
    m_form.reset();
    QFile userDat(m_app.filePath(QStringLiteral("user.dat")));
    ASSERT_TRUE(userDat.open(QIODevice::ReadOnly));
    EXPECT_FALSE(userDat.readAll().contains("secret1")) << "the password is kept enciphered";

    // A fresh form fills in the name and password from user.dat, and the single signed-in account
    // gives exactly one combo entry.
    createForm();
    EXPECT_EQ(m_form->ComboBox1->currentText(), QStringLiteral("玩家一"));
    EXPECT_EQ(m_form->Edit1->text(), QStringLiteral("secret1"));
    EXPECT_EQ(m_form->ComboBox1->count(), 1);
}

TEST_F(MainFormTest, RefusedSignInShowsTheMessageAfterTheSocketEvent)
{
    FakePortal portal;
    createForm();
    refuseStartUpAttempt(portal);
    typeCredentials(QStringLiteral("alice"), QStringLiteral("wrong"));
    clickSkinButton(TMainForm::LoginButton);
    // A LoginResult packet with 0 is the refusal; the message must come only after the socket has
    // delivered it.
    portal.send(packet(PortalPacket::LoginResult, 0));

    ASSERT_TRUE(waitUntil([&] { return m_messages.shown().size() == 1; }));
    EXPECT_EQ(m_messages.shown().first().text, LoginRefused);
    EXPECT_EQ(m_messages.shown().first().caption, QStringLiteral("QuorlinHub"));
    EXPECT_EQ(m_messages.shown().first().flags, MB_OK | MB_ICONINFORMATION);
    EXPECT_TRUE(m_form->Panel5->isHidden());
    EXPECT_FALSE(m_form->loginFlow().signedIn());
}

TEST_F(MainFormTest, CataloguePacketsRebuildTheTreeAndSurviveARestart)
{
    FakePortal portal;
    createForm();
    portal.waitForHello();
    // Both records begin with 7, and the tree is expected to show the server "East" as a child of
    // the game "Chess".
    const GameRecord game = GameRecord::make(7, 1, "Chess", "http://127.0.0.1/7.exe", GameRecord::TreeOnly);
    const ServerRecord server = ServerRecord::make(7, 7000, "East", "127.0.0.1");
    QByteArray stream = packet(PortalPacket::ClearCatalogue);
    // The record bytes are placed at offset 3 of each packet.
    stream += packet(PortalPacket::GameRecordType, 0, QByteArray(game.bytes.data(), GameRecord::Size), 3);
    stream +=
        packet(PortalPacket::ServerRecordType, 0, QByteArray(server.bytes.data(), ServerRecord::Size), 3);
    stream += packet(PortalPacket::RebuildViews);
    // Split mid-packet: the reader carries the tail to the next read.
    portal.send(stream.left(200));
    // The 50 ms pause lets the form read the first 200 bytes on their own, so the reader really
    // sees a packet cut in two.
    QTest::qWait(50);
    portal.send(stream.mid(200));

    ASSERT_TRUE(waitUntil([&] { return m_form->TreeView1->topLevelItemCount() == 1; }));
    EXPECT_EQ(m_form->TreeView1->topLevelItem(0)->text(0), QStringLiteral("Chess"));
    ASSERT_EQ(m_form->TreeView1->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(m_form->TreeView1->topLevelItem(0)->child(0)->text(0), QStringLiteral("East"));

    m_form.reset();
    createForm();
    // This is checked at once, without waiting for any packet, so the catalogue must come back
    // from what the previous form stored.
    EXPECT_EQ(m_form->TreeView1->topLevelItemCount(), 1);
}

TEST_F(MainFormTest, ForgettingTheShownAccount)
{
    FakePortal portal;
    createForm();
    refuseStartUpAttempt(portal);
    typeCredentials(QStringLiteral("alice"), QStringLiteral("wonder"));
    clickSkinButton(TMainForm::LoginButton);
    // The login click adds the typed account to the combo even though no sign-in is answered.
    ASSERT_EQ(m_form->ComboBox1->count(), 1);

    // A name that is not remembered, in another case or empty, forgets nothing and says nothing.
    for (const QString &other : {QStringLiteral("bob"), QStringLiteral("Alice"), QString()}) {
        m_form->ComboBox1->setEditText(other);
        clickSkinButton(TMainForm::ForgetAccountButton);
        // credentials() must still hold one entry after each forget of a name that does not match
        // exactly.
        EXPECT_EQ(m_form->credentials().count(), 1) << other.toStdString();
        EXPECT_EQ(m_form->ComboBox1->count(), 1);
    }
    EXPECT_TRUE(m_messages.shown().isEmpty());

    m_form->ComboBox1->setEditText(QStringLiteral("alice"));
    // Only the exact name "alice" matches; forgetting it empties the combo, the shown name and the
    // password field.
    clickSkinButton(TMainForm::ForgetAccountButton);
    EXPECT_EQ(m_form->ComboBox1->count(), 0);
    EXPECT_TRUE(m_form->ComboBox1->currentText().isEmpty());
    EXPECT_TRUE(m_form->Edit1->text().isEmpty());
    EXPECT_EQ(m_form->credentials().count(), 0);
}

TEST_F(MainFormTest, GameViewButtonsSwitchLikeAnAccordion)
{
    createForm();
    clickSkinButton(TMainForm::GameListButton);
    EXPECT_TRUE(m_form->TreeView1->isHidden());
    EXPECT_FALSE(m_form->ListView1->isHidden());
    // Showing the list moves its button up to y 132, directly under the tree; showing the tree
    // moves it back to 570.
    EXPECT_EQ(m_form->skinButtons().Get(TMainForm::GameListButton)->y(), 132);

    clickSkinButton(TMainForm::GameTreeButton);
    EXPECT_FALSE(m_form->TreeView1->isHidden());
    EXPECT_EQ(m_form->skinButtons().Get(TMainForm::GameListButton)->y(), 570);

    // A new form comes back with the tree shown, because the tree was the view shown when the
    // previous form was destroyed.
    m_form.reset();
    createForm();
    EXPECT_FALSE(m_form->TreeView1->isHidden()) << "the view shown at exit comes back";
}

// The sample portal closes an anonymous connection after refusing it, so the user's
// attempt that follows opens a connection of its own.
TEST_F(MainFormTest, SignsInAgainstTheSimulatorAndRemembersTheAccount)
{
    PortalSimulator portal;
    // The variable is set before createForm, so the new form is created with the simulator's
    // address in its environment.
    qputenv("QUORLINHUB_PORTAL", portal.address().toUtf8());
    createForm();
    // The wait covers both conditions: the login button is enabled, and the simulator has closed
    // the anonymous connection.
    ASSERT_TRUE(waitUntil([&] {
        return loginButtonEnabled() && m_form->ClientSocket3->state() == QAbstractSocket::UnconnectedState;
    }));
    // The catalogue already arrived on the anonymous connection, before any sign-in.
    ASSERT_GT(m_form->TreeView1->topLevelItemCount(), 0) << "the sample catalogue arrived";

    typeCredentials(QStringLiteral("alice"), QStringLiteral("wonder"));
    clickSkinButton(TMainForm::LoginButton);
    ASSERT_TRUE(waitUntil([&] { return m_form->loginFlow().signedIn(); }));
    // 10002 is the user id the simulator returns for this account.
    EXPECT_EQ(m_form->loginFlow().userId(), 10002);
    EXPECT_FALSE(m_form->Panel5->isHidden());

    m_form.reset();
    createForm();
    EXPECT_EQ(m_form->ComboBox1->currentText(), QStringLiteral("alice"));
    EXPECT_EQ(m_form->Edit1->text(), QStringLiteral("wonder"));
    // With a remembered account, the new form signs in on its own at start and shows no message.
    ASSERT_TRUE(waitUntil([&] { return m_form->loginFlow().signedIn(); })) << "remembered at start";
    EXPECT_TRUE(m_messages.shown().isEmpty());
}

TEST_F(MainFormTest, WrongPasswordAtTheSimulatorIsRefused)
{
    PortalSimulator portal;
    qputenv("QUORLINHUB_PORTAL", portal.address().toUtf8());
    createForm();
    ASSERT_TRUE(waitUntil([&] {
        return loginButtonEnabled() && m_form->ClientSocket3->state() == QAbstractSocket::UnconnectedState;
    }));

    typeCredentials(QStringLiteral("alice"), QStringLiteral("not-it"));
    clickSkinButton(TMainForm::LoginButton);
    ASSERT_TRUE(waitUntil([&] { return m_messages.shown().size() == 1; }));
    EXPECT_EQ(m_messages.shown().first().text, LoginRefused);
    EXPECT_FALSE(m_form->loginFlow().signedIn());
}

TEST_F(MainFormTest, PushedPacketsReachTheirWindows)
{
    FakePortal portal;
    createForm();
    refuseStartUpAttempt(portal);
    // An empty file is created first, so that the OpenDocument packet names a document that
    // exists.
    const QString document = m_app.filePath(QStringLiteral("notes.txt"));
    QFile notes(document);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();

    // Text and link end at their first zero; what follows is not shown.
    portal.send(packet(PortalPacket::Notice, 0,
                       QByteArray("\xc4\xfa\xba\xc3\0hidden", 12).leftJustified(60, '\0') +
                           QByteArray("http://127.0.0.1:1/n\0/more", 27)));
    portal.send(packet(PortalPacket::ShowMessageWindow));
    portal.send(packet(PortalPacket::OpenDocument, 0, document.toUtf8(), PortalPacket::DocumentOffset));
    // The second packet names a program; only the first packet may reach the shell.
    portal.send(packet(PortalPacket::OpenDocument, 0, "/bin/sh", PortalPacket::DocumentOffset));

    TPopMsgForm *notice = nullptr;
    // The notice is a separate top-level window, so it is searched for among all top-level
    // widgets.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<TPopMsgForm *>(widget))
                notice = found;
        return notice && m_shell.opened().size() == 1;
    }));
    EXPECT_EQ(notice->Label1->text(), QStringLiteral("您好"));
    EXPECT_EQ(notice->noticeLink, QStringLiteral("http://127.0.0.1:1/n"));
    EXPECT_TRUE(m_form->pushes().messageForm()->isVisible());
    // The 200 ms pause gives the second OpenDocument time to be handled before the shell's calls
    // are counted.
    QTest::qWait(200);
    ASSERT_EQ(m_shell.opened().size(), 1) << "a program the portal names is never started";
    // The shell receives a file URL of the canonical path, not the path as sent.
    EXPECT_EQ(m_shell.opened()[0].target,
              QUrl::fromLocalFile(QFileInfo(document).canonicalFilePath()).toString());
    // The notice is its own top-level window, so the test deletes it itself before finishing.
    delete notice;
}

TEST_F(MainFormTest, MissingBackgroundEndsConstructionWithAnError)
{
    QFile::remove(m_app.filePath(QStringLiteral("img")));
    // Without the img file, the form's constructor throws std::runtime_error instead of returning.
    EXPECT_THROW(createForm(), std::runtime_error);
}

} // namespace
