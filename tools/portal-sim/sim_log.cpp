// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_log.h"

#include <QDateTime>

bool SimLog::open(const QString &path, QString *error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        *error = path + QStringLiteral(": ") + m_file.errorString();
        return false;
    }
    return true;
}

void SimLog::write(const QString &line)
{
    if (!m_file.isOpen())
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    m_file.write((stamp + u' ' + line + u'\n').toUtf8());
    // Flushed at once so that the trace is complete even when the simulator is killed.
    m_file.flush();
}
