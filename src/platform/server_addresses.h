// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>

// The servers the client talks to are built in; the environment may point the client at
// other ones (QUORLINHUB_PORTAL, QUORLINHUB_WEB, QUORLINHUB_DOWNLOAD), which is how tests
// and the demo use their own servers.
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

// The portal's home page, opened when a game download fails (QUORLINHUB_HOME_SITE; by
// default the portal web server's root).
QString homeSite();

} // namespace ServerAddresses
