// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QString>

// An optional trace of what the simulator saw and sent, one timestamped line per event.
// Without a file nothing is written.
class SimLog
{
public:
    bool open(const QString &path, QString *error);
    void write(const QString &line);

private:
    QFile m_file;
};
