// SPDX-License-Identifier: GPL-3.0-or-later
#include "socket_errors.h"

#include "socket_error_table.h"

// The message comes from the given text, kept as UTF-8 bytes, which message() decodes back into
// the same text.
HttpClientError::HttpClientError(const QString &message) : std::runtime_error(message.toStdString()) {}

// With path "a.bin", needed 100 and available 40, the message reads: No room for "a.bin": 100
// bytes to store, 40 bytes free.
DiskFullError::DiskFullError(const QString &path, qint64 needed, qint64 available)
    : FileCreateError(QStringLiteral("No room for \"%1\": %2 bytes to store, %3 bytes free")
                          .arg(path)
                          .arg(needed)
                          .arg(available)),
      m_path(path), m_needed(needed), m_available(available)
{
}

QString socketErrorText(int code)
{
    for (const SocketErrorEntry &entry : SocketErrorTable) {
        // Code 0 never matches, so it always yields "Unknown Error No. 0"; for other codes the
        // first entry with that code wins.
        if (entry.code == code && code != 0)
            return QString::number(code) + QLatin1Char(':') + QLatin1String(entry.message);
    }
    return QStringLiteral("Unknown Error No. ") + QString::number(code);
}
