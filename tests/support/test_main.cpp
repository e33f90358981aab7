// SPDX-License-Identifier: GPL-3.0-or-later
// Shared main() of the test programs: an application object, and XDG folders of the
// test's own so that no test reads or writes the user's hive, autostart entries, instance
// sockets or keyring.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#ifdef QUORLINHUB_GUI_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath(QStringLiteral("config"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(sandbox.filePath(QStringLiteral("runtime"))));
    // The logs of installers and games that a test runs.
    qputenv("XDG_STATE_HOME", QFile::encodeName(sandbox.filePath(QStringLiteral("state"))));
    QDir().mkpath(sandbox.filePath(QStringLiteral("config")));
    QDir().mkpath(sandbox.filePath(QStringLiteral("runtime")));
    // A runtime folder others could read is refused by Qt with a warning in every test.
    QFile::setPermissions(sandbox.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A session bus address that leads nowhere, for the test and every client it starts: the
    // developer's own keyring, notification daemon and tray stay out of reach, and neither
    // libdbus nor GLib starts a bus on the fly for the display. A test that wants a bus gives
    // its own address to what it starts.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(sandbox.filePath(QStringLiteral("runtime/no-session-bus"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
