// SPDX-License-Identifier: GPL-3.0-or-later
// The real client as a screen reader meets it: on an X server and a session bus of the test's
// own, with the desktop's accessibility bus on it, read and pressed through AT-SPI by the
// same library screen readers use.

#include "client_on_display.h"
#include "private_session_bus.h"
#include "stop_process.h"

#include <QStandardPaths>

#include <optional>

namespace {

// Reads and presses the real client's widgets as a screen reader would. Before each test, the
// fixture checks that every tool it needs is present, and skips the test if one is missing. It
// then starts a private session bus, an Openbox X server and the accessibility bus launcher kept
// at this path. The Python probe script lists what AT-SPI shows under the window titled Title, or
// presses one object by name. objects() parses that listing, and named() picks an object out of
// it.
const QString BusLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
// The system's interpreter: the bindings come as a Debian package.
const QString Python = QStringLiteral("/usr/bin/python3");

// One line of the probe's listing, split at tabs. showing is true only when the third field is
// exactly "showing".
struct AccessibleObject
{
    QString role;
    QString name;
    bool showing = false;
};

class ClientForScreenReaders : public ClientOnDisplay
{
protected:
    // Missing tools and bindings skip the test rather than fail it. The bus must be up before the
    // launcher and the client are given its address.
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "dbus-daemon", "openbox", "xdotool", "xwininfo", "xprop"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool
                             << " is missing: install xvfb, dbus-daemon, openbox, xdotool and x11-utils";
        }
        // QProcess::execute returns nonzero when the import fails and negative when Python cannot
        // start, and both of these skip.
        if (!QFileInfo::exists(BusLauncher) ||
            QProcess::execute(Python, {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) != 0)
            GTEST_SKIP() << "install at-spi2-core and python3-pyatspi";
        // An empty address means the bus did not start.
        const QString bus = m_bus.start();
        ASSERT_FALSE(bus.isEmpty()) << "the session bus did not come up";
        // m_x.start returns an error text, which is empty on success.
        ASSERT_TRUE(m_x.start(WindowManager::Openbox).isEmpty());
        m_extraEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        m_extraEnvironment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_extraEnvironment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
        // The launcher runs with clientEnvironment(), the same environment the probe gets.
        m_launcher.setProcessEnvironment(clientEnvironment());
        m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_launcher.start(BusLauncher, {QStringLiteral("--launch-immediately")});
        ASSERT_TRUE(m_launcher.waitForStarted());
    }

    // Tears down in reverse order of use: the client first, then the launcher, and the bus last,
    // because both of the others talk over it.
    void TearDown() override
    {
        ClientOnDisplay::TearDown();
        stopProcess(m_launcher);
        m_bus.stop();
    }

    // The probe's exit code; 127 when it could not run at all.
    int runProbe(const QStringList &arguments, QByteArray *output = nullptr)
    {
        // Apart from a process that could not start, a probe that runs past 30 s or crashes also
        // yields 127. A killed probe is reaped before returning.
        QProcess probe;
        probe.setProcessEnvironment(clientEnvironment());
        const QString probeScript =
            qEnvironmentVariable("QUORLINHUB_SOURCE_DIR") + QStringLiteral("/tests/support/atspi_probe.py");
        probe.start(Python, QStringList{probeScript} + arguments);
        if (!probe.waitForStarted() || !probe.waitForFinished(30000)) {
            probe.kill();
            probe.waitForFinished();
            return 127;
        }
        // Standard output is read only once the probe has finished, and only when the caller asks
        // for it.
        if (output)
            *output = probe.readAllStandardOutput();
        const QByteArray errors = probe.readAllStandardError();
        // Exit codes 0 and 1 never add a failure, and neither does a code above 1 with nothing on
        // standard error.
        if (probe.exitCode() > 1 && !errors.isEmpty())
            ADD_FAILURE() << errors.toStdString();
        return probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : 127;
    }

    // The probe's exit code is ignored, so a probe that fails gives an empty list. Lines without
    // exactly three fields are dropped, and that includes the empty piece after the final newline.
    QList<AccessibleObject> objects()
    {
        QByteArray output;
        runProbe({Title}, &output);
        QList<AccessibleObject> found;
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 3)
                found << AccessibleObject{QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]),
                                          fields[2] == "showing"};
        }
        return found;
    }

    // With duplicate names the first object listed wins.
    static std::optional<AccessibleObject> named(const QList<AccessibleObject> &found, const QString &name)
    {
        for (const AccessibleObject &object : found) {
            if (object.name == name)
                return object;
        }
        return std::nullopt;
    }

    PrivateSessionBus m_bus;
    QProcess m_launcher;
};

TEST_F(ClientForScreenReaders, TheMainWindowIsFoundByNameAndRoleAndItsButtonsPress)
{
    startClient();
    ASSERT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }));

    QList<AccessibleObject> found;
    // The tree may still be empty while the client sets itself up, so the listing is retried for
    // up to 60 s. found keeps the last try so that the failure message can count it.
    ASSERT_TRUE(waitUntil(
        [&] {
            found = objects();
            return named(found, QStringLiteral("登录")).has_value();
        },
        60000))
        << "the screen reader found no login button; it found " << found.size() << " objects";

    struct Expected
    {
        const char *name;
        const char *role;
    };
    // Roles are compared as the probe prints them, as AT-SPI role names.
    const Expected expected[] = {
        {"登录", "push button"},
        {"注册新用户", "push button"},
        {"清除此账号", "push button"},
        {"打开官方主页", "push button"},
        {"充值", "push button"},
        {"会员中心", "push button"},
        {"打开论坛", "push button"},
        {"打开合作网站", "push button"},
        {"设置", "push button"},
        {"显示网络游戏", "push button"},
        {"显示单机游戏", "push button"},
        {"切换用户", "push button"},
        {"最小化", "push button"},
        {"关闭到托盘", "push button"},
        {"用户名", "combo box"},
        {"密码", "password text"},
        {"记住用户", "check box"},
        {"记住密码", "check box"},
        {"网络游戏", "tree"},
    };
    // A missing name stops the test, while a wrong role or a hidden object is reported and the
    // check goes on to the next name.
    for (const Expected &e : expected) {
        const std::optional<AccessibleObject> object = named(found, QString::fromUtf8(e.name));
        ASSERT_TRUE(object) << "nothing named " << e.name;
        EXPECT_EQ(object->role.toStdString(), e.role) << e.name;
        EXPECT_TRUE(object->showing) << e.name;
    }

    // Pressed through the screen reader, a button does what its click does.
    ASSERT_EQ(runProbe({Title, QStringLiteral("press"), QStringLiteral("显示单机游戏")}), 0);
    // The press counts only once a listing shows "单机游戏" as a showing list.
    EXPECT_TRUE(waitUntil([&] {
        const std::optional<AccessibleObject> list = named(objects(), QStringLiteral("单机游戏"));
        return list && list->showing && list->role == QLatin1String("list");
    })) << "pressing \"显示单机游戏\" did not show the game list";
    ASSERT_EQ(runProbe({Title, QStringLiteral("press"), QStringLiteral("最小化")}), 0);
    EXPECT_TRUE(waitForWmState(QStringLiteral("Iconic"))) << "pressing \"最小化\" did not minimise";
}

} // namespace
