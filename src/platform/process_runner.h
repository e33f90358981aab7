// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class WinePrefix;

// Starting programs: native ones directly, Windows programs (files that begin with "MZ")
// through wine in its prefix when wine is installed.
namespace ProcessRunner {

struct Command
{
    QString program;
    QStringList arguments;
    // Empty: the client's own.
    QProcessEnvironment environment;
};

struct Result
{
    bool started = false;
    // Meaningful only when the program started and ended normally.
    int exitCode = -1;
    bool crashed = false;
    // Ended by the time-out: killed.
    bool timedOut = false;
    // The client began to end while the program ran: it goes on to its own end without it.
    bool stillRunning = false;
};

// Whether the file begins with the "MZ" signature of a Windows program.
bool isWindowsProgram(const QString &filePath);
// The width of a Windows program's code as its PE header gives it: 32 or 64; 0 when the file
// has no PE header that names one (an old DOS program, a damaged file).
int windowsProgramBits(const QString &filePath);

// The command that runs the program file with these arguments: the file itself, or wine in
// its prefix with the file for a Windows program. Nothing when a Windows program cannot run
// here: wine is not installed, or the program is 32-bit and this wine runs only 64-bit ones.
std::optional<Command> commandFor(const QString &programFile, const QStringList &arguments,
                                  const WinePrefix &wine);

// Starts the command and returns when it has ended, once `timeout` has passed (the program
// is then killed), or when the client begins to end (the program is left to finish).
// Meanwhile a local event loop runs everything but user input: the windows repaint, timers
// and sockets go on, clicks and keys wait. An empty workingDir keeps the current folder.
Result runCommandAndWait(const Command &command, const QString &workingDir = {},
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Makes the file executable (downloaded installers are not) and runs it with commandFor
// and runCommandAndWait.
Result runAndWait(const QString &programFile, const WinePrefix &wine, const QStringList &arguments = {},
                  const QString &workingDir = {});

} // namespace ProcessRunner
