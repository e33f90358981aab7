// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace AppPaths {

QString executablePath()
{
    // Read from the kernel: start-up needs it before the application object exists.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return self.isEmpty() ? QCoreApplication::applicationFilePath() : self;
}

QString executableDir()
{
    return QFileInfo(executablePath()).absolutePath();
}

QString besideExecutable(const QString &relativePath)
{
    return QDir(executableDir()).filePath(relativePath);
}

} // namespace AppPaths
