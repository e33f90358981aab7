// SPDX-License-Identifier: GPL-3.0-or-later
// The real client against the portal simulator, end to end on loopback.

#include "client_process.h"
#include "credential_store.h"
#include "portal_packet.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

namespace {

// The simulator with its control commands on standard input.
class PortalSimulator
{
public:
    PortalSimulator()
    {
        const QString appDir = qEnvironmentVariable("QUORLINHUB_APP_DIR");
        m_process.start(appDir + QStringLiteral("/quorlinhub-portal-sim"),
                        {QStringLiteral("--config"), appDir + QStringLiteral("/sample-portal.json"),
                         QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--control-stdin")});
        const QByteArray ready = readLineStartingWith("listening ");
        m_address = QString::fromLatin1(ready.mid(qsizetype(sizeof("listening ")) - 1).trimmed());
    }

    ~PortalSimulator()
    {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    QString address() const { return m_address; }

    // The hellos the simulator has received, as raw bytes.
    QList<QByteArray> hellos()
    {
        m_process.write("hellos\n");
        const QByteArray header = readLineStartingWith("ok ");
        QList<QByteArray> result;
        for (int n = header.mid(3).trimmed().toInt(); n > 0; --n)
            result << QByteArray::fromHex(readLine().trimmed());
        return result;
    }

private:
    QByteArray readLine()
    {
        QDeadlineTimer deadline(15000);
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        return m_process.readLine();
    }

    QByteArray readLineStartingWith(const char *prefix)
    {
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            const QByteArray line = readLine();
            if (line.startsWith(prefix))
                return line;
        }
        return {};
    }

    QProcess m_process;
    QString m_address;
};


void endClient(const ClientAppFolder &folder, QProcess &client)
{
    auto regserver = startClient(folder, {QStringLiteral("/REGSERVER")}, QString());
    regserver->waitForFinished(20000);
    ASSERT_TRUE(client.waitForFinished(20000));
}

TEST(ClientWithPortal, SaysHelloAndKeepsTheCatalogueItIsSent)
{
    PortalSimulator portal;
    ASSERT_FALSE(portal.address().isEmpty());
    ClientAppFolder folder;
    auto client = startClient(folder, {}, portal.address());

    QList<QByteArray> hellos;
    ASSERT_TRUE(waitUntil([&] { return !(hellos = portal.hellos()).isEmpty(); }));
    ASSERT_EQ(hellos.first().size(), HelloPacket::Size);
    EXPECT_EQ(hellos.first()[2], 1);
    EXPECT_EQ(hellos.first()[HelloPacket::CredentialsFlagOffset], 0) << "nobody is remembered yet";

    QThread::msleep(500);
    endClient(folder, *client);
    // Six games and seven servers in the sample catalogue.
    EXPECT_EQ(QFileInfo(folder.file(QStringLiteral("gamesvr.qel"))).size(), 18 + 6 * 112 + 7 * 48);
}

TEST(ClientWithPortal, RememberedAccountSignsInAtStart)
{
    PortalSimulator portal;
    ClientAppFolder folder;
    {
        CredentialStore store(folder.path());
        store.rememberAccount("alice", "wonder", true);
        std::array<char, 20> lastUser{"alice"};
        ASSERT_TRUE(store.save(lastUser, CredentialSettings{true, true, false, true}));
    }
    auto client = startClient(folder, {QStringLiteral("/background")}, portal.address());

    QList<QByteArray> hellos;
    ASSERT_TRUE(waitUntil([&] { return !(hellos = portal.hellos()).isEmpty(); }));
    const QByteArray &hello = hellos.first();
    EXPECT_EQ(hello[HelloPacket::CredentialsFlagOffset], 1);
    EXPECT_EQ(hello.mid(HelloPacket::UserNameOffset, 6), QByteArray("alice\0", 6));
    EXPECT_EQ(hello.mid(HelloPacket::DigestOffset, 32), QByteArray("10CF1FDF6AD958EEFFA9853F6885CEC9"));
    endClient(folder, *client);
}

} // namespace
