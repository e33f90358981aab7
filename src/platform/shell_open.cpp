// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell_open.h"

#include "process_runner.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

QStringList splitWindowsArguments(const QString &parameters)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    const qsizetype length = parameters.size();
    qsizetype i = 0;
    while (i < length) {
        const QChar c = parameters.at(i);
        if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (inArgument) {
                arguments.append(current);
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('\\')) {
            qsizetype backslashes = 0;
            while (i < length && parameters.at(i) == QLatin1Char('\\')) {
                ++backslashes;
                ++i;
            }
            if (i < length && parameters.at(i) == QLatin1Char('"')) {
                current.append(QString(backslashes / 2, QLatin1Char('\\')));
                if (backslashes % 2 == 1) {
                    current.append(QLatin1Char('"'));
                    ++i;
                }
            } else {
                current.append(QString(backslashes, QLatin1Char('\\')));
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            if (!quoted) {
                quoted = true;
            } else if (i + 1 < length && parameters.at(i + 1) == QLatin1Char('"')) {
                current.append(QLatin1Char('"'));
                quoted = false;
                ++i;
            } else {
                quoted = false;
            }
            ++i;
            continue;
        }
        current.append(c);
        ++i;
    }
    if (inArgument)
        arguments.append(current);
    return arguments;
}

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

    QFileInfo file(target);
    if (!file.exists() && !target.contains(QLatin1Char('/'))) {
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
        ProcessRunner::commandFor(file.absoluteFilePath(), splitWindowsArguments(parameters));
    if (!command)
        return false;
    QProcess process;
    process.setProgram(command->program);
    process.setArguments(command->arguments);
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
