// SPDX-License-Identifier: GPL-3.0-or-later
// quorlinhub-portal-sim: a portal server for loopback that speaks the client's protocol,
// with a control channel through which tests and the demo push packets, and optionally
// the portal's web pages and downloads.

#include "command_line.h"
#include "control_channel.h"
#include "control_commands.h"
#include "portal_config.h"
#include "portal_server.h"
#include "sim_log.h"
#include "web_server.h"
#include "web_site.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// The exit status of main for every startup failure reported through fail().
constexpr int UsageError = 2;

// Writes the message to stderr, prefixed with the program name. It returns UsageError so that
// callers can write `return fail(...)`.
int fail(const QString &message)
{
    std::fputs(qPrintable(QStringLiteral("quorlinhub-portal-sim: ") + message + u'\n'), stderr);
    return UsageError;
}

// The simulator's own certificate for localhost and 127.0.0.1, made at build time.
std::optional<QSslConfiguration> tlsConfiguration(QString *error)
{
    // The certificate and key are read from "portal-tls" in the executable's directory.
    const QDir dir(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("portal-tls")));
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromPath(dir.filePath(QStringLiteral("localhost.pem")), QSsl::Pem);
    QFile keyFile(dir.filePath(QStringLiteral("localhost.key")));
    // The key is read as an EC key in PEM format. A file that fails to open, or a key in any other
    // form, leaves the key null and is reported below.
    const QSslKey key =
        keyFile.open(QIODevice::ReadOnly) ? QSslKey(&keyFile, QSsl::Ec, QSsl::Pem) : QSslKey();
    if (certificates.isEmpty() || key.isNull()) {
        *error = QStringLiteral("no certificate and key in %1").arg(dir.path());
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificates.first());
    configuration.setPrivateKey(key);
    // With VerifyNone, the TLS server does not ask connecting clients for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // "--help" and "-h" are looked for anywhere in the arguments before parsing, so they print the
    // usage even when other options are invalid.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        std::fputs(qPrintable(usageText()), stdout);
        return 0;
    }
    QString error;
    const auto options = parseOptions(arguments, &error);
    if (!options)
        return fail(error + u'\n' + usageText());

    // Without a config option, "sample-portal.json" next to the executable is used.
    const QString configPath =
        options->configPath.isEmpty()
            ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sample-portal.json"))
            : options->configPath;
    auto config = PortalConfig::load(configPath, &error);
    if (!config)
        return fail(error);

    SimLog log;
    if (!options->logPath.isEmpty() && !log.open(options->logPath, &error))
        return fail(error);
    log.write(QStringLiteral("%1 users, %2 games, %3 servers from %4")
                  .arg(config->users().size())
                  .arg(config->games().size())
                  .arg(config->servers().size())
                  .arg(configPath));

    // The web server first: the catalogue's download URLs name its address.
    std::optional<WebSite> site;
    std::unique_ptr<WebServer> web;
    std::unique_ptr<WebServer> https;
    // Listening comes first so that the real port is known, even when it was chosen by the system.
    // The "host:port" that results is then written into the catalogue's download URLs in place of
    // the default placeholder.
    if (options->web) {
        const QString pagesDir =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("portal-web"));
        site = WebSite::load(pagesDir, *config, options->filesDir, &error);
        if (!site)
            return fail(error);
        web = std::make_unique<WebServer>(*site, log);
        if (!web->listen(*options->web, &error))
            return fail(error);
        const QString webAddress =
            QStringLiteral("%1:%2").arg(options->web->address.toString()).arg(web->port());
        if (!config->useWebAddress(webAddress, &error))
            return fail(error);
        printLine(QStringLiteral("web ") + webAddress);
        log.write(QStringLiteral("web on port %1").arg(web->port()));
    }
    // This block substitutes HttpsPlaceholder in the same way, using the port of the TLS server.
    if (options->https) {
        const auto tls = tlsConfiguration(&error);
        if (!tls)
            return fail(error);
        https = std::make_unique<WebServer>(*site, log, tls);
        if (!https->listen(*options->https, &error))
            return fail(error);
        const QString httpsAddress =
            QStringLiteral("%1:%2").arg(options->https->address.toString()).arg(https->port());
        if (!config->useWebAddress(httpsAddress, &error, PortalConfig::HttpsPlaceholder))
            return fail(error);
        printLine(QStringLiteral("https ") + httpsAddress);
        log.write(QStringLiteral("https on port %1").arg(https->port()));
    }
    PortalServer server(*config, log);
    ControlCommands commands(server, log);
    if (site)
        commands.setServedUpdateDigest([&site] { return site->updaterDigest(); });
    ControlChannel control(commands);
    // The queued connection makes quit run from the event loop instead of inside the call that
    // emits finished.
    QObject::connect(&control, &ControlChannel::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // The control port is bound and printed before the portal port, so a caller has both lines by
    // the time it reads "listening".
    if (options->control) {
        if (!control.listen(*options->control, &error))
            return fail(error);
        printLine(
            QStringLiteral("control %1:%2").arg(options->control->address.toString()).arg(control.port()));
    }
    if (!server.listen(options->listen.address, options->listen.port, &error))
        return fail(error);
    // Reading stdin starts only after every port is listening.
    if (options->controlStdin)
        control.readStdin();
    // Printed last: tests wait for this line before they connect.
    printLine(QStringLiteral("listening %1:%2").arg(options->listen.address.toString()).arg(server.port()));
    log.write(QStringLiteral("listening on port %1").arg(server.port()));

    // Runs until ControlChannel::finished triggers QCoreApplication::quit.
    return app.exec();
}
