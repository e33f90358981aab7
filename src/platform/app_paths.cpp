// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace AppPaths {

namespace {

// The skin's one bitmap every window needs: its presence tells an app folder from a package.
bool holdsSkin(const QString &dir)
{
    return QFileInfo::exists(QDir(dir).filePath(QStringLiteral("img/background.bmp")));
}

} // namespace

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

Folders foldersFor(const QString &exeDir, bool exeDirWritable, const QString &packagedResources,
                   const QString &userDataDir)
{
    const QString installed = QDir::cleanPath(QDir(exeDir).filePath(packagedResources));
    if (!holdsSkin(exeDir) && holdsSkin(installed))
        return {installed, userDataDir, true};
    return {exeDir, exeDirWritable ? exeDir : userDataDir, false};
}

QString userDataDir()
{
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME counts as unset, as for every XDG folder.
    if (home.isEmpty() || QDir::isRelativePath(home))
        home = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir(home).filePath(QStringLiteral("quorlinhub"));
}

Folders folders()
{
    const QString exeDir = executableDir();
    // access() asks the kernel with the real user's rights, which stat-based checks miss.
    const bool writable = ::access(QFile::encodeName(exeDir).constData(), W_OK) == 0;
    Folders found =
        foldersFor(exeDir, writable, QStringLiteral(QUORLINHUB_PACKAGED_RESOURCES), userDataDir());
    QDir().mkpath(found.data);
    return found;
}

} // namespace AppPaths
