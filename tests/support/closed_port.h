// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// A loopback port that nothing listens on, for a client that must find no server there: its
// attempts fail at once. Not one the system hands out: a port freed by one test can be given to
// another test's server at any moment, which would then receive this client's connection.
constexpr quint16 ClosedLoopbackPort = 1;

inline QString closedLoopbackAddress()
{
    return QStringLiteral("127.0.0.1:%1").arg(ClosedLoopbackPort);
}
