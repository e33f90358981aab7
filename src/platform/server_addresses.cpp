// SPDX-License-Identifier: GPL-3.0-or-later
#include "server_addresses.h"

#include <QtGlobal>

namespace ServerAddresses {
namespace {

QString configured(const char *variable, const char *builtIn)
{
    const QString fromEnvironment = qEnvironmentVariable(variable).trimmed();
    return fromEnvironment.isEmpty() ? QString::fromUtf8(builtIn) : fromEnvironment;
}

QString httpBase(const QString &hostAndPort)
{
    QString base = hostAndPort;
    if (!base.contains(QLatin1String("://")))
        base.prepend(QLatin1String("http://"));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace

HostPort portal()
{
    const QString text = configured("QUORLINHUB_PORTAL", QUORLINHUB_DEFAULT_PORTAL);
    HostPort result;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint port = colon > 0 ? text.mid(colon + 1).toUInt(&ok) : 0;
    if (ok && port > 0 && port <= 65535) {
        result.host = text.left(colon);
        result.port = static_cast<std::uint16_t>(port);
    } else {
        result.host = colon > 0 ? text.left(colon) : text;
        result.port = 6000;
    }
    return result;
}

QString webBase()
{
    return httpBase(configured("QUORLINHUB_WEB", QUORLINHUB_DEFAULT_WEB));
}

QString downloadBase()
{
    return httpBase(configured("QUORLINHUB_DOWNLOAD", QUORLINHUB_DEFAULT_DOWNLOAD));
}

QString homeSite()
{
    const QString fromEnvironment = qEnvironmentVariable("QUORLINHUB_HOME_SITE").trimmed();
    return fromEnvironment.isEmpty() ? webBase() + QLatin1Char('/') : fromEnvironment;
}

} // namespace ServerAddresses
