// SPDX-License-Identifier: GPL-3.0-or-later
// The real client with remembered passwords: against a real GNOME Keyring on a private
// session bus, with no Secret Service to be found, and with a keyring that has stopped.
#include "client_play_fixture.h"
#include "gnome_keyring.h"

#include <QProcess>

#include <sys/stat.h>

namespace {

const PlayAccount Alice{"alice", "secret12"};
// "secret12" as the cipher keeps it in user.dat.
const QByteArray AliceCipherText = "4857EB97850C5F59";
// user.dat's records begin here; each is its flag byte and the user name's 20 bytes first.
constexpr qsizetype RecordsOffset = 34;
// The login box, in window coordinates.
const QPoint UserNameBox(335 + 40, 115 + 10);
const QPoint PasswordBox(335 + 60, 140 + 10);
const QPoint RememberPasswordBox(386 + 7, 171 + 8);
const QPoint ClearButton(463 + 8, 114 + 6);
// Well under the 25 s a call to a keyring that never answers waits for, and room for a
// sanitizer build beside a wine test on two cores.
constexpr int TypedSignInMs = 10000;

// Where the flag byte of the record with this user name is, or -1 when there is none.
qsizetype recordFlagAt(const QByteArray &userDat, const QByteArray &userName)
{
    const qsizetype at = userDat.indexOf(QByteArray(userName).append('\0'), RecordsOffset + 1);
    return at < 0 ? -1 : at - 1;
}

int recordFlag(const QByteArray &userDat, const QByteArray &userName)
{
    const qsizetype at = recordFlagAt(userDat, userName);
    return at < 0 ? -1 : userDat.at(at);
}

mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class ClientKeyringTest : public ClientPlayFixture
{
protected:
    void TearDown() override
    {
        m_keyring.resume();
        // The client ends before the keyring it may be talking to.
        if (m_client.state() != QProcess::NotRunning) {
            auto ender = startClient(m_folder, {QStringLiteral("/REGSERVER")}, QString(), m_session);
            ender->waitForFinished(20000);
            if (!m_client.waitForFinished(20000))
                stopProcess(m_client);
        }
        m_keyring.stop();
    }

    // A session bus of the test's own, with nothing on it yet.
    void startBus()
    {
        const QString missing = GnomeKeyring::missingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(m_keyring.startBus()) << "the session bus did not come up";
        m_session = m_keyring.session();
    }

    void startBusWithKeyring()
    {
        startBus();
        if (!HasFatalFailure() && !IsSkipped()) {
            ASSERT_TRUE(m_keyring.startKeyring()) << "the keyring did not come up";
        }
    }

    QByteArray keyringItems(const QByteArray &userName) const
    {
        return m_keyring.items(QString::fromUtf8(userName)).value_or(QByteArray());
    }

    void endClient()
    {
        auto ender = startClient(m_folder, {QStringLiteral("/REGSERVER")}, QString(), m_session);
        ASSERT_TRUE(m_client.waitForFinished(20000)) << "the client did not end";
        ender->waitForFinished(20000);
        EXPECT_EQ(m_client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_client.exitCode(), 0);
    }

    // Starts the client again on the same folder, until its window shows.
    bool restartClient(int timeoutMs = 60000)
    {
        m_helloCount = m_portal->hellos().size();
        m_client.start(m_folder.executable(), {});
        if (!m_client.waitForStarted())
            return false;
        return waitUntil([this] { return !(m_window = visibleWindow(MainTitle)).isEmpty(); }, timeoutMs);
    }

    // A hello since the last start: with credentials of `userName`, or anonymous when empty.
    bool saysHello(const QByteArray &userName, int timeoutMs)
    {
        return waitUntil(
            [&] {
                const QList<QByteArray> hellos = m_portal->hellos();
                for (qsizetype i = m_helloCount; i < hellos.size(); ++i) {
                    const bool credentials = hellos[i][HelloPacket::CredentialsFlagOffset] == 1;
                    const QByteArray name = hellos[i].mid(HelloPacket::UserNameOffset, 20);
                    if (userName.isEmpty() ? !credentials
                                           : credentials && name.startsWith(QByteArray(userName).append('\0')))
                        return true;
                }
                return false;
            },
            timeoutMs);
    }

    // Keys through the X server's test extension, to whatever has the focus, as a keyboard.
    void typeText(const QString &text)
    {
        ASSERT_TRUE(m_x.run(QStringLiteral("xdotool type --delay 40 %1").arg(text)));
    }
    void pressKeys(const QString &keys) { ASSERT_TRUE(m_x.run(QStringLiteral("xdotool key %1").arg(keys))); }
    void signInTypingPassword(const QByteArray &password)
    {
        click(m_window, PasswordBox);
        typeText(QString::fromUtf8(password));
        pressKeys(QStringLiteral("Return"));
    }

    void expectAccountFilesPrivate()
    {
        for (const QString &path :
             {m_folder.file(QStringLiteral("user.dat")), m_folder.file(QStringLiteral("set.ini")),
              m_folder.file(QStringLiteral("gamesvr.qel")),
              m_home.filePath(QStringLiteral("config/quorlinhub/HKCU.reg"))}) {
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(modeOf(path), 0600u);
        }
    }

    QByteArray userDat() const { return readFileBytes(m_folder.file(QStringLiteral("user.dat"))); }

    GnomeKeyring m_keyring;
    QProcessEnvironment m_session;
    qsizetype m_helloCount = 0;
};

// The user types the account into the login box and checks "记住密码": the password goes to
// the keyring and nowhere in user.dat, the next start signs in from the keyring, and the clear
// button takes the item out of the keyring.
TEST_F(ClientKeyringTest, ATypedRememberedPasswordLivesInTheKeyringUntilCleared)
{
    // Someone else's account, kept without its password, and "记住密码" unchecked.
    {
        CredentialStore store(m_folder.path());
        store.rememberAccount("bob", {}, false);
        ASSERT_TRUE(store.save({'b', 'o', 'b'}, CredentialSettings{true, false, false, true}));
    }
    startBusWithKeyring();
    if (HasFatalFailure() || IsSkipped())
        return;
    launchClient({}, m_session);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(saysHello({}, 60000)) << "the client did not connect";

    click(m_window, UserNameBox);
    pressKeys(QStringLiteral("ctrl+a"));
    typeText(QString::fromUtf8(Alice.userName));
    click(m_window, RememberPasswordBox);
    signInTypingPassword(Alice.password);
    ASSERT_TRUE(saysHello(Alice.userName, 30000)) << "the typed account did not sign in";
    ASSERT_TRUE(waitUntil([&] { return keyringItems(Alice.userName).contains("secret = secret12"); }))
        << keyringItems(Alice.userName).toStdString();
    EXPECT_TRUE(keyringItems(Alice.userName).contains("label = QuorlinHub: alice"))
        << keyringItems(Alice.userName).toStdString();
    endClient();
    if (HasFatalFailure())
        return;

    const QByteArray saved = userDat();
    EXPECT_FALSE(saved.contains(Alice.password));
    EXPECT_FALSE(saved.contains(AliceCipherText));
    EXPECT_EQ(recordFlag(saved, Alice.userName), 2) << "the record does not say the password is remembered";
    EXPECT_EQ(recordFlag(saved, "bob"), 0);
    expectAccountFilesPrivate();

    ASSERT_TRUE(restartClient()) << "the client did not come back";
    EXPECT_TRUE(saysHello(Alice.userName, 30000)) << "the next start did not sign in from the keyring";

    click(m_window, ClearButton);
    EXPECT_TRUE(waitUntil([&] { return !keyringItems(Alice.userName).contains("secret12"); }))
        << "the clear button left the password in the keyring";
    endClient();
    EXPECT_EQ(recordFlag(userDat(), Alice.userName), -1);
    EXPECT_FALSE(userDat().contains(AliceCipherText));
}

// A user.dat of an older version, the cipher inside: the password moves to the keyring, and a
// keyring that stops answering later costs only the automatic sign-in.
TEST_F(ClientKeyringTest, AnOldStyleFileMovesToTheKeyringAndAStoppedKeyringLeavesTheWindowUsable)
{
    startBusWithKeyring();
    if (HasFatalFailure() || IsSkipped())
        return;
    startPlaying(Alice, {}, m_session);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] { return keyringItems(Alice.userName).contains("secret = secret12"); }))
        << keyringItems(Alice.userName).toStdString();
    endClient();
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(userDat().contains(AliceCipherText));
    EXPECT_EQ(recordFlag(userDat(), Alice.userName), 2);

    ASSERT_TRUE(m_keyring.pause());
    // A start or a sign-in that waited for the keyring would wait for the bus's own time-out,
    // 25 s; otherwise the window shows within a second or two, and a typed password is sent
    // as soon as the keys are in, a few seconds at most on a loaded machine.
    ASSERT_TRUE(restartClient(15000)) << "the client did not come up beside a stopped keyring";
    QElapsedTimer answering;
    answering.start();
    signInTypingPassword(Alice.password);
    EXPECT_TRUE(saysHello(Alice.userName, TypedSignInMs)) << "the typed password was not taken at once";
    std::printf("typed sign-in sent %lld ms after the window showed\n", static_cast<long long>(answering.elapsed()));
    // Nor does the keyring hold up the end, and the typed password is kept in the file.
    endClient();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(recordFlag(userDat(), Alice.userName), 1);
}

// Without a Secret Service, whether the bus has none or there is no bus at all, the cipher
// keeps the password as before; and the record whose password only a keyring had still lets
// the user type it at once.
class ClientWithoutKeyringTest : public ClientKeyringTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ClientWithoutKeyringTest, TheCipherKeepsThePassword)
{
    const bool busUp = GetParam();
    if (busUp) {
        startBus();
        if (HasFatalFailure() || IsSkipped())
            return;
    }
    startPlaying(Alice, {}, m_session);
    if (HasFatalFailure() || IsSkipped())
        return;
    endClient();
    if (HasFatalFailure())
        return;
    QByteArray saved = userDat();
    EXPECT_EQ(recordFlag(saved, Alice.userName), 1);
    EXPECT_TRUE(saved.contains(AliceCipherText));
    expectAccountFilesPrivate();

    ASSERT_TRUE(restartClient());
    EXPECT_TRUE(saysHello(Alice.userName, 30000)) << "the cipher's password did not sign in";
    endClient();
    if (HasFatalFailure())
        return;

    // A record from a run with a keyring: nobody can answer for it here.
    saved = userDat();
    const qsizetype flag = recordFlagAt(saved, Alice.userName);
    ASSERT_GE(flag, RecordsOffset);
    saved[flag] = 2;
    saved.replace(AliceCipherText, QByteArray(AliceCipherText.size(), '\0'));
    {
        QFile file(m_folder.file(QStringLiteral("user.dat")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(saved);
    }
    ASSERT_TRUE(restartClient(15000)) << "the client waited for a keyring that is not there";
    // No keyring to ask is no answer: the record keeps its mark for a start with a keyring.
    ASSERT_TRUE(saysHello({}, 30000)) << "the client did not sign in anonymously";
    endClient();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(recordFlag(userDat(), Alice.userName), 2);

    ASSERT_TRUE(restartClient(15000));
    signInTypingPassword(Alice.password);
    EXPECT_TRUE(saysHello(Alice.userName, TypedSignInMs)) << "the typed password was not taken at once";
}

INSTANTIATE_TEST_SUITE_P(BusOrNone, ClientWithoutKeyringTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &busUp) {
                             return busUp.param ? std::string("BusWithoutSecretService") : std::string("NoBus");
                         });

} // namespace
