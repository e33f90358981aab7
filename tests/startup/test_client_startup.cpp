// SPDX-License-Identifier: GPL-3.0-or-later
// The real client binary: registration, single instance and the hand-over.

#include "client_process.h"
#include "client_registration.h"
#include "closed_port.h"
#include "hive_document.h"
#include "registry_hive.h"
#include "window_directory.h"

#include "file_bytes.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <unistd.h>

namespace {

// The window title every test looks up. WindowDirectory::socketPath derives the instance socket's
// path from it, so the tests that leave a stale socket or block the socket touch the same path a
// running client uses.
const QString Title = QStringLiteral("QuorlinHub");


bool clientIsListening()
{
    // True once a window with this title can be found. It is used to wait for a first client to
    // come up, and after a client ends to check that its registration is gone.
    return findWindow(Title, 1000).has_value();
}

// Runs a start that is expected to end by itself; its exit code.
int runToEnd(const ClientAppFolder &folder, const QStringList &arguments)
{
    auto process = startClient(folder, arguments, closedLoopbackAddress());
    // After twenty seconds a start that has not ended is killed and reported as -1. No expected
    // exit code equals -1, so a hung start fails its comparison instead of hanging the test.
    if (!process->waitForFinished(20000)) {
        process->kill();
        process->waitForFinished();
        return -1;
    }
    // A crash also maps to -1, so only a normal exit with the expected code passes.
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

// The fixture owns one app folder and at most one long-running client. Every other start goes
// through runToEnd and ends within the test.
class ClientStartup : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The client may already have ended, for example after a /REGSERVER start, so it is only
        // killed while still running.
        if (m_running && m_running->state() != QProcess::NotRunning) {
            m_running->kill();
            m_running->waitForFinished();
        }
    }

    // Because of the ASSERT inside, a failure only leaves this helper. Callers that go on must
    // check HasFatalFailure, as expectOneClient does.
    void startFirstClient(const QStringList &arguments = {})
    {
        m_running = startClient(m_folder, arguments, closedLoopbackAddress());
        ASSERT_TRUE(waitUntil(clientIsListening)) << "the client never registered its window";
    }

    ClientAppFolder m_folder;
    std::unique_ptr<QProcess> m_running;
};

TEST_F(ClientStartup, RegistersItselfOnEveryStart)
{
    // Even with no client running, a /REGSERVER start writes the registration and ends with 0.
    EXPECT_EQ(runToEnd(m_folder, {QStringLiteral("/REGSERVER")}), 0);

    const RegistryHive hive = RegistryHive::forCurrentUser();
    const QString executable = QFileInfo(m_folder.executable()).canonicalFilePath();
    // The Run value is the canonical path in double quotes followed by /background, for example
    // "/opt/q/client" /background.
    EXPECT_EQ(hive.readString(ClientRegistration::RunKey, ClientRegistration::RunValue),
              QLatin1Char('"') + executable + QLatin1String("\" /background"));
    EXPECT_EQ(hive.readString(ClientRegistration::ClientKey, ClientRegistration::PathValue), executable);
}

TEST_F(ClientStartup, SecondStartHandsOverAndEnds)
{
    // The first client starts with /background. Both a plain start and another /background start
    // must hand over to it and end with 0.
    startFirstClient({QStringLiteral("/background")});

    EXPECT_EQ(runToEnd(m_folder, {}), 0);
    EXPECT_EQ(runToEnd(m_folder, {QStringLiteral("/background")}), 0);
    EXPECT_EQ(m_running->state(), QProcess::Running);
}

TEST_F(ClientStartup, RegServerEndsTheRunningClient)
{
    startFirstClient();

    // With a client running, /REGSERVER also ends that client, normally and with code 0.
    // Afterwards its window can no longer be found.
    EXPECT_EQ(runToEnd(m_folder, {QStringLiteral("/REGSERVER")}), 0);
    ASSERT_TRUE(m_running->waitForFinished(20000));
    EXPECT_EQ(m_running->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_running->exitCode(), 0);
    EXPECT_FALSE(clientIsListening());
}

TEST_F(ClientStartup, LowerCaseRegServerIsAnOrdinaryStart)
{
    // Only the upper-case switch ends a start: with /regserver the client still comes up and keeps
    // running.
    startFirstClient({QStringLiteral("/regserver")});
    EXPECT_EQ(m_running->state(), QProcess::Running);
}

TEST_F(ClientStartup, StaleInstanceSocketDoesNotStopANewClient)
{
    startFirstClient();
    // A kill gives the client no chance to clean up, so its socket file stays behind, as the next
    // assertion checks.
    m_running->kill();
    m_running->waitForFinished();
    ASSERT_TRUE(QFileInfo::exists(WindowDirectory::socketPath(Title)));

    // The new client must take over the stale socket. A later /REGSERVER start reaches this second
    // client and ends it.
    startFirstClient();
    EXPECT_EQ(runToEnd(m_folder, {QStringLiteral("/REGSERVER")}), 0);
    EXPECT_TRUE(m_running->waitForFinished(20000));
}

TEST_F(ClientStartup, ClientThatCannotRegisterItsWindowSaysSoAndRuns)
{
    // A folder where the instance socket belongs: nothing can listen there.
    const QString socket = WindowDirectory::socketPath(Title);
    // The socket path is made a folder, so listening there fails.
    ASSERT_TRUE(QDir().mkpath(socket));
    m_running = startClient(m_folder, {}, closedLoopbackAddress(), {}, QProcess::SeparateChannels);

    QByteArray errors;
    // Standard error is read in steps of up to 100 ms and accumulated, because the message may
    // arrive split over several reads.
    const bool said = waitUntil([&] {
        m_running->waitForReadyRead(100);
        errors += m_running->readAllStandardError();
        return errors.contains("later starts will not find this client");
    });
    // Half a second more shows that the client did not end right after reporting the failure.
    QThread::msleep(500);
    const bool running = m_running->state() == QProcess::Running;
    // The folder is removed so the next test does not find the socket path blocked.
    QDir().rmdir(socket);
    EXPECT_TRUE(said) << errors.toStdString();
    EXPECT_TRUE(running) << "the client goes on without its registration";
}

// Whatever stands in the way of the one-client lock, a later start still finds the first
// client and hands over instead of running a second one.
class OneClientPerUser : public ClientStartup
{
protected:
    void SetUp() override
    {
        // useEnvironment changes these variables in the test process itself, so they are saved
        // here and restored in TearDown after the client has ended.
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        m_savedTemp = qgetenv("TMPDIR");
        // A temporary folder of the test's, shared like the system's.
        ::chmod(QFile::encodeName(m_temp.path()).constData(), 01777);
    }
    void TearDown() override
    {
        ClientStartup::TearDown();
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
        qputenv("TMPDIR", m_savedTemp);
    }

    // This test and every start it makes use these.
    void useEnvironment(const QByteArray &runtime)
    {
        // The value is set as given, so the fallback test can try both an empty runtime folder and
        // a missing one.
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }

    void expectOneClient()
    {
        startFirstClient();
        // startFirstClient's ASSERT only left that helper, so its failure is checked here before a
        // second start is made.
        if (HasFatalFailure())
            return;
        EXPECT_EQ(runToEnd(m_folder, {}), 0) << "a second start did not hand over";
        EXPECT_EQ(m_running->state(), QProcess::Running);
    }

    QTemporaryDir m_temp;
    QByteArray m_savedRuntime;
    QByteArray m_savedTemp;
};

TEST_F(OneClientPerUser, FallbackFolderTakenByAnotherUser)
{
    // Two runtime values the client cannot use: empty, and a path that does not exist. Each round
    // runs the same check.
    for (const QByteArray &runtime : {QByteArray(), QByteArray("/nonexistent-runtime")}) {
        SCOPED_TRACE(runtime.toStdString());
        useEnvironment(runtime);
        // The per-user folder name under TMPDIR, for example quorlinhub-1000 for uid 1000. The
        // test creates it first and gives it to another owner.
        const QString taken = m_temp.filePath(QStringLiteral("quorlinhub-%1").arg(::getuid()));
        QDir().mkpath(taken);
        // The ids are offset by 4242 to name an owner other than the current user. The chown must
        // succeed for the test to mean anything, hence the ASSERT.
        ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), ::getuid() + 4242, ::getgid() + 4242), 0);
        ::chmod(QFile::encodeName(taken).constData(), 0777);
        expectOneClient();
        // The socket must not have been placed inside the foreign folder.
        EXPECT_FALSE(WindowDirectory::socketPath(Title).startsWith(taken + u'/'));
        // Ends this round's client so that the next runtime value starts with no client running.
        ClientStartup::TearDown();
    }
}

TEST_F(OneClientPerUser, RuntimeFolderOfAnotherUserIsPassedOver)
{
    const QString runtime = m_temp.filePath(QStringLiteral("foreign-runtime"));
    QDir().mkpath(runtime);
    ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), ::getuid() + 4242, ::getgid() + 4242), 0);
    useEnvironment(QFile::encodeName(runtime));
    expectOneClient();
    EXPECT_FALSE(WindowDirectory::socketPath(Title).startsWith(runtime + u'/'));
}

TEST_F(OneClientPerUser, LockPathThatIsAFolder)
{
    // A runtime folder of the test's own, restricted to this user, so the only obstacle is the
    // lock path.
    const QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    useEnvironment(QFile::encodeName(runtime.path()));
    // The lock path is the socket path plus ".lock". Making it a folder leaves no room for a lock
    // file there.
    ASSERT_TRUE(QDir().mkpath(WindowDirectory::socketPath(Title) + QStringLiteral(".lock")));
    expectOneClient();
}

// The first client cannot listen where its socket belongs: a later start cannot reach it and
// must say so rather than wait or become a second client.
TEST_F(ClientStartup, StartThatCannotReachTheClientSaysSo)
{
    const QString socket = WindowDirectory::socketPath(Title);
    ASSERT_TRUE(QDir().mkpath(socket));
    m_running = startClient(m_folder, {}, closedLoopbackAddress(), {}, QProcess::SeparateChannels);
    QByteArray firstErrors;
    ASSERT_TRUE(waitUntil([&] {
        m_running->waitForReadyRead(100);
        firstErrors += m_running->readAllStandardError();
        return firstErrors.contains("later starts will not find this client");
    }));

    // The second start has 20 seconds to say it cannot reach the first client.
    auto second = startClient(m_folder, {}, closedLoopbackAddress(), {}, QProcess::SeparateChannels);
    QByteArray errors;
    const bool said = waitUntil(
        [&] {
            second->waitForReadyRead(100);
            errors += second->readAllStandardError();
            return errors.contains("cannot be reached");
        },
        20000);
    // The second start is killed whatever the outcome, since a start that waits would not end by
    // itself.
    second->kill();
    second->waitForFinished();
    QDir().rmdir(socket);
    EXPECT_TRUE(said) << errors.toStdString();
    // The first client's message appearing in the second start's output would mean the second
    // start became a client itself.
    EXPECT_FALSE(errors.contains("later starts will not find this client"))
        << "the start ran a second client";
}

// A client that hangs (here: stopped) cannot answer a later start, which says so instead of
// ending without a word.
TEST_F(ClientStartup, StartThatTheHungClientDoesNotAnswerSaysSo)
{
    startFirstClient();
    // SIGSTOP freezes the first client, which keeps its socket, so the second start finds it but
    // gets no answer.
    ASSERT_EQ(::kill(pid_t(m_running->processId()), SIGSTOP), 0);
    auto second = startClient(m_folder, {}, closedLoopbackAddress(), {}, QProcess::SeparateChannels);
    QByteArray errors;
    const bool said = waitUntil([&] {
        second->waitForReadyRead(100);
        errors += second->readAllStandardError();
        return errors.contains("does not answer");
    });
    second->kill();
    second->waitForFinished();
    ::kill(pid_t(m_running->processId()), SIGCONT);
    EXPECT_TRUE(said) << errors.toStdString();
}

TEST_F(ClientStartup, SavesCatalogueCacheAndAccountsAtExit)
{
    startFirstClient();
    // Ending the client through /REGSERVER is what leads to the files saved at exit.
    EXPECT_EQ(runToEnd(m_folder, {QStringLiteral("/REGSERVER")}), 0);
    ASSERT_TRUE(m_running->waitForFinished(20000));

    EXPECT_EQ(QFileInfo(m_folder.file(QStringLiteral("gamesvr.qel"))).size(), 18);
    EXPECT_TRUE(QFileInfo::exists(m_folder.file(QStringLiteral("user.dat"))));
    EXPECT_TRUE(QFileInfo::exists(m_folder.file(QStringLiteral("set.ini"))));
}

// Files that an older client damaged or lost at its start and exit: the registration keeps
// every other value of the hive, and accounts it cannot read are moved aside, not emptied.
TEST_F(ClientStartup, KeepsWhatItCannotReadOrShow)
{
    const QString data = qEnvironmentVariable("QUORLINHUB_SOURCE_DIR") + QStringLiteral("/tests/data/");
    const RegistryHive hive = RegistryHive::forCurrentUser();
    const QByteArray original =
        readFileBytes(data + QStringLiteral("registry_hive/backslash-before-a-new-key.reg"));
    // The hive as parsed before the run; it is compared with the document read afterwards.
    const std::optional<HiveDocument> before = HiveDocument::parse(original);
    ASSERT_TRUE(before);
    // The hive's folder may not exist yet.
    QDir().mkpath(QFileInfo(hive.hiveFile()).absolutePath());
    writeFileBytes(hive.hiveFile(), original);
    const QByteArray accounts =
        readFileBytes(data + QStringLiteral("credential_store/user-foreign-header.dat"));
    writeFileBytes(m_folder.file(QStringLiteral("user.dat")), accounts);

    startFirstClient();
    EXPECT_EQ(runToEnd(m_folder, {QStringLiteral("/REGSERVER")}), 0);
    ASSERT_TRUE(m_running->waitForFinished(20000));

    std::optional<HiveDocument> after = HiveDocument::parse(readFileBytes(hive.hiveFile()));
    ASSERT_TRUE(after);
    const std::optional<HiveDocument::KeyId> client =
        after->findKey({QStringLiteral("Software"), QStringLiteral("VivUv")});
    ASSERT_TRUE(client);
    EXPECT_EQ(after->findValue(*client, ClientRegistration::PathValue)->data,
              QFileInfo(m_folder.executable()).canonicalFilePath());
    // With the client's key taken out, the document must equal the one from before, which shows
    // every other key and value was kept.
    after->removeKey(*client);
    EXPECT_TRUE(*after == *before);

    // The unreadable accounts are kept byte for byte in user.dat.bad. The new user.dat starts with
    // "RUZI1.0.1" plus its terminating zero, ten bytes in all.
    EXPECT_EQ(readFileBytes(m_folder.file(QStringLiteral("user.dat.bad"))), accounts);
    EXPECT_TRUE(
        readFileBytes(m_folder.file(QStringLiteral("user.dat"))).startsWith(QByteArray("RUZI1.0.1", 10)));
}

TEST_F(ClientStartup, AHiveItCannotWriteIsSaidAndLeftAsItIs)
{
    // A hive cut inside a character reads as damaged, and nothing is written over it.
    const QByteArray damaged = readFileBytes(qEnvironmentVariable("QUORLINHUB_SOURCE_DIR") +
                                             QStringLiteral("/tests/data/registry_hive/cut-character-at-the-end.reg"));
    const RegistryHive hive = RegistryHive::forCurrentUser();
    QDir().mkpath(QFileInfo(hive.hiveFile()).absolutePath());
    writeFileBytes(hive.hiveFile(), damaged);

    auto registration = startClient(m_folder, {QStringLiteral("/REGSERVER")}, closedLoopbackAddress(), {},
                                    QProcess::SeparateChannels);
    ASSERT_TRUE(registration->waitForFinished(20000));
    // A hive the client cannot write does not fail the start: the exit code is 0, and the reason
    // appears on standard error.
    EXPECT_EQ(registration->exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(registration->readAllStandardError());
    EXPECT_TRUE(errors.contains(QLatin1String("QuorlinHub: cannot register the client: "))) << errors.toStdString();
    // The damaged hive must be unchanged. It is removed afterwards so that later tests do not read
    // it.
    EXPECT_EQ(readFileBytes(hive.hiveFile()), damaged);
    QFile::remove(hive.hiveFile());
}

} // namespace
