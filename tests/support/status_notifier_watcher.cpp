// SPDX-License-Identifier: GPL-3.0-or-later
// A StatusNotifierWatcher with a tray host built in, for tests of the client's D-Bus tray on
// a private session bus. It says on standard output what happens:
//   "ready"                    it owns the watcher's name
//   "registered SERVICE PATH"  an item registered
//   "unregistered SERVICE"     an item's connection went away
// and takes lines on standard input, as a panel that quits or comes back while the watcher
// stays:
//   "host off" / "host on"     the host goes away or comes back

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

class Watcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit Watcher(const QDBusConnection &bus)
        : m_services(
              new QDBusServiceWatcher(QString(), bus, QDBusServiceWatcher::WatchForUnregistration, this))
    {
        connect(m_services, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &service) {
            m_services->removeWatchedService(service);
            for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
                if (m_items.at(i).startsWith(service + QLatin1Char('/'))) {
                    emit StatusNotifierItemUnregistered(m_items.takeAt(i));
                    say(QStringLiteral("unregistered ") + service);
                }
            }
        });
    }

    QStringList registeredItems() const { return m_items; }
    bool hostRegistered() const { return m_host; }

    void setHost(bool host)
    {
        m_host = host;
        if (host)
            emit StatusNotifierHostRegistered();
        else
            emit StatusNotifierHostUnregistered();
    }
    int protocolVersion() const { return 0; }

public slots:
    // The item names its service, or only its object path on the caller's connection.
    void RegisterStatusNotifierItem(const QString &serviceOrPath)
    {
        QString service = serviceOrPath;
        QString path = QStringLiteral("/StatusNotifierItem");
        if (serviceOrPath.startsWith(QLatin1Char('/'))) {
            service = message().service();
            path = serviceOrPath;
        }
        const QString item = service + path;
        if (!m_items.contains(item))
            m_items << item;
        m_services->addWatchedService(service);
        emit StatusNotifierItemRegistered(item);
        say(QStringLiteral("registered %1 %2").arg(service, path));
    }

    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierItemUnregistered(const QString &item);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    QDBusServiceWatcher *m_services;
    QStringList m_items;
    bool m_host = true;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher(bus);
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "status_notifier_watcher: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "host off" || line == "host on")
                watcher.setHost(line == "host on");
        }
    });
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "status_notifier_watcher.moc"
