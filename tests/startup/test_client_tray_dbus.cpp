// SPDX-License-Identifier: GPL-3.0-or-later
// The real client with a D-Bus tray: a StatusNotifierWatcher of the test's own on a private
// session bus, on an X server without an XEmbed tray. The item, its published menu, a tray
// that comes after the client, and a tray that hangs.

#include "client_on_display.h"
#include "private_session_bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

const QString ItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString MenuInterface = QStringLiteral("com.canonical.dbusmenu");

struct MenuEntry
{
    int id = 0;
    QString label;
    QString type;
};

// Reads the client's icon as pixmaps, a(iiay), checking that each holds width x height pixels
// of 4 bytes, alpha first: the icon is an opaque bitmap, so every pixel begins with 0xff.
struct Pixmap
{
    QSize size;
    QByteArray argb;
};

QList<Pixmap> readPixmaps(const QDBusArgument &pixmaps)
{
    QList<Pixmap> read;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray argb;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> argb;
        pixmaps.endStructure();
        EXPECT_GT(width, 0);
        EXPECT_EQ(argb.size(), qsizetype(width) * height * 4);
        qsizetype notAlphaFirst = 0;
        for (qsizetype i = 0; i + 3 < argb.size(); i += 4)
            notAlphaFirst += argb.at(i) != '\xff';
        EXPECT_EQ(notAlphaFirst, 0) << "pixels not in ARGB network byte order";
        read << Pixmap{QSize(width, height), argb};
    }
    pixmaps.endArray();
    return read;
}

class ClientInDBusTray : public ClientOnDisplay
{
protected:
    void SetUp() override
    {
        for (const char *tool :
             {"Xvfb", "dbus-daemon", "openbox", "xdotool", "xwininfo", "xprop", "xdpyinfo"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool
                             << " is missing: install xvfb, dbus-daemon, openbox, xdotool and x11-utils";
        }
        ASSERT_NO_FATAL_FAILURE(startBus());
        ASSERT_TRUE(m_x.start(WindowManager::Openbox).isEmpty());
    }

    void TearDown() override
    {
        ClientOnDisplay::TearDown();
        if (m_watcher.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_watcher.processId()), SIGCONT);
            stopProcess(m_watcher);
        }
        QDBusConnection::disconnectFromBus(BusName);
        m_bus.stop();
    }

    // Only the test's watcher is on it.
    void startBus()
    {
        m_busAddress = m_bus.start();
        ASSERT_FALSE(m_busAddress.isEmpty()) << "the session bus did not come up";
        m_extraEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        ASSERT_TRUE(connection().isConnected());
    }

    QDBusConnection connection() const { return QDBusConnection::connectToBus(m_busAddress, BusName); }

    void startWatcher()
    {
        m_watcherOutput.clear();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        m_watcher.setProcessEnvironment(environment);
        m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_watcher.start(QStringLiteral(QUORLINHUB_SNI_WATCHER), {});
        ASSERT_TRUE(waitForWatcherLine(QStringLiteral("ready"))) << "the watcher did not come up";
    }

    // The watcher's line that begins with `start`, once it has said it.
    std::optional<QString> waitForWatcherLine(const QString &start, int timeoutMs = 30000)
    {
        std::optional<QString> found;
        waitUntil(
            [&] {
                m_watcherOutput += QString::fromUtf8(m_watcher.readAllStandardOutput());
                for (const QString &line : m_watcherOutput.split(QLatin1Char('\n'))) {
                    if (line.startsWith(start)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    // The bus name of the item that registered.
    void waitForItem()
    {
        const std::optional<QString> line = waitForWatcherLine(QStringLiteral("registered "));
        ASSERT_TRUE(line) << "the item never registered with the watcher";
        m_item = line->split(QLatin1Char(' ')).value(1);
    }

    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(m_item, path, interface, method);
        message.setArguments(arguments);
        return connection().call(message, QDBus::Block, 10000);
    }

    // All of the item's properties at once, as panels read them: one property that cannot be
    // sent fails them all.
    QVariantMap itemProperties()
    {
        const QDBusMessage reply =
            call(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("GetAll"), {ItemInterface});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        QVariantMap properties;
        qvariant_cast<QDBusArgument>(reply.arguments().constFirst()) >> properties;
        return properties;
    }

    // The root's children as the menu's Menu path gives them, read off the wire.
    QList<MenuEntry> menuEntries()
    {
        const QString menuPath =
            qvariant_cast<QDBusObjectPath>(itemProperties().value(QStringLiteral("Menu"))).path();
        EXPECT_FALSE(menuPath.isEmpty() || menuPath == QLatin1String("/NO_DBUSMENU"))
            << "the item publishes no menu: \"" << menuPath.toStdString() << '"';
        m_menuPath = menuPath;
        const QDBusMessage reply =
            call(menuPath, MenuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.signature(), QLatin1String("u(ia{sv}av)"));
        if (reply.arguments().size() != 2)
            return {};
        const QDBusArgument root = qvariant_cast<QDBusArgument>(reply.arguments().at(1));
        int rootId = -1;
        QVariantMap rootProperties;
        root.beginStructure();
        root >> rootId >> rootProperties;
        EXPECT_EQ(rootId, 0);
        EXPECT_EQ(rootProperties.value(QStringLiteral("children-display")).toString(),
                  QLatin1String("submenu"));
        QList<MenuEntry> entries;
        root.beginArray();
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            const QDBusArgument item = qvariant_cast<QDBusArgument>(child.variant());
            MenuEntry entry;
            QVariantMap properties;
            item.beginStructure();
            item >> entry.id >> properties;
            item.endStructure();
            entry.label = properties.value(QStringLiteral("label")).toString();
            entry.type = properties.value(QStringLiteral("type")).toString();
            entries << entry;
        }
        root.endArray();
        root.endStructure();
        return entries;
    }

    void clickEntry(int id)
    {
        const QDBusMessage reply =
            call(m_menuPath, MenuInterface, QStringLiteral("Event"),
                 {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    void callItem(const QString &method, QPoint at)
    {
        const QDBusMessage reply =
            call(QStringLiteral("/StatusNotifierItem"), ItemInterface, method, {at.x(), at.y()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // The close button hides the window once the client knows of the tray, which it learns a
    // moment after the item registered; a close before that minimises, and the window is
    // brought back for another try.
    bool closeHidesToTray()
    {
        return waitUntil(
            [&] {
                click(m_mainWindow, CloseButton);
                if (!waitForMainWindow([](const WindowState &w) { return !w.viewable; }, 5000))
                    return false;
                if (wmState() != QLatin1String("Iconic"))
                    return true;
                bringBackBySecondStart();
                return false;
            },
            30000);
    }

    void bringBackBySecondStart()
    {
        m_second.setProcessEnvironment(clientEnvironment());
        m_second.start(m_folder.executable(), {});
        EXPECT_TRUE(endsCleanly(m_second));
        EXPECT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }));
    }

    static inline const QString BusName = QStringLiteral("test-client-tray-dbus");
    PrivateSessionBus m_bus;
    QString m_busAddress;
    QProcess m_watcher;
    QString m_watcherOutput;
    QString m_item;
    QString m_menuPath;
};

// Started in the background, as at log-in, with the tray already there.
TEST_F(ClientInDBusTray, TheItemPublishesItsMenuWhoseExitEndsTheClientWithItsSaves)
{
    ASSERT_NO_FATAL_FAILURE(startWatcher());
    startClient({QStringLiteral("/background")});
    ASSERT_NO_FATAL_FAILURE(waitForItem());

    const QVariantMap properties = itemProperties();
    EXPECT_EQ(properties.value(QStringLiteral("Title")).toString(), Title);
    EXPECT_EQ(properties.value(QStringLiteral("Status")).toString(), QLatin1String("Active"));
    EXPECT_EQ(properties.value(QStringLiteral("Category")).toString(), QLatin1String("ApplicationStatus"));
    ASSERT_TRUE(properties.contains(QStringLiteral("ItemIsMenu")));
    EXPECT_FALSE(properties.value(QStringLiteral("ItemIsMenu")).toBool()) << "a left click must restore";
    // The tip's title is the second last field of (icon name, pixmaps, title, text).
    const QDBusArgument tip = qvariant_cast<QDBusArgument>(properties.value(QStringLiteral("ToolTip")));
    QString tipIcon;
    QString tipTitle;
    tip.beginStructure();
    tip >> tipIcon;
    readPixmaps(tip);
    tip >> tipTitle;
    tip.endStructure();
    EXPECT_EQ(tipTitle, Title);
    // Panels of 16 to 32 px, and HiDPI ones, each find a pixmap of their own size and need not
    // scale one up.
    QList<QSize> sizes;
    for (const Pixmap &pixmap :
         readPixmaps(qvariant_cast<QDBusArgument>(properties.value(QStringLiteral("IconPixmap")))))
        sizes << pixmap.size;
    for (int side : {16, 22, 24, 32, 48, 64})
        EXPECT_TRUE(sizes.contains(QSize(side, side)))
            << "no " << side << " px pixmap among " << sizes.size();

    const QList<MenuEntry> entries = menuEntries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries.at(0).label, QStringLiteral("显示主窗体"));
    EXPECT_EQ(entries.at(1).type, QLatin1String("separator"));
    EXPECT_EQ(entries.at(2).label, QStringLiteral("退出"));

    // The client waits for the tray's answer, 2 s at most, before it would minimise for want
    // of a tray.
    QThread::sleep(3);
    EXPECT_FALSE(findMainWindow() && (mainWindow().viewable || wmState() == QLatin1String("Iconic")))
        << "\"/background\" with a tray there did not stay in the tray";
    clickEntry(entries.at(0).id);
    EXPECT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }))
        << "\"显示主窗体\" did not show the window";

    // What a confused panel may send is answered or ignored, never fatal.
    const QList<QVariantList> oddCalls = {
        {QStringLiteral("Event"), 4711, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u},
        {QStringLiteral("Event"), entries.at(1).id, QStringLiteral("clicked"),
         QVariant::fromValue(QDBusVariant(0)), 0u},
        {QStringLiteral("Event"), 0, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u},
        {QStringLiteral("GetLayout"), 4711, 5, QStringList{QStringLiteral("label")}},
        {QStringLiteral("GetLayout"), -1, -1, QStringList()},
        {QStringLiteral("GetGroupProperties"), QVariant::fromValue(QList<int>{-5, 0, 4711}), QStringList()},
        {QStringLiteral("GetProperty"), 4711, QStringLiteral("label")},
        {QStringLiteral("AboutToShow"), 4711},
        {QStringLiteral("GetLayout"), QStringLiteral("not a number")},
    };
    for (QVariantList oddCall : oddCalls) {
        const QString method = oddCall.takeFirst().toString();
        call(m_menuPath, MenuInterface, method, oddCall);
    }
    EXPECT_EQ(m_client.state(), QProcess::Running);
    EXPECT_EQ(menuEntries().size(), 3);

    clickEntry(entries.at(2).id);
    EXPECT_TRUE(endsCleanly(m_client));
    expectFilesSaved();
}

// Started in the background before the panel, as at log-in: the panel that comes within the
// grace period gets the icon, and the window never shows, not even minimised.
TEST_F(ClientInDBusTray, ABackgroundStartWaitsForThePanel)
{
    startClient({QStringLiteral("/background")});
    EXPECT_TRUE(mainWindowStaysOff(3000));
    ASSERT_NO_FATAL_FAILURE(startWatcher());
    ASSERT_NO_FATAL_FAILURE(waitForItem());
    // Longer than the client waits for a panel.
    EXPECT_TRUE(mainWindowStaysOff(15000)) << "a tray within the grace period did not keep the window";
    EXPECT_EQ(itemProperties().value(QStringLiteral("Status")).toString(), QLatin1String("Active"));

    callItem(QStringLiteral("Activate"), QPoint(0, 0));
    EXPECT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }))
        << "Activate did not bring the window back";
}

// Installed from the package, the client's icon is in the desktop's icon theme: panels get its
// name, and the pixmaps are drawn from it rather than scaled up from the small window icon.
TEST_F(ClientInDBusTray, TheThemesIconIsOfferedByNameAndDrawn)
{
    QTemporaryDir data;
    const QString apps = data.filePath(QStringLiteral("icons/hicolor/48x48/apps"));
    ASSERT_TRUE(QDir().mkpath(apps));
    QImage themed(48, 48, QImage::Format_ARGB32);
    themed.fill(QColor(200, 0, 0));
    ASSERT_TRUE(themed.save(apps + QStringLiteral("/quorlinhub.png")));
    m_extraEnvironment.insert(QStringLiteral("XDG_DATA_DIRS"), data.path() + QStringLiteral(":/usr/share"));

    ASSERT_NO_FATAL_FAILURE(startWatcher());
    startClient({QStringLiteral("/background")});
    ASSERT_NO_FATAL_FAILURE(waitForItem());
    const QVariantMap properties = itemProperties();
    EXPECT_EQ(properties.value(QStringLiteral("IconName")).toString(), QLatin1String("quorlinhub"));
    const QList<Pixmap> pixmaps =
        readPixmaps(qvariant_cast<QDBusArgument>(properties.value(QStringLiteral("IconPixmap"))));
    for (const Pixmap &pixmap : pixmaps) {
        // The middle pixel, alpha first: the theme's red.
        const qsizetype middle =
            (qsizetype(pixmap.size.height() / 2) * pixmap.size.width() + pixmap.size.width() / 2) * 4;
        ASSERT_GE(pixmap.argb.size(), middle + 4);
        EXPECT_EQ(pixmap.argb.mid(middle, 4), QByteArray("\xff\xc8\x00\x00", 4))
            << pixmap.size.width() << " px";
    }
    EXPECT_GE(pixmaps.size(), 6);
}

// The panel starts after the client, as at log-in; the icon then serves as any tray's would:
// a close hides, the menu opens where the panel asks, Activate brings the window back.
TEST_F(ClientInDBusTray, ATrayThatComesLaterGetsTheIconAndTakesTheWindow)
{
    startClient();
    ASSERT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }));
    QThread::sleep(5);
    ASSERT_NO_FATAL_FAILURE(startWatcher());
    ASSERT_NO_FATAL_FAILURE(waitForItem());

    ASSERT_TRUE(closeHidesToTray()) << "a close minimised the window although the tray shows the icon";
    EXPECT_EQ(m_client.state(), QProcess::Running);

    const QPoint askedAt(300, 200);
    callItem(QStringLiteral("ContextMenu"), askedAt);
    QList<WindowState> menus;
    EXPECT_TRUE(waitUntil([&] {
        menus = otherClientWindows();
        return !menus.isEmpty();
    })) << "ContextMenu opened no menu";
    if (!menus.isEmpty()) {
        EXPECT_EQ(menus.size(), 1) << "more than one menu opened";
        EXPECT_TRUE(menus.last().geometry.adjusted(-2, -2, 2, 2).contains(askedAt))
            << "the menu is not where the panel asked";
    }
    EXPECT_FALSE(mainWindow().viewable) << "the menu showed the window";
    m_x.run(QStringLiteral("xdotool key Escape"));

    callItem(QStringLiteral("Activate"), QPoint(0, 0));
    EXPECT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }))
        << "Activate did not bring the window back";
    // A panel that hands on an activation token first (KDE's), with a token or with nonsense.
    for (const QString &token : {QStringLiteral("panel-token"), QString(100000, QLatin1Char('\x01'))}) {
        ASSERT_TRUE(closeHidesToTray());
        const QDBusMessage reply = call(QStringLiteral("/StatusNotifierItem"), ItemInterface,
                                        QStringLiteral("ProvideXdgActivationToken"), {token});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        callItem(QStringLiteral("Activate"), QPoint(0, 0));
        EXPECT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }))
            << "Activate after a token did not bring the window back";
    }

    // The panel quits while its watcher stays: the hidden window comes back minimised, and
    // goes to the panel again once it is back.
    ASSERT_TRUE(closeHidesToTray());
    m_watcher.write("host off\n");
    EXPECT_TRUE(waitForWmState(QStringLiteral("Iconic")))
        << "the window stayed hidden with no panel to bring it back from";
    m_watcher.write("host on\n");
    bringBackBySecondStart();
    EXPECT_TRUE(closeHidesToTray()) << "the panel that came back did not take the window";
}

// A panel that hangs holds nothing up, and one that comes back gets the icon again.
TEST_F(ClientInDBusTray, AHungTrayDoesNotHoldUpTheClient)
{
    ASSERT_NO_FATAL_FAILURE(startWatcher());
    startClient();
    ASSERT_NO_FATAL_FAILURE(waitForItem());
    ASSERT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }));
    ASSERT_TRUE(closeHidesToTray());

    ::kill(pid_t(m_watcher.processId()), SIGSTOP);
    // Long enough for any regular look at the tray to run into the stopped panel.
    QThread::sleep(3);
    m_second.setProcessEnvironment(clientEnvironment());
    m_second.start(m_folder.executable(), {});
    EXPECT_TRUE(endsCleanly(m_second));
    EXPECT_TRUE(waitForMainWindow([](const WindowState &w) { return w.viewable; }, 2000))
        << "the client did not answer a second start within 2 s while the tray hung";

    ::kill(pid_t(m_watcher.processId()), SIGKILL);
    m_watcher.waitForFinished();
    ASSERT_NO_FATAL_FAILURE(startWatcher());
    ASSERT_NO_FATAL_FAILURE(waitForItem());
    EXPECT_TRUE(closeHidesToTray()) << "the restarted tray did not take the window";
}

} // namespace
