// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "process_runner.h"

#include <QList>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>

class WinePrefix;

// Opening a web address, a document or a program the way the Windows shell's default
// action does. Chosen once at start-up and handed to the windows; tests hand them a recorder.
class ShellService
{
public:
    virtual ~ShellService() = default;
    // True when the target was handed to a handler or started, false when not.
    // parameters and workingDir apply to programs only.
    virtual bool open(const QString &target, const QString &parameters = {},
                      const QString &workingDir = {}) = 0;

    struct ProgramLaunch
    {
        // A file of this machine or a Windows path (mapped through the prefix).
        QString program;
        // One Windows-style parameter text, split as a Windows program splits its command line.
        QString parameters;
        QString workingDir;
        // Where its output goes; empty: the client's own output.
        QString logFile;
    };

    // An end this soon after the start with a non-zero exit code or a crash is a program that
    // could not run (a missing library, wine's refusal), not a game the user played and quit.
    // Long enough for a Windows game that crashes at once to end: wine holds it until its own
    // crash dialog is closed.
    static constexpr std::chrono::milliseconds EarlyEndWindow{15000};

    // Started, or why not. A program that ends within EarlyEndWindow with a non-zero exit code
    // or a crash calls onEarlyFailure with its Result; later ends are only reaped.
    virtual ProcessRunner::Result
    launch(const ProgramLaunch &launch,
           std::function<void(const ProcessRunner::Result &)> onEarlyFailure) = 0;
};

// A target with a scheme (http:, https:, file:, mailto:, ...) or a document or folder goes
// to the desktop's default handler. An executable file is launched, with the parameter text
// split into arguments as a Windows program would split its command line, in workingDir (the
// current folder when empty); it goes on when the client ends. A Windows program, or a Windows
// path with a drive letter, is started through wine in its prefix, and is not started when
// wine cannot run it.
class DesktopShell : public ShellService
{
public:
    // `earlyEndWindow`: how soon after its start an end with an error counts as a failure to
    // start (tests shorten it).
    explicit DesktopShell(const WinePrefix &wine, std::chrono::milliseconds earlyEndWindow = EarlyEndWindow)
        : m_wine(wine), m_earlyEndWindow(earlyEndWindow)
    {
    }

    bool open(const QString &target, const QString &parameters = {}, const QString &workingDir = {}) override;
    ProcessRunner::Result launch(const ProgramLaunch &launch,
                                 std::function<void(const ProcessRunner::Result &)> onEarlyFailure) override;

private:
    // The file the target names: a Windows path through the prefix, a bare name on the PATH.
    QString localFile(const QString &target) const;

    const WinePrefix &m_wine;
    std::chrono::milliseconds m_earlyEndWindow;
};

class RecordingShell : public ShellService
{
public:
    struct Opened
    {
        QString target;
        QString parameters;
        QString workingDir;
    };

    using EarlyFailureCallback = std::function<void(const ProcessRunner::Result &)>;

    bool open(const QString &target, const QString &parameters = {}, const QString &workingDir = {}) override;
    // Recorded in opened() like open(), target = program; answers from the same queue (a
    // false answer: SpawnFailed).
    ProcessRunner::Result launch(const ProgramLaunch &launch, EarlyFailureCallback onEarlyFailure) override;

    // Answers for the next calls, in order; once used up every call answers true.
    void queueAnswer(bool started) { m_answers.push_back(started); }
    const QList<Opened> &opened() const { return m_opened; }
    // The launches with their callbacks, in order, so a test can report an early failure.
    const QList<ProgramLaunch> &launches() const { return m_launches; }
    const QList<EarlyFailureCallback> &earlyFailureCallbacks() const { return m_earlyFailureCallbacks; }
    void clear();

private:
    bool nextAnswer();

    QList<Opened> m_opened;
    QList<ProgramLaunch> m_launches;
    QList<EarlyFailureCallback> m_earlyFailureCallbacks;
    std::deque<bool> m_answers;
};

// Whether the target names a URL rather than a file: a scheme of two or more characters
// followed by ":" (so that "C:" stays a drive).
bool hasUrlScheme(const QString &target);
