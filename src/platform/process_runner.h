// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class RunningProgram;
class WinePrefix;

// Starting programs: native ones directly, Windows programs (files that begin with "MZ")
// through wine in its prefix when wine is installed. Every program starts with the default
// action for every signal and nothing blocked, in a session of its own, with its standard
// input empty and its output in the log file it is given (the client's own output otherwise).
namespace ProcessRunner {

struct Command
{
    QString program;
    QStringList arguments;
    // Empty: the client's own.
    QProcessEnvironment environment;
    // How many of the arguments the log's header names, all when negative: a game's command
    // line carries the user's password.
    qsizetype loggedArguments = -1;
};

// Why a program did not start.
enum class Failure {
    None,
    // The program file, or the wine that would run it, does not exist.
    NotFound,
    // A Windows program, and wine is not installed.
    WineMissing,
    // A 32-bit Windows program, and this wine runs only 64-bit ones.
    Wine32Missing,
    // The prefix is not made yet and its parent folder is missing: wine would stop silently.
    PrefixParentMissing,
    // The prefix could not be brought up to date for the program.
    PrefixSetupFailed,
    // The system refused to start it (detail: errno's text).
    SpawnFailed,
};

struct Result
{
    bool started = false;
    // Meaningful only when the program started and ended normally.
    int exitCode = -1;
    // Ended by a signal (signalNumber names it) rather than by exiting.
    bool crashed = false;
    int signalNumber = 0;
    // Ended by the time-out: killed.
    bool timedOut = false;
    // The client began to end while the program ran: it goes on to its own end without it.
    bool stillRunning = false;
    Failure failure = Failure::None;
    // The path or the system's error text that goes with the failure.
    QString detail;

    static Result notStarted(Failure why, QString what)
    {
        Result result;
        result.failure = why;
        result.detail = std::move(what);
        return result;
    }
};

// Whether the file begins with the "MZ" signature of a Windows program.
bool isWindowsProgram(const QString &filePath);
// The width of a Windows program's code as its PE header gives it: 32 or 64; 0 when the file
// has no PE header that names one (an old DOS program, a damaged file).
int windowsProgramBits(const QString &filePath);

// What the first bytes of a program that is still arriving say about running it here.
enum class HeadVerdict { Unknown, Runnable, NotRunnable };
// NotRunnable for a Windows program that commandFor would refuse; Unknown while the file is
// too short to tell.
HeadVerdict headVerdict(const QString &partialFile, const WinePrefix &wine);

// A program wine knows or a Windows program file, run by wine in the prefix with wine's error
// lines kept for the log and its fixme noise left out; nothing when wine is not installed.
std::optional<Command> wineCommand(const WinePrefix &wine, const QString &program,
                                   const QStringList &arguments);

// The command that runs the program file with these arguments: the file itself, or wine in
// its prefix with the file for a Windows program. Nothing when a Windows program cannot run
// here (why: in `failure`, when given): wine is not installed, or the program is 32-bit and
// this wine runs only 64-bit ones.
std::optional<Command> commandFor(const QString &programFile, const QStringList &arguments,
                                  const WinePrefix &wine, Result *failure = nullptr);

// commandFor, and for a Windows program the prefix made ready for it first (which may wait,
// as runCommandAndWait does, for wine to bring an old prefix up to date, its output going to
// logFile). Nothing, with the reason in `failure`, when the program cannot start.
std::optional<Command> preparedCommand(const QString &programFile, const QStringList &arguments,
                                       const WinePrefix &wine, const QString &logFile, Result &failure);

// Starts the command and watches it without waiting: the answer's result() says whether it
// started, its ended() signal when it ends. Dropping the answer leaves the program running,
// unreaped until the client ends.
// An empty workingDir keeps the current folder; an empty logFile keeps the client's output.
std::unique_ptr<RunningProgram> start(const Command &command, const QString &workingDir = {},
                                      const QString &logFile = {});

// Starts the command and returns when it has ended, once `timeout` has passed (the program
// is then killed), or when the client begins to end (the program is left to finish).
// Meanwhile a local event loop runs: the windows repaint, timers and sockets go on, and what
// the user clicks or types is dropped, never held to arrive after the program has ended.
Result runCommandAndWait(const Command &command, const QString &workingDir = {},
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                         const QString &logFile = {});

// Makes the file executable (downloaded installers are not) and runs it with preparedCommand
// and runCommandAndWait.
Result runAndWait(const QString &programFile, const WinePrefix &wine, const QString &logFile = {},
                  const QStringList &arguments = {}, const QString &workingDir = {});

} // namespace ProcessRunner

// A started program, watched until it ends. The end is seen by the kernel's process handle
// where there is one (no polling), and the program is reaped then.
class RunningProgram : public QObject
{
    Q_OBJECT

public:
    ~RunningProgram() override;

    // Whether it started, and once it has ended how.
    const ProcessRunner::Result &result() const { return m_result; }
    bool hasEnded() const { return m_ended; }
    qint64 processId() const { return m_pid; }
    // Kills the program and reaps it at once; ended() follows.
    void kill();

signals:
    void ended(const ProcessRunner::Result &result);

private:
    friend std::unique_ptr<RunningProgram> ProcessRunner::start(const ProcessRunner::Command &,
                                                                const QString &, const QString &);
    explicit RunningProgram(ProcessRunner::Result result, qint64 pid = -1);
    void watch();
    bool reap(bool block);

    ProcessRunner::Result m_result;
    qint64 m_pid = -1;
    int m_pidfd = -1;
    // One of the two watches the end: the process handle, or a slow look without one.
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_poll;
    bool m_ended = false;
};
