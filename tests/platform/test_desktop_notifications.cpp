// SPDX-License-Identifier: GPL-3.0-or-later
// Notices through the desktop's notification service, against a service of the test's own on
// a private session bus.
#include "desktop_notifications.h"
#include "notification_service.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QStandardPaths>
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
