// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Starting programs: native ones directly, Windows programs (files that begin with "MZ")
// through wine when it is installed.
namespace ProcessRunner {

struct Command
{
    QString program;
    QStringList arguments;
};

struct Result
{
    bool started = false;
    // Meaningful only when the program started and ended normally.
    int exitCode = -1;
    bool crashed = false;
};

// Whether the file begins with the "MZ" signature of a Windows program.
bool isWindowsProgram(const QString &filePath);

// The command that runs the program file with these arguments: the file itself, or wine
// with the file for a Windows program. Nothing when a Windows program cannot be run
// because wine is not on the PATH.
std::optional<Command> commandFor(const QString &programFile, const QStringList &arguments);

// Makes the file executable (downloaded installers are not), starts it and returns when it
// has ended. Meanwhile a local event loop runs everything but user input: the windows
// repaint, timers and sockets go on, clicks and keys wait. An empty workingDir keeps the
// current folder.
Result runAndWait(const QString &programFile, const QStringList &arguments = {},
                  const QString &workingDir = {});

} // namespace ProcessRunner
