// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>

// The servers the client talks to and the web sites it opens are built in; the environment
// may point the client at other ones (QUORLINHUB_PORTAL, QUORLINHUB_WEB, QUORLINHUB_DOWNLOAD,
// QUORLINHUB_HOME_SITE, ...), which is how tests and the demo use their own servers.
namespace ServerAddresses {

struct HostPort
{
    QString host;
    std::uint16_t port = 0;
};

// The portal TCP server.
HostPort portal();
// The portal web server as "http://host[:port]", without a trailing slash.
QString webBase();
// The download server of the self-update as "http://host[:port]".
QString downloadBase();

// The web sites opened in the user's browser, as full addresses.
QString homeSite();
QString paySite();
QString vipSite();
QString forumSite();
// The partner site's root path, ending in "/"; the client asks for it with a query.
QString partnerSite();
QString registerSite();

} // namespace ServerAddresses
