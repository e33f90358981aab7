// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_runner.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace ProcessRunner {

bool isWindowsProgram(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(2) == QByteArrayLiteral("MZ");
}

std::optional<Command> commandFor(const QString &programFile, const QStringList &arguments)
{
    const QString absolute = QFileInfo(programFile).absoluteFilePath();
    if (!isWindowsProgram(absolute))
        return Command{absolute, arguments};
    const QString wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
    if (wine.isEmpty())
        return std::nullopt;
    return Command{wine, QStringList{absolute} + arguments};
}

Result runAndWait(const QString &programFile, const QStringList &arguments, const QString &workingDir)
{
    Result result;
    const QFileInfo info(programFile);
    if (!info.isFile())
        return result;
    QFile::setPermissions(programFile, info.permissions() | QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ExeUser);

    const std::optional<Command> command = commandFor(programFile, arguments);
    if (!command)
        return result;
    QProcess process;
    process.setProgram(command->program);
    process.setArguments(command->arguments);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start();
    if (!process.waitForStarted(-1))
        return result;
    result.started = true;

    // The windows keep painting and answering the window manager, which would otherwise
    // offer to kill a client that seems hung; the user's input waits until the end.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    return result;
}

} // namespace ProcessRunner
