// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' own X servers on a machine that has run many: the lock files of servers that
// were killed stay behind in /tmp, and a new server must still come up.

#include "x_display.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <csignal>

namespace {

// Set in the copy of this test that runs in a /tmp of its own.
constexpr char PrivateTmp[] = "QUORLINHUB_TEST_PRIVATE_TMP";

TEST(XDisplay, ComesUpWhenEveryUsualDisplayHoldsTheLockOfAKilledServer)
{
    if (!qEnvironmentVariableIsSet(PrivateTmp)) {
        // The locks are made in a /tmp of the test's own, and its servers listen in a network of
        // its own (X servers' abstract sockets): the machine's displays stay as they are.
        QProcess probe;
        probe.start(QStringLiteral("unshare"),
                    {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                     QStringLiteral("--net"), QStringLiteral("true")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            GTEST_SKIP() << "no user and mount namespaces here";
        QProcess inner;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(PrivateTmp), QStringLiteral("1"));
        inner.setProcessEnvironment(environment);
        inner.setProcessChannelMode(QProcess::ForwardedChannels);
        inner.start(
            QStringLiteral("unshare"),
            {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
             QStringLiteral("--net"), QStringLiteral("--propagation"), QStringLiteral("private"),
             QStringLiteral("sh"), QStringLiteral("-c"),
             // Run from an open descriptor: the test itself may lie below the /tmp it hides.
             QStringLiteral("exec 3<\"$0\" && mount -t tmpfs tmpfs /tmp && exec /proc/self/fd/3 \"$1\""),
             QCoreApplication::applicationFilePath(),
             QStringLiteral(
                 "--gtest_filter=XDisplay.ComesUpWhenEveryUsualDisplayHoldsTheLockOfAKilledServer")});
        ASSERT_TRUE(inner.waitForFinished(120000));
        EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(inner.exitCode(), 0);
        return;
    }

    // A server killed as a crashed test leaves it: its lock file names a process that is gone.
    QProcess killed;
    killed.start(QStringLiteral("Xvfb"),
                 {QStringLiteral(":140"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(killed.waitForStarted());
    const QString firstLock = QStringLiteral("/tmp/.X140-lock");
    ASSERT_TRUE(waitUntil([&] { return QFile(firstLock).size() > 0; }));
    ::kill(pid_t(killed.processId()), SIGKILL);
    killed.waitForFinished();
    // And many more of them, over every display a test might take.
    for (int number = 0; number < 200; ++number)
        QFile::copy(firstLock, QStringLiteral("/tmp/.X%1-lock").arg(number));

    XDisplay x;
    const QString error = x.start(WindowManager::None);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(x.run(QStringLiteral("xdpyinfo")));
}

} // namespace
