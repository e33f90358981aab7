// SPDX-License-Identifier: GPL-3.0-or-later
#include "wine_prefix_setup.h"

#include "wine_prefix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace WinePrefixSetup {

// Counts as lacking only when the prefix exists and this wine runs 32-bit programs; the sign is
// that kernel32.dll is missing from the prefix's syswow64 folder.
bool lacks32BitSystem(const WinePrefix &wine)
{
    return wine.isMade() && wine.runs32BitPrograms() &&
           !QFileInfo(wine.localPath(QStringLiteral("C:\\windows\\syswow64\\kernel32.dll"))).isFile();
}

ProcessRunner::Result prepare(const WinePrefix &wine, int programBits, const QString &logFile,
                              std::chrono::milliseconds updateTimeout)
{
    using ProcessRunner::Failure;
    // A prefix not made yet is not created here; all that is checked is that the folder it would
    // go in exists.
    if (!wine.isMade()) {
        const QString parent = QFileInfo(QDir::cleanPath(wine.path())).absolutePath();
        if (!QFileInfo(parent).isDir())
            return ProcessRunner::Result::notStarted(Failure::PrefixParentMissing, parent);
        return {};
    }
    if (programBits != 32 || !lacks32BitSystem(wine))
        return {};

    // Wine updates a prefix only when this stamp differs from its own, and it matches here:
    // the prefix was updated by this very wine, only before its 32-bit half was there.
    const QString stamp = wine.path() + QStringLiteral("/.update-timestamp");
    // The stamp is removed so that the following "wineboot -u" really updates; a stamp that cannot
    // be removed stops here, because the update would then do nothing.
    if (QFileInfo::exists(stamp) && !QFile::remove(stamp))
        return ProcessRunner::Result::notStarted(Failure::PrefixSetupFailed, stamp);
    const std::optional<ProcessRunner::Command> update =
        ProcessRunner::wineCommand(wine, QStringLiteral("wineboot"), {QStringLiteral("-u")});
    if (!update)
        return ProcessRunner::Result::notStarted(Failure::PrefixSetupFailed, wine.path());
    const ProcessRunner::Result updated =
        ProcessRunner::runCommandAndWait(*update, {}, updateTimeout, logFile);
    if (!updated.started)
        return ProcessRunner::Result::notStarted(Failure::PrefixSetupFailed, updated.detail);
    // The check runs again after the update, so a wineboot that exits with 0 but still leaves
    // kernel32.dll missing counts as failed.
    if (updated.timedOut || updated.stillRunning || updated.crashed || updated.exitCode != 0 ||
        lacks32BitSystem(wine))
        return ProcessRunner::Result::notStarted(Failure::PrefixSetupFailed, wine.path());
    return {};
}

} // namespace WinePrefixSetup
