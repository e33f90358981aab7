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
#include <QDir>
#include <QThread>

namespace {

const QString Title = QStringLiteral("QuorlinHub");


bool clientIsListening()
{
    return findWindow(Title, 1000).has_value();
}

// Runs a start that is expected to end by itself; its exit code.
int runToEnd(const ClientAppFolder &folder, const QStringList &arguments)
{
    auto process = startClient(folder, arguments, closedLoopbackAddress());
    if (!process->waitForFinished(20000)) {
        process->kill();
        process->waitForFinished();
        return -1;
    }
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

class ClientStartup : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_running && m_running->state() != QProcess::NotRunning) {
            m_running->kill();
            m_running->waitForFinished();
        }
    }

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
    EXPECT_EQ(runToEnd(m_folder, {QStringLiteral("/REGSERVER")}), 0);

    const RegistryHive hive = RegistryHive::forCurrentUser();
    const QString executable = QFileInfo(m_folder.executable()).canonicalFilePath();
    EXPECT_EQ(hive.readString(ClientRegistration::RunKey, ClientRegistration::RunValue),
              QLatin1Char('"') + executable + QLatin1String("\" /background"));
    EXPECT_EQ(hive.readString(ClientRegistration::ClientKey, ClientRegistration::PathValue), executable);
}

TEST_F(ClientStartup, SecondStartHandsOverAndEnds)
{
    startFirstClient({QStringLiteral("/background")});

    EXPECT_EQ(runToEnd(m_folder, {}), 0);
    EXPECT_EQ(runToEnd(m_folder, {QStringLiteral("/background")}), 0);
    EXPECT_EQ(m_running->state(), QProcess::Running);
}

TEST_F(ClientStartup, RegServerEndsTheRunningClient)
{
    startFirstClient();

    EXPECT_EQ(runToEnd(m_folder, {QStringLiteral("/REGSERVER")}), 0);
    ASSERT_TRUE(m_running->waitForFinished(20000));
    EXPECT_EQ(m_running->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_running->exitCode(), 0);
    EXPECT_FALSE(clientIsListening());
}

TEST_F(ClientStartup, LowerCaseRegServerIsAnOrdinaryStart)
{
    startFirstClient({QStringLiteral("/regserver")});
    EXPECT_EQ(m_running->state(), QProcess::Running);
}

TEST_F(ClientStartup, StaleInstanceSocketDoesNotStopANewClient)
{
    startFirstClient();
    m_running->kill();
    m_running->waitForFinished();
    ASSERT_TRUE(QFileInfo::exists(WindowDirectory::socketPath(Title)));

    startFirstClient();
    EXPECT_EQ(runToEnd(m_folder, {QStringLiteral("/REGSERVER")}), 0);
    EXPECT_TRUE(m_running->waitForFinished(20000));
}

TEST_F(ClientStartup, ClientThatCannotRegisterItsWindowSaysSoAndRuns)
{
    // A folder where the instance socket belongs: nothing can listen there.
    const QString socket = WindowDirectory::socketPath(Title);
    ASSERT_TRUE(QDir().mkpath(socket));
    m_running = startClient(m_folder, {}, closedLoopbackAddress(), {}, QProcess::SeparateChannels);

    QByteArray errors;
    const bool said = waitUntil([&] {
        m_running->waitForReadyRead(100);
        errors += m_running->readAllStandardError();
        return errors.contains("later starts will not find this client");
    });
    QThread::msleep(500);
    const bool running = m_running->state() == QProcess::Running;
    QDir().rmdir(socket);
    EXPECT_TRUE(said) << errors.toStdString();
    EXPECT_TRUE(running) << "the client goes on without its registration";
}

TEST_F(ClientStartup, SavesCatalogueCacheAndAccountsAtExit)
{
    startFirstClient();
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
    const std::optional<HiveDocument> before = HiveDocument::parse(original);
    ASSERT_TRUE(before);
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
    after->removeKey(*client);
    EXPECT_TRUE(*after == *before);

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
    EXPECT_EQ(registration->exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(registration->readAllStandardError());
    EXPECT_TRUE(errors.contains(QLatin1String("QuorlinHub: cannot register the client: "))) << errors.toStdString();
    EXPECT_EQ(readFileBytes(hive.hiveFile()), damaged);
    QFile::remove(hive.hiveFile());
}

} // namespace
