// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>

// Ends a helper process a test started: asked first, killed when it does not go within 5 s.
inline void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}
