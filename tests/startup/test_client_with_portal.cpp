// SPDX-License-Identifier: GPL-3.0-or-later
// The real client against the portal simulator, end to end on loopback.

#include "client_process.h"
#include "credential_store.h"
#include "portal_packet.h"
#include "portal_simulator.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>

namespace {

// Starts a second client with /REGSERVER and expects the running client to finish within 20 s.
// Only that end is asserted, and an ASSERT failing here returns from this helper only, not from
// the calling test.
void endClient(const ClientAppFolder &folder, QProcess &client)
{
    // The /REGSERVER instance gets an empty portal address.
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
    // The lambda stores each poll's result in hellos, so the checks below read the same list that
    // ended the wait.
    ASSERT_TRUE(waitUntil([&] { return !(hellos = portal.hellos()).isEmpty(); }));
    ASSERT_EQ(hellos.first().size(), HelloPacket::Size);
    EXPECT_EQ(hellos.first()[2], 1);
    EXPECT_EQ(hellos.first()[HelloPacket::CredentialsFlagOffset], 0) << "nobody is remembered yet";

    // Half a second after the hello gives the catalogue time to arrive before the client is ended.
    QThread::msleep(500);
    endClient(folder, *client);
    // Eight games and nine servers in the sample catalogue.
    EXPECT_EQ(QFileInfo(folder.file(QStringLiteral("gamesvr.qel"))).size(), 18 + 8 * 112 + 9 * 48);
}

TEST(ClientWithPortal, RememberedAccountSignsInAtStart)
{
    PortalSimulator portal;
    ClientAppFolder folder;
    {
        // The store lives only in this block, so the client is started after it is gone.
        CredentialStore store(folder.path());
        store.rememberAccount("alice", "wonder", true);
        // Twenty chars: the name followed by zero bytes.
        std::array<char, 20> lastUser{"alice"};
        ASSERT_TRUE(store.save(lastUser, CredentialSettings{true, true, false, true}));
    }
    auto client = startClient(folder, {QStringLiteral("/background")}, portal.address());

    QList<QByteArray> hellos;
    ASSERT_TRUE(waitUntil([&] { return !(hellos = portal.hellos()).isEmpty(); }));
    const QByteArray &hello = hellos.first();
    EXPECT_EQ(hello[HelloPacket::CredentialsFlagOffset], 1);
    // The name is compared with its terminating zero, so a longer name that starts with it would
    // fail.
    EXPECT_EQ(hello.mid(HelloPacket::UserNameOffset, 6), QByteArray("alice\0", 6));
    // The digest is compared as 32 bytes of text.
    EXPECT_EQ(hello.mid(HelloPacket::DigestOffset, 32), QByteArray("10CF1FDF6AD958EEFFA9853F6885CEC9"));
    endClient(folder, *client);
}

} // namespace
