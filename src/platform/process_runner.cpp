// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_runner.h"

#include "wine_prefix.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QtEndian>

#include <cstdio>

namespace ProcessRunner {

bool isWindowsProgram(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(2) == QByteArrayLiteral("MZ");
}

int windowsProgramBits(const QString &filePath)
{
    constexpr qint64 PeOffsetField = 0x3C;
    constexpr quint16 MachineI386 = 0x014C;
    constexpr quint16 MachineArm = 0x01C4;
    constexpr quint16 MachineAmd64 = 0x8664;
    constexpr quint16 MachineArm64 = 0xAA64;

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.read(2) != QByteArrayLiteral("MZ") ||
        !file.seek(PeOffsetField))
        return 0;
    const QByteArray offsetField = file.read(4);
    if (offsetField.size() != 4)
        return 0;
    const quint32 peOffset = qFromLittleEndian<quint32>(offsetField.constData());
    if (peOffset > file.size() || !file.seek(peOffset))
        return 0;
    const QByteArray header = file.read(6);
    if (header.size() != 6 || !header.startsWith(QByteArrayView("PE\0\0", 4)))
        return 0;
    switch (qFromLittleEndian<quint16>(header.constData() + 4)) {
    case MachineI386:
    case MachineArm:
        return 32;
    case MachineAmd64:
    case MachineArm64:
        return 64;
    default:
        return 0;
    }
}

std::optional<Command> commandFor(const QString &programFile, const QStringList &arguments,
                                  const WinePrefix &wine)
{
    const QString absolute = QFileInfo(programFile).absoluteFilePath();
    if (!isWindowsProgram(absolute))
        return Command{absolute, arguments, {}};
    if (!wine.wineInstalled()) {
        std::fprintf(stderr, "QuorlinHub: %s is a Windows program, and wine is not installed\n",
                     qPrintable(absolute));
        return std::nullopt;
    }
    if (windowsProgramBits(absolute) == 32 && !wine.runs32BitPrograms()) {
        std::fprintf(stderr,
                     "QuorlinHub: %s is a 32-bit Windows program, and this wine runs only 64-bit ones\n",
                     qPrintable(absolute));
        return std::nullopt;
    }
    return wine.command(absolute, arguments);
}

Result runCommandAndWait(const Command &command, const QString &workingDir,
                         std::optional<std::chrono::milliseconds> timeout)
{
    Result result;
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (!command.environment.isEmpty())
        process.setProcessEnvironment(command.environment);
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
    QTimer deadline;
    if (timeout) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            if (process.state() == QProcess::NotRunning)
                return;
            result.timedOut = true;
            loop.quit();
        });
        deadline.start(*timeout);
    }
    if (process.state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (result.timedOut) {
        process.kill();
        process.waitForFinished(-1);
        return result;
    }
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    return result;
}

Result runAndWait(const QString &programFile, const WinePrefix &wine, const QStringList &arguments,
                  const QString &workingDir)
{
    const QFileInfo info(programFile);
    if (!info.isFile())
        return {};
    QFile::setPermissions(programFile, info.permissions() | QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ExeUser);
    const std::optional<Command> command = commandFor(programFile, arguments, wine);
    if (!command)
        return {};
    return runCommandAndWait(*command, workingDir);
}

} // namespace ProcessRunner
