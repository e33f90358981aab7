// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <deque>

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
};

// A target with a scheme (http:, https:, file:, mailto:, ...) or a document or folder goes
// to the desktop's default handler. An executable file is started detached, with the
// parameter text split into arguments as a Windows program would split its command line,
// in workingDir (the current folder when empty). A Windows program, or a Windows path with a
// drive letter, is started through wine in its prefix, and is not started when wine cannot
// run it.
class DesktopShell : public ShellService
{
public:
    explicit DesktopShell(const WinePrefix &wine) : m_wine(wine) {}

    bool open(const QString &target, const QString &parameters = {}, const QString &workingDir = {}) override;

private:
    const WinePrefix &m_wine;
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

    bool open(const QString &target, const QString &parameters = {}, const QString &workingDir = {}) override;

    // Answers for the next calls, in order; once used up every call answers true.
    void queueAnswer(bool started) { m_answers.push_back(started); }
    const QList<Opened> &opened() const { return m_opened; }
    void clear();

private:
    QList<Opened> m_opened;
    std::deque<bool> m_answers;
};

// Whether the target names a URL rather than a file: a scheme of two or more characters
// followed by ":" (so that "C:" stays a drive).
bool hasUrlScheme(const QString &target);
