// SPDX-License-Identifier: GPL-3.0-or-later
#include "credential_store.h"
#include "login_flow.h"
#include "login_view.h"
#include "md5_hex.h"

#include <gtest/gtest.h>

#include <gbk_text.h>

#include <QTemporaryDir>

#include <optional>

namespace {

// Drives LoginFlow against a FakeLoginView that records every call as plain state, and a
// CredentialStore kept in a temporary directory. It then checks the view's fields, the store and
// the flow's getters. StartLogin is covered case by case: the GBK byte limits on the name and
// password, text GBK cannot hold, and automatic attempts, which are refused without any warning.
// The other tests follow one flow through several calls in order (a click, the connection
// callbacks onConnected, onConnectionError and onConnectionClosed, then onLoginResult), so each
// expectation depends on the steps before it. Password-box and account-list events are checked
// against remembered accounts.
const QString NameMessage = QStringLiteral("请输入正确的用户名。");
const QString PasswordMessage = QStringLiteral("请输入正确的密码。");
const QString WarningCaption = QStringLiteral("Quorlin提示");
const QString NameCharactersMessage = QStringLiteral("用户名中有无法使用的字符，请重新输入。");
const QString PasswordCharactersMessage = QStringLiteral("密码中有无法使用的字符，请重新输入。");
// An emoji, and a lone surrogate as a broken paste can leave one: GBK holds neither.
const QString Emoji = QStringLiteral("\U0001F600");
const QString LoneSurrogate = QString(QChar(0xD800));

// The main window's login fields, button, account panel and connection, as state.
class FakeLoginView : public LoginView
{
public:
    QString userName;
    QString password;
    // Both remember boxes start checked, so a test that clicks login stores the account unless it
    // clears them first.
    bool rememberUser = true;
    bool rememberPassword = true;
    QStringList list;
    QStringList warnings;
    QStringList captions;
    // Stays empty until the flow sets it, so a test can tell an untouched button from one set to
    // either value; panelVisible works the same way.
    std::optional<bool> buttonEnabled;
    int loadingPages = 0;
    QStringList navigations;
    std::optional<bool> panelVisible;
    // The flow reads this through isConnectionActive; nothing in the fake changes it, so each test
    // sets it by hand.
    bool active = false;
    int connectionsOpened = 0;
    int messageBoxesPosted = 0;
    int selectAlls = 0;

    QString userNameText() const override { return userName; }
    QString passwordText() const override { return password; }
    bool rememberUserChecked() const override { return rememberUser; }
    bool rememberPasswordChecked() const override { return rememberPassword; }
    void addUserNameToList(const QString &name) override { list.append(name); }
    void removeUserNameFromList(const QString &name) override { list.removeOne(name); }
    void setUserNameText(const QString &text) override { userName = text; }
    void setPasswordText(const QString &text) override { password = text; }
    void selectAllPassword() override { ++selectAlls; }
    void showWarning(const QString &text, const QString &caption) override
    {
        warnings.append(text);
        captions.append(caption);
    }
    void setLoginButtonEnabled(bool enabled) override { buttonEnabled = enabled; }
    void showLoadingPage() override { ++loadingPages; }
    void navigateAccountPanel(const QString &url) override { navigations.append(url); }
    void setAccountPanelVisible(bool visible) override { panelVisible = visible; }
    bool isConnectionActive() const override { return active; }
    void openConnection() override
    {
        // A call made while active leaves the count alone, so connectionsOpened counts only calls
        // made with no connection active.
        if (!active)
            ++connectionsOpened;
    }
    // The flow only posts a request to show a box; counting the posts lets tests see whether a
    // refusal was reported.
    void postShowMessageBox() override { ++messageBoxesPosted; }
};

class LoginFlowTest : public ::testing::Test
{
protected:
    // Members are built in declaration order: the directory exists before the store takes its
    // path, and the view and store exist before the flow is built on them.
    QTemporaryDir m_dir;
    FakeLoginView m_view;
    CredentialStore m_store{m_dir.path()};
    // This base address begins the account page navigation checked in LoginResults.
    LoginFlow m_flow{m_view, m_store, QStringLiteral("http://127.0.0.1:6080")};
};

struct StartCase
{
    const char *name;
    QString userName;
    QString password;
    bool automatic;
    QString message; // empty: none, and the attempt goes ahead
    // Whether the flow should hold the GBK name, password and digest afterwards; an automatic
    // refusal leaves it false with no message.
    bool credentialsPending;
};

class StartLoginCases : public LoginFlowTest, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(StartLoginCases, ChecksTheFieldsInGbkBytes)
{
    const StartCase &c = GetParam();
    m_view.userName = c.userName;
    m_view.password = c.password;
    // With the name not remembered, the store and the name list stay out of every case.
    m_view.rememberUser = false;
    m_flow.setAutoLogin(c.automatic);
    m_flow.StartLogin();

    // When the attempt goes ahead, the checks below expect one connection, one loading page, the
    // panel shown and the login button disabled; a refusal touches none of them.
    const bool goesAhead = c.message.isEmpty();
    EXPECT_EQ(m_view.warnings, goesAhead ? QStringList() : QStringList{c.message});
    if (!goesAhead) {
        // The caption is checked only for refusals, since an attempt that goes ahead shows no
        // warning at all.
        EXPECT_EQ(m_view.captions, QStringList{WarningCaption});
    }
    EXPECT_EQ(m_view.connectionsOpened, goesAhead ? 1 : 0);
    EXPECT_EQ(m_view.loadingPages, goesAhead ? 1 : 0);
    EXPECT_EQ(m_view.panelVisible, goesAhead ? std::optional<bool>(true) : std::nullopt);
    EXPECT_EQ(m_view.buttonEnabled, goesAhead ? std::optional<bool>(false) : std::nullopt);
    EXPECT_EQ(m_flow.credentialsPending(), c.credentialsPending);
    if (c.credentialsPending) {
        // The flow keeps the GBK bytes of both fields and the MD5 hex of the password's GBK bytes,
        // so a Chinese password is hashed in its two-byte-per-character form.
        EXPECT_EQ(m_flow.userName(), Gbk::encode(c.userName));
        EXPECT_EQ(m_flow.password(), Gbk::encode(c.password));
        EXPECT_EQ(m_flow.passwordDigest(), md5Hex(Gbk::encode(c.password)));
    } else {
        // A fresh flow whose attempt was refused holds nothing, so both getters stay empty.
        EXPECT_TRUE(m_flow.userName().isEmpty());
        EXPECT_TRUE(m_flow.passwordDigest().isEmpty());
    }
}

// Eighteen single-byte characters sit exactly at the name limit; Name19 is one byte over it.
const QString Name18 = QString(18, 'n');
// Nine Chinese characters take two GBK bytes each, 18 in all, so NineChinese passes while
// TenChinese, at 20 bytes, is refused: the limit counts bytes, not characters.
const QString Nine = QStringLiteral("一二三四五六七八九");

// Passwords follow the same rule at 16 bytes: 16 ASCII or 8 Chinese characters pass, 17 or 9 do
// not. Automatic cases never warn; an invalid field just leaves credentials not pending. When both
// fields hold emoji, only the name message appears, so the name is checked first. The lambda names
// each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Fields, StartLoginCases,
    ::testing::Values(StartCase{"Name18", Name18, "pw", false, {}, true},
                      StartCase{"Name19", QString(19, 'n'), "pw", false, NameMessage, false},
                      StartCase{"NineChinese", Nine, "pw", false, {}, true},
                      StartCase{"TenChinese", Nine + QStringLiteral("十"), "pw", false, NameMessage, false},
                      StartCase{"EmptyName", {}, "pw", false, NameMessage, false},
                      StartCase{"Password16", "user", QString(16, 'p'), false, {}, true},
                      StartCase{"Password17", "user", QString(17, 'p'), false, PasswordMessage, false},
                      StartCase{
                          "ChinesePassword8", "user", QStringLiteral("密码密码密码密码"), false, {}, true},
                      StartCase{"ChinesePassword9", "user", QStringLiteral("密码密码密码密码密"), false,
                                PasswordMessage, false},
                      StartCase{"EmptyPassword", "user", {}, false, PasswordMessage, false},
                      StartCase{"AutoValid", Nine, QString(16, 'p'), true, {}, true},
                      StartCase{"AutoName19", QString(19, 'n'), "pw", true, {}, false},
                      StartCase{"AutoEmptyPassword", "user", {}, true, {}, false},
                      StartCase{"AutoPassword17", "user", QString(17, 'p'), true, {}, false},
                      // Text GBK cannot hold is refused before any byte check, never altered.
                      StartCase{"EmojiName", "ab" + Emoji, "pw", false, NameCharactersMessage, false},
                      StartCase{"SurrogateName", LoneSurrogate, "pw", false, NameCharactersMessage, false},
                      StartCase{"EmojiPassword", "user", "pw" + Emoji, false, PasswordCharactersMessage, false},
                      StartCase{"EmojiNameAndPassword", Emoji, Emoji, false, NameCharactersMessage, false},
                      StartCase{"AutoEmojiPassword", "user", Emoji, true, {}, false}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

// Two clicks with one name update a single stored account. Unchecking remember password then drops
// the saved password but keeps the account, and unchecking remember user keeps a new name out of
// the store.
TEST_F(LoginFlowTest, RememberingUpdatesAnExistingAccountWithoutASecondListItem)
{
    m_view.userName = "alice";
    m_view.password = "first";
    m_flow.loginButtonClicked();
    m_view.password = "second";
    m_flow.loginButtonClicked();
    EXPECT_EQ(m_view.list, QStringList{"alice"});
    EXPECT_EQ(m_store.count(), 1);
    EXPECT_EQ(m_store.rememberedPassword("alice"), QByteArray("second"));

    m_view.rememberPassword = false;
    m_flow.loginButtonClicked();
    EXPECT_EQ(m_store.count(), 1);
    EXPECT_FALSE(m_store.account(0).savePassword());
    EXPECT_EQ(m_store.rememberedPassword("alice"), QByteArray());

    m_view.rememberUser = false;
    m_view.userName = "bob";
    m_flow.loginButtonClicked();
    // bob was neither added nor put in alice's place, so the count is unchanged.
    EXPECT_EQ(m_store.count(), 1);
}

TEST_F(LoginFlowTest, NeverRemembersATwentyFirstAccount)
{
    // Fills the store to CredentialStore::Capacity directly, bypassing the flow, so the next name
    // finds no room.
    for (int i = 0; i < CredentialStore::Capacity; ++i)
        m_store.rememberAccount(QByteArray("user").append(QByteArray::number(i)), "pw", true);
    m_view.userName = "newcomer";
    m_view.password = "pw";
    // The full store turns the new account away silently: nothing is stored or listed, yet the
    // attempt still opens a connection under the new name.
    m_flow.loginButtonClicked();
    EXPECT_EQ(m_store.count(), CredentialStore::Capacity);
    EXPECT_TRUE(m_view.list.isEmpty());
    EXPECT_EQ(m_view.connectionsOpened, 1);
    EXPECT_EQ(m_flow.userName(), "newcomer");
}

TEST_F(LoginFlowTest, AutomaticAttemptRemembersNothingAndKeepsThePreviousValues)
{
    // A user attempt sets the values the later automatic attempt must keep. The account is then
    // forgotten so that the store count below shows whether the automatic attempt stored it again.
    m_view.userName = "alice";
    m_view.password = "pw";
    m_flow.loginButtonClicked();
    m_store.forgetAccount("alice");

    // With the password cleared, the automatic attempt is refused silently and leaves the previous
    // name, password and digest in place.
    m_view.password.clear();
    m_flow.setAutoLogin(true);
    m_flow.StartLogin();
    EXPECT_FALSE(m_flow.credentialsPending());
    EXPECT_EQ(m_flow.userName(), "alice");
    EXPECT_EQ(m_flow.password(), "pw");
    EXPECT_EQ(m_flow.passwordDigest(), md5Hex("pw"));

    m_view.password = "other";
    // A valid automatic attempt takes the new password but still stores nothing, although remember
    // user is still checked.
    m_flow.StartLogin();
    EXPECT_EQ(m_store.count(), 0);
    EXPECT_EQ(m_flow.password(), "other");
}

TEST_F(LoginFlowTest, LoginWhileConnectedSendsNothing)
{
    // With the connection already active, the flow still shows the loading page and disables the
    // button, and no new connection is counted.
    m_view.active = true;
    m_view.userName = "alice";
    m_view.password = "pw";
    m_flow.loginButtonClicked();
    EXPECT_EQ(m_view.loadingPages, 1);
    EXPECT_EQ(m_view.buttonEnabled, false);
    EXPECT_EQ(m_view.connectionsOpened, 0);
}

TEST_F(LoginFlowTest, TimerRetriesOnlyUntilTheFirstConnection)
{
    // The first tick switches the flow into automatic mode and opens a connection.
    m_flow.Timer1Timer();
    EXPECT_TRUE(m_flow.autoLogin());
    EXPECT_EQ(m_view.connectionsOpened, 1);

    m_view.active = true;
    m_flow.Timer1Timer();
    EXPECT_EQ(m_view.loadingPages, 1);

    // After the first connection, further ticks do nothing even when the connection is gone:
    // neither count moves.
    m_flow.onConnected(QString());
    EXPECT_TRUE(m_flow.connectedOnce());
    m_view.active = false;
    m_flow.Timer1Timer();
    m_flow.Timer1Timer();
    EXPECT_EQ(m_view.connectionsOpened, 1);
    EXPECT_EQ(m_view.loadingPages, 1);
}

TEST_F(LoginFlowTest, LoginResults)
{
    // The GBK bytes the flow is expected to store as its notice for a refused user attempt.
    const QByteArray Refusal = Gbk::encode(QStringLiteral("登陆失败，请检查用户名和密码是否正确。"));
    QByteArray payload(64, 'x');
    // Read as a little-endian 32-bit integer, the bytes FE FF FF FF give 0xFFFFFFFE, which is the
    // -2 expected from userId below.
    payload.replace(0, 4, QByteArray("\xfe\xff\xff\xff", 4));

    m_view.userName = "alice";
    m_view.password = "pw";
    m_flow.loginButtonClicked();
    // Result 1 is an acceptance: the flow signs in, keeps all 64 payload bytes, and navigates the
    // panel to the account page with the uid and the uppercase MD5 hex of the password.
    m_flow.onLoginResult(1, payload.constData());
    EXPECT_TRUE(m_flow.signedIn());
    EXPECT_EQ(m_flow.userId(), -2);
    EXPECT_EQ(QByteArray(m_flow.loginResult().data(), 64), payload);
    EXPECT_EQ(m_view.navigations, QStringList{"http://127.0.0.1:6080/mini/main/login.aspx?uid=-2&pwd=" +
                                              QString::fromLatin1(md5Hex("pw"))});
    EXPECT_EQ(m_view.panelVisible, true);
    EXPECT_EQ(m_view.buttonEnabled, true);

    // A refused user's attempt after the accepted one: reported, signed in as before, with
    // the new digest in the account page address.
    m_view.password = "wrong";
    m_flow.loginButtonClicked();
    // The refusal's payload is all zeros, yet userId stays -2: a refusal does not change the
    // signed-in values.
    m_flow.onLoginResult(0, QByteArray(64, '\0').constData());
    EXPECT_EQ(m_flow.noticeText(), Refusal);
    EXPECT_EQ(m_view.messageBoxesPosted, 1);
    EXPECT_EQ(m_view.panelVisible, false);
    EXPECT_EQ(m_view.buttonEnabled, true);
    EXPECT_TRUE(m_flow.signedIn());
    EXPECT_EQ(m_flow.userId(), -2);
    // accountPageUrl builds the address from any base it is given. Here it carries the digest of
    // the last attempt's password, not the digest of the accepted one.
    EXPECT_EQ(m_flow.accountPageUrl(QStringLiteral("http://web")),
              "http://web/mini/main/login.aspx?uid=-2&pwd=" + QString::fromLatin1(md5Hex("wrong")));

    // Automatic attempts are refused silently; other results only enable the button.
    m_flow.setAutoLogin(true);
    m_flow.StartLogin();
    // The automatic refusal posts no second box, but it still hides the panel and enables the
    // button.
    m_flow.onLoginResult(0, payload.constData());
    EXPECT_EQ(m_view.messageBoxesPosted, 1);
    EXPECT_EQ(m_view.panelVisible, false);
    EXPECT_EQ(m_view.buttonEnabled, true);

    // The recorded state is reset so the next checks prove that result 2 sets the button and
    // leaves the panel alone.
    m_view.buttonEnabled = false;
    m_view.panelVisible.reset();
    m_flow.onLoginResult(2, payload.constData());
    EXPECT_EQ(m_view.buttonEnabled, true);
    EXPECT_FALSE(m_view.panelVisible.has_value());
    // This is still the single navigation from the acceptance: result 2 does not navigate.
    EXPECT_EQ(m_view.navigations.size(), 1);
}

TEST_F(LoginFlowTest, ConnectionErrorIsReportedOnlyForTheUsersAttempt)
{
    m_flow.setAutoLogin(true);
    // An automatic attempt's connection error shows no warning, but it still hides the panel and
    // re-enables the button.
    m_flow.onConnectionError();
    EXPECT_TRUE(m_view.warnings.isEmpty());
    EXPECT_EQ(m_view.panelVisible, false);
    EXPECT_EQ(m_view.buttonEnabled, true);

    m_flow.setAutoLogin(false);
    m_flow.onConnectionError();
    EXPECT_EQ(m_view.warnings,
              QStringList{QStringLiteral("连接到服务器失败，可能是网络故障或者是服务器正在维护。")});
    EXPECT_EQ(m_view.captions, QStringList{QStringLiteral("信息")});
}

TEST_F(LoginFlowTest, ConnectionClosedBeforeTheAnswerFailsTheAttempt)
{
    const QString failed = QStringLiteral("连接到服务器失败，可能是网络故障或者是服务器正在维护。");
    const QByteArray payload(PortalPacket::LoginPayloadSize, '\0');
    m_view.userName = "alice";
    m_view.password = "wonder";

    // The user's attempt: closed before any answer, it fails as a lost connection does.
    m_flow.loginButtonClicked();
    // ASSERT stops the test here if the click did not leave an attempt waiting, because the close
    // below relies on one.
    ASSERT_TRUE(m_flow.awaitingAnswer());
    ASSERT_EQ(m_view.buttonEnabled, false);
    // A close while an answer is awaited ends the attempt the way onConnectionError does, with the
    // same warning text.
    m_flow.onConnectionClosed();
    EXPECT_FALSE(m_flow.awaitingAnswer());
    EXPECT_EQ(m_view.buttonEnabled, true);
    EXPECT_EQ(m_view.panelVisible, false);
    EXPECT_EQ(m_view.warnings, QStringList{failed});

    // The automatic attempt fails the same way, without a message.
    m_flow.setAutoLogin(true);
    m_flow.StartLogin();
    m_flow.onConnectionClosed();
    EXPECT_EQ(m_view.buttonEnabled, true);
    EXPECT_EQ(m_view.panelVisible, false);
    EXPECT_EQ(m_view.warnings.size(), 1);

    // Once answered, a close changes nothing: the account page stays, signed in.
    m_flow.loginButtonClicked();
    m_flow.onLoginResult(1, payload.constData());
    // After onLoginResult no answer is awaited any more, so this close is ignored.
    m_flow.onConnectionClosed();
    EXPECT_EQ(m_view.panelVisible, true);
    EXPECT_TRUE(m_flow.signedIn());
    EXPECT_EQ(m_view.warnings.size(), 1);

    // A second close, or one after a connection error, is no new failure.
    m_flow.loginButtonClicked();
    // The error ends the attempt and warns once; the close after it finds nothing awaited, so
    // warnings grows by one only.
    m_flow.onConnectionError();
    m_flow.onConnectionClosed();
    EXPECT_EQ(m_view.warnings.size(), 2);
}

TEST_F(LoginFlowTest, HelloCarriesTheSignInValues)
{
    m_view.userName = "alice";
    m_view.password = "pw";
    m_flow.loginButtonClicked();
    // onConnected returns the hello packet to send; its argument lands at offset 40.
    const HelloPacket hello = m_flow.onConnected(QStringLiteral("001A2B3D4E5F"));
    EXPECT_EQ(m_view.panelVisible, true);
    EXPECT_EQ(hello.bytes[3], 0);
    EXPECT_EQ(hello.bytes[58], 1);
    // Each field is read with QByteArray's char-pointer constructor, which stops at the first NUL,
    // so each check also requires the field to end right after its text.
    EXPECT_EQ(QByteArray(hello.bytes.data() + 40), "001A2B3D4E5F");
    EXPECT_EQ(QByteArray(hello.bytes.data() + 60), "alice");
    // Offset 80 holds the same uppercase MD5 hex that passwordDigest gives, the digest rather than
    // the password text.
    EXPECT_EQ(QByteArray(hello.bytes.data() + 80), md5Hex("pw"));
}

TEST_F(LoginFlowTest, PasswordBoxEvents)
{
    // alice has a saved password; bob is remembered without one.
    m_store.rememberAccount("alice", "secret", true);
    m_store.rememberAccount("bob", "", false);

    m_view.userName = "alice";
    m_view.password = "typed";
    // Selecting a remembered account overwrites what was typed with its saved password and marks
    // the password as not typed, so a click then selects it all.
    m_flow.ComboBox1Select();
    EXPECT_EQ(m_view.password, "secret");
    EXPECT_FALSE(m_flow.passwordTyped());
    m_flow.Edit1Click();
    EXPECT_EQ(m_view.selectAlls, 1);

    // Enter takes the filled-in password, then the box empties once.
    m_flow.Edit1KeyDown(LoginFlow::EnterKey);
    EXPECT_EQ(m_flow.password(), "secret");
    EXPECT_TRUE(m_view.password.isEmpty());
    EXPECT_TRUE(m_flow.passwordTyped());
    m_view.password = "x";
    // Keys other than Enter leave the box as it is; once the password counts as typed, a click no
    // longer selects all.
    m_flow.Edit1KeyDown('y');
    EXPECT_EQ(m_view.password, "x");
    m_flow.Edit1Click();
    EXPECT_EQ(m_view.selectAlls, 1);

    m_view.userName = "bob";
    m_flow.ComboBox1Select();
    // bob has no saved password, so selecting him empties the box.
    EXPECT_TRUE(m_view.password.isEmpty());

    m_view.userName = "nobody";
    m_view.password = "kept";
    // Selecting a name with no account keeps the box. A key-up in the name box clears it instead,
    // and fills in alice's password again once the name matches.
    m_flow.ComboBox1Select();
    EXPECT_EQ(m_view.password, "kept");
    m_flow.ComboBox1KeyUp();
    EXPECT_TRUE(m_view.password.isEmpty());
    m_view.userName = "alice";
    m_flow.ComboBox1KeyUp();
    EXPECT_EQ(m_view.password, "secret");

    // A name GBK cannot hold names no account, not the one its substitute bytes spell.
    m_store.rememberAccount(Gbk::encode(Emoji), "substitute", true);
    m_view.userName = Emoji;
    m_flow.ComboBox1KeyUp();
    EXPECT_TRUE(m_view.password.isEmpty());
}

TEST_F(LoginFlowTest, ForgetTheShownAccount)
{
    m_store.rememberAccount("alice", "pw", true);
    m_store.rememberAccount("bob", "pw", true);
    m_view.list = {"alice", "bob"};

    // Matching is exact: Alice does not name alice's account, so nothing is forgotten and the
    // fields stay.
    m_view.userName = "Alice";
    m_view.password = "pw";
    m_flow.forgetShownAccount();
    EXPECT_EQ(m_store.count(), 2);
    EXPECT_EQ(m_view.userName, "Alice");

    // A name GBK cannot hold forgets nothing, not even the account stored under its substitute
    // bytes. That account is then removed directly, so the count below concerns alice only.
    m_store.rememberAccount(Gbk::encode(Emoji), "pw", true);
    m_view.userName = Emoji;
    m_flow.forgetShownAccount();
    EXPECT_EQ(m_store.count(), 3);
    m_store.forgetAccount(Gbk::encode(Emoji));

    m_view.userName = "alice";
    // Forgetting removes the account from both the store and the list, and clears both fields.
    m_flow.forgetShownAccount();
    EXPECT_EQ(m_store.count(), 1);
    EXPECT_EQ(m_store.account(0).userName(), "bob");
    EXPECT_EQ(m_view.list, QStringList{"bob"});
    EXPECT_TRUE(m_view.userName.isEmpty());
    EXPECT_TRUE(m_view.password.isEmpty());
}

} // namespace
