// SPDX-License-Identifier: GPL-3.0-or-later
// Notices through the desktop's notification service, against a service of the test's own on
// a private session bus.
#include "desktop_notifications.h"
#include "notification_service.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

#include <optional>

namespace {

class DesktopNotificationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is missing (Debian package dbus-daemon)";
        const QString address = m_service.startBus();
        ASSERT_FALSE(address.isEmpty()) << "no session bus came up";
        m_client.emplace(QDBusConnection::connectToBus(address, QStringLiteral("client")));
        ASSERT_TRUE(m_client->isConnected());
    }

    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("client")); }

    NotificationService m_service;
    std::optional<QDBusConnection> m_client;
};

TEST_F(DesktopNotificationsTest, AClickOnTheNoticeRunsItsActionAndOnlyThat)
{
    ASSERT_TRUE(m_service.startService());
    DesktopNotifications notifications(*m_client);
    int opened = 0;
    bool failed = false;
    notifications.show(
        QStringLiteral("QuorlinHub"), QStringLiteral("新游戏上线"), [&] { ++opened; },
        [&] { failed = true; });
    ASSERT_TRUE(waitUntil([&] { return !m_service.notices.isEmpty(); })) << "the service got no notice";
    const NotificationService::Notice notice = m_service.notices.first();
    EXPECT_EQ(notice.summary, QStringLiteral("QuorlinHub"));
    EXPECT_EQ(notice.body, QStringLiteral("新游戏上线"));
    EXPECT_EQ(notice.actions.value(0), QStringLiteral("default"));
    EXPECT_EQ(notice.expireTimeout, 0) << "the notice must stay until the user dismisses it";

    // The notice's id is known once the answer is in; other ids and actions are not clicks.
    QTest::qWait(300);
    m_service.invoke(99);
    m_service.invoke(7, QStringLiteral("other"));
    m_service.invoke(7);
    ASSERT_TRUE(waitUntil([&] { return opened > 0; })) << "the click did nothing";
    QTest::qWait(300);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(failed);
}

TEST_F(DesktopNotificationsTest, WithoutAServiceTheNoticeFailsLaterWithoutWaiting)
{
    DesktopNotifications notifications(*m_client);
    bool failed = false;
    notifications.show(
        QStringLiteral("QuorlinHub"), QStringLiteral("公告"), [] {}, [&] { failed = true; });
    EXPECT_FALSE(failed) << "the call waited for the bus";
    EXPECT_TRUE(waitUntil([&] { return failed; }, 10000)) << "the missing service went unnoticed";
}

} // namespace

// A flood leaves the newest notices on the screen and never more than three, whether the
// service replaces a notice in place or (against its protocol) shows each as a new one, which
// the client then closes. The newest one's click runs its own action; notices the user
// dismissed free their places.
TEST_F(DesktopNotificationsTest, AFloodLeavesAtMostThreeOnTheScreen)
{
    ASSERT_TRUE(m_service.startService());
    for (const bool honoursReplacement : {true, false}) {
        SCOPED_TRACE(honoursReplacement ? "service replaces in place" : "service shows each as new");
        m_service.honoursReplacement = honoursReplacement;
        m_service.notices.clear();
        m_service.mostOpen = 0;
        DesktopNotifications notifications(*m_client);
        QStringList opened;
        constexpr int Flood = 40;
        const auto show = [&](int n) {
            const QString body = QStringLiteral("公告 %1").arg(n);
            notifications.show(
                QStringLiteral("QuorlinHub"), body, [&opened, body] { opened << body; }, [] {});
        };
        for (int n = 0; n < Flood; ++n) {
            show(n);
            // Some of the flood while requests are on the bus, some after their answers.
            if (n % 7 == 0)
                QTest::qWait(20);
        }
        const QString last = QStringLiteral("公告 %1").arg(Flood - 1);
        ASSERT_TRUE(waitUntil([&] {
            return !m_service.notices.isEmpty() && m_service.notices.last().body == last &&
                   notifications.shownCount() == DesktopNotifications::MaxShown &&
                   m_service.open.size() == DesktopNotifications::MaxShown;
        })) << "the flood did not end with the newest three on the screen";
        QTest::qWait(200);
        EXPECT_EQ(m_service.open.size(), DesktopNotifications::MaxShown);
        // A service that ignores the replacement shows the new notice before the close comes.
        EXPECT_LE(m_service.mostOpen, DesktopNotifications::MaxShown + (honoursReplacement ? 0 : 1));
        EXPECT_LT(m_service.notices.size(), Flood) << "superseded notices still went out";

        m_service.invoke(m_service.notices.last().id);
        ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); })) << "the click did nothing";
        QTest::qWait(100);
        EXPECT_EQ(opened, QStringList{last});

        for (const uint id : QSet<uint>(m_service.open))
            m_service.close(id);
        ASSERT_TRUE(waitUntil([&] { return notifications.shownCount() == 0; }))
            << "dismissed notices still take places";
        show(Flood);
        ASSERT_TRUE(waitUntil([&] { return m_service.open.size() == 1; }));
        EXPECT_EQ(m_service.notices.last().replacesId, 0u) << "a new notice replaced a dismissed one";
        for (const uint id : QSet<uint>(m_service.open))
            m_service.close(id);
    }
}
