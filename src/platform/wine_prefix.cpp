// SPDX-License-Identifier: GPL-3.0-or-later
#include "wine_prefix.h"

#include "wine_registry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>

#include <locale.h>

namespace {

const QString kChineseLocale = QStringLiteral("zh_CN.UTF-8");

bool localeInstalled(const QString &name)
{
    const locale_t locale = newlocale(LC_ALL_MASK, name.toLatin1().constData(), locale_t(nullptr));
    if (locale == locale_t(nullptr))
        return false;
    freelocale(locale);
    return true;
}

// A folder holding a zh_CN.UTF-8 that is the system's C.UTF-8 under that name; empty when the
// system has no C.UTF-8 either.
QString standInChineseLocale()
{
    for (const char *candidate : {"/usr/lib/locale/C.utf8", "/usr/lib/locale/C.UTF-8"}) {
        const QString source = QString::fromLatin1(candidate);
        if (!QFileInfo::exists(source + QStringLiteral("/LC_CTYPE")))
            continue;
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                               QStringLiteral("/quorlinhub/wine-locale");
        const QString link = folder + u'/' + kChineseLocale;
        if (QFileInfo(link).symLinkTarget() != source) {
            QDir().mkpath(folder);
            QFile::remove(link);
            if (!QFile::link(source, link))
                return {};
        }
        return folder;
    }
    return {};
}

// Wine takes a program's ANSI and OEM code pages from the locale it runs in and ignores the
// prefix's settings, so every wine process runs in zh_CN: code page 936, in which the GBK
// user names and server names reach a game as the portal sent them. Without the system's own
// zh_CN.UTF-8 wine would fall back to ASCII for its arguments and file names, so a stand-in
// that keeps them UTF-8 takes its place.
void useChineseCodePages(QProcessEnvironment &environment)
{
    if (!localeInstalled(kChineseLocale)) {
        const QString folder = standInChineseLocale();
        if (folder.isEmpty())
            return;
        environment.insert(QStringLiteral("LOCPATH"), folder);
    }
    environment.insert(QStringLiteral("LC_ALL"), kChineseLocale);
}

// The wine installation's folders that may hold its libraries, per architecture below them.
QStringList wineLibraryFolders(const QString &wineProgram)
{
    QDir root = QFileInfo(QFileInfo(wineProgram).canonicalFilePath()).dir();
    if (!root.cdUp())
        return {};
    QStringList folders;
    for (const QString &lib : {QStringLiteral("lib"), QStringLiteral("lib32"), QStringLiteral("lib64")}) {
        const QDir libDir(root.filePath(lib));
        folders.append(libDir.filePath(QStringLiteral("wine")));
        // Multiarch installations, such as Debian's lib/i386-linux-gnu/wine.
        for (const QString &arch : libDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders.append(libDir.filePath(arch + QStringLiteral("/wine")));
    }
    return folders;
}

// The entry of `folder` named `name` without regard to case; empty when there is none.
QString entryIgnoringCase(const QDir &folder, const QString &name)
{
    if (QFileInfo::exists(folder.filePath(name)))
        return name;
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return {};
}

} // namespace

bool isWindowsDrivePath(const QString &path)
{
    return path.size() >= 3 && path[0].unicode() < 0x80 && path[0].isLetter() && path[1] == u':' &&
           (path[2] == u'\\' || path[2] == u'/');
}

WinePrefix WinePrefix::fromEnvironment()
{
    QString folder = qEnvironmentVariable("WINEPREFIX");
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.wine");
    return WinePrefix(QDir(folder).absolutePath(), QStandardPaths::findExecutable(QStringLiteral("wine")));
}

WinePrefix::WinePrefix(QString prefixDir, QString wineProgram)
    : m_path(std::move(prefixDir)), m_wine(std::move(wineProgram))
{
}

bool WinePrefix::isMade() const
{
    // Wine makes the drive links first and writes the registry files only later, when its
    // server saves them.
    return QFileInfo(m_path + QStringLiteral("/dosdevices")).isDir();
}

bool WinePrefix::runs32BitPrograms() const
{
    if (!wineInstalled())
        return false;
    // Both a classic 32-bit wine and a 64-bit one that runs 32-bit programs itself carry the
    // 32-bit Windows side of ntdll; a 64-bit-only wine does not.
    for (const QString &folder : wineLibraryFolders(m_wine)) {
        if (QFileInfo::exists(folder + QStringLiteral("/i386-windows/ntdll.dll")))
            return true;
    }
    return false;
}

bool WinePrefix::isWin64() const
{
    return QFileInfo(localPath(QStringLiteral("C:\\windows\\syswow64"))).isDir();
}

QProcessEnvironment WinePrefix::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), m_path);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    useChineseCodePages(environment);
    return environment;
}

std::optional<ProcessRunner::Command> WinePrefix::command(const QString &program,
                                                          const QStringList &arguments) const
{
    if (!wineInstalled())
        return std::nullopt;
    return ProcessRunner::Command{m_wine, QStringList{program} + arguments, environment()};
}

QString WinePrefix::localPath(const QString &path) const
{
    if (!isWindowsDrivePath(path))
        return path;
    const QString drive = path.left(2).toLower();
    QString root = QFileInfo(m_path + QStringLiteral("/dosdevices/") + drive).canonicalFilePath();
    if (root.isEmpty() && drive == QLatin1String("c:"))
        root = m_path + QStringLiteral("/drive_c");
    if (root.isEmpty())
        return {};

    QStringList names;
    bool matching = true; // false once a name is missing: nothing below it can exist
    for (const QString &name :
         path.mid(3).split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts)) {
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            if (!names.isEmpty())
                names.removeLast();
            continue;
        }
        QString local;
        if (matching)
            local = entryIgnoringCase(QDir(QDir(root).filePath(names.join(u'/'))), name);
        matching = !local.isEmpty();
        names.append(matching ? local : name);
    }
    return QDir(root).filePath(names.join(u'/'));
}

QString WinePrefix::userRegistryFile() const
{
    return m_path + QStringLiteral("/user.reg");
}

QString WinePrefix::machineRegistryFile() const
{
    return m_path + QStringLiteral("/system.reg");
}

std::optional<HiveDocument> WinePrefix::exportUserKeys(const QString &key, std::chrono::milliseconds timeout,
                                                       const std::atomic<bool> *cancelled) const
{
    if (!wineInstalled() || !isMade())
        return std::nullopt;
    // Written where every prefix has a folder, named by a Windows path that needs no drive
    // but C: from wine.
    const QString windowsFolder = QStringLiteral("C:\\windows\\temp");
    const QString localFolder = localPath(windowsFolder);
    if (!QFileInfo(localFolder).isDir())
        return std::nullopt;
    static std::atomic<unsigned> serial{0};
    const QString name =
        QStringLiteral("quorlinhub-export-%1-%2.reg").arg(QCoreApplication::applicationPid()).arg(serial++);
    const QString localFile = QDir(localFolder).filePath(name);

    QProcess regedit;
    regedit.setProgram(m_wine);
    regedit.setArguments({QStringLiteral("regedit"), QStringLiteral("/E"), windowsFolder + u'\\' + name,
                          QStringLiteral("HKEY_CURRENT_USER\\") + key});
    regedit.setProcessEnvironment(environment());
    regedit.setStandardInputFile(QProcess::nullDevice());
    regedit.setStandardOutputFile(QProcess::nullDevice());
    regedit.setStandardErrorFile(QProcess::nullDevice());
    regedit.start();
    // Waited for in short slices, so that a cancel (the client ending) is seen at once.
    const QDeadlineTimer deadline(timeout);
    constexpr qint64 sliceMs = 50;
    bool stopped = false;
    while (regedit.state() != QProcess::NotRunning) {
        if (deadline.hasExpired() || (cancelled && cancelled->load())) {
            regedit.kill();
            regedit.waitForFinished(1000);
            stopped = true;
            break;
        }
        regedit.waitForFinished(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, sliceMs)));
    }
    const bool answered = !stopped && regedit.error() != QProcess::FailedToStart &&
                          regedit.exitStatus() == QProcess::NormalExit;
    std::optional<HiveDocument> keys;
    if (answered) {
        if (const std::optional<QByteArray> bytes = WineRegistry::readBounded(localFile))
            keys = WineRegistry::parseExport(*bytes);
    }
    QFile::remove(localFile);
    return keys;
}
