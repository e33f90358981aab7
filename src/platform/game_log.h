// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

// Each game's log: what its installer, the game and wine for them print, one file per game in
// the user's state folder, every run beginning with a header line.
namespace GameLog {

inline constexpr std::size_t MaxBytes = 1024 * 1024;

// The logger program that keeps a log to its cap while a program runs on without the client:
// quorlinhub-log beside the client unless set otherwise.
QString loggerProgram();
void setLoggerProgram(const QString &program);

// The line that begins a run: when, and what ran with the first `shownArguments` arguments
// (all when negative); the others are only counted.
QString runHeader(const QString &program, const QStringList &arguments, qsizetype shownArguments,
                  const QString &workingDir);

} // namespace GameLog

// $XDG_STATE_HOME/quorlinhub/logs/<gameId>.log, ~/.local/state when XDG_STATE_HOME is unset.
QString gameLogPath(std::int32_t gameId);

// The last `count` lines of the log, read from its end only, so a huge or planted file costs
// no more than a small one; empty when it cannot be read.
QStringList lastLogLines(const QString &path, int count);
