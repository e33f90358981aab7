// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell_open.h"

#include "process_runner.h"
#include "windows_command_line.h"
#include "wine_prefix.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

bool hasUrlScheme(const QString &target)
{
    const qsizetype colon = target.indexOf(QLatin1Char(':'));
    // A scheme needs two or more characters before the colon and an ASCII letter first: "C:\games"
    // has its colon at 1 and is no URL, "ab:x" is one, "1http:x" is not.
    if (colon < 2 || !target.at(0).isLetter() || target.at(0).unicode() > 0x7F)
        return false;
    // Later characters may be ASCII letters, digits, '+', '-' or '.'; anything else, a blank or a
    // backslash for instance, makes it no URL.
    for (qsizetype i = 1; i < colon; ++i) {
        const char16_t c = target.at(i).unicode();
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!allowed)
            return false;
    }
    return true;
}

QString DesktopShell::localFile(const QString &target) const
{
    // A Windows path names a file in the wine prefix, never one relative to the current folder.
    const QString local = m_wine.localPath(target);
    // Only a bare name (no slash, no drive) that maps to no existing file is looked up on the
    // PATH; if nothing is found there, the mapped path is returned even though it does not exist.
    if (!QFileInfo::exists(local) && !target.contains(QLatin1Char('/')) && !isWindowsDrivePath(target)) {
        const QString onPath = QStandardPaths::findExecutable(target);
        if (!onPath.isEmpty())
            return onPath;
    }
    return local;
}

bool DesktopShell::open(const QString &target, const QString &parameters, const QString &workingDir)
{
    if (target.trimmed().isEmpty())
        return false;
    if (hasUrlScheme(target)) {
        const QUrl url(target, QUrl::TolerantMode);
        // A target that does not parse returns false without calling the desktop.
        return url.isValid() && QDesktopServices::openUrl(url);
    }

    const QFileInfo file(localFile(target));
    if (!file.exists())
        return false;
    // Folders and files that are neither executable nor Windows programs go to the default handler
    // as file: URLs; everything else is launched.
    if (file.isDir() || (!file.isExecutable() && !ProcessRunner::isWindowsProgram(file.absoluteFilePath())))
        return QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
    // Launched without a log file or an early-failure callback; open reports only whether it
    // started.
    return launch(ProgramLaunch{target, parameters, workingDir, {}}, {}).started;
}

ProcessRunner::Result DesktopShell::launch(const ProgramLaunch &launch,
                                           std::function<void(const ProcessRunner::Result &)> onEarlyFailure)
{
    using ProcessRunner::Failure;
    using ProcessRunner::Result;
    // A blank program is reported as NotFound with the text as given; otherwise the report names
    // the mapped file.
    const QString file = launch.program.trimmed().isEmpty() ? QString() : localFile(launch.program);
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return Result::notStarted(Failure::NotFound, file.isEmpty() ? launch.program : file);

    Result failure;
    const QStringList parameters = splitWindowsArguments(launch.parameters);
    std::optional<ProcessRunner::Command> command =
        ProcessRunner::preparedCommand(file, parameters, m_wine, launch.logFile, failure);
    if (!command)
        return failure;
    // The log names wine's program, never the game's parameters: they hold the password.
    command->loggedArguments = command->arguments.size() - parameters.size();
    std::unique_ptr<RunningProgram> program =
        ProcessRunner::start(*command, launch.workingDir, launch.logFile);
    // When the program did not start, its result is returned and the unique_ptr frees it.
    const Result started = program->result();
    if (!started.started)
        return started;

    // Watched until it ends, however long after: the end is reaped, and only an early one is
    // worth a word to the user.
    RunningProgram *watched = program.release();
    // Released and parented to the application, so it outlives this call and the shell; the ended
    // handler deletes it later.
    watched->setParent(QCoreApplication::instance());
    QElapsedTimer clock;
    clock.start();
    QObject::connect(watched, &RunningProgram::ended, watched,
                     [watched, clock, window = m_earlyEndWindow,
                      onEarlyFailure = std::move(onEarlyFailure)](const Result &result) {
                         // The clock is copied at start, so elapsed() measures from the start; an
                         // exit code of 0 without a crash is never reported, however soon it
                         // comes.
                         const bool failedEarly =
                             (result.crashed || result.exitCode != 0) && clock.elapsed() < window.count();
                         if (failedEarly && onEarlyFailure)
                             onEarlyFailure(result);
                         watched->deleteLater();
                     });
    return started;
}

bool RecordingShell::nextAnswer()
{
    // Once the queue is empty, every call answers true.
    if (m_answers.empty())
        return true;
    const bool started = m_answers.front();
    m_answers.pop_front();
    return started;
}

bool RecordingShell::open(const QString &target, const QString &parameters, const QString &workingDir)
{
    // Calls to open are recorded like launches, so opened() holds both in call order.
    m_opened.append(Opened{target, parameters, workingDir});
    return nextAnswer();
}

ProcessRunner::Result RecordingShell::launch(const ProgramLaunch &launch, EarlyFailureCallback onEarlyFailure)
{
    m_opened.append(Opened{launch.program, launch.parameters, launch.workingDir});
    m_launches.append(launch);
    m_earlyFailureCallbacks.append(std::move(onEarlyFailure));
    // A false answer still records the launch and its callback before returning SpawnFailed.
    if (!nextAnswer())
        return ProcessRunner::Result::notStarted(ProcessRunner::Failure::SpawnFailed, launch.program);
    ProcessRunner::Result started;
    started.started = true;
    return started;
}

void RecordingShell::clear()
{
    // Queued answers are dropped too, so later calls answer true.
    m_opened.clear();
    m_launches.clear();
    m_earlyFailureCallbacks.clear();
    m_answers.clear();
}
