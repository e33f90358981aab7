// SPDX-License-Identifier: GPL-3.0-or-later
#include "socket_errors.h"

#include "socket_error_table.h"

HttpClientError::HttpClientError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString socketErrorText(int code)
{
    for (const SocketErrorEntry &entry : SocketErrorTable) {
        if (entry.code == code && code != 0)
            return QString::number(code) + QLatin1Char(':') + QLatin1String(entry.message);
    }
    return QStringLiteral("Unknown Error No. ") + QString::number(code);
}
