// SPDX-License-Identifier: GPL-3.0-or-later
#include "server_addresses.h"

#include <QtGlobal>

namespace ServerAddresses {
namespace {

QString configured(const char *variable, const char *builtIn)
{
    // A variable set only to blanks counts as unset, so the built-in address is used.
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
    // The last colon splits off the port: "host:7000" gives host "host" and port 7000.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint port = colon > 0 ? text.mid(colon + 1).toUInt(&ok) : 0;
    // A missing, zero, non-numeric or out-of-range port falls back to 6000: "host:abc" gives host
    // "host", port 6000; with a colon in first place (":7000") the whole text is the host.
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
    return configured("QUORLINHUB_HOME_SITE", QUORLINHUB_DEFAULT_HOME_SITE);
}

QString paySite()
{
    return configured("QUORLINHUB_PAY_SITE", QUORLINHUB_DEFAULT_PAY_SITE);
}

QString vipSite()
{
    return configured("QUORLINHUB_VIP_SITE", QUORLINHUB_DEFAULT_VIP_SITE);
}

QString forumSite()
{
    return configured("QUORLINHUB_FORUM_SITE", QUORLINHUB_DEFAULT_FORUM_SITE);
}

QString partnerSite()
{
    QString root = configured("QUORLINHUB_PARTNER_SITE", QUORLINHUB_DEFAULT_PARTNER_SITE);
    // The trailing slash is guaranteed so that a query can be appended directly.
    if (!root.endsWith(QLatin1Char('/')))
        root.append(QLatin1Char('/'));
    return root;
}

QString registerSite()
{
    return configured("QUORLINHUB_REGISTER_SITE", QUORLINHUB_DEFAULT_REGISTER_SITE);
}

} // namespace ServerAddresses
