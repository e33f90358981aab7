// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_runner.h"

#include "wine_prefix.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtEndian>

#include <csignal>
#include <cstdio>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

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

namespace {

// A C array of C strings that lives as long as this object: argv and envp for a spawn.
class CStringArray
{
public:
    explicit CStringArray(const QStringList &strings)
    {
        for (const QString &text : strings)
            m_bytes.append(QFile::encodeName(text));
        for (QByteArray &bytes : m_bytes)
            m_pointers.push_back(bytes.data());
        m_pointers.push_back(nullptr);
    }
    char *const *data() { return m_pointers.data(); }

private:
    QList<QByteArray> m_bytes;
    std::vector<char *> m_pointers;
};

// How often the wait looks whether the program has ended.
constexpr std::chrono::milliseconds kWaitTick{50};

} // namespace

Result runCommandAndWait(const Command &command, const QString &workingDir,
                         std::optional<std::chrono::milliseconds> timeout)
{
    // Spawned rather than run through QProcess, which kills its program when it goes: an
    // installer must go on to its end when the client ends meanwhile, or the game is left
    // half-installed.
    CStringArray argv(QStringList{command.program} + command.arguments);
    const QProcessEnvironment environment =
        command.environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : command.environment;
    CStringArray envp(environment.toStringList());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray folder = QFile::encodeName(workingDir);
    if (!workingDir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QFile::encodeName(command.program).constData(), &actions, nullptr,
                                    argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Result result;
    if (spawned != 0)
        return result;
    result.started = true;

    // The windows keep painting and answering the window manager, which would otherwise
    // offer to kill a client that seems hung; the user's input waits until the end.
    int status = 0;
    bool ended = false;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (ended)
            loop.quit();
    });
    tick.start(kWaitTick);
    QTimer deadline;
    if (timeout) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            if (ended)
                return;
            result.timedOut = true;
            loop.quit();
        });
        deadline.start(*timeout);
    }
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!ended && !result.timedOut) {
        // The client is ending: the program goes on without it.
        result.stillRunning = true;
        return result;
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    result.crashed = !WIFEXITED(status);
    result.exitCode = result.crashed ? -1 : WEXITSTATUS(status);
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
