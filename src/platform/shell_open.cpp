// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell_open.h"

#include "process_runner.h"
#include "windows_command_line.h"
#include "wine_prefix.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

bool hasUrlScheme(const QString &target)
{
    const qsizetype colon = target.indexOf(QLatin1Char(':'));
    if (colon < 2 || !target.at(0).isLetter() || target.at(0).unicode() > 0x7F)
        return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const char16_t c = target.at(i).unicode();
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!allowed)
            return false;
    }
    return true;
}

bool DesktopShell::open(const QString &target, const QString &parameters, const QString &workingDir)
{
    if (target.trimmed().isEmpty())
        return false;
    if (hasUrlScheme(target)) {
        const QUrl url(target, QUrl::TolerantMode);
        return url.isValid() && QDesktopServices::openUrl(url);
    }

    // A Windows path names a file in the wine prefix, never one relative to the current folder.
    QFileInfo file(m_wine.localPath(target));
    if (!file.exists() && !target.contains(QLatin1Char('/')) && !isWindowsDrivePath(target)) {
        const QString onPath = QStandardPaths::findExecutable(target);
        if (!onPath.isEmpty())
            file.setFile(onPath);
    }
    if (!file.exists())
        return false;
    if (file.isDir())
        return QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()));

    const bool windowsProgram = ProcessRunner::isWindowsProgram(file.absoluteFilePath());
    if (!windowsProgram && !file.isExecutable())
        return QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()));

    const std::optional<ProcessRunner::Command> command =
        ProcessRunner::commandFor(file.absoluteFilePath(), splitWindowsArguments(parameters), m_wine);
    if (!command)
        return false;
    QProcess process;
    process.setProgram(command->program);
    process.setArguments(command->arguments);
    if (!command->environment.isEmpty())
        process.setProcessEnvironment(command->environment);
    if (!workingDir.isEmpty()) {
        if (!QFileInfo(workingDir).isDir())
            return false;
        process.setWorkingDirectory(workingDir);
    }
    return process.startDetached();
}

bool RecordingShell::open(const QString &target, const QString &parameters, const QString &workingDir)
{
    m_opened.append(Opened{target, parameters, workingDir});
    if (m_answers.empty())
        return true;
    const bool started = m_answers.front();
    m_answers.pop_front();
    return started;
}

void RecordingShell::clear()
{
    m_opened.clear();
    m_answers.clear();
}
