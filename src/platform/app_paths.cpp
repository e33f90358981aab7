// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_paths.h"

#include <QCoreApplication>
#include <QDir>

namespace AppPaths {

QString executableDir()
{
    return QCoreApplication::applicationDirPath();
}

QString executablePath()
{
    return QCoreApplication::applicationFilePath();
}

QString besideExecutable(const QString &relativePath)
{
    return QDir(executableDir()).filePath(relativePath);
}

} // namespace AppPaths
