// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "game_record.h"

#include <QByteArray>
#include <QString>

// The parameter text a network game is started with: "NetWork <user> <password> <address>
// <port>", the values inserted as they are, unquoted, so that a blank inside one gives the
// game one argument more, as it does on Windows. At most 99 bytes of GBK.
QString networkGameParameters(const QByteArray &userName, const QByteArray &password,
                              const ServerRecord &server);
