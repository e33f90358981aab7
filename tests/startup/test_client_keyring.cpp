// SPDX-License-Identifier: GPL-3.0-or-later
// The real client with remembered passwords: against a real GNOME Keyring on a private
// session bus, with no Secret Service on the bus, and with a keyring that has stopped.
#include "client_play_fixture.h"

#include <QProcess>

#include <csignal>

#include <sys/stat.h>

namespace {

const PlayAccount Alice{"alice", "secret12"};
// "secret12" as the cipher keeps it in user.dat.
const QByteArray AliceCipherText = "4857EB97850C5F59";
constexpr int FlagOffset = 34;
// The clear button and the password box, in window coordinates.
const QPoint ClearButton(463 + 8, 114 + 6);
const QPoint PasswordBox(335 + 60, 140 + 10);

class ClientKeyringTest : public ClientPlayFixture
{
protected:
    void TearDown() override
    {
        ClientPlayFixture::TearDown();
        if (m_keyring.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(m_keyring.processId()), SIGCONT);
        stopProcess(m_keyring);
        stopProcess(m_bus);
    }

    // A session bus of the test's own that activates nothing: its config names no service
    // folders, so only what the test starts is on it.
    void startBus()
    {
        for (const char *tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is missing: install dbus-daemon, gnome-keyring and libsecret-tools";
        }
        const QString config = m_busFolder.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" + QFile::encodeName(m_busFolder.path()) +
                   R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        file.close();
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(m_bus.waitForStarted());
        QByteArray address;
        ASSERT_TRUE(waitUntil([&] {
            address += m_bus.readAllStandardOutput();
            return address.contains('\n');
        })) << "the session bus did not come up";
        const QString runtime = m_busFolder.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_session.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address.trimmed()));
        m_session.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }

    // GNOME Keyring with a login keyring that the test unlocks, its files in the test's folder.
    void startKeyring()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(m_session);
        environment.insert(QStringLiteral("HOME"), m_busFolder.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_busFolder.filePath(QStringLiteral("data")));
        m_keyring.setProcessEnvironment(environment);
        m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                         QStringLiteral("--components=secrets")});
        ASSERT_TRUE(m_keyring.waitForStarted());
        m_keyring.write("keyring-pw");
        m_keyring.closeWriteChannel();
        ASSERT_TRUE(waitUntil([&] {
            QByteArray found;
            return secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("user"),
                               QStringLiteral("nobody")},
                              &found);
        })) << "the keyring did not come up";
    }

    // secret-tool on the test's bus; false when it fails.
    bool secretTool(const QStringList &arguments, QByteArray *output = nullptr) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(m_session);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("secret-tool"), arguments);
        if (!tool.waitForFinished(10000)) {
            stopProcess(tool);
            return false;
        }
        if (output)
            *output = tool.readAllStandardOutput();
        return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    // What the keyring keeps for the account, labels and secrets.
    QByteArray keyringItems(const QByteArray &userName) const
    {
        QByteArray found;
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(m_session);
        tool.setProcessEnvironment(environment);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                                   QStringLiteral("user"), QString::fromUtf8(userName)});
        tool.waitForFinished(10000);
        return tool.readAll();
    }

    void endClient()
    {
        auto ender = startClient(m_folder, {QStringLiteral("/REGSERVER")}, QString(), m_session);
        ASSERT_TRUE(m_client.waitForFinished(20000)) << "the client did not end";
        ender->waitForFinished(20000);
    }

    // Starts the client again on the same folder; the time until its window is visible.
    qint64 restartClient()
    {
        const qsizetype before = m_portal->hellos().size();
        m_helloCount = before;
        QElapsedTimer started;
        started.start();
        m_client.start(m_folder.executable(), {});
        if (!m_client.waitForStarted())
            return -1;
        if (!waitUntil([this] { return !(m_window = visibleWindow(MainTitle)).isEmpty(); }, 60000))
            return -1;
        return started.elapsed();
    }

    bool signsInWithCredentials(int timeoutMs)
    {
        return waitUntil(
            [&] {
                const QList<QByteArray> hellos = m_portal->hellos();
                for (qsizetype i = m_helloCount; i < hellos.size(); ++i) {
                    if (hellos[i][HelloPacket::CredentialsFlagOffset] == 1)
                        return true;
                }
                return false;
            },
            timeoutMs);
    }

    mode_t modeOf(const QString &path) const
    {
        struct stat info
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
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

    QTemporaryDir m_busFolder;
    QProcess m_bus;
    QProcess m_keyring;
    QProcessEnvironment m_session;
    qsizetype m_helloCount = 0;
};

// user.dat is seeded the old way (the cipher inside): the first run moves the password to
// the keyring, the next signs in from it, the clear button removes it, and a stopped keyring
// costs only the automatic sign-in.
TEST_F(ClientKeyringTest, RemembersInTheKeyringSignsInFromItAndForgets)
{
    startBus();
    startKeyring();
    if (HasFatalFailure() || IsSkipped())
        return;
    startPlaying(Alice, {}, m_session);
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_TRUE(waitUntil([&] { return keyringItems(Alice.userName).contains("secret = secret12"); }))
        << keyringItems(Alice.userName).toStdString();
    EXPECT_TRUE(keyringItems(Alice.userName).contains("label = QuorlinHub: alice"))
        << keyringItems(Alice.userName).toStdString();
    endClient();

    QByteArray userDat = readFileBytes(m_folder.file(QStringLiteral("user.dat")));
    ASSERT_GT(userDat.size(), FlagOffset);
    EXPECT_FALSE(userDat.contains(Alice.password));
    EXPECT_FALSE(userDat.contains(AliceCipherText));
    EXPECT_EQ(userDat.at(FlagOffset), 2);
    expectAccountFilesPrivate();

    ASSERT_GT(restartClient(), 0) << "the client did not come back";
    EXPECT_TRUE(signsInWithCredentials(30000)) << "the next start did not sign in from the keyring";

    click(m_window, ClearButton);
    EXPECT_TRUE(waitUntil([&] { return !keyringItems(Alice.userName).contains("secret12"); }))
        << "the clear button left the password in the keyring";
    endClient();
    userDat = readFileBytes(m_folder.file(QStringLiteral("user.dat")));
    EXPECT_FALSE(userDat.contains(AliceCipherText));

    // A keyring that has stopped answering: the window comes and takes the password at once.
    CredentialStore store(m_folder.path());
    store.rememberAccount(Alice.userName, Alice.password, true);
    ASSERT_TRUE(store.save({'a', 'l', 'i', 'c', 'e'}, CredentialSettings{true, true, false, true}));
    userDat = readFileBytes(m_folder.file(QStringLiteral("user.dat")));
    userDat[FlagOffset] = 2;
    userDat.replace(AliceCipherText, QByteArray(AliceCipherText.size(), '\0'));
    {
        QFile file(m_folder.file(QStringLiteral("user.dat")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(userDat);
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(m_keyring.processId()), SIGSTOP), 0);
    const qint64 shown = restartClient();
    ASSERT_GT(shown, 0) << "the client did not come up beside a stopped keyring";
    std::printf("window visible %lld ms after the start beside a stopped keyring\n", static_cast<long long>(shown));
    QElapsedTimer answering;
    answering.start();
    click(m_window, PasswordBox);
    ASSERT_TRUE(m_x.run(QStringLiteral("xdotool type --delay 30 secret12")));
    ASSERT_TRUE(m_x.run(QStringLiteral("xdotool key Return")));
    EXPECT_TRUE(signsInWithCredentials(3000)) << "the typed password was not taken within 3 s";
    std::printf("typed sign-in sent after %lld ms\n", static_cast<long long>(answering.elapsed()));
    ::kill(static_cast<pid_t>(m_keyring.processId()), SIGCONT);
}

TEST_F(ClientKeyringTest, WithoutASecretServiceTheCipherKeepsThePassword)
{
    startBus();
    if (HasFatalFailure() || IsSkipped())
        return;
    startPlaying(Alice, {}, m_session);
    if (HasFatalFailure() || IsSkipped())
        return;
    endClient();
    const QByteArray userDat = readFileBytes(m_folder.file(QStringLiteral("user.dat")));
    ASSERT_GT(userDat.size(), FlagOffset);
    EXPECT_EQ(userDat.at(FlagOffset), 1);
    EXPECT_TRUE(userDat.contains(AliceCipherText));
    expectAccountFilesPrivate();

    ASSERT_GT(restartClient(), 0);
    EXPECT_TRUE(signsInWithCredentials(30000)) << "the cipher's password did not sign in";
}

} // namespace
