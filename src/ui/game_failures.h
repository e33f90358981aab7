// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "process_runner.h"

#include <QString>

// What the user is told when an installer or a game fails: what happened, in words, and what
// to do where there is something to do. The texts follow the window's own first line.
namespace GameFailures {

// Why the program did not start.
QString notStartedText(const ProcessRunner::Result &result);
// An installer that ran and ended with an error or a crash.
QString installerEndText(const ProcessRunner::Result &result);
// A game that ended with an error or a crash right after its start.
QString gameEndText(const ProcessRunner::Result &result);
// Where the run's output is kept, as the box's last paragraph; empty without a log.
QString logText(const QString &logPath);

} // namespace GameFailures
